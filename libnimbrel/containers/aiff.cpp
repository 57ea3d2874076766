// AIFF and AIFC files: a big-endian IFF 'FORM' of chunks. 'COMM' gives the
// format (with an 80-bit extended sample rate, and in AIFC a compression
// type), 'SSND' the samples; 'INST' and 'MARK' the instrument and its loops.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../format_names.hpp"
#include "../io/builder.hpp"
#include "../codecs/adpcm.hpp"
#include "../codecs/block_coder.hpp"
#include "../codecs/coder.hpp"
#include "../io/chunk.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "apple_common.hpp"
#include "chunk_update.hpp"
#include "frame_writer.hpp"
#include "riff_update.hpp"

namespace nb {

namespace {

// AIFC compression types this library reads. bytes 0: the sample size of
// 'COMM' decides (plain PCM).
struct aiff_coding {
    char type[4];
    uint16_t codec;  // 0: PCM of the 'COMM' sample size
    uint8_t bytes;
    bool little_endian;
    const char* name;
};
constexpr aiff_coding k_codings[] = {
    {{'N', 'O', 'N', 'E'}, 0, 0, false, "not compressed"},
    {{'t', 'w', 'o', 's'}, 0, 0, false, "big-endian PCM"},
    {{'s', 'o', 'w', 't'}, 0, 0, true, "little-endian PCM"},
    {{'r', 'a', 'w', ' '}, NB_FORMAT_PCM_U8, 1, false, "unsigned 8-bit PCM"},
    {{'i', 'n', '2', '4'}, NB_FORMAT_PCM_24, 3, false, "24-bit big-endian PCM"},
    {{'i', 'n', '3', '2'}, NB_FORMAT_PCM_32, 4, false, "32-bit big-endian PCM"},
    {{'4', '2', 'n', 'i'}, NB_FORMAT_PCM_24, 3, true, "24-bit little-endian PCM"},
    {{'2', '3', 'n', 'i'}, NB_FORMAT_PCM_32, 4, true, "32-bit little-endian PCM"},
    {{'f', 'l', '3', '2'}, NB_FORMAT_FLOAT, 4, false, "32-bit float"},
    {{'F', 'L', '3', '2'}, NB_FORMAT_FLOAT, 4, false, "32-bit float"},
    {{'f', 'l', '6', '4'}, NB_FORMAT_DOUBLE, 8, false, "64-bit float"},
    {{'F', 'L', '6', '4'}, NB_FORMAT_DOUBLE, 8, false, "64-bit float"},
    {{'u', 'l', 'a', 'w'}, NB_FORMAT_ULAW, 1, false, "u-law"},
    {{'U', 'L', 'A', 'W'}, NB_FORMAT_ULAW, 1, false, "u-law"},
    {{'a', 'l', 'a', 'w'}, NB_FORMAT_ALAW, 1, false, "A-law"},
    {{'A', 'L', 'A', 'W'}, NB_FORMAT_ALAW, 1, false, "A-law"},
    {{'i', 'm', 'a', '4'}, NB_FORMAT_IMA_ADPCM, 0, false, "IMA ADPCM"},
    {{'D', 'W', 'V', 'W'}, NB_FORMAT_DWVW_N, 0, false, "DWVW"},
};

const aiff_coding* find_coding(const char type[4]) {
    for (const auto& c : k_codings)
        if (std::memcmp(c.type, type, 4) == 0) return &c;
    return nullptr;
}

struct aiff_comm {
    bool have = false;
    int16_t channels = 0;
    uint32_t frames = 0;
    int16_t bits = 0;
    double rate = 0;
    char type[4] = {'N', 'O', 'N', 'E'};
};

struct aiff_marker {
    uint16_t id;
    uint32_t position;
};

constexpr std::size_t k_markers_logged = 64;
constexpr std::size_t k_max_cue_markers = 10000;  // markers kept as cue points

int aiff_probe(const uint8_t* head, std::size_t len) {
    if (len < 12 || std::memcmp(head, "FORM", 4) != 0) return 0;
    return std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0 ? 100 : 0;
}

status aiff_parse_comm(nb_file& f, const chunk_info& c, bool aifc, aiff_comm& comm) {
    uint8_t b[23] = {};
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(c.usable, sizeof b));
    if (c.usable < 18 || f.src->read_at(c.data_offset, b, n) != n)
        return fail(f, status::malformed, "the 'COMM' chunk holds %llu bytes, fewer than the 18 of a format",
                    static_cast<unsigned long long>(c.usable));
    reader r(b, n, true);
    comm.channels = static_cast<int16_t>(r.u16());
    comm.frames = r.u32();
    comm.bits = static_cast<int16_t>(r.u16());
    comm.rate = r.extended();
    comm.have = true;
    f.log.put_field("Channels", comm.channels);
    f.log.put_field("Frames", comm.frames);
    f.log.put_field("Sample size", comm.bits, " bits");
    f.log.put_field("Sample rate", general_digits(comm.rate, 6));
    if (!aifc) return status::ok;
    if (n < 22) {
        f.log.warning("the AIFC 'COMM' chunk has no compression type; reading big-endian PCM");
        return status::ok;
    }
    r.fourcc(comm.type);
    // The compression name is a Pascal string: a count byte, then the text.
    std::string name;
    if (c.usable > 22) {
        uint8_t len = 0;
        if (!f.src->read_exact(c.data_offset + 22, &len, 1)) len = 0;  // no name
        const std::size_t have = static_cast<std::size_t>(std::min<uint64_t>(len, c.usable - 23));
        name.resize(have);
        name.resize(f.src->read_at(c.data_offset + 23, name.data(), have));
    }
    char shown[17];
    printable_id(comm.type, shown);
    const aiff_coding* k = find_coding(comm.type);
    f.log.field("Compression", "'%s' (%s)%s%s", shown, k ? k->name : "unknown", name.empty() ? "" : ", named ",
                printable_text(name.data(), name.size()).c_str());
    return status::ok;
}

void aiff_text(nb_file& f, const chunk_info& c, int string_id, const char* label) {
    std::vector<uint8_t> b = read_chunk_body(*f.src, c, k_max_text_item);
    std::string text(b.begin(), b.end());
    text.resize(field_length(text.data(), text.size()));
    f.log.field(label, "%s", printable_text(text.data(), text.size()).c_str());
    if (text.size() == k_max_text_item && c.usable > k_max_text_item)
        f.log.warning("the '%.4s' chunk holds %llu bytes; only the first %zu are kept", c.id,
                      static_cast<unsigned long long>(c.usable), k_max_text_item);
    if (string_id == 0) return;
    if (f.meta.has_string[string_id]) {
        f.log.line("    a later '%.4s' chunk; the first one is kept as the text item", c.id);
        return;
    }
    f.meta.strings[string_id] = text;
    f.meta.has_string[string_id] = true;
}

void aiff_comments(nb_file& f, const chunk_info& c) {
    std::vector<uint8_t> b = read_chunk_body(*f.src, c, 1 << 20);
    reader r(b.data(), b.size(), true);
    const unsigned count = r.u16();
    f.log.field("Comments", "%u", count);
    for (unsigned i = 0; i < count && r.ok(); ++i) {
        const uint32_t stamp = r.u32();
        const int16_t marker = r.s16();
        const unsigned len = r.u16();
        if (!r.ok() || len > r.left()) {
            f.log.warning("comment %u runs past the end of the 'COMT' chunk; the rest are ignored", i);
            return;
        }
        const std::string text(reinterpret_cast<const char*>(r.here()), len);
        r.skip(len + (len & 1 ? 1 : 0) > r.left() ? r.left() : len + (len & 1));
        f.log.line("    comment %u (time stamp %u, marker %d): %s", i, stamp, marker,
                   printable_text(text.data(), text.size()).c_str());
    }
    if (!r.ok()) f.log.warning("the 'COMT' chunk ends inside its comments");
}

void aiff_markers(nb_file& f, const chunk_info& c, std::vector<aiff_marker>& markers) {
    std::vector<uint8_t> b = read_chunk_body(*f.src, c, 1 << 20);
    reader r(b.data(), b.size(), true);
    unsigned count = r.u16();
    f.log.field("Markers", "%u", count);
    // Each marker takes at least 8 bytes: id, position, a name's count byte and its pad.
    if (count > r.left() / 8) {
        f.log.warning("the 'MARK' chunk claims %u markers, its %zu bytes hold at most %zu", count, r.left(), r.left() / 8);
        count = static_cast<unsigned>(r.left() / 8);
    }
    for (unsigned i = 0; i < count; ++i) {
        const uint16_t id = r.u16();
        const uint32_t pos = r.u32();
        const unsigned len = r.u8();
        if (!r.ok() || len > r.left()) {
            f.log.warning("marker %u runs past the end of the 'MARK' chunk; the rest are ignored", i);
            return;
        }
        const std::string name(reinterpret_cast<const char*>(r.here()), len);
        // The count byte and the text together take an even number of bytes.
        r.skip(std::min<std::size_t>(r.left(), len + ((len & 1) == 0)));
        markers.push_back({id, pos});
        if (f.meta.cues.size() < k_max_cue_markers) {
            // Markers are the cue points of AIFF: an id, a frame and a name.
            cue_entry e;
            e.id = id;
            e.position = static_cast<uint32_t>(f.meta.cues.size() + 1);
            e.frame = pos;
            e.label = name.substr(0, name.find('\0'));
            f.meta.cues.push_back(std::move(e));
        }
        if (i < k_markers_logged)
            f.log.line("    marker %u at frame %u: %s", id, pos,
                       name.empty() ? "(no name)" : printable_text(name.data(), name.size()).c_str());
        else if (i == k_markers_logged)
            f.log.line("    (%u more markers not listed)", count - i);
    }
}

// The instrument record from 'INST', with its loops taken from the markers.
// A loop whose play mode is 0 (no looping) is left out of the record; AIFF
// gives no repeat count, so count is 0 (the sustain loop repeats while the
// note is held).
void aiff_instrument(nb_file& f, const uint8_t inst[20], const std::vector<aiff_marker>& markers) {
    nb_instrument& in = f.meta.instrument;
    in = nb_instrument{};
    reader r(inst, 20, true);
    in.base_note = static_cast<int8_t>(r.u8());
    in.byte_after_base_note = static_cast<int8_t>(r.u8());  // detune, cents
    in.key_lo = static_cast<int8_t>(r.u8());
    in.key_hi = static_cast<int8_t>(r.u8());
    in.velocity_lo = static_cast<int8_t>(r.u8());
    in.velocity_hi = static_cast<int8_t>(r.u8());
    in.gain = r.s16();
    f.log.line("Instrument from 'INST'%s:", markers.empty() ? "" : " and 'MARK'");
    const char* which[2] = {"sustain", "release"};
    for (int k = 0; k < 2; ++k) {
        const int16_t mode = r.s16();
        const uint16_t begin = r.u16();
        const uint16_t end = r.u16();
        if (mode == 0) {
            f.log.line("    %s loop: none", which[k]);
            continue;
        }
        if (mode != 1 && mode != 2) {
            f.log.warning("the %s loop has play mode %d, which is not one AIFF defines; it is left out", which[k], mode);
            continue;
        }
        const aiff_marker* b = nullptr;
        const aiff_marker* e = nullptr;
        for (const auto& m : markers) {
            if (m.id == begin && !b) b = &m;
            if (m.id == end && !e) e = &m;
        }
        if (!b || !e) {
            f.log.warning("the %s loop names marker %u to %u, but %s; it is left out", which[k], begin, end,
                          markers.empty() ? "the file has no 'MARK' chunk" : "a marker is missing");
            continue;
        }
        nb_loop& l = in.loops[in.loop_count++];
        l.mode = mode == 1 ? NB_LOOP_FORWARD : NB_LOOP_ALTERNATING;
        l.start = static_cast<int32_t>(std::min<uint32_t>(b->position, INT32_MAX));
        l.end = static_cast<int32_t>(std::min<uint32_t>(e->position, INT32_MAX));
        l.count = 0;
        f.log.line("    %s loop: %s, frames %d to %d", which[k], mode == 1 ? "forward" : "alternating", l.start, l.end);
        if (l.end < l.start) f.log.warning("the %s loop ends before it starts", which[k]);
    }
    f.meta.has_instrument = true;
}

void aiff_note(nb_file& f, const chunk_info& c) {
    struct note {
        const char* id;
        const char* what;
    };
    static constexpr note k_notes[] = {
        {"APPL", "application data"}, {"ID3 ", "ID3 tag"}, {"id3 ", "ID3 tag"},
        {"MIDI", "MIDI data"},        {"AESD", "AES channel status"}, {"FLLR", "filler"},
        {"PAD ", "padding"},          {"SAXL", "SAXEL data"}, {"CHAN", "channel layout"},
    };
    for (const auto& n : k_notes)
        if (std::memcmp(n.id, c.id, 4) == 0) {
            f.log.field("Holds", "%s (not decoded)", n.what);
            return;
        }
    f.log.field("Holds", "unknown chunk (skipped)");
}

status aiff_open_read(nb_file& f) {
    uint8_t h[12];
    if (!f.src->read_exact(0, h, 12)) return fail(f, status::truncated, "the file is too short for a FORM header");
    const bool aifc = h[11] == 'C';
    const uint64_t form_size = load_u32be(h + 4);
    const uint64_t file_size = f.src->size();
    f.log.put(aifc ? "AIFC" : "AIFF", ", FORM size ", form_size);
    // The chunks are read to the end of the file, whatever the FORM size.
    const outer_size outer{"FORM", form_size, form_size + 8, file_size, form_size == 0 || form_size == 0xFFFFFFFFu};
    check_outer_size(f.log, outer);

    chunk_walker w(*f.src, f.log, 12, file_size, true);
    w.take_unsized("SSND");
    chunk_info c;
    aiff_comm comm;
    bool have_ssnd = false;
    bool ssnd_unsized = false;  // the recorder never gave the sizes: COMM's count is unset too
    uint64_t data_offset = 0, data_bytes = 0;
    bool have_inst = false;
    uint8_t inst[20] = {};
    std::vector<aiff_marker> markers;
    std::vector<uint8_t> chan;
    while (w.next(c)) {
        f.log.chunk(c.id, c.header_offset, c.declared);
        if (id_is(c, "COMM")) {
            if (comm.have) {
                f.log.warning("a second 'COMM' chunk; the first one is used");
                continue;
            }
            if (status st = aiff_parse_comm(f, c, aifc, comm); st != status::ok) return st;
        } else if (id_is(c, "SSND")) {
            if (have_ssnd) {
                f.log.warning("a second 'SSND' chunk; it is ignored");
                continue;
            }
            uint8_t b[8];
            if (c.usable < 8 || !f.src->read_exact(c.data_offset, b, 8)) {
                f.log.warning("the 'SSND' chunk is too short for its offset and block size; it is ignored");
                continue;
            }
            have_ssnd = true;
            uint64_t offset = load_u32be(b);
            const uint32_t block = load_u32be(b + 4);
            f.log.put_field("Offset", offset);
            f.log.put_field("Block size", block);
            const uint64_t room = c.usable - 8;
            if (offset > room) {
                f.log.warning("the 'SSND' offset of %llu bytes is beyond the %llu bytes of the chunk; the chunk holds no samples",
                              static_cast<unsigned long long>(offset), static_cast<unsigned long long>(room));
                offset = room;
            }
            data_offset = c.data_offset + 8 + offset;
            data_bytes = room - offset;
            ssnd_unsized = c.unsized;
            warn_overrun(f.log, c, true);
        } else if (id_is(c, "INST")) {
            if (c.usable < 20 || !f.src->read_exact(c.data_offset, inst, 20)) {
                f.log.warning("the 'INST' chunk holds %llu bytes, fewer than its 20; it is ignored",
                              static_cast<unsigned long long>(c.usable));
            } else {
                have_inst = true;
                f.log.field("Base note", "%d", static_cast<int8_t>(inst[0]));
                f.log.field("Detune", "%d cents", static_cast<int8_t>(inst[1]));
                f.log.field("Notes", "%d to %d", static_cast<int8_t>(inst[2]), static_cast<int8_t>(inst[3]));
                f.log.field("Velocities", "%d to %d", static_cast<int8_t>(inst[4]), static_cast<int8_t>(inst[5]));
                f.log.field("Gain", "%d dB", static_cast<int16_t>(load_u16be(inst + 6)));
            }
        } else if (id_is(c, "MARK")) {
            aiff_markers(f, c, markers);
        } else if (id_is(c, "NAME")) {
            aiff_text(f, c, NB_STR_TITLE, "Name");
        } else if (id_is(c, "AUTH")) {
            aiff_text(f, c, NB_STR_ARTIST, "Author");
        } else if (id_is(c, "(c) ")) {
            aiff_text(f, c, NB_STR_COPYRIGHT, "Copyright");
        } else if (id_is(c, "ANNO")) {
            aiff_text(f, c, NB_STR_COMMENT, "Annotation");
        } else if (id_is(c, "COMT")) {
            aiff_comments(f, c);
            leave_behind(f, c);
        } else if (id_is(c, "FVER")) {
            uint8_t b[4];
            if (c.usable >= 4 && f.src->read_exact(c.data_offset, b, 4))
                f.log.field("Version", "0x%08X%s", load_u32be(b), load_u32be(b) == 0xA2805140u ? " (AIFC version 1)" : "");
        } else if (id_is(c, "CHAN")) {
            chan = read_chunk_body(*f.src, c, 12 + 20 * 1024);
            f.log.field("Holds", "channel layout (%zu bytes)", chan.size());
        } else if (id_is(c, "APPL") && c.usable >= 4) {
            leave_behind(f, c);
            char sig[4];
            if (f.src->read_exact(c.data_offset, sig, 4)) {
                char shown[17];
                printable_id(sig, shown);
                f.log.field("Application", "'%s' (not decoded)", shown);
            } else {
                f.log.warning("the 'APPL' chunk could not be read");
            }
        } else {
            aiff_note(f, c);
            if (!is_filler_chunk(c.id)) leave_behind(f, c);
        }
        if (!id_is(c, "SSND")) warn_overrun(f.log, c);
    }
    finish_outer_size(f.log, outer, ssnd_unsized);

    if (!comm.have) return fail(f, status::malformed, "the file has no 'COMM' chunk, so its sample format is unknown");
    if (comm.channels <= 0) return fail(f, status::bad_channels, "'COMM' gives %d channels", comm.channels);
    if (!(comm.rate >= 1.0) || comm.rate > 2147483647.0)
        return fail(f, status::bad_rate, "the sample rate %.6g of 'COMM' is not usable", comm.rate);
    if (!have_ssnd && comm.frames != 0) return fail(f, status::no_data, "the file has no 'SSND' chunk");

    const aiff_coding* coding = find_coding(comm.type);
    if (coding == nullptr) {
        char shown[17];
        printable_id(comm.type, shown);
        return fail(f, status::unsupported, "the compression type '%s' is not one this library reads", shown);
    }
    const long rate = std::lround(comm.rate);
    if (static_cast<double>(rate) != comm.rate)
        f.log.line("    the sample rate %.6g is not a whole number; reporting %ld", comm.rate, rate);
    f.info.samplerate = static_cast<int32_t>(rate);
    f.info.channels = comm.channels;
    f.info.sections = 1;
    f.info.seekable = 1;

    if (coding->codec == NB_FORMAT_DWVW_N) {
        // The sample size of 'COMM' is the coder's resolution.
        const int res = comm.bits;
        if (res < 2 || res > 32) return fail(f, status::unsupported, "DWVW of %d bits is not supported", res);
        const uint16_t codec = res == 12 ? NB_FORMAT_DWVW_12 : res == 16 ? NB_FORMAT_DWVW_16 : res == 24 ? NB_FORMAT_DWVW_24 : NB_FORMAT_DWVW_N;
        // Codes vary in length, so the samples the data holds are counted;
        // the padding after the last one may decode to a few more than
        // 'COMM' gives. Several channels are stored one stream after
        // another, found by the count of 'COMM'.
        const uint32_t format = NB_FORMAT_AIFF | codec;
        const int32_t r = static_cast<int32_t>(rate);
        int64_t held = -1;
        const int64_t stated = comm.frames;
        if (comm.channels > 1) {
            if (status st = setup_coded_samples(f, format, comm.channels, r, data_offset, data_bytes, stated, res);
                st != status::ok)
                return st;
        } else {
            if (status st = setup_coded_samples(f, format, comm.channels, r, data_offset, data_bytes, -1, res, stated, &held);
                st != status::ok)
                return st;
            if (held < stated)
                f.log.warning("'COMM' gives %u frames, the 'SSND' chunk holds %lld; reading %lld", comm.frames,
                              static_cast<long long>(held), static_cast<long long>(held));
        }
    } else if (coding->codec == NB_FORMAT_IMA_ADPCM) {
        // 'COMM' counts packets of 64 frames for this coding; files whose
        // writers counted frames are recognised by a count too big for packets.
        const uint64_t packets = data_bytes / (34u * static_cast<uint64_t>(comm.channels));
        int64_t frames = static_cast<int64_t>(comm.frames) * 64;
        if (comm.frames > packets && comm.frames <= packets * 64) {
            f.log.line("    'COMM' gives %u, more than the %llu packets; taking it as frames", comm.frames,
                       static_cast<unsigned long long>(packets));
            frames = comm.frames;
        }
        if (status st = setup_ima4_stream(f, comm.channels, data_offset, data_bytes, frames); st != status::ok)
            return st;
        f.info.format = NB_FORMAT_AIFF | NB_FORMAT_IMA_ADPCM;
    } else {
        uint16_t codec = coding->codec;
        unsigned bytes = coding->bytes;
        if (codec == 0) {
            if (comm.bits < 1 || comm.bits > 32)
                return fail(f, status::unsupported, "PCM samples of %d bits are not supported", comm.bits);
            // Samples narrower than their bytes are stored left-justified.
            bytes = (static_cast<unsigned>(comm.bits) + 7) / 8;
            codec = bytes == 1 ? NB_FORMAT_PCM_S8 : bytes == 2 ? NB_FORMAT_PCM_16 : bytes == 3 ? NB_FORMAT_PCM_24 : NB_FORMAT_PCM_32;
        } else if (comm.bits != static_cast<int>(8 * bytes) && codec != NB_FORMAT_ULAW && codec != NB_FORMAT_ALAW) {
            f.log.warning("'COMM' gives %d-bit samples, the compression type stores %u bits", comm.bits, 8 * bytes);
        }
        const uint64_t block = static_cast<uint64_t>(bytes) * static_cast<uint64_t>(comm.channels);
        const uint64_t held = data_bytes / block;
        uint64_t frames = comm.frames;
        if (frames > held) {
            f.log.warning("'COMM' gives %u frames, the 'SSND' chunk holds %llu; reading %llu", comm.frames,
                          static_cast<unsigned long long>(held), static_cast<unsigned long long>(held));
            frames = held;
        } else if (frames < held && ssnd_unsized) {
            f.log.warning("'COMM' gives %u frames, the 'SSND' chunk that runs to the end of the file holds %llu; reading %llu",
                          comm.frames, static_cast<unsigned long long>(held), static_cast<unsigned long long>(held));
            frames = held;
        } else if (frames < held) {
            f.log.line("    the 'SSND' chunk holds %llu frames; 'COMM' gives %u, which are read",
                       static_cast<unsigned long long>(held), comm.frames);
        }
        if (status st = setup_plain_samples(f, NB_FORMAT_AIFF | codec | (coding->little_endian ? NB_ENDIAN_LITTLE : 0),
                                            !coding->little_endian, comm.channels, f.info.samplerate, data_offset,
                                            data_bytes, static_cast<int64_t>(frames));
            st != status::ok)
            return st;
    }
    if (have_inst) aiff_instrument(f, inst, markers);
    if (!chan.empty()) f.log.line("Channel layout from 'CHAN':");
    if (!chan.empty()) parse_apple_channel_layout(f, chan.data(), chan.size(), comm.channels);
    return status::ok;
}

// ---- changing the metadata of an existing file

// The text items that AIFF gives a chunk of their own are rewritten at the
// close; every other chunk keeps its bytes. A changed item replaces the
// first chunk of its id (the one that is read); an empty text removes every
// chunk of its id, so that no later one takes its place. AIFF has no chunk
// for the software, date, album and genre items, so an update cannot store
// them. Room left over in place becomes an 'FLLR' chunk, the filler id of
// Apple's writers; AIFF readers skip chunks they do not know.
struct aiff_text_chunk {
    int string_id;
    const char* id;
};
constexpr aiff_text_chunk k_aiff_text_chunks[] = {
    {NB_STR_TITLE, "NAME"},
    {NB_STR_COPYRIGHT, "(c) "},
    {NB_STR_ARTIST, "AUTH"},
    {NB_STR_COMMENT, "ANNO"},
};
// Bigger text chunks are not moved aside to make room in place.
constexpr uint64_t k_max_movable = 64 * 1024;

status aiff_build_edits(nb_file& f, const chunk_layout& l, const text_snapshot& b, std::vector<chunk_edit>& edits) {
    for (const auto& t : k_aiff_text_chunks) {
        if (!b.changed(f.meta, t.string_id)) continue;
        // A text ends at its first NUL; AIFF stores it without one.
        const char* text = f.meta.strings[t.string_id].c_str();
        const std::size_t len = std::strlen(text);
        const bool remove = !f.meta.has_string[t.string_id] || len == 0;
        chunk_edit e;
        std::memcpy(e.id, t.id, 4);
        e.body.assign(text, text + len);
        e.remove = remove;
        bool found = false;
        for (std::size_t i = 0; i < l.chunks.size(); ++i) {
            if (std::memcmp(l.chunks[i].id, t.id, 4) != 0 || (found && !remove)) continue;
            found = true;
            e.index = static_cast<int>(i);
            edits.push_back(e);
        }
        if (!found && !remove) edits.push_back(std::move(e));
    }
    return status::ok;
}

status aiff_open_rdwr(nb_file& f) {
    uint8_t h[12];
    if (!f.src->read_exact(0, h, 12)) return fail(f, status::io_error);
    if (status st = check_writable(f); st != status::ok) return st;

    chunk_layout l;
    l.big_endian = true;
    l.size_field = 4;
    l.first = 12;
    l.file_size = f.src->size();
    l.chunks_end = l.file_size;
    l.container_end = static_cast<uint64_t>(load_u32be(h + 4)) + 8;
    l.filler_id = "FLLR";
    collect_chunks(*f.src, l);
    for (std::size_t i = 0; i < l.chunks.size(); ++i) {
        file_chunk& c = l.chunks[i];
        if (std::memcmp(c.id, "SSND", 4) == 0 && l.sound < 0) l.sound = static_cast<int>(i);
        for (const auto& t : k_aiff_text_chunks)
            if (std::memcmp(c.id, t.id, 4) == 0) c.movable = c.end - c.offset <= k_max_movable;
    }
    if (f.src->failed()) return fail(f, f.src->failure());
    f.update_strings = 0;
    for (const auto& t : k_aiff_text_chunks) f.update_strings |= 1u << t.string_id;
    f.update_broadcast = false;
    f.log.line("Open to change its metadata: %zu chunks", l.chunks.size());
    const text_snapshot texts(f.meta);
    f.writer = make_chunk_updater(f, std::move(l), [texts](nb_file& file, const chunk_layout& layout, std::vector<chunk_edit>& edits) {
        return aiff_build_edits(file, layout, texts, edits);
    });
    return status::ok;
}

// ---- writing

// A written file is laid out as
//   FORM AIFF (or AIFC with 'FVER' for any coding but big-endian PCM),
//   'COMM', 'SSND', then NAME, AUTH, '(c) ', ANNO, 'MARK' and 'INST'.
// The text chunks and the instrument follow the samples, so they can be
// set until the close; the sizes and the frame count of 'COMM' are filled
// in then.

// How each codec is stored: the AIFC compression type (NONE: a plain AIFF)
// and the sample size 'COMM' states.
struct aiff_write_row {
    uint16_t codec;
    bool little_endian;
    char type[4];
    const char* name;  // the compression name, a Pascal string in 'COMM'
    int16_t bits;
};
constexpr aiff_write_row k_aiff_write_codecs[] = {
    {NB_FORMAT_PCM_S8, false, {'N', 'O', 'N', 'E'}, "not compressed", 8},
    {NB_FORMAT_PCM_16, false, {'N', 'O', 'N', 'E'}, "not compressed", 16},
    {NB_FORMAT_PCM_24, false, {'N', 'O', 'N', 'E'}, "not compressed", 24},
    {NB_FORMAT_PCM_32, false, {'N', 'O', 'N', 'E'}, "not compressed", 32},
    {NB_FORMAT_PCM_S8, true, {'N', 'O', 'N', 'E'}, "not compressed", 8},
    {NB_FORMAT_PCM_16, true, {'s', 'o', 'w', 't'}, "little-endian", 16},
    {NB_FORMAT_PCM_24, true, {'s', 'o', 'w', 't'}, "little-endian", 24},
    {NB_FORMAT_PCM_32, true, {'s', 'o', 'w', 't'}, "little-endian", 32},
    {NB_FORMAT_PCM_U8, false, {'r', 'a', 'w', ' '}, "unsigned 8-bit", 8},
    {NB_FORMAT_PCM_U8, true, {'r', 'a', 'w', ' '}, "unsigned 8-bit", 8},
    {NB_FORMAT_FLOAT, false, {'f', 'l', '3', '2'}, "32-bit floating point", 32},
    {NB_FORMAT_DOUBLE, false, {'f', 'l', '6', '4'}, "64-bit floating point", 64},
    {NB_FORMAT_ULAW, false, {'u', 'l', 'a', 'w'}, "mu-law 2:1", 16},
    {NB_FORMAT_ULAW, true, {'u', 'l', 'a', 'w'}, "mu-law 2:1", 16},
    {NB_FORMAT_ALAW, false, {'a', 'l', 'a', 'w'}, "A-law 2:1", 16},
    {NB_FORMAT_ALAW, true, {'a', 'l', 'a', 'w'}, "A-law 2:1", 16},
    // Apple's IMA ADPCM packets ('ima4', no byte order): 'COMM' counts
    // packets of 64 frames, and the sample size is that of the source.
    {NB_FORMAT_IMA_ADPCM, false, {'i', 'm', 'a', '4'}, "IMA 4:1", 16},
    {NB_FORMAT_IMA_ADPCM, true, {'i', 'm', 'a', '4'}, "IMA 4:1", 16},
    // DWVW codes have no byte order; the sample size is the resolution.
    {NB_FORMAT_DWVW_12, false, {'D', 'W', 'V', 'W'}, "Delta With Variable Word Width", 12},
    {NB_FORMAT_DWVW_12, true, {'D', 'W', 'V', 'W'}, "Delta With Variable Word Width", 12},
    {NB_FORMAT_DWVW_16, false, {'D', 'W', 'V', 'W'}, "Delta With Variable Word Width", 16},
    {NB_FORMAT_DWVW_16, true, {'D', 'W', 'V', 'W'}, "Delta With Variable Word Width", 16},
    {NB_FORMAT_DWVW_24, false, {'D', 'W', 'V', 'W'}, "Delta With Variable Word Width", 24},
    {NB_FORMAT_DWVW_24, true, {'D', 'W', 'V', 'W'}, "Delta With Variable Word Width", 24},
};

constexpr uint32_t k_aifc_version = 0xA2805140u;  // the one AIFC version, in 'FVER'
constexpr uint64_t k_iff_max = 0xFFFFFFFFu;

// A chunk of a big-endian IFF file: id, size, body, pad byte.
void append_iff_chunk(builder& b, const char* id, const std::vector<uint8_t>& body) {
    b.id(id).u32(static_cast<uint32_t>(body.size())).bytes(body);
    if (body.size() & 1) b.u8(0);
}

// A Pascal string padded so that count byte and text take an even number
// of bytes.
void append_pstring(builder& b, const std::string& s) {
    const std::size_t n = std::min<std::size_t>(s.size(), 255);
    b.u8(static_cast<uint8_t>(n)).bytes(s.data(), n);
    if ((n & 1) == 0) b.u8(0);
}

// 'MARK' and 'INST' for the instrument record: the first loop is the
// sustain loop, the second the release loop, each between two markers.
// AIFF loops play forward or forward and backward; a backward loop, and
// loops past the second, have no place and are left out.
void append_instrument(nb_file& f, builder& b) {
    const nb_instrument& in = f.meta.instrument;
    builder mark(true), inst(true);
    inst.u8(static_cast<uint8_t>(in.base_note)).u8(static_cast<uint8_t>(in.byte_after_base_note));
    inst.u8(static_cast<uint8_t>(in.key_lo)).u8(static_cast<uint8_t>(in.key_hi));
    inst.u8(static_cast<uint8_t>(in.velocity_lo)).u8(static_cast<uint8_t>(in.velocity_hi));
    inst.u16(static_cast<uint16_t>(std::clamp<int32_t>(in.gain, -32768, 32767)));
    std::vector<std::pair<uint16_t, uint32_t>> markers;
    const int loops = std::clamp(in.loop_count, 0, 16);
    for (int k = 0; k < 2; ++k) {
        const nb_loop* l = k < loops ? &in.loops[k] : nullptr;
        const bool usable = l && (l->mode == NB_LOOP_FORWARD || l->mode == NB_LOOP_ALTERNATING) && l->start >= 0 &&
                            l->end >= 0;
        if (l && !usable) f.log.line("Loop %d cannot be stored in AIFF (it plays backward or has no place); left out", k);
        if (!usable) {
            inst.u16(0).u16(0).u16(0);
            continue;
        }
        const uint16_t id = static_cast<uint16_t>(markers.size() + 1);
        markers.push_back({id, static_cast<uint32_t>(l->start)});
        markers.push_back({static_cast<uint16_t>(id + 1), static_cast<uint32_t>(l->end)});
        inst.u16(l->mode == NB_LOOP_FORWARD ? 1 : 2).u16(id).u16(static_cast<uint16_t>(id + 1));
    }
    if (loops > 2) f.log.line("AIFF holds two loops; the other %d are left out", loops - 2);
    if (!markers.empty()) {
        mark.u16(static_cast<uint16_t>(markers.size()));
        for (std::size_t i = 0; i < markers.size(); ++i) {
            mark.u16(markers[i].first).u32(markers[i].second);
            append_pstring(mark, i % 2 == 0 ? "loop start" : "loop end");
        }
        append_iff_chunk(b, "MARK", mark.data());
    }
    append_iff_chunk(b, "INST", inst.data());
}

// DWVW of several channels: each channel's stream follows the one before
// it in the sound data (each padded to an even byte by its encoder).
// Channel 0's codes go out as they come; the other channels' go to scratch
// files beside the new file and are copied after it at the close, so that
// memory use does not grow with the length of the sound.
class planar_dwvw_encoder final : public sample_encoder {
public:
    // At most this many channels (each but the first holds a file open).
    static constexpr int k_max_channels = 64;

