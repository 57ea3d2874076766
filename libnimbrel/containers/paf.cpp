// Ensoniq PARIS (PAF) files: a 2048-byte header, then interleaved samples.
//
// The magic " paf" marks a big-endian file and "fap " a little-endian one;
// header fields and samples use that order. The fields are 32-bit: version
// (0), endianness (0 big, 1 little), sample rate, format (0 16-bit, 1
// 24-bit, 2 8-bit), channels and source. The format code always names the
// byte order, NB_ENDIAN_BIG for " paf" and NB_ENDIAN_LITTLE for "fap ".
//
// 24-bit files are not plain PCM: their samples are packed in blocks of
// ten frames, 32 bytes a channel (codecs/paf24.hpp). The header holds no
// frame count; the data's size gives it, ten frames a block, and a block
// cut short by the end of the file adds the frames it holds whole.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../codecs/paf24.hpp"
#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../streams/paf24_stream.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

constexpr std::size_t k_header = 2048;
constexpr std::size_t k_fields = 28;
constexpr uint32_t k_max_channels = 1024;

int paf_probe(const uint8_t* head, std::size_t len) {
    if (len < 4) return 0;
    return std::memcmp(head, " paf", 4) == 0 || std::memcmp(head, "fap ", 4) == 0 ? 100 : 0;
}

const char* paf_format_name(uint32_t v) {
    switch (v) {
    case 0: return "16-bit PCM";
    case 1: return "24-bit PCM, in blocks of ten frames";
    case 2: return "8-bit PCM";
    default: return "unknown";
    }
}

// 24-bit samples in blocks: the frames of the whole blocks, and those a
// block cut short holds whole.
status open_blocks(nb_file& f, bool be, int channels, int32_t rate, uint64_t data) {
    const uint64_t block = static_cast<uint64_t>(channels) * k_paf24_channel_bytes;
    const uint64_t rest = data % block;
    int64_t frames = static_cast<int64_t>(data / block) * k_paf24_block_frames;
    f.log.field("Blocks", "%llu whole, of %llu bytes and ten frames each", static_cast<unsigned long long>(data / block),
                static_cast<unsigned long long>(block));
    if (rest != 0) {
        const int held = paf24_frames_within(static_cast<std::size_t>(rest), channels, be);
        f.log.warning("the data ends %llu bytes into a block of %llu; %d of that block's ten frames are whole and read",
                      static_cast<unsigned long long>(rest), static_cast<unsigned long long>(block), held);
        frames += held;
    }
    f.info.frames = frames;
    f.info.samplerate = rate;
    f.info.channels = channels;
    f.info.format = static_cast<int32_t>(NB_FORMAT_PAF | NB_FORMAT_PCM_24 | (be ? NB_ENDIAN_BIG : NB_ENDIAN_LITTLE));
    f.info.sections = 1;
    f.info.seekable = 1;
    f.stream = std::make_unique<paf24_stream>(*f.src, channels, be, k_header, frames);
    return status::ok;
}

status paf_open_read(nb_file& f) {
    uint8_t h[k_fields];
    if (!f.src->read_exact(0, h, k_fields))
        return fail(f, status::truncated, "the file ends within the fields of its PAF header");
    const bool be = h[0] == ' ';
    reader r(h + 4, k_fields - 4, be);
    const uint32_t version = r.u32();
    const uint32_t endian = r.u32();
    const uint32_t rate = r.u32();
    const uint32_t format = r.u32();
    const uint32_t channels = r.u32();
    const uint32_t source = r.u32();
    f.log.line("PARIS audio file (%s), header 2048 bytes", be ? "big-endian, ' paf'" : "little-endian, 'fap '");
    f.log.field("Version", "%u", version);
    f.log.field("Endianness", "%u (%s)", endian, endian == 0 ? "big" : endian == 1 ? "little" : "unknown");
    f.log.field("Sample rate", "%u", rate);
    f.log.field("Format", "%u (%s)", format, paf_format_name(format));
    f.log.field("Channels", "%u", channels);
    f.log.field("Source", "%u", source);
    if (version != 0) f.log.warning("version %u is not 0", version);
    if (endian != (be ? 0u : 1u))
        f.log.warning("the endianness field says %s, the magic %s; the magic's order is used",
                      endian == 0 ? "big" : endian == 1 ? "little" : "neither", be ? "big" : "little");
    if (f.src->size() < k_header)
        return fail(f, status::truncated, "the file has %llu bytes, fewer than the 2048 of a PAF header",
                    static_cast<unsigned long long>(f.src->size()));
    if (channels == 0) return fail(f, status::bad_channels, "the header gives 0 channels");
    if (channels > k_max_channels)
        return fail(f, status::bad_channels, "the header gives %u channels, more than the %u this library reads", channels,
                    k_max_channels);
    if (rate == 0) return fail(f, status::bad_rate, "the header gives a sample rate of 0");
    if (rate > 0x7FFFFFFFu) return fail(f, status::bad_rate, "the sample rate %u is out of range", rate);
    const uint64_t data = f.src->size() - k_header;
    const uint32_t endian_field = be ? NB_ENDIAN_BIG : NB_ENDIAN_LITTLE;
    uint16_t codec;
    switch (format) {
    case 0: codec = NB_FORMAT_PCM_16; break;
    case 2: codec = NB_FORMAT_PCM_S8; break;
    case 1: return open_blocks(f, be, static_cast<int>(channels), static_cast<int32_t>(rate), data);
    default:
        return fail(f, status::unsupported, "format %u is not one this library knows", format);
    }
    return setup_plain_samples(f, NB_FORMAT_PAF | codec | endian_field, be, static_cast<int>(channels),
                               static_cast<int32_t>(rate), k_header, data);
}

