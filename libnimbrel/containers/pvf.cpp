// Portable Voice Format (PVF), the interchange format of voice-modem tools.
//
// A PVF file starts with a short text header:
//   "PVF1\n" (binary samples) or "PVF2\n" (samples as decimal text),
//   then one line "<channels> <rate> <bits>\n".
// PVF1 samples follow the header line at once: signed integers of 8, 16 or
// 32 bits, big-endian, frames interleaved. PVF has one byte order, so the
// format code carries no endianness bits. The 32-bit words hold samples of
// 24-bit scale (full scale is 2^23, the rest is headroom), as the format's
// own tools write them; they are read as 32-bit PCM, values past full scale
// clipped.
//
// PVF2 stores every sample as a line of text; its frame count is known only
// after reading the whole file, and seeking means counting lines, so such
// files are refused with a message that says so.
//
// Written: PVF1 with 8-, 16- or 32-bit samples. The header states no
// length, so it is complete as soon as it is written.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cmath>

#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "../streams/stream.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

constexpr std::size_t k_magic_bytes = 5;  // "PVF1\n"
// The parameter line is a few numbers; anything longer is not a PVF header.
constexpr std::size_t k_max_line = 64;
constexpr unsigned long k_max_channels = 1024;

// ---- 32-bit words of 24-bit scale

constexpr int32_t k_pvf32_full = 1 << 23;

int32_t pvf32_at(const uint8_t* p) {
    return std::clamp(static_cast<int32_t>(load_u32be(p)), -k_pvf32_full, k_pvf32_full - 1);
}
void pvf32_to_int(const uint8_t* raw, std::size_t n, bool, int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(pvf32_at(raw + 4 * i)) << 8);
}
void pvf32_to_double(const uint8_t* raw, std::size_t n, bool, double scale, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = pvf32_at(raw + 4 * i) * 256.0 * scale;
}
double pvf32_peak(const uint8_t* raw, std::size_t n, bool) {
    int32_t mx = 0;
    for (std::size_t i = 0; i < n; ++i) mx = std::max(mx, std::abs(pvf32_at(raw + 4 * i)));
    return mx * 256.0;
}
void pvf32_from_int(const int32_t* in, std::size_t n, bool, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) store_u32be(raw + 4 * i, static_cast<uint32_t>(in[i] >> 8));
}
void pvf32_from_double(const double* in, std::size_t n, bool, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        const double x = in[i] == in[i] ? std::nearbyint(in[i] * k_pvf32_full) : 0.0;
        store_u32be(raw + 4 * i, static_cast<uint32_t>(static_cast<int32_t>(
                                     std::clamp(x, -static_cast<double>(k_pvf32_full), k_pvf32_full - 1.0))));
    }
}
// (No peaks of its own words: the channels' peaks come from its doubles.)
constexpr codec_ops k_pvf32 = {NB_FORMAT_PCM_32, 4, 32, pvf32_to_int, pvf32_to_double, pvf32_peak, pvf32_from_int,
                               pvf32_from_double, nullptr};

int pvf_probe(const uint8_t* head, std::size_t len) {
    if (len < k_magic_bytes + 6) return 0;
    if (std::memcmp(head, "PVF1\n", 5) != 0 && std::memcmp(head, "PVF2\n", 5) != 0) return 0;
    // The parameter line begins with the channel count.
    return head[5] >= '0' && head[5] <= '9' ? 100 : 60;
}

// Reads one unsigned decimal number at p (after spaces); false if none.
bool pvf_number(const char*& p, const char* end, unsigned long& out) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p == end || *p < '0' || *p > '9') return false;
    unsigned long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (v > 100000000000ul) return false;  // far beyond any rate or count
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        ++p;
    }
    out = v;
    return true;
}