    planar_dwvw_encoder(uint16_t codec, std::vector<std::unique_ptr<sink>> spools) : spool_(std::move(spools)) {
        for (std::size_t c = 0; c <= spool_.size(); ++c) enc_.push_back(make_encoder(codec, 1));
    }
    void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) override {
        const std::size_t ch = enc_.size();
        chan_.resize(frames);
        for (std::size_t c = 0; c < ch; ++c) {
            for (std::size_t i = 0; i < frames; ++i) chan_[i] = in[i * ch + c];
            if (c == 0) {
                enc_[0]->encode(chan_.data(), frames, out);
            } else {
                codes_.clear();
                enc_[c]->encode(chan_.data(), frames, codes_);
                spool(c);
            }
        }
    }
    void finish(std::vector<uint8_t>& out) override {
        enc_[0]->finish(out);
        for (std::size_t c = 1; c < enc_.size(); ++c) {
            codes_.clear();
            enc_[c]->finish(codes_);
            spool(c);
        }
    }
    // Appends the spooled streams to out, adding their size to bytes;
    // false with why set on a failure.
    bool append(sink& out, uint64_t& bytes, std::string& why) {
        if (!why_.empty()) {
            why = why_;
            return false;
        }
        std::vector<uint8_t> buf(1 << 20);
        for (auto& sp : spool_) {
            const uint64_t size = sp->size();
            for (uint64_t at = 0; at < size;) {
                const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(buf.size(), size - at));
                if (!sp->read_at(at, buf.data(), n)) {
                    why = sp->failed() ? sp->error() : "the scratch file of a channel could not be read back";
                    return false;
                }
                if (!out.write(buf.data(), n)) {
                    why = out.error();
                    return false;
                }
                at += n;
            }
            bytes += size;
            sp->abandon();
        }
        return true;
    }