// ---- writing: the header in the order asked for (big-endian " paf" by
// default), then the samples to the end of the file. The header holds no
// size, so it is complete before the first sample.

struct paf_write_row {
    uint16_t codec;
    uint32_t format;
};
constexpr paf_write_row k_paf_codecs[] = {{NB_FORMAT_PCM_16, 0}, {NB_FORMAT_PCM_24, 1}, {NB_FORMAT_PCM_S8, 2}};

class paf_writer final : public frame_writer {
public:
    // Plain frames (8 and 16 bits).
    paf_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, bool be, uint32_t format)
        : frame_writer(f, std::move(out), codec, be, f.info.channels), big_(be), format_(format) {}
    // 24-bit samples in blocks; pcm24 rounds doubles as every 24-bit writer does.
    paf_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& pcm24, bool be)
        : frame_writer(f, std::move(out), make_paf24_encoder(f.info.channels, be), f.info.channels), big_(be),
          format_(1), pcm24_(&pcm24) {}

    int64_t write_double(const double* in, int64_t frames) override {
        if (pcm24_ == nullptr) return frame_writer::write_double(in, frames);
        const int64_t step = std::max<int64_t>(1, 4096 / channels_);
        for (int64_t done = 0; done < frames;) {
            const int64_t n = std::min(step, frames - done);
            const std::size_t samples = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_);
            packed_.resize(samples * 3);
            ints_.resize(samples);
            pcm24_->from_double(in + done * channels_, samples, false, packed_.data());
            pcm24_->to_int(packed_.data(), samples, false, ints_.data());
            const int64_t put = write_int(ints_.data(), n);
            done += put;
            if (put != n) return done;
        }
        return frames;
    }

private:
    bool begin() override {
        builder h(big_);
        h.id(big_ ? " paf" : "fap ").u32(0).u32(big_ ? 0 : 1).u32(static_cast<uint32_t>(f_.info.samplerate));
        h.u32(format_).u32(static_cast<uint32_t>(channels_)).u32(0);
        h.zeros(k_header - h.size());
        f_.log.line("Writing PAF (%s): %d channels, %d Hz, %s", big_ ? "big-endian" : "little-endian", channels_,
                    f_.info.samplerate, paf_format_name(format_));
        return put(h.data().data(), h.size());
    }
    status complete() override {
        log_written();
        if (const uint64_t last = frames_ % k_paf24_block_frames; pcm24_ != nullptr && last != 0)
            f_.log.line("The last block holds %llu frames and %llu of silence, which a reader counts as frames",
                        static_cast<unsigned long long>(last), static_cast<unsigned long long>(k_paf24_block_frames - last));
        return status::ok;
    }

    bool big_;
    uint32_t format_;
    const codec_ops* pcm24_ = nullptr;
    std::vector<uint8_t> packed_;
    std::vector<int32_t> ints_;
};

status paf_open_write(nb_file& f) {
    if (status st = check_shape(f, static_cast<int>(k_max_channels), "PAF"); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const paf_write_row* row = nullptr;
    for (const auto& r : k_paf_codecs)
        if (r.codec == codec) row = &r;
    const codec_ops* ops = row ? find_codec(codec) : nullptr;
    if (ops == nullptr) return refuse_codec(f, codec, "PAF");
    const bool be = !little_endian_asked(static_cast<uint32_t>(f.info.format), false);
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = 0;
    if (codec == NB_FORMAT_PCM_24)
        f.writer = std::make_unique<paf_writer>(f, std::move(out), *ops, be);
    else
        f.writer = std::make_unique<paf_writer>(f, std::move(out), *ops, be, row->format);
    return status::ok;
}

}  // namespace

extern const container_ops paf_ops = {
    .container = NB_FORMAT_PAF,
    .also_writes = 0,
    .name = "PAF",
    .probe = paf_probe,
    .open_read = paf_open_read,
    .open_write = paf_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
