// Apple Core Audio Format: "caff", version and flags, then chunks of a
// four-character type and a signed 64-bit size, all big-endian. 'desc'
// (first) gives the format, 'data' the samples after a 4-byte edit count;
// a 'data' size of -1 means the samples run to the end of the file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "simple_writers.hpp"
#include "../io/chunk.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "../codecs/alac.hpp"
#include "../streams/alac_stream.hpp"
#include "apple_common.hpp"

namespace nb {

namespace {

// Reads CAF files: recognises one by its first bytes, walks its chunks, and sets up a sample
// stream for Apple Lossless, IMA ADPCM or plain samples. The walk just gathers the format, cookie,
// packet table and data range into locals of caf_open_read, while text items go straight into the
// file's metadata. Checks and set-up follow once the walk has ended, so the result doesn't hang on
// the order of the chunks. Damage that leaves something readable is logged and read past; a
// missing format, missing data or unusable numbers end the open with a status.
constexpr uint32_t k_max_channels = 1024;
constexpr uint32_t k_flag_float = 1;
constexpr uint32_t k_flag_little = 2;

// The other fields mean something only once have is true, which caf_parse_desc sets after it has
// read all 32 bytes.
struct caf_desc {
    bool have = false;
    double rate = 0;
    char format[4] = {};
    uint32_t flags = 0;
    uint32_t bytes_per_packet = 0;
    uint32_t frames_per_packet = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
};

// The score is 100 for version 1 and 60 for another version, so such a file is still claimed and
// caf_open_read can warn about it. Eight bytes are asked for because that is the whole file
// header.
int caf_probe(const uint8_t* head, std::size_t len) {
    if (len < 8 || std::memcmp(head, "caff", 4) != 0) return 0;
    return load_u16be(head + 4) == 1 ? 100 : 60;
}

void caf_parse_desc(nb_file& f, const chunk_info& c, caf_desc& d) {
    uint8_t b[32];
    // Returning with d.have still false lets a later, complete 'desc' chunk take this one's place.
    if (c.usable < 32 || !f.src->read_exact(c.data_offset, b, 32)) {
        f.log.warning("the 'desc' chunk holds %llu bytes, fewer than its 32; it is ignored",
                      static_cast<unsigned long long>(c.usable));
        return;
    }
    reader r(b, 32, true);
    d.rate = r.f64();
    r.fourcc(d.format);
    d.flags = r.u32();
    d.bytes_per_packet = r.u32();
    d.frames_per_packet = r.u32();
    d.channels = r.u32();
    d.bits = r.u32();
    d.have = true;
    char id[17];
    printable_id(d.format, id);
    f.log.put_field("Sample rate", general_digits(d.rate, 6));
    f.log.put_field("Format", '\'', id, '\'');
    // The flags mean something of their own for each format: lpcm's say
    // float and byte order, ALAC's the bit depth of the source.
    if (std::memcmp(d.format, "lpcm", 4) == 0) {
        f.log.put_field("Flags", "0x", hex_digits(d.flags, 0), d.flags & k_flag_float ? " float" : "",
                        d.flags & k_flag_little ? " little-endian" : "");
    } else if (std::memcmp(d.format, "alac", 4) == 0) {
        static const char* const depths[] = {"", "16-bit", "20-bit", "24-bit", "32-bit"};
        // The range test also guards the index into depths, as the flags come straight from the
        // file.
        if (d.flags >= 1 && d.flags <= 4)
            f.log.field("Flags", "0x%X (%s source)", d.flags, depths[d.flags]);
        else
            f.log.field("Flags", "0x%X (no source bit depth)", d.flags);
    } else {
        f.log.field("Flags", "0x%X", d.flags);
    }
    f.log.put_field("Bytes/packet", d.bytes_per_packet);
    f.log.put_field("Frames/packet", d.frames_per_packet);
    f.log.put_field("Channels", d.channels);
    f.log.put_field("Bits/channel", d.bits);
}

// Logs each entry and copies the values of known keys into the metadata. The body is read up to a
// limit of 64 KiB.
void caf_parse_info(nb_file& f, const chunk_info& c) {
    struct key_id {
        const char* key;
        int id;
    };
    static constexpr key_id k_keys[] = {
        {"title", NB_STR_TITLE},  {"copyright", NB_STR_COPYRIGHT}, {"encoding application", NB_STR_SOFTWARE},
        {"artist", NB_STR_ARTIST}, {"comments", NB_STR_COMMENT},   {"recorded date", NB_STR_DATE},
        {"album", NB_STR_ALBUM},  {"genre", NB_STR_GENRE},
    };
    std::vector<uint8_t> b = read_chunk_body(*f.src, c, 1 << 16);
    reader r(b.data(), b.size(), true);
    uint32_t count = r.u32();
    f.log.field("Entries", "%u", count);
    // Each entry is two NUL-terminated strings: at least 2 bytes.
    if (count > r.left() / 2) {
        f.log.warning("the 'info' chunk claims %u entries, its bytes hold at most %zu", count, r.left() / 2);
        count = static_cast<uint32_t>(r.left() / 2);
    }
    auto next_string = [&](std::string& out) {
        const char* p = reinterpret_cast<const char*>(r.here());
        const std::size_t n = field_length(p, r.left());
        out.assign(p, n);
        // Steps over the terminating NUL if there is one; a string that runs to the end of the
        // chunk has none, and skipping one more would pass the end.
        r.skip(n < r.left() ? n + 1 : n);
        return n < r.left() + 1;
    };
    // The second test ends the loop when long strings use up the bytes before the count is
    // reached.
    for (uint32_t i = 0; i < count && r.left() > 0; ++i) {
        std::string key, value;
        next_string(key);
        next_string(value);
        f.log.line("    %s: %s", printable_text(key.data(), key.size(), 60).c_str(),
                   printable_text(value.data(), value.size()).c_str());
        // Keys must match exactly, case included. An item that already has a value keeps it, so
        // the first of two 'title' entries wins.
        for (const auto& k : k_keys)
            if (key == k.key && !f.meta.has_string[k.id]) {
                f.meta.strings[k.id] = value;
                f.meta.has_string[k.id] = true;
            }
    }
}

// Where the packet table of 'pakt' is, for codecs of variable-size packets.
struct caf_packets {
    // Signed and unchecked, as the file gives it; caf_setup_alac takes a negative count as 0.
    int64_t packets = 0;
    int32_t priming = 0;
    // A position in the file, not in the chunk: the table starts just after the 24-byte 'pakt'
    // header.
    uint64_t table_offset = 0;
    uint64_t table_bytes = 0;
};

// Parses the cookie, turns the packet sizes into start positions, fits the frame count to the
// packets found and hands the lot to the stream. A null pk means that no usable 'pakt' was read.
status caf_setup_alac(nb_file& f, const caf_desc& d, const std::vector<uint8_t>& kuki, const caf_packets* pk,
                      int64_t valid_frames, uint64_t data_offset, uint64_t data_bytes) {
    static const uint16_t k_codecs[] = {0, NB_FORMAT_ALAC_16, NB_FORMAT_ALAC_20, NB_FORMAT_ALAC_24, NB_FORMAT_ALAC_32};
    alac_config cfg;
    // The cookie may sit inside a 12-byte 'frma' atom and an 'alac' atom
    // header, as MP4 writers leave it.
    std::size_t at = 0;
    // 36 is the 12-byte atom plus the 24-byte cookie. With both wrappers at ends as 24, with the
    // 'alac' header alone as 12. Each test leaves at least 24 bytes after at, so the size minus at
    // can't wrap.
    if (kuki.size() >= 36 && std::memcmp(kuki.data() + 4, "frma", 4) == 0) at = 12;
    if (kuki.size() >= at + 36 && std::memcmp(kuki.data() + at + 4, "alac", 4) == 0) at += 12;
    if (!parse_alac_cookie(kuki.data() + at, kuki.size() - at, cfg))
        return fail(f, status::malformed, "the ALAC magic cookie ('kuki', %zu bytes) is missing or not usable", kuki.size());
    f.log.line("ALAC cookie: %u frames per packet, %u bits, %u channels, rice %u/%u/%u, max run %u, %u Hz",
               cfg.frame_length, cfg.bit_depth, cfg.channels, cfg.pb, cfg.mb, cfg.kb, cfg.max_run, cfg.sample_rate);
    // The stream is built from the cookie while f.info.channels comes from 'desc', so a difference
    // can't be passed over with a warning as the depth flag is below.
    if (cfg.channels != d.channels)
        return fail(f, status::malformed, "the ALAC cookie gives %u channels, 'desc' %u", cfg.channels, d.channels);
    // Runs from 1 to 4 and doubles as the index into k_codecs, so the reported format follows the
    // cookie and not the flags of 'desc'.
    const unsigned depth_flag = cfg.bit_depth == 16 ? 1 : cfg.bit_depth == 20 ? 2 : cfg.bit_depth == 24 ? 3 : 4;
    if (d.flags != depth_flag)
        f.log.warning("'desc' flags %u do not name the cookie's %u-bit depth; the cookie is used", d.flags, cfg.bit_depth);
    if (pk == nullptr) return fail(f, status::malformed, "ALAC data needs a packet table ('pakt'), and the file has none");
    alac_layout l;
    l.offset = data_offset;
    // Sizes as variable-length integers: 7 bits a byte, high bit set on all
    // but the last.
    const uint64_t table = std::min(pk->table_bytes, k_caf_max_packet_table);
    const uint64_t declared = pk->packets > 0 ? static_cast<uint64_t>(pk->packets) : 0;
    std::vector<uint8_t> t(static_cast<std::size_t>(table));
    t.resize(f.src->read_at(pk->table_offset, t.data(), t.size()));
    // Each size takes at least one byte, so the table's length limits the reservation even when
    // the declared count is huge. The extra one is for the leading 0.
    l.starts.reserve(static_cast<std::size_t>(std::min<uint64_t>(declared, t.size())) + 1);
    // Packet i runs from starts[i] to starts[i + 1], relative to the data offset, so the list is
    // one longer than the number of packets.
    l.starts.push_back(0);
    uint64_t pos = 0, v = 0;
    int len = 0;
    for (uint8_t byte : t) {
        // Stops after the declared number of sizes, so bytes left over at the end of the table
        // aren't taken for packets.
        if (l.starts.size() > declared) break;
        // The bytes 0x84 0x02 give 4, then 4 * 128 + 2 = 514.
        v = v << 7 | (byte & 0x7F);
        if (++len > 5) break;  // a size beyond 32 bits: the table is damaged here
        if (byte & 0x80) continue;
        // pos never exceeds data_bytes, so the subtraction can't wrap, where pos + v might pass
        // the end unnoticed in a sum. The packets before this one stay usable.
        if (v > data_bytes - pos) {
            f.log.warning("packet %zu of %llu bytes runs past the data; the samples end before it", l.starts.size() - 1,
                          static_cast<unsigned long long>(v));
            break;
        }
        pos += v;
        l.starts.push_back(pos);
        v = 0;
        len = 0;
    }
    const uint64_t packets = l.starts.size() - 1;
    if (packets < declared)
        f.log.warning("'pakt' gives %llu packets, %llu are usable", static_cast<unsigned long long>(declared),
                      static_cast<unsigned long long>(packets));
    l.priming = pk->priming > 0 ? pk->priming : 0;
    const uint64_t room = packets * cfg.frame_length;
    int64_t frames = valid_frames;
    // Priming frames take up room in the packets too. Three packets of 4096 frames hold 12288;
    // with 2112 of priming, at most 10176 valid frames fit, and a larger claim is cut to that.
    if (frames < 0 || static_cast<uint64_t>(frames) + static_cast<uint64_t>(l.priming) > room) {
        const int64_t fit = static_cast<int64_t>(room > static_cast<uint64_t>(l.priming) ? room - l.priming : 0);
        // When packets were lost the warning above has already told of it, so the shortened count
        // is not reported again.
        if (packets == declared)
            f.log.warning("'pakt' gives %lld valid frames, the packets hold at most %lld", static_cast<long long>(valid_frames),
                          static_cast<long long>(fit));
        frames = fit;
    }
    l.frames = frames;
    f.info.frames = frames;
    f.info.format = static_cast<int32_t>(NB_FORMAT_CAF | k_codecs[depth_flag]);
    // l is moved away here, so its starts, priming and frames must be complete before this call.
    f.stream = make_alac_stream(*f.src, f.log, cfg, std::move(l));
    // A layout record after the cookie's 24 bytes: size, 'chan', version,
    // then a channel layout tag.
    const std::size_t lay = at + 24;
    if (kuki.size() >= lay + 24 && std::memcmp(kuki.data() + lay + 4, "chan", 4) == 0) {
        // Just the tag is copied; the eight bytes after it stay zero, which leaves the bitmap and
        // the number of descriptions at 0.
        uint8_t body[12] = {};
        std::memcpy(body, kuki.data() + lay + 12, 4);
        f.log.line("Channel layout from the ALAC cookie:");
        parse_apple_channel_layout(f, body, sizeof body, static_cast<int>(d.channels));
    }
    return status::ok;
}

status caf_open_read(nb_file& f) {
    uint8_t h[8];
    if (!f.src->read_exact(0, h, 8)) return fail(f, status::truncated, "the file is too short for a CAF header");
    const unsigned version = load_u16be(h + 4);
    f.log.put("CAF, version ", version);
    if (version != 1) f.log.warning("CAF version %u is not the version 1 this library knows; reading on", version);
    const uint64_t end = f.src->size();

    // Filled during the walk and used after it. Set-up can't start at 'data', because 'pakt' may
    // come later, as it does in the files caf_alac_write.cpp writes.
    caf_desc d;
    bool have_data = false;
    uint64_t data_offset = 0, data_bytes = 0;
    bool have_pakt = false;
    int64_t valid_frames = 0;
    caf_packets pk;
    std::vector<uint8_t> chan, kuki;
    chunk_walker w(*f.src, f.log, 8, end, chunk_form::caf);
    chunk_info c;
    for (int count = 0; w.next(c); ++count) {
        // A misplaced 'desc' earns a warning and is still used wherever it turns up.
        if (count == 0 && !id_is(c, "desc")) f.log.warning("the first chunk is not 'desc'");
        if (id_is(c, "desc")) {
            if (d.have)
                f.log.warning("a second 'desc' chunk; the first one is used");
            else
                caf_parse_desc(f, c, d);
        } else if (id_is(c, "data")) {
            uint8_t b[4];
            if (have_data) {
                f.log.warning("a second 'data' chunk; it is ignored");
            } else if (c.usable < 4 || !f.src->read_exact(c.data_offset, b, 4)) {
                f.log.warning("the 'data' chunk is too short for its edit count; it is ignored");
            } else {
                // Set only for a chunk that could be read, so one too short for its edit count
                // doesn't shut out a later 'data' chunk.
                have_data = true;
                f.log.put_field("Edit count", load_u32be(b));
                data_offset = c.data_offset + 4;
                // The test for 4 usable bytes above keeps this from wrapping to a huge size.
                data_bytes = c.usable - 4;
                warn_overrun(f.log, c, true);
            }
        } else if (id_is(c, "kuki")) {
            kuki = read_chunk_body(*f.src, c, 4096);
            f.log.field("Holds", "magic cookie (codec set-up), %zu bytes", kuki.size());
        } else if (id_is(c, "chan")) {
            // Room for a 12-byte layout header and 20 bytes for each of 1024 channel descriptions,
            // in step with k_max_channels.
            chan = read_chunk_body(*f.src, c, 12 + 20 * 1024);
        } else if (id_is(c, "info")) {
            caf_parse_info(f, c);
        } else if (id_is(c, "pakt")) {
            uint8_t b[24];
            if (c.usable >= 24 && f.src->read_exact(c.data_offset, b, 24)) {
                reader r(b, 24, true);
                const int64_t packets = static_cast<int64_t>(r.u64());
                valid_frames = static_cast<int64_t>(r.u64());
                const int32_t priming = r.s32();
                const int32_t remainder = r.s32();
                // A negative count makes the whole table count as absent: ALAC data is then
                // refused, while the other formats go by the size of the data.
                have_pakt = valid_frames >= 0;
                pk.packets = packets;
                pk.priming = priming;
                pk.table_offset = c.data_offset + 24;
                pk.table_bytes = c.usable - 24;
                f.log.field("Packets", "%lld", static_cast<long long>(packets));
                f.log.field("Valid frames", "%lld", static_cast<long long>(valid_frames));
                f.log.field("Priming frames", "%d", priming);
                f.log.field("Remainder", "%d frames", remainder);
                f.log.field("Packet table", "%llu bytes", static_cast<unsigned long long>(c.usable - 24));
            } else {
                f.log.warning("the 'pakt' chunk is too short for its 24-byte header; it is ignored");
            }
        } else {
            struct note {
                const char* id;
                const char* what;
            };
            static constexpr note k_notes[] = {
                {"free", "free space"},  {"kuki", "magic cookie (codec set-up)"}, {"strg", "strings"},
                {"mark", "markers"},     {"regn", "regions"},   {"inst", "instrument"}, {"midi", "MIDI data"},
                {"ovvw", "overview"},    {"peak", "peak values"}, {"umid", "UMID"}, {"uuid", "private data"},
                {"edct", "edit comments"}, {"lyrc", "lyrics"},
            };
            const char* what = "unknown chunk (skipped)";
            for (const auto& n : k_notes)
                if (std::memcmp(n.id, c.id, 4) == 0) what = n.what;
            // Names that already carry a remark in brackets don't get a second one.
            f.log.field("Holds", "%s%s", what, std::strchr(what, '(') ? "" : " (not decoded)");
            if (!id_is(c, "free")) leave_behind(f, c);
        }
        // 'data' is left out because its own branch makes this call, with a different argument.
        if (!id_is(c, "data")) warn_overrun(f.log, c);
    }

    if (!d.have) return fail(f, status::malformed, "the file has no 'desc' chunk, so its sample format is unknown");
    if (!have_data) return fail(f, status::no_data, "the file has no 'data' chunk");
    // Must come before the format branches, which divide by the channel count and by the frame
    // size made from it.
    if (d.channels == 0) return fail(f, status::bad_channels, "'desc' gives 0 channels");
    if (d.channels > k_max_channels)
        return fail(f, status::bad_channels, "'desc' gives %u channels, more than the %u this library reads", d.channels,
                    k_max_channels);
    // Written as a negation so that NaN is refused as well. The upper bound keeps the rounded rate
    // within int32_t.
    if (!(d.rate >= 1.0) || d.rate > 2147483647.0)
        return fail(f, status::bad_rate, "the sample rate %.6g of 'desc' is not usable", d.rate);
    const long rate = std::lround(d.rate);
    // A rate of 44100.5 is reported as 44101, and the file is still read.
    if (static_cast<double>(rate) != d.rate)
        f.log.line("    the sample rate %.6g is not a whole number; reporting %ld", d.rate, rate);
    f.info.samplerate = static_cast<int32_t>(rate);
    f.info.channels = static_cast<int32_t>(d.channels);
    f.info.sections = 1;
    f.info.seekable = 1;

    char id[17];
    printable_id(d.format, id);
    const bool little = (d.flags & k_flag_little) != 0;
    uint16_t codec = 0;
    if (std::memcmp(d.format, "alac", 4) == 0) {
        if (status st = caf_setup_alac(f, d, kuki, have_pakt ? &pk : nullptr, valid_frames, data_offset, data_bytes);
            st != status::ok)
            return st;
    } else if (std::memcmp(d.format, "ima4", 4) == 0) {
        // A mismatch is not fatal, since the packet shape is fixed: 68 bytes for stereo, whatever
        // 'desc' says.
        if (d.frames_per_packet != 64 || d.bytes_per_packet != 34 * d.channels)
            f.log.warning("'ima4' packets are 64 frames in 34 bytes per channel, not %u frames in %u bytes; reading them as such",
                          d.frames_per_packet, d.bytes_per_packet);
        // A count of -1 stands for no usable 'pakt'; 0 would be a real count of no frames.
        if (status st = setup_ima4_stream(f, static_cast<int>(d.channels), data_offset, data_bytes,
                                          have_pakt ? valid_frames : -1);
            st != status::ok)
            return st;
        f.info.format = NB_FORMAT_CAF | NB_FORMAT_IMA_ADPCM;
    } else {
        unsigned bytes = 0;
        if (std::memcmp(d.format, "lpcm", 4) == 0) {
            // The remainder test makes sure that the samples of a frame have equal whole sizes: 6
            // bytes for 2 channels gives 3 each, 5 bytes is refused.
            if (d.frames_per_packet != 1 || d.bytes_per_packet == 0 || d.bytes_per_packet % d.channels != 0)
                return fail(f, status::malformed, "'lpcm' packets of %u frames in %u bytes for %u channels are not usable",
                            d.frames_per_packet, d.bytes_per_packet, d.channels);
            // The codec is chosen by the bytes a sample occupies, not by the bits 'desc' names. 24
            // bits in 4 bytes are read as 32-bit PCM, and the difference is just logged further
            // down.
            bytes = d.bytes_per_packet / d.channels;
            if (d.flags & k_flag_float) {
                if (bytes != 4 && bytes != 8)
                    return fail(f, status::unsupported, "float samples of %u bytes are not supported", bytes);
                codec = bytes == 4 ? NB_FORMAT_FLOAT : NB_FORMAT_DOUBLE;
            } else {
                if (bytes > 4) return fail(f, status::unsupported, "PCM samples of %u bytes are not supported", bytes);
                codec = bytes == 1 ? NB_FORMAT_PCM_S8 : bytes == 2 ? NB_FORMAT_PCM_16 : bytes == 3 ? NB_FORMAT_PCM_24 : NB_FORMAT_PCM_32;
            }
            if (d.bits != 8 * bytes)
                f.log.line("    %u of the %u bits of each sample are used", d.bits, 8 * bytes);
        } else if (std::memcmp(d.format, "ulaw", 4) == 0 || std::memcmp(d.format, "alaw", 4) == 0) {
            // The condition above leaves just two names, so the first letter tells them apart.
            codec = d.format[0] == 'u' ? NB_FORMAT_ULAW : NB_FORMAT_ALAW;
            bytes = 1;
        } else {
            return fail(f, status::unsupported, "the CAF format '%s' is not one this library reads", id);
        }
        // At least 1 and at most 8 * 1024 bytes, as both factors were checked, so the divisions
        // below are defined.
        const uint32_t block = bytes * d.channels;
        uint64_t frames = data_bytes / block;
        if (data_bytes % block != 0)
            f.log.warning("the last %llu bytes of the data are not a whole frame; they are ignored",
                          static_cast<unsigned long long>(data_bytes % block));
        // The valid count can shorten the data, for instance to drop padding in the last frames,
        // but never lengthen it. The cast is sound because have_pakt implies a count of 0 or more.
        if (have_pakt && static_cast<uint64_t>(valid_frames) < frames) frames = static_cast<uint64_t>(valid_frames);
        // Samples are big-endian unless the flag says otherwise, so the format names an endianness
        // just for little-endian data.
        if (status st = setup_plain_samples(f, NB_FORMAT_CAF | codec | (little ? NB_ENDIAN_LITTLE : 0), !little,
                                            static_cast<int>(d.channels), f.info.samplerate, data_offset, data_bytes,
                                            static_cast<int64_t>(frames));
            st != status::ok)
            return st;
    }
    // Comes after the set-up, so for ALAC this chunk is parsed later than a layout found in the
    // cookie.
    if (!chan.empty()) {
        f.log.line("Channel layout from 'chan':");
        parse_apple_channel_layout(f, chan.data(), chan.size(), static_cast<int>(d.channels));
    }
    return status::ok;
}

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes the table
// visible to other sources, which can't name the reader's functions in the unnamed namespace
// themselves.
extern const container_ops caf_ops = {
    .container = NB_FORMAT_CAF,
    .name = "CAF",
    .probe = caf_probe,
    .open_read = caf_open_read,
    .open_write = caf_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
