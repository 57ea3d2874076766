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
#include <string>
#include <vector>

#include "../codecs/delta.hpp"
#include "../io/builder.hpp"
#include "../io/chunk.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "../streams/composite_stream.hpp"
#include "../streams/delta_stream.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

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
        // An odd number of samples leaves the last code as padding, which
        // VHDR's count tells.
        const uint64_t stated = static_cast<uint64_t>(v.one_shot) + v.repeat;
        if (frames > 0 && v.octaves <= 1 && stated == static_cast<uint64_t>(frames) - 1) frames = static_cast<int64_t>(stated);
        for (int ch = 0; ch < channels; ++ch)
            parts.push_back(std::make_unique<fibonacci_stream>(*f.src, starts[ch], bytes, frames));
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
    // The repeat part is a loop to the end of the (first octave's) sound.
    if (v.repeat > 0 && v.octaves <= 1) {
        nb_instrument& in = f.meta.instrument;
        std::memset(&in, 0, sizeof in);
        in.base_note = 60;
        in.velocity_lo = 1;
        in.velocity_hi = 127;
        in.key_hi = 127;
        in.loop_count = 1;
        in.loops[0].mode = NB_LOOP_FORWARD;
        in.loops[0].start = static_cast<int32_t>(std::min<uint64_t>(v.one_shot, INT32_MAX));
        in.loops[0].end = static_cast<int32_t>(std::min<uint64_t>(stated, INT32_MAX));
        f.meta.has_instrument = true;
        f.log.line("    the repeat part is a loop from sample %u to %llu", v.one_shot, static_cast<unsigned long long>(stated));
    }

    f.info.frames = frames;
    f.info.samplerate = v.rate;
    f.info.channels = channels;
    f.info.sections = 1;
    f.info.seekable = 1;
    f.info.format = static_cast<int32_t>(NB_FORMAT_SVX | codec);
    return status::ok;
}

// ---- writing
//
// FORM, VHDR, CHAN for stereo, BODY, then the text chunks NAME, AUTH,
// "(c) " and ANNO, so that text can be set until the close; the sizes and
// VHDR's sample counts (a first loop of the instrument that plays forward
// to the end is the repeat part) are filled in then. A stereo BODY holds the whole
// left channel before the right one: the interleaved samples go to a
// scratch file beside the new one and are laid out at the close. So do
// the samples of a Fibonacci-delta coded BODY (8SVX only), which are coded
// a channel at a time at the close; an odd count leaves the last code as
// padding, and VHDR tells the true count.

constexpr uint64_t k_iff_max = 0xFFFFFFFFu;

// The text chunks, in the order they are written.
struct svx_text_chunk {
    char id[5];
    int string_id;
};
constexpr svx_text_chunk k_svx_text_chunks[] = {
    {"NAME", NB_STR_TITLE}, {"AUTH", NB_STR_ARTIST}, {"(c) ", NB_STR_COPYRIGHT}, {"ANNO", NB_STR_COMMENT}};

class svx_writer final : public frame_writer {
public:
    // scratch: for stereo or Fibonacci-delta coding (delta), where the
    // samples go until the close.
    svx_writer(nb_file& f, std::unique_ptr<sink> file, std::unique_ptr<sink> scratch, const codec_ops& codec, bool delta)
        : frame_writer(f, scratch ? std::move(scratch) : std::move(file), codec, true, f.info.channels),
          file_(std::move(file)), delta_(delta) {}

private:
    // The FORM size counts everything after its field; the text chunks are
    // small, so the samples may take all but a little of it.
    uint64_t data_limit() const override { return k_iff_max - 64 * 1024; }
    // FORM, VHDR, CHAN and BODY's header, their sizes still 0.
    std::vector<uint8_t> head() {
        builder h(true);
        h.id("FORM").u32(0).id(codec_->bytes_per_sample == 1 ? "8SVX" : "16SV");
        h.id("VHDR").u32(20);
        frames_at_ = h.size();
        h.u32(0).u32(0).u32(0).u16(static_cast<uint16_t>(f_.info.samplerate)).u8(1).u8(delta_ ? 1 : 0).u32(0x10000);
        if (channels_ == 2) h.id("CHAN").u32(4).u32(6);
        body_at_ = h.size() + 4;
        h.id("BODY").u32(0);
        return h.data();
    }
    bool begin() override {
        f_.log.line("Writing IFF %s: %s, %d Hz%s", codec_->bytes_per_sample == 1 ? "8SVX" : "16SV",
                    channels_ == 1 ? "mono" : "stereo, the channels laid out one after the other at the close",
                    f_.info.samplerate, delta_ ? ", Fibonacci-delta coded at the close" : "");
        if (file_) return true;  // the scratch file holds the samples alone
        const std::vector<uint8_t> h = head();
        return put(h.data(), h.size());
    }
    status complete() override {
        if (file_) {
            const std::vector<uint8_t> h = head();
            if (!file_->write(h.data(), h.size()) ||
                !(delta_ ? append_coded() : append_columns(*out_, *file_, frames_, channels_, codec_->bytes_per_sample))) {
                const sink& bad = file_->failed() ? *file_ : *out_;
                return fail(f_, status::write_failed, "%s",
                            bad.failed() ? bad.error().c_str() : "the samples could not be read back from the scratch file");
            }
            std::swap(out_, file_);
            file_->abandon();
            file_.reset();
        }
        const uint64_t body = delta_ ? channels_ * coded_bytes() : data_bytes_;
        builder tail(true);
        if (body & 1) tail.u8(0);
        for (const auto& t : k_svx_text_chunks) {
            const std::string text = text_item_field(f_, t.string_id, k_max_text, t.id);
            if (text.empty()) continue;
            tail.id(t.id).u32(static_cast<uint32_t>(text.size())).bytes(text.data(), text.size());
            if (text.size() & 1) tail.u8(0);
        }
        const uint64_t form = out_->size() + tail.size() - 8;
        if (form > k_iff_max) return too_large();
        uint8_t field[4];
        bool ok = out_->write(tail.data().data(), tail.size());
        store_u32be(field, static_cast<uint32_t>(form));
        ok = ok && out_->write_at(4, field, 4);
        // A loop that runs to the end is the repeat part.
        uint32_t one_shot = static_cast<uint32_t>(frames_), repeat = 0;
        if (f_.meta.has_instrument && f_.meta.instrument.loop_count >= 1) {
            const nb_loop& l = f_.meta.instrument.loops[0];
            if (l.mode == NB_LOOP_FORWARD && l.start >= 0 && static_cast<uint64_t>(l.start) < frames_ &&
                static_cast<uint64_t>(l.end) == frames_) {
                one_shot = static_cast<uint32_t>(l.start);
                repeat = static_cast<uint32_t>(frames_ - one_shot);
            } else {
                f_.log.line("The first loop cannot be stored in IFF 8SVX/16SV, whose repeat part plays forward to the "
                            "end of the sound; left out");
            }
        }
        store_u32be(field, one_shot);
        ok = ok && out_->write_at(frames_at_, field, 4);
        store_u32be(field, repeat);
        ok = ok && out_->write_at(frames_at_ + 4, field, 4);
        store_u32be(field, static_cast<uint32_t>(body));
        ok = ok && out_->write_at(body_at_, field, 4);
        if (!ok) return write_error();
        log_written();
        return status::ok;
    }

