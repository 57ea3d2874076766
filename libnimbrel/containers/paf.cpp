// Ensoniq PARIS (PAF) files: a 2048-byte header, then interleaved samples.
//
// The magic " paf" marks a big-endian file and "fap " a little-endian one;
// header fields and samples use that order. The fields are 32-bit: version
// (0), endianness (0 big, 1 little), sample rate, format (0 16-bit, 1
// 24-bit, 2 8-bit), channels and source. The format code always names the
// byte order, NB_ENDIAN_BIG for " paf" and NB_ENDIAN_LITTLE for "fap ".
//
// 24-bit files are not plain PCM: their samples are packed in blocks of
// ten per channel. This library does not decode that packing and refuses
// such files.
#include <cstring>

#include "../io/builder.hpp"
#include "../io/reader.hpp"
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
    case 1: return "24-bit, packed in blocks";
    case 2: return "8-bit PCM";
    default: return "unknown";
    }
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
    uint16_t codec;
    switch (format) {
    case 0: codec = NB_FORMAT_PCM_16; break;
    case 2: codec = NB_FORMAT_PCM_S8; break;
    case 1:
        return fail(f, status::unsupported,
                    "format 1 stores 24-bit samples packed in blocks of ten a channel, which this library does not decode");
    default:
        return fail(f, status::unsupported, "format %u is not one this library knows", format);
    }
    return setup_plain_samples(f, NB_FORMAT_PAF | codec | (be ? NB_ENDIAN_BIG : NB_ENDIAN_LITTLE), be,
                               static_cast<int>(channels), static_cast<int32_t>(rate), k_header,
                               f.src->size() - k_header);
}

// ---- writing: the header in the order asked for (big-endian " paf" by
// default), then the samples to the end of the file. The header holds no
// size, so it is complete before the first sample.

struct paf_write_row {
    uint16_t codec;
    uint32_t format;
};
constexpr paf_write_row k_paf_codecs[] = {{NB_FORMAT_PCM_16, 0}, {NB_FORMAT_PCM_S8, 2}};

class paf_writer final : public frame_writer {
public:
    paf_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, bool be, uint32_t format)
        : frame_writer(f, std::move(out), codec, be, f.info.channels), format_(format) {}

private:
    bool begin() override {
        builder h(be_);
        h.id(be_ ? " paf" : "fap ").u32(0).u32(be_ ? 0 : 1).u32(static_cast<uint32_t>(f_.info.samplerate));
        h.u32(format_).u32(static_cast<uint32_t>(channels_)).u32(0);
        h.zeros(k_header - h.size());
        f_.log.line("Writing PAF (%s): %d channels, %d Hz, %s", be_ ? "big-endian" : "little-endian", channels_,
                    f_.info.samplerate, paf_format_name(format_));
        return put(h.data().data(), h.size());
    }
    status complete() override {
        log_written();
        return status::ok;
    }

    uint32_t format_;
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