private:
    void spool(std::size_t c) {
        sink& sp = *spool_[c - 1];
        if (why_.empty() && !codes_.empty() && !sp.write(codes_.data(), codes_.size())) why_ = sp.error();
    }

    std::vector<std::unique_ptr<sample_encoder>> enc_;
    std::vector<std::unique_ptr<sink>> spool_;  // channels 1 on
    std::vector<int32_t> chan_;
    std::vector<uint8_t> codes_;
    std::string why_;  // the first failure to spool
};

class aiff_writer final : public frame_writer {
public:
    aiff_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, const aiff_write_row& row)
        : frame_writer(f, std::move(out), codec, !row.little_endian || row.bits == 8, f.info.channels), row_(row) {}
    // Coded samples (DWVW).
    aiff_writer(nb_file& f, std::unique_ptr<sink> out, std::unique_ptr<sample_encoder> enc, const aiff_write_row& row)
        : frame_writer(f, std::move(out), std::move(enc), f.info.channels), row_(row) {
        planar_ = dynamic_cast<planar_dwvw_encoder*>(enc_.get());
    }

private:
    bool aifc() const { return std::memcmp(row_.type, "NONE", 4) != 0; }
    bool ima4() const { return row_.codec == NB_FORMAT_IMA_ADPCM; }
    bool begin() override {
        builder h(true);
        h.id("FORM").u32(0).id(aifc() ? "AIFC" : "AIFF");
        if (aifc()) h.id("FVER").u32(4).u32(k_aifc_version);
        builder comm(true);
        comm.u16(static_cast<uint16_t>(channels_)).u32(0).u16(static_cast<uint16_t>(row_.bits));
        comm.extended(f_.info.samplerate);
        if (aifc()) {
            comm.bytes(row_.type, 4);
            append_pstring(comm, row_.name);
        }
        comm_frames_at_ = h.size() + 8 + 2;
        append_iff_chunk(h, "COMM", comm.data());
        // The speakers, when the caller named them.
        if (f_.meta.channel_map.size() == static_cast<std::size_t>(channels_))
            append_iff_chunk(h, "CHAN", apple_channel_layout(f_.meta.channel_map));
        ssnd_size_at_ = h.size() + 4;
        h.id("SSND").u32(0).u32(0).u32(0);  // size, offset, block size
        f_.log.line("Writing %s: %d channels, %d Hz, %s ('%.4s')", aifc() ? "AIFC" : "AIFF", channels_,
                    f_.info.samplerate, codec_long_name(row_.codec), row_.type);
        if (out_->write(h.data().data(), h.size())) return true;
        (void)write_error();
        return false;
    }
    // The FORM size counts everything after its field; metadata chunks are
    // small, so the samples may take all but a little of it.
    uint64_t data_limit() const override { return std::min<uint64_t>(k_iff_max - 64 * 1024, uint64_t{UINT32_MAX} * block_); }
    status complete() override {
        std::string why;
        if (planar_ && !planar_->append(*out_, data_bytes_, why)) return fail(f_, status::write_failed, "%s", why.c_str());
        builder tail(true);
        if (data_bytes_ & 1) tail.u8(0);
        for (const auto& t : k_aiff_text_chunks) {
            if (!f_.meta.has_string[t.string_id]) continue;
            const std::string& text = f_.meta.strings[t.string_id];
            const std::size_t len = std::strlen(text.c_str());
            if (len == 0) continue;
            append_iff_chunk(tail, t.id, std::vector<uint8_t>(text.begin(), text.begin() + static_cast<long>(len)));
        }
        if (f_.meta.has_instrument) append_instrument(f_, tail);
        const uint64_t form = out_->size() + tail.size() - 8;
        if (form > k_iff_max) return too_large();
        uint8_t field[4];
        bool ok = out_->write(tail.data().data(), tail.size());
        store_u32be(field, static_cast<uint32_t>(form));
        ok = ok && out_->write_at(4, field, 4);
        store_u32be(field, static_cast<uint32_t>(ima4() ? data_bytes_ / (k_ima4_packet_bytes * channels_) : frames_));
        ok = ok && out_->write_at(comm_frames_at_, field, 4);
        store_u32be(field, static_cast<uint32_t>(data_bytes_ + 8));
        ok = ok && out_->write_at(ssnd_size_at_, field, 4);
        if (!ok) return write_error();
        f_.log.line("Wrote %llu frames, %llu bytes in all", static_cast<unsigned long long>(frames_),
                    static_cast<unsigned long long>(form + 8));
        return status::ok;
    }

    aiff_write_row row_;
    uint64_t comm_frames_at_ = 0;
    uint64_t ssnd_size_at_ = 0;
    planar_dwvw_encoder* planar_ = nullptr;  // enc_, for DWVW of several channels
};

