// Amiga IFF sound files: FORM 8SVX (signed 8-bit) and FORM 16SV (16-bit),
// big-endian like all IFF, so the format code carries no byte order.
//
// The chunks that matter are VHDR (the voice header), BODY (the samples),
// CHAN (2 left, 4 right, 6 stereo) and the text chunks NAME, AUTH, ANNO and
// "(c) ". A stereo BODY holds all of the left channel, then all of the
// right, each half the body; it is read interleaved. An 8SVX BODY may be
// Fibonacci-delta coded (sCompression 1): its first byte is padding, its
// second the starting value, and every later byte two 4-bit codes, high
// nibble first, each an index into the table of deltas below; the format
// code then names the codec 8-bit DPCM.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../io/chunk.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "../streams/composite_stream.hpp"
#include "../streams/delta_stream.hpp"
#include "container.hpp"

namespace nb {

namespace {

constexpr std::size_t k_vhdr = 20;
constexpr uint64_t k_max_text = 16 * 1024;

int svx_probe(const uint8_t* head, std::size_t len) {
    if (len < 12 || std::memcmp(head, "FORM", 4) != 0) return 0;
    return std::memcmp(head + 8, "8SVX", 4) == 0 || std::memcmp(head + 8, "16SV", 4) == 0 ? 100 : 0;
}

struct svx_vhdr {
    uint32_t one_shot = 0, repeat = 0, per_cycle = 0;
    uint16_t rate = 0;
    uint8_t octaves = 0, compression = 0;
    uint32_t volume = 0;
};

// A text chunk into text item id (ANNO chunks add up, one a line).
void svx_text(nb_file& f, const chunk_info& c, int id, bool append) {
    if (c.usable == 0) {
        f.log.field("Text", "(empty)");
        return;
    }
    std::vector<char> text(static_cast<std::size_t>(std::min(c.usable, k_max_text)));
    if (!f.src->read_exact(c.data_offset, text.data(), text.size())) {
        f.log.warning("the '%.4s' chunk could not be read", c.id);
        return;
    }
    f.log.field("Text", "'%s'", printable_text(text.data(), text.size()).c_str());
    if (c.usable > k_max_text)
        f.log.warning("the '%.4s' chunk holds %llu bytes; only the first %llu are kept", c.id,
                      static_cast<unsigned long long>(c.usable), static_cast<unsigned long long>(k_max_text));
    const std::size_t n = field_length(text.data(), text.size());
    if (n == 0) return;
    std::string& s = f.meta.strings[id];
    if (f.meta.has_string[id]) {
        if (!append) {
            f.log.warning("a second '%.4s' chunk; the first one is kept", c.id);
            return;
        }
        s += '\n';
    }
    s.append(text.data(), n);
    f.meta.has_string[id] = true;
}

status svx_open_read(nb_file& f) {
    uint8_t h[12];
    if (!f.src->read_exact(0, h, 12)) return fail(f, status::truncated, "the file is too short for an IFF FORM header");
    const bool wide = std::memcmp(h + 8, "16SV", 4) == 0;
    const uint64_t form_size = load_u32be(h + 4);
    const uint64_t file_size = f.src->size();
    f.log.line("IFF FORM %s (%s), FORM size %llu", wide ? "16SV" : "8SVX", wide ? "16-bit samples" : "8-bit samples",
               static_cast<unsigned long long>(form_size));
    uint64_t end = form_size + 8;
    if (end > file_size) {
        f.log.warning("the FORM size says the file has %llu bytes, but it has %llu", static_cast<unsigned long long>(end),
                      static_cast<unsigned long long>(file_size));
        end = file_size;
    } else if (end < file_size) {
        f.log.warning("the FORM size covers %llu bytes of the file's %llu; chunks after it are read as well",
                      static_cast<unsigned long long>(end), static_cast<unsigned long long>(file_size));
        end = file_size;
    }

    chunk_walker w(*f.src, f.log, 12, end, true);
    chunk_info c;
    bool have_vhdr = false, have_body = false, have_chan = false;
    svx_vhdr v;
    chunk_info body{};
    uint32_t chan = 0;
    while (w.next(c)) {
        f.log.chunk(c.id, c.header_offset, c.declared);
        if (id_is(c, "VHDR")) {
            if (have_vhdr) {
                f.log.warning("a second 'VHDR' chunk; the first one is used");
                continue;
            }
            uint8_t b[k_vhdr];
            if (c.usable < k_vhdr)
                return fail(f, status::malformed, "the 'VHDR' chunk holds %llu bytes, fewer than the %zu of a voice header",
                            static_cast<unsigned long long>(c.usable), k_vhdr);
            if (!f.src->read_exact(c.data_offset, b, k_vhdr)) return fail(f, status::io_error);
            reader r(b, k_vhdr, true);
            v.one_shot = r.u32();
            v.repeat = r.u32();
            v.per_cycle = r.u32();
            v.rate = r.u16();
            v.octaves = r.u8();
            v.compression = r.u8();
            v.volume = r.u32();
            have_vhdr = true;
            f.log.field("One-shot samples", "%u", v.one_shot);
            f.log.field("Repeat samples", "%u", v.repeat);
            f.log.field("Samples a cycle", "%u", v.per_cycle);
            f.log.field("Sample rate", "%u", v.rate);
            f.log.field("Octaves", "%u", v.octaves);
            f.log.field("Compression", "%u (%s)", v.compression,
                        v.compression == 0 ? "none" : v.compression == 1 ? "Fibonacci delta" : "unknown");
            f.log.field("Volume", "%.4f (0x%08X)", v.volume / 65536.0, v.volume);
            if (c.declared != k_vhdr) f.log.warning("the 'VHDR' chunk holds %llu bytes, not %zu",
                                                    static_cast<unsigned long long>(c.declared), k_vhdr);
        } else if (id_is(c, "BODY")) {
            if (have_body) {
                f.log.warning("a second 'BODY' chunk; it is ignored");
                continue;
            }
            have_body = true;
            body = c;
            warn_overrun(f.log, c, true);
        } else if (id_is(c, "CHAN")) {
            uint8_t b[4];
            if (c.usable < 4 || !f.src->read_exact(c.data_offset, b, 4)) {
                f.log.warning("the 'CHAN' chunk is too short to name its channels; it is ignored");
                continue;
            }
            chan = load_u32be(b);
            have_chan = true;
            f.log.field("Channels", "%u (%s)", chan,
                        chan == 2 ? "left" : chan == 4 ? "right" : chan == 6 ? "stereo" : "unknown");
        } else if (id_is(c, "NAME")) {
            svx_text(f, c, NB_STR_TITLE, false);
        } else if (id_is(c, "(c) ")) {
            svx_text(f, c, NB_STR_COPYRIGHT, false);
        } else if (id_is(c, "AUTH")) {
            svx_text(f, c, NB_STR_ARTIST, false);
        } else if (id_is(c, "ANNO")) {
            svx_text(f, c, NB_STR_COMMENT, true);
        } else if (id_is(c, "ATAK") || id_is(c, "RLSE")) {
            f.log.field("Envelope", "%llu bytes (not decoded)", static_cast<unsigned long long>(c.declared));
        } else {
            f.log.field("Chunk", "not decoded");
        }
        if (!id_is(c, "BODY")) warn_overrun(f.log, c);
    }
    if (!have_vhdr) return fail(f, status::malformed, "the file has no 'VHDR' chunk, so its sample rate is unknown");
    if (!have_body) return fail(f, status::no_data, "the file has no 'BODY' chunk");
    if (v.rate == 0) return fail(f, status::bad_rate, "the 'VHDR' chunk gives a sample rate of 0");
    if (v.compression > 1)
        return fail(f, status::unsupported, "the 'VHDR' chunk names compression %u, which this library cannot decode",
                    v.compression);
    if (v.compression == 1 && wide)
        return fail(f, status::unsupported, "a 16SV file with Fibonacci-delta compression cannot be read; that coding is for 8-bit samples");
    if (v.octaves > 1)
        f.log.warning("the BODY holds %u octaves of the sound; they are read one after the other", v.octaves);

    int channels = 1;
    if (have_chan) {
        if (chan == 6) {
            channels = 2;
            f.meta.channel_map = {NB_CHANNEL_MAP_LEFT, NB_CHANNEL_MAP_RIGHT};
        } else if (chan == 2) {
            f.meta.channel_map = {NB_CHANNEL_MAP_LEFT};
        } else if (chan == 4) {
            f.meta.channel_map = {NB_CHANNEL_MAP_RIGHT};
        } else {
            f.log.warning("'CHAN' value %u is not 2, 4 or 6; the sound is read as mono", chan);
        }
    }

    // Each channel's bytes: a stereo BODY is split in halves by its stated
    // size, and a half cut off by the end of the file is read as far as it goes.
    const uint64_t half = channels == 2 ? body.declared / 2 : body.declared;
    if (channels == 2 && body.declared % 2 != 0)
        f.log.warning("the stereo BODY has an odd size, %llu bytes; its last byte is ignored",
                      static_cast<unsigned long long>(body.declared));
    std::vector<uint64_t> starts, lengths;
    for (int ch = 0; ch < channels; ++ch) {
        const uint64_t from = static_cast<uint64_t>(ch) * half;
        const uint64_t have = body.usable > from ? std::min(half, body.usable - from) : 0;
        starts.push_back(body.data_offset + from);
        lengths.push_back(have);
    }
    const uint64_t bytes = *std::min_element(lengths.begin(), lengths.end());

    stream_parts parts;
    int64_t frames = 0;
    uint16_t codec;
    if (v.compression == 1) {
        codec = NB_FORMAT_DPCM_8;
        frames = bytes >= 2 ? 2 * static_cast<int64_t>(bytes - 2) : 0;
        for (int ch = 0; ch < channels; ++ch) parts.push_back(std::make_unique<fibonacci_stream>(*f.src, starts[ch], bytes));
        f.log.line("    Fibonacci-delta coded: %llu bytes a channel give %lld samples", static_cast<unsigned long long>(bytes),
                   static_cast<long long>(frames));
    } else {
        codec = wide ? NB_FORMAT_PCM_16 : NB_FORMAT_PCM_S8;
        const codec_ops* ops = find_codec(codec);
        if (ops == nullptr) return fail(f, status::unsupported);
        frames = static_cast<int64_t>(bytes / ops->bytes_per_sample);
        if (bytes % ops->bytes_per_sample != 0)
            f.log.warning("the BODY ends in half a 16-bit sample; it is ignored");
        if (channels == 1) {
            f.stream = std::make_unique<pcm_stream>(*f.src, *ops, true, 1, starts[0], frames, ops->bytes_per_sample);
        } else {
            for (int ch = 0; ch < channels; ++ch)
                parts.push_back(std::make_unique<pcm_stream>(*f.src, *ops, true, 1, starts[ch], frames, ops->bytes_per_sample));
        }
    }
    if (channels == 2) {
        if (lengths[0] != lengths[1])
            f.log.warning("the right half of the BODY is cut short; %lld frames of both channels are read",
                          static_cast<long long>(frames));
        f.log.line("    stereo: the left channel, then the right, each %llu bytes", static_cast<unsigned long long>(half));
    }
    if (!f.stream) {
        if (parts.size() == 1)
            f.stream = std::move(parts[0]);
        else
            f.stream = std::make_unique<interleave_stream>(std::move(parts), frames);
    }

    const uint64_t stated = static_cast<uint64_t>(v.one_shot) + v.repeat;
    if (v.octaves <= 1 && stated != static_cast<uint64_t>(frames) && body.usable == body.declared)
        f.log.warning("the 'VHDR' chunk gives %llu samples a channel (one-shot and repeat), the BODY holds %lld",
                      static_cast<unsigned long long>(stated), static_cast<long long>(frames));

    f.info.frames = frames;
    f.info.samplerate = v.rate;
    f.info.channels = channels;
    f.info.sections = 1;
    f.info.seekable = 1;
    f.info.format = static_cast<int32_t>(NB_FORMAT_SVX | codec);
    return status::ok;
}

}  // namespace

extern const container_ops svx_ops = {
    .container = NB_FORMAT_SVX,
    .also_writes = 0,
    .name = "IFF 8SVX/16SV",
    .probe = svx_probe,
    .open_read = svx_open_read,
    .open_write = nullptr,
    .open_rdwr = nullptr,
};

}  // namespace nb
