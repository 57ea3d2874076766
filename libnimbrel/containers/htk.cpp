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
#include <cmath>
#include <cstring>
#include <string>

#include "../io/reader.hpp"
#include "container.hpp"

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

}  // namespace

extern const container_ops htk_ops = {
    .container = NB_FORMAT_HTK,
    .also_writes = 0,
    .name = "HTK",
    .probe = htk_probe,
    .open_read = htk_open_read,
    .open_write = nullptr,
    .open_rdwr = nullptr,
};

}  // namespace nb
