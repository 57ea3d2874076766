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
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// ---- writing
//
// FORM, VHDR, CHAN for stereo, BODY, then the text chunks NAME, AUTH,
// "(c) " and ANNO, so that text can be set until the close; the sizes and
// VHDR's sample count are filled in then. A stereo BODY holds the whole
// left channel before the right one: the right channel is kept in an
// unnamed temporary file beside the output while the samples come, and
// copied after the left one at the close.

constexpr uint64_t k_iff_max = 0xFFFFFFFFu;

// An unnamed temporary file in a folder: appended to, then read back.
class spool {
public:
    ~spool() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Opens it in dir; false with errno set.
    bool open(const std::string& dir) {
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) return true;
        std::string name = dir + "/.nimbrel-spool-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        ::unlink(name.c_str());
        return true;
    }
    bool write(const uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
            size_ += static_cast<uint64_t>(w);
        }
        return true;
    }
    uint64_t size() const { return size_; }
    // Reads n bytes at offset, all of them or false.
    bool read(uint64_t offset, uint8_t* p, std::size_t n) const {
        while (n > 0) {
            const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
            offset += static_cast<uint64_t>(r);
        }
        return true;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The text chunks, in the order they are written.
struct svx_text_chunk {
    char id[5];
    int string_id;
};
constexpr svx_text_chunk k_svx_text_chunks[] = {
    {"NAME", NB_STR_TITLE}, {"AUTH", NB_STR_ARTIST}, {"(c) ", NB_STR_COPYRIGHT}, {"ANNO", NB_STR_COMMENT}};

class svx_writer final : public frame_writer {
public:
    // The frame writer stores the left (or only) channel; a second
    // channel goes to right_.
    svx_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, std::unique_ptr<spool> right)
        : frame_writer(f, std::move(out), codec, true, 1), right_(std::move(right)) {}

    int64_t write_int(const int32_t* in, int64_t frames) override {
        if (!right_) return frame_writer::write_int(in, frames);
        return split(in, frames, [this](const int32_t* p, int64_t n) { return frame_writer::write_int(p, n); },
                     [this](const int32_t* p, std::size_t n, uint8_t* raw) { codec_->from_int(p, n, true, raw); });
    }
    int64_t write_double(const double* in, int64_t frames) override {
        if (!right_) return frame_writer::write_double(in, frames);
        return split(in, frames, [this](const double* p, int64_t n) { return frame_writer::write_double(p, n); },
                     [this](const double* p, std::size_t n, uint8_t* raw) { codec_->from_double(p, n, true, raw); });
    }
    int64_t seek(int64_t frame) override {
        if (!right_ || frame < 0 || static_cast<uint64_t>(frame) <= frames_) return frame_writer::seek(frame);
        // Stereo frames passed over are written as silence in both halves.
        const std::vector<int32_t> silence(2 * 16384, 0);
        while (frames_ < static_cast<uint64_t>(frame)) {
            const int64_t n = std::min<int64_t>(16384, frame - static_cast<int64_t>(frames_));
            if (write_int(silence.data(), n) != n) return -1;
        }
        return frame;
    }

private:
    // Interleaved stereo: the left samples through the frame writer, the
    // right ones into the spool.
    template <class Sample, class Left, class Convert>
    int64_t split(const Sample* in, int64_t frames, Left left, Convert convert) {
        constexpr int64_t k_step = 16384;
        if (right_failed_) return 0;
        std::vector<Sample> l, r;
        int64_t done = 0;
        while (done < frames) {
            const int64_t n = std::min(k_step, frames - done);
            l.resize(static_cast<std::size_t>(n));
            r.resize(static_cast<std::size_t>(n));
            for (int64_t i = 0; i < n; ++i) {
                l[static_cast<std::size_t>(i)] = in[2 * (done + i)];
                r[static_cast<std::size_t>(i)] = in[2 * (done + i) + 1];
            }
            if (left(l.data(), n) != n) break;
            raw_.resize(static_cast<std::size_t>(n) * block_);
            convert(r.data(), static_cast<std::size_t>(n), raw_.data());
            if (!right_->write(raw_.data(), raw_.size())) {
                (void)spool_failed();
                break;
            }
            done += n;
        }
        return done;
    }
    status spool_failed() {
        if (!right_failed_) {
            right_failed_ = true;
            (void)fail(f_, status::write_failed, "keeping the right channel in a temporary file failed: %s",
                       std::strerror(errno));
        }
        return status::write_failed;
    }
    uint64_t data_limit() const override { return (k_iff_max - 64 * 1024) / (right_ ? 2 : 1); }
    bool begin() override {
        builder h(true);
        h.id("FORM").u32(0).id(block_ == 1 ? "8SVX" : "16SV");
        h.id("VHDR").u32(20);
        frames_at_ = h.size();
        h.u32(0).u32(0).u32(0).u16(static_cast<uint16_t>(f_.info.samplerate)).u8(1).u8(0).u32(0x10000);
        if (right_) h.id("CHAN").u32(4).u32(6);
        body_at_ = h.size() + 4;
        h.id("BODY").u32(0);
        f_.log.line("Writing IFF %s: %s, %d Hz", block_ == 1 ? "8SVX" : "16SV", right_ ? "stereo" : "mono",
                    f_.info.samplerate);
        if (out_->write(h.data().data(), h.size())) return true;
        (void)write_error();
        return false;
    }
    status complete() override {
        if (right_failed_) return status::write_failed;
        // The right channel, as many bytes as the left one.
        std::vector<uint8_t> buf(1 << 20);
        for (uint64_t at = 0; right_ && at < right_->size();) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(buf.size(), right_->size() - at));
            if (!right_->read(at, buf.data(), n)) return spool_failed();
            if (!out_->write(buf.data(), n)) return write_error();
            at += n;
        }
        const uint64_t body = data_bytes_ + (right_ ? right_->size() : 0);
        builder tail(true);
        if (body & 1) tail.u8(0);
        for (const auto& t : k_svx_text_chunks) {
            const std::string text = text_item_field(f_, t.string_id, k_iff_max / 2, t.id);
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
        store_u32be(field, static_cast<uint32_t>(frames_));
        ok = ok && out_->write_at(frames_at_, field, 4);
        store_u32be(field, static_cast<uint32_t>(body));
        ok = ok && out_->write_at(body_at_, field, 4);
        if (!ok) return write_error();
        f_.log.line("Wrote %llu frames, %llu bytes in all", static_cast<unsigned long long>(frames_),
                    static_cast<unsigned long long>(form + 8));
        return status::ok;
    }

    std::unique_ptr<spool> right_;  // null for mono
    bool right_failed_ = false;
    std::vector<uint8_t> raw_;
    uint64_t frames_at_ = 0;  // VHDR's one-shot sample count
    uint64_t body_at_ = 0;    // BODY's size
};

status svx_open_write(nb_file& f) {
    if (status st = check_shape(f, 2, "IFF 8SVX/16SV", 65535); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const codec_ops* ops = codec == NB_FORMAT_PCM_S8 || codec == NB_FORMAT_PCM_16 ? find_codec(codec) : nullptr;
    if (ops == nullptr) return refuse_codec(f, codec, "IFF 8SVX/16SV");
    if (little_endian_asked(static_cast<uint32_t>(f.info.format), false) && codec == NB_FORMAT_PCM_16)
        return fail(f, status::cannot_write_format, "IFF 16SV files are big-endian only");
    std::unique_ptr<spool> right;
    if (f.info.channels == 2 && !f.check_only) {
        // Beside the output, where the disk has room for it.
        right = std::make_unique<spool>();
        const std::string dir = folder_of(f.path);
        if (!right->open(dir))
            return fail(f, status::cannot_create, "a temporary file for the right channel cannot be made in %s: %s",
                        dir.c_str(), std::strerror(errno));
    }
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = 0;
    for (const auto& t : k_svx_text_chunks) f.update_strings |= 1u << t.string_id;
    f.writer = std::make_unique<svx_writer>(f, std::move(out), *ops, std::move(right));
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