    // A channel's Fibonacci-delta bytes: a pad byte, the starting value and
    // two codes a byte.
    uint64_t coded_bytes() const { return 2 + (frames_ + 1) / 2; }
    // Codes each channel of the signed 8-bit samples in the scratch file
    // and appends it to the new file.
    bool append_coded() {
        constexpr uint64_t k_step = uint64_t{1} << 20;  // even, so no code pair is split
        std::vector<uint8_t> in, out;
        for (int c = 0; c < channels_; ++c) {
            int8_t value = 0;
            for (uint64_t first = 0; first < frames_; first += k_step) {
                const uint64_t n = std::min(k_step, frames_ - first);
                in.resize(static_cast<std::size_t>(n * block_));
                if (!out_->read_at(first * block_, in.data(), in.size())) return false;
                out.clear();
                if (first == 0) {
                    value = static_cast<int8_t>(in[static_cast<std::size_t>(c)]);
                    out = {0, static_cast<uint8_t>(value)};
                }
                for (uint64_t i = 0; i < n; i += 2) {
                    unsigned pair = fibonacci_encode(static_cast<int8_t>(in[i * block_ + c]), value) << 4;
                    if (i + 1 < n) pair |= fibonacci_encode(static_cast<int8_t>(in[(i + 1) * block_ + c]), value);
                    out.push_back(static_cast<uint8_t>(pair));
                }
                if (!file_->write(out.data(), out.size())) return false;
            }
            if (frames_ == 0) {
                const uint8_t empty[2] = {0, 0};
                if (!file_->write(empty, 2)) return false;
            }
        }
        return true;
    }

    std::unique_ptr<sink> file_;  // the new file while the samples go to the scratch file
    bool delta_;
    uint64_t frames_at_ = 0;      // VHDR's one-shot sample count
    uint64_t body_at_ = 0;        // BODY's size
};

status svx_open_write(nb_file& f) {
    if (status st = check_shape(f, 2, "IFF 8SVX/16SV", 65535); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    // Fibonacci-delta codes are made from signed 8-bit samples at the close.
    const bool delta = codec == NB_FORMAT_DPCM_8;
    const codec_ops* ops = codec == NB_FORMAT_PCM_S8 || codec == NB_FORMAT_PCM_16 || delta
                               ? find_codec(delta ? NB_FORMAT_PCM_S8 : codec)
                               : nullptr;
    if (ops == nullptr) return refuse_codec(f, codec, "IFF 8SVX/16SV");
    if (little_endian_asked(static_cast<uint32_t>(f.info.format), false) && codec == NB_FORMAT_PCM_16)
        return fail(f, status::cannot_write_format, "IFF 16SV files are big-endian only");
    std::unique_ptr<sink> file = create_sink(f);
    if (!file) return status::cannot_create;
    std::unique_ptr<sink> scratch;
    if ((f.info.channels == 2 || delta) && !(scratch = create_scratch_sink(f))) return status::cannot_create;
    f.update_strings = 0;
    for (const auto& t : k_svx_text_chunks) f.update_strings |= 1u << t.string_id;
    f.writer = std::make_unique<svx_writer>(f, std::move(file), std::move(scratch), *ops, delta);
    return status::ok;
}

}  // namespace

extern const container_ops svx_ops = {
    .container = NB_FORMAT_SVX,
    .also_writes = 0,
    .name = "IFF 8SVX/16SV",
    .probe = svx_probe,
    .open_read = svx_open_read,
    .open_write = svx_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