status aiff_open_write(nb_file& f) {
    const uint32_t format = static_cast<uint32_t>(f.info.format);
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    const uint32_t endian = format & NB_FORMAT_ENDIAN_MASK;
    const bool little = endian == NB_ENDIAN_LITTLE || (endian == NB_ENDIAN_CPU && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    if (f.info.channels < 1 || f.info.channels > 32767)
        return fail(f, status::bad_channels, "%d channels were asked for; AIFF holds 1 to 32767", f.info.channels);
    if (f.info.samplerate < 1)
        return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; it must be at least 1",
                    f.info.samplerate);
    const aiff_write_row* row = nullptr;
    for (const auto& r : k_aiff_write_codecs)
        if (r.codec == codec && r.little_endian == little) row = &r;
    if (row == nullptr) {
        const char* name = codec_long_name(codec);
        if (name == nullptr)
            return fail(f, status::cannot_write_format, "the codec field 0x%04X names no codec this library knows", codec);
        return fail(f, status::cannot_write_format, "this library does not write %s%s samples into AIFF files", little ? "little-endian " : "", name);
    }
    const codec_ops* ops = find_codec(codec);
    std::unique_ptr<sample_encoder> enc;
    const bool planar = dwvw_resolution(codec, 16) != 0 && f.info.channels > 1;
    if (planar && f.info.channels > planar_dwvw_encoder::k_max_channels)
        return fail(f, status::cannot_write_format, "DWVW is written for at most %d channels, not %d",
                    planar_dwvw_encoder::k_max_channels, f.info.channels);
    if (codec == NB_FORMAT_IMA_ADPCM) {
        enc = make_block_encoder(block_coding::ima4, f.info.channels, 0);
        if (!enc)
            return fail(f, status::bad_channels, "%d channels were asked for; IMA ADPCM is written with 1 to %zu",
                        f.info.channels, k_adpcm_max_channels);
    } else if (ops == nullptr && !planar) {
        enc = make_encoder(codec, f.info.channels);
        if (!enc) return fail(f, status::cannot_write_format);
    }
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    if (planar) {
        // A scratch file for each of channels 1 on.
        std::vector<std::unique_ptr<sink>> spools;
        for (int c = 1; c < f.info.channels; ++c) {
            spools.push_back(create_scratch_sink(f));
            if (!spools.back()) {
                out->abandon();
                return status::cannot_create;
            }
        }
        enc = std::make_unique<planar_dwvw_encoder>(codec, std::move(spools));
    }
    f.update_strings = 0;
    f.update_channel_map = true;
    for (const auto& t : k_aiff_text_chunks) f.update_strings |= 1u << t.string_id;
    f.update_broadcast = false;
    f.holds_instrument = true;  // INST with MARK for its loops
    if (ops)
        f.writer = std::make_unique<aiff_writer>(f, std::move(out), *ops, *row);
    else
        f.writer = std::make_unique<aiff_writer>(f, std::move(out), std::move(enc), *row);
    return status::ok;
}

}  // namespace

extern const container_ops aiff_ops = {
    .container = NB_FORMAT_AIFF,
    .name = "AIFF",
    .probe = aiff_probe,
    .open_read = aiff_open_read,
    .open_write = aiff_open_write,
    .open_rdwr = aiff_open_rdwr,
};

}  // namespace nb