status pvf_open_read(nb_file& f) {
    char h[k_magic_bytes + k_max_line] = {};
    const std::size_t got = f.src->read_at(0, h, sizeof h);
    if (got < k_magic_bytes) return fail(f, status::truncated, "the file is too short for a PVF header");
    const bool text_samples = h[3] == '2';
    f.log.line("PVF (Portable Voice Format), version %c, %s samples", h[3], text_samples ? "text" : "binary");

    const char* line = h + k_magic_bytes;
    const char* limit = h + got;
    const char* nl = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(limit - line)));
    if (nl == nullptr) {
        if (got < sizeof h)
            return fail(f, status::truncated, "the file ends inside the PVF parameter line");
        return fail(f, status::malformed, "the PVF parameter line is longer than %zu bytes", k_max_line);
    }
    const std::string shown = printable_text(line, static_cast<std::size_t>(nl - line));
    f.log.field("Parameters", "\"%s\"", shown.c_str());

    unsigned long channels = 0, rate = 0, bits = 0;
    const char* p = line;
    if (!pvf_number(p, nl, channels) || !pvf_number(p, nl, rate) || !pvf_number(p, nl, bits))
        return fail(f, status::malformed,
                    "the PVF parameter line \"%s\" does not give channels, rate and bits per sample", shown.c_str());
    while (p < nl && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    if (p != nl) f.log.warning("the PVF parameter line has more after its three numbers; it is ignored");
    f.log.field("Channels", "%lu", channels);
    f.log.field("Sample rate", "%lu", rate);
    f.log.field("Bits/sample", "%lu", bits);

    if (text_samples)
        return fail(f, status::unsupported,
                    "PVF2 stores samples as lines of text; this library reads binary PVF1 files only");
    if (channels == 0) return fail(f, status::bad_channels, "the PVF header gives 0 channels");
    if (channels > k_max_channels)
        return fail(f, status::bad_channels, "the PVF header gives %lu channels, more than the %lu this library reads",
                    channels, k_max_channels);
    if (rate == 0) return fail(f, status::bad_rate, "the PVF header gives a sample rate of 0");
    if (rate > 0x7FFFFFFFul) return fail(f, status::bad_rate, "the PVF header gives a sample rate of %lu, out of range", rate);
    uint16_t codec = 0;
    switch (bits) {
    case 8: codec = NB_FORMAT_PCM_S8; break;
    case 16: codec = NB_FORMAT_PCM_16; break;
    case 32: codec = NB_FORMAT_PCM_32; break;
    default:
        return fail(f, status::unsupported, "PVF1 samples of %lu bits are not supported (8, 16 and 32 are)", bits);
    }
    const uint64_t data_offset = static_cast<uint64_t>(nl - h) + 1;
    const uint64_t bytes = f.src->size() - data_offset;  // data_offset <= got <= size
    f.log.line("Samples at offset %llu, %llu bytes", static_cast<ull>(data_offset), static_cast<ull>(bytes));
    if (status st = setup_plain_samples(f, NB_FORMAT_PVF | codec, true, static_cast<int>(channels),
                                        static_cast<int32_t>(rate), data_offset, bytes);
        st != status::ok || bits != 32)
        return st;
    f.log.line("    32-bit words of 24-bit scale (full scale 2^23)");
    f.stream = std::make_unique<pcm_stream>(*f.src, k_pvf32, true, static_cast<int>(channels), data_offset, f.info.frames,
                                            static_cast<uint32_t>(4 * channels));
    return status::ok;
}

// ---- writing

class pvf_writer final : public frame_writer {
public:
    pvf_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, unsigned bits)
        : frame_writer(f, std::move(out), codec, true, f.info.channels), bits_(bits) {}

private:
    bool begin() override {
        char h[k_magic_bytes + k_max_line];
        const int n = std::snprintf(h, sizeof h, "PVF1\n%d %d %u\n", channels_, f_.info.samplerate, bits_);
        f_.log.line("Writing PVF1: %d channels, %d Hz, %u-bit", channels_, f_.info.samplerate, bits_);
        if (out_->write(h, static_cast<std::size_t>(n))) return true;
        (void)write_error();
        return false;
    }
    status complete() override {
        log_written();
        return status::ok;
    }

    unsigned bits_;
};

status pvf_open_write(nb_file& f) {
    if (status st = check_shape(f, static_cast<int>(k_max_channels), "PVF"); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const unsigned bits = codec == NB_FORMAT_PCM_S8 ? 8 : codec == NB_FORMAT_PCM_16 ? 16 : codec == NB_FORMAT_PCM_32 ? 32 : 0;
    if (bits == 0) return refuse_codec(f, codec, "PVF");
    if (bits > 8 && little_endian_asked(static_cast<uint32_t>(f.info.format), false))
        return fail(f, status::cannot_write_format, "PVF files are big-endian; little-endian samples are not written");
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.writer = std::make_unique<pvf_writer>(f, std::move(out), bits == 32 ? k_pvf32 : *find_codec(codec), bits);
    return status::ok;
}

}  // namespace

extern const container_ops pvf_ops = {
    .container = NB_FORMAT_PVF,
    .also_writes = 0,
    .name = "PVF",
    .probe = pvf_probe,
    .open_read = pvf_open_read,
    .open_write = pvf_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
