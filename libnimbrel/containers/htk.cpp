// HTK (HMM Tool Kit) parameter files: a 12-byte big-endian header, then
// the samples. HTK has one byte order, so the format code carries none.
//
// The header is nSamples (32-bit), sampPeriod (32-bit, in units of 100 ns),
// sampSize (16-bit, bytes per sample) and parmKind (16-bit: a base kind in
// the low 6 bits, qualifier flags above). Only the kind WAVEFORM (0) holds
// sound, as 16-bit samples; files of speech features are refused with their
// kind named.
//
// The format has no magic number, so the probe checks that the header is
// self-consistent and scores low: any container with a magic number wins.
//
// Written: 16-bit WAVEFORM files, mono. The period is a whole number of
// 100 ns units, so a rate is written only when its period reads back as
// that rate (10^7 divisible by the rate, or a common rate whose period is
// rounded, as 227 for 44100 Hz); others are refused with the nearest rates
// that can be stored. A file needs at least one sample.
#include <cmath>
#include <cstring>
#include <string>

#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

constexpr std::size_t k_header = 12;
constexpr uint16_t k_waveform = 0;
constexpr uint16_t k_kind_mask = 0x3F;

const char* htk_kind_name(unsigned kind) {
    static const char* const names[] = {"WAVEFORM", "LPC",   "LPREFC",  "LPCEPSTRA", "LPDELCEP", "IREFC",
                                        "MFCC",     "FBANK", "MELSPEC", "USER",      "DISCRETE", "PLP"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : nullptr;
}

// Qualifiers: _E energy, _N no absolute energy, _D deltas, _A accelerations,
// _C compressed, _Z zero mean, _K CRC, _0 0th cepstral, _V VQ, _T third deltas.
std::string htk_qualifiers(uint16_t kind) {
    static const struct { uint16_t bit; const char* name; } q[] = {
        {0x0040, "_E"}, {0x0080, "_N"}, {0x0100, "_D"}, {0x0200, "_A"}, {0x0400, "_C"},
        {0x0800, "_Z"}, {0x1000, "_K"}, {0x2000, "_0"}, {0x4000, "_V"}, {0x8000, "_T"},
    };
    std::string s;
    for (const auto& e : q)
        if (kind & e.bit) s += e.name;
    return s;
}

int htk_probe(const uint8_t* head, std::size_t len) {
    if (len < k_header) return 0;
    const uint32_t n = load_u32be(head);
    const uint32_t period = load_u32be(head + 4);
    const uint16_t size = load_u16be(head + 8);
    const uint16_t kind = load_u16be(head + 10);
    if (n == 0 || htk_kind_name(kind & k_kind_mask) == nullptr) return 0;
    // From 1 MHz down to one frame a second, and samples of sane sizes.
    if (period < 10 || period > 10000000 || size == 0 || size > 4096 || size % 2 != 0) return 0;
    if ((kind & k_kind_mask) == k_waveform && (size > 8 || (kind & ~k_kind_mask) != 0)) return 0;
    return 20;
}

// 10^7 / period rounded, or the common rate whose rounded period this is
// (HTK states 44100 Hz as 227, which is 44052.9 Hz).
uint32_t htk_rate(uint32_t period, bool& snapped) {
    static const uint32_t k_common[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    snapped = false;
    for (uint32_t r : k_common) {
        if (std::lround(10000000.0 / r) == static_cast<long>(period)) {
            snapped = 10000000.0 / r != period;
            return r;
        }
    }
    return static_cast<uint32_t>(std::lround(10000000.0 / period));
}

status htk_open_read(nb_file& f) {
    uint8_t h[k_header];
    if (!f.src->read_exact(0, h, k_header)) return fail(f, status::truncated, "the file is shorter than a 12-byte HTK header");
    reader r(h, k_header, true);
    const uint32_t n = r.u32();
    const uint32_t period = r.u32();
    const uint16_t size = r.u16();
    const uint16_t kind = r.u16();
    const unsigned base = kind & k_kind_mask;
    const char* name = htk_kind_name(base);
    const std::string quals = htk_qualifiers(kind);
    f.log.line("HTK header, 12 bytes");
    f.log.field("Samples", "%u", n);
    f.log.field("Sample period", "%u (x 100 ns)", period);
    f.log.field("Sample size", "%u bytes", size);
    f.log.field("Parameter kind", "0x%04X (%s%s)", kind, name ? name : "unknown", quals.c_str());
    if (base != k_waveform) {
        if (name == nullptr) return fail(f, status::unsupported, "parameter kind %u is not one HTK defines", base);
        return fail(f, status::unsupported, "the file holds %s%s parameters, not a WAVEFORM; only waveforms are sound",
                    name, quals.c_str());
    }
    if (!quals.empty()) f.log.warning("a WAVEFORM has qualifiers %s; they are ignored", quals.c_str());
    if (size != 2) return fail(f, status::unsupported, "WAVEFORM samples of %u bytes cannot be read; they are 2 bytes", size);
    if (period == 0) return fail(f, status::bad_rate, "the sample period is 0");
    bool snapped = false;
    const uint32_t rate = htk_rate(period, snapped);
    if (rate == 0) return fail(f, status::bad_rate, "a sample period of %u units of 100 ns is less than one frame a second", period);
    f.log.field("Sample rate", "%u%s", rate, snapped ? " (the common rate nearest the period)" : "");

    const uint64_t in_file = (f.src->size() - k_header) / 2;
    uint64_t frames = n;
    if (n > in_file) {
        f.log.warning("the header gives %u samples, the file holds %llu; reading %llu", n,
                      static_cast<unsigned long long>(in_file), static_cast<unsigned long long>(in_file));
        frames = in_file;
    } else if (n < in_file) {
        f.log.line("    %llu bytes after the samples are ignored",
                   static_cast<unsigned long long>(f.src->size() - k_header - 2 * static_cast<uint64_t>(n)));
    } else if ((f.src->size() - k_header) % 2 != 0) {
        f.log.warning("the file ends in half a sample; it is ignored");
    }
    return setup_plain_samples(f, NB_FORMAT_HTK | NB_FORMAT_PCM_16, true, 1, static_cast<int32_t>(rate), k_header,
                               f.src->size() - k_header, static_cast<int64_t>(frames));
}

// ---- writing

// The period for rate, 0 when no period reads back as rate.
uint32_t htk_period(int32_t rate) {
    if (rate < 1 || rate > 1000000) return 0;
    const auto period = static_cast<uint32_t>(std::lround(10000000.0 / rate));
    bool snapped = false;
    return htk_rate(period, snapped) == static_cast<uint32_t>(rate) ? period : 0;
}

// HTK's sample count is a signed 32-bit number.
constexpr uint64_t k_htk_max_samples = 0x7FFFFFFF;

class htk_writer final : public frame_writer {
public:
    htk_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, uint32_t period)
        : frame_writer(f, std::move(out), codec, true, 1), period_(period) {}

private:
    std::vector<uint8_t> header() const {
        builder h(true);
        h.u32(static_cast<uint32_t>(frames_)).u32(period_).u16(2).u16(k_waveform);
        return std::move(h.data());
    }
    bool begin() override {
        f_.log.line("Writing HTK: WAVEFORM, 16-bit, sample period %u (x 100 ns), %d Hz", period_, f_.info.samplerate);
        const std::vector<uint8_t> h = header();
        if (out_->write(h.data(), h.size())) return true;
        (void)write_error();
        return false;
    }
    uint64_t data_limit() const override { return 2 * k_htk_max_samples; }
    status complete() override {
        // The header is all an HTK file has to be recognised by, and a
        // count of 0 is not taken for one.
        if (frames_ == 0)
            return fail(f_, status::no_data, "no samples were written, and an HTK file of no samples is not "
                        "recognised as one");
        const std::vector<uint8_t> h = header();
        return rewrite_front(h);
    }

    uint32_t period_;
};

status htk_open_write(nb_file& f) {
    if (f.info.channels != 1)
        return fail(f, status::bad_channels, "%d channels were asked for; an HTK waveform is mono", f.info.channels);
    if (f.info.samplerate < 1)
        return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; it must be at least 1",
                    f.info.samplerate);
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    if (codec != NB_FORMAT_PCM_16) return refuse_codec(f, codec, "HTK");
    if (little_endian_asked(static_cast<uint32_t>(f.info.format), false))
        return fail(f, status::cannot_write_format, "HTK files are big-endian; little-endian samples are not written");
    const uint32_t period = htk_period(f.info.samplerate);
    if (period == 0) {
        if (f.info.samplerate > 1000000)
            return fail(f, status::bad_rate, "HTK states rates up to 1000000 Hz; %d Hz was asked for", f.info.samplerate);
        // The rates on either side that whole periods give.
        const double exact = 10000000.0 / f.info.samplerate;
        const auto longer = static_cast<uint32_t>(std::ceil(exact)), shorter = static_cast<uint32_t>(std::floor(exact));
        return fail(f, status::bad_rate,
                    "HTK states the rate as a sample period in units of 100 ns, and %d Hz is no whole period; the "
                    "nearest rates it can store are %.0f Hz and %.0f Hz",
                    f.info.samplerate, 10000000.0 / longer, 10000000.0 / shorter);
    }
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.writer = std::make_unique<htk_writer>(f, std::move(out), *find_codec(NB_FORMAT_PCM_16), period);
    return status::ok;
}

}  // namespace

extern const container_ops htk_ops = {
    .container = NB_FORMAT_HTK,
    .also_writes = 0,
    .name = "HTK",
    .probe = htk_probe,
    .open_read = htk_open_read,
    .open_write = htk_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
