// Psion WVE: the sound files of the Psion Series 3 organisers.
//
// A 32-byte header, then A-law samples, mono, 8000 frames a second:
//    0  16  "ALawSoundFile**" and a NUL
//   16   2  version, 0x0F10 (3856)
//   18   4  number of samples
//   22   2  silence appended when played, in 1/32 s
//   24   2  times to repeat
//   26   6  reserved
// Writers disagree on the byte order of the numbers, so it is taken from
// the version field; a file of either order reads the same samples, and
// the format code carries no endianness bits (A-law bytes have no order).
#include <cstring>

#include "../io/reader.hpp"
#include "container.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

constexpr char k_wve_magic[] = "ALawSoundFile**";
constexpr std::size_t k_wve_magic_bytes = 15;
constexpr std::size_t k_wve_header = 32;
constexpr std::size_t k_wve_version = 16;
[[maybe_unused]] constexpr std::size_t k_wve_samples = 18;
[[maybe_unused]] constexpr std::size_t k_wve_silence = 22;
[[maybe_unused]] constexpr std::size_t k_wve_repeats = 24;
constexpr std::size_t k_wve_reserved = 26;
constexpr uint16_t k_wve_known_version = 0x0F10;
constexpr int32_t k_wve_rate = 8000;

int wve_probe(const uint8_t* head, std::size_t len) {
    if (len < k_wve_magic_bytes || std::memcmp(head, k_wve_magic, k_wve_magic_bytes) != 0) return 0;
    return 100;
}

status wve_open_read(nb_file& f) {
    uint8_t h[k_wve_header];
    const std::size_t got = f.src->read_at(0, h, sizeof h);
    if (got < k_wve_header)
        return fail(f, status::truncated, "the file holds %zu bytes, fewer than the %zu of a Psion WVE header", got,
                    k_wve_header);
    f.log.line("Psion WVE (A-law sound file)");
    if (h[15] != 0) f.log.warning("the byte after the WVE magic is 0x%02X, not 0", h[15]);

    bool be = true;
    const uint16_t v_be = load_u16be(h + k_wve_version);
    const uint16_t v_le = load_u16le(h + k_wve_version);
    if (v_be == k_wve_known_version) {
        be = true;
    } else if (v_le == k_wve_known_version) {
        be = false;
    } else {
        f.log.warning("the version 0x%04X is not the known 0x%04X; the header is read big-endian", v_be,
                      k_wve_known_version);
    }
    reader r(h, sizeof h, be);
    r.seek(k_wve_version);
    const uint16_t version = r.u16();
    const uint32_t samples = r.u32();
    const uint16_t silence = r.u16();
    const uint16_t repeats = r.u16();
    f.log.field("Version", "0x%04X (%s)", version, be ? "big-endian header" : "little-endian header");
    f.log.field("Samples", "%u", samples);
    f.log.field("Silence after", "%u (%.3f s)", silence, silence / 32.0);
    f.log.field("Repeats", "%u", repeats);
    bool reserved_zero = true;
    for (std::size_t i = k_wve_reserved; i < k_wve_header; ++i) reserved_zero = reserved_zero && h[i] == 0;
    f.log.field("Reserved", "%s", reserved_zero ? "zero" : "not zero");

    const uint64_t bytes = f.src->size() - k_wve_header;
    uint64_t frames = bytes;
    if (samples > bytes) {
        f.log.warning("the header gives %u samples, the file holds %llu; reading %llu", samples,
                      static_cast<ull>(bytes), static_cast<ull>(bytes));
    } else if (samples < bytes) {
        f.log.warning("the header gives %u samples, but %llu bytes follow it; the %llu after the samples are ignored",
                      samples, static_cast<ull>(bytes), static_cast<ull>(bytes - samples));
        frames = samples;
    }
    return setup_plain_samples(f, NB_FORMAT_WVE | NB_FORMAT_ALAW, false, 1, k_wve_rate, k_wve_header, bytes,
                               static_cast<int64_t>(frames));
}

}  // namespace

extern const container_ops wve_ops = {
    .container = NB_FORMAT_WVE,
    .also_writes = 0,
    .name = "Psion WVE",
    .probe = wve_probe,
    .open_read = wve_open_read,
    .open_write = nullptr,
    .open_rdwr = nullptr,
};

}  // namespace nb
