// Integer PCM of 8 to 32 bits, either byte order, and IEEE float/double.
//
// The peak loops work on the raw samples with plain max/min reductions,
// nothing goes through double: those of 16-bit, float and G.711 data run the
// vector kernels of peak_vectors.hpp and finish one sample at a time, the
// others are written so that the compiler can vectorise them.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "../io/reader.hpp"
#include "channel_peaks.hpp"
#include "codec.hpp"
#include "cpu.hpp"
#include "peak_vectors.hpp"

namespace nb {

namespace {

inline int32_t s16_at(const uint8_t* p, bool be) {
    uint16_t u;
    std::memcpy(&u, p, 2);
    if (be) u = __builtin_bswap16(u);
    return static_cast<int16_t>(u);
}
// A 24-bit sample placed in the top three bytes of an int32.
inline int32_t s24_high(const uint8_t* p, bool be) {
    uint32_t u = be ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8)
                    : (uint32_t{p[2]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 8);
    return static_cast<int32_t>(u);
}
inline int32_t s32_at(const uint8_t* p, bool be) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    if (be) u = __builtin_bswap32(u);
    return static_cast<int32_t>(u);
}
inline uint32_t u32_at(const uint8_t* p, bool be) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    return be ? __builtin_bswap32(u) : u;
}
inline uint64_t u64_at(const uint8_t* p, bool be) {
    uint64_t u;
    std::memcpy(&u, p, 8);
    return be ? __builtin_bswap64(u) : u;
}
inline float f32_at(const uint8_t* p, bool be) {
    uint32_t u = u32_at(p, be);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline double f64_at(const uint8_t* p, bool be) {
    uint64_t u = u64_at(p, be);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// Float to left-justified int32: clipped to full scale, NaN as 0.
inline int32_t float_to_int32(double v) {
    if (!(v == v)) return 0;
    double x = v * 2147483648.0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(std::lrint(x));
}

// Normalised double to an integer of the given width: clipped, rounded.
inline int64_t double_to_width(double v, int bits) {
    const double full = std::ldexp(1.0, bits - 1);
    if (!(v == v)) return 0;
    double x = std::nearbyint(v * full);
    if (x >= full - 1) return static_cast<int64_t>(full) - 1;
    if (x <= -full) return -static_cast<int64_t>(full);
    return static_cast<int64_t>(x);
}

// ---- signed 8-bit

void s8_to_int(const uint8_t* raw, std::size_t n, bool, int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(raw[i]) << 24);
}
void s8_to_double(const uint8_t* raw, std::size_t n, bool, double scale, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<int8_t>(raw[i]) * scale;
}
NB_CLONES double s8_peak(const uint8_t* raw, std::size_t n, bool) {
    int8_t mn = 0, mx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<int8_t>(raw[i]);
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    return mx > -mn ? mx : -mn;
}
void s8_from_int(const int32_t* in, std::size_t n, bool, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<uint8_t>(in[i] >> 24);
}
void s8_from_double(const double* in, std::size_t n, bool, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<uint8_t>(double_to_width(in[i], 8));
}

// ---- unsigned 8-bit, midpoint 128

void u8_to_int(const uint8_t* raw, std::size_t n, bool, int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(raw[i] ^ 0x80) << 24);
}
void u8_to_double(const uint8_t* raw, std::size_t n, bool, double scale, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = (static_cast<int>(raw[i]) - 128) * scale;
}
NB_CLONES double u8_peak(const uint8_t* raw, std::size_t n, bool) {
    uint8_t mn = 128, mx = 128;
    for (std::size_t i = 0; i < n; ++i) {
        mn = raw[i] < mn ? raw[i] : mn;
        mx = raw[i] > mx ? raw[i] : mx;
    }
    int up = mx - 128, down = 128 - mn;
    return up > down ? up : down;
}
void u8_from_int(const int32_t* in, std::size_t n, bool, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<uint8_t>((in[i] >> 24) + 128);
}
void u8_from_double(const double* in, std::size_t n, bool, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<uint8_t>(double_to_width(in[i], 8) + 128);
}

// ---- 16-bit

// The byte order is a template argument, so that each loop vectorises.
template <bool BE>
void s16_to_int_t(const uint8_t* raw, std::size_t n, int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(s16_at(raw + 2 * i, BE)) << 16);
}
template <bool BE>
void s16_to_double_t(const uint8_t* raw, std::size_t n, double scale, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = s16_at(raw + 2 * i, BE) * scale;
}
NB_CLONES void s16le_to_int(const uint8_t* raw, std::size_t n, int32_t* out) { s16_to_int_t<false>(raw, n, out); }
NB_CLONES void s16be_to_int(const uint8_t* raw, std::size_t n, int32_t* out) { s16_to_int_t<true>(raw, n, out); }
NB_CLONES void s16le_to_double(const uint8_t* raw, std::size_t n, double scale, double* out) {
    s16_to_double_t<false>(raw, n, scale, out);
}
NB_CLONES void s16be_to_double(const uint8_t* raw, std::size_t n, double scale, double* out) {
    s16_to_double_t<true>(raw, n, scale, out);
}
void s16_to_int(const uint8_t* raw, std::size_t n, bool be, int32_t* out) {
    be ? s16be_to_int(raw, n, out) : s16le_to_int(raw, n, out);
}
void s16_to_double(const uint8_t* raw, std::size_t n, bool be, double scale, double* out) {
    be ? s16be_to_double(raw, n, scale, out) : s16le_to_double(raw, n, scale, out);
}
template <bool BE>
void s16_min_max_t(const uint8_t* raw, std::size_t n, int16_t& mn, int16_t& mx) {
    for (std::size_t i = 0; i < n; ++i) {
        uint16_t u;
        std::memcpy(&u, raw + 2 * i, 2);
        if (BE) u = static_cast<uint16_t>(u << 8 | u >> 8);
        int16_t v = static_cast<int16_t>(u);
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
}
double s16_peak(const uint8_t* raw, std::size_t n, bool be) {
    int16_t mn = 0, mx = 0;
    const std::size_t done = peak_vectors::s16_min_max(raw, n, be, mn, mx);
    if (be)
        s16_min_max_t<true>(raw + 2 * done, n - done, mn, mx);
    else
        s16_min_max_t<false>(raw + 2 * done, n - done, mn, mx);
    int a = mx, b = -static_cast<int>(mn);
    return a > b ? a : b;
}
void s16_from_int(const int32_t* in, std::size_t n, bool be, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        auto v = static_cast<uint16_t>(in[i] >> 16);
        be ? store_u16be(raw + 2 * i, v) : store_u16le(raw + 2 * i, v);
    }
}
void s16_from_double(const double* in, std::size_t n, bool be, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        auto v = static_cast<uint16_t>(double_to_width(in[i], 16));
        be ? store_u16be(raw + 2 * i, v) : store_u16le(raw + 2 * i, v);
    }
}

// ---- 24-bit, three bytes a sample

// Each sample but the last is read with one 4-byte load that takes the
// first byte of the next sample along, which the shift or mask drops.
template <bool BE>
void s24_to_int_t(const uint8_t* raw, std::size_t n, int32_t* out) {
    std::size_t i = 0;
    for (; i + 1 < n; ++i) {
        uint32_t u;
        std::memcpy(&u, raw + 3 * i, 4);
        out[i] = BE ? static_cast<int32_t>(__builtin_bswap32(u) & 0xFFFFFF00u) : static_cast<int32_t>(u << 8);
    }
    for (; i < n; ++i) out[i] = s24_high(raw + 3 * i, BE);
}
#if defined(__x86_64__)
// The byte moves between 24-bit samples and the top three bytes of 32-bit
// lanes, four samples (12 bytes) to a 16-byte half, in either byte order.
template <bool BE>
__attribute__((target("avx2"))) inline __m256i s24_spread() {
    return BE ? _mm256_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1, 8,
                                 7, 6, -1, 11, 10, 9)
              : _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6,
                                 7, 8, -1, 9, 10, 11);
}
template <bool BE>
__attribute__((target("avx2"))) inline __m256i s24_pack() {
    return BE ? _mm256_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1, 3, 2, 1, 7, 6, 5, 11, 10, 9,
                                 15, 14, 13, -1, -1, -1, -1)
              : _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1, 1, 2, 3, 5, 6, 7, 9, 10, 11,
                                 13, 14, 15, -1, -1, -1, -1);
}
// Eight samples at a time; each 16-byte load or store reaches 4 bytes past
// its 12 (a store's are overwritten by the next one), so the loops keep 10
// samples in hand. Return how many samples they did.
template <bool BE>
__attribute__((target("avx2"))) std::size_t s24_to_int_avx2(const uint8_t* raw, std::size_t n, int32_t* out) {
    const __m256i spread = s24_spread<BE>();
    std::size_t i = 0;
    for (; n - i >= 10; i += 8) {
        const uint8_t* p = raw + 3 * i;
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread));
    }
    return i;
}
template <bool BE>
__attribute__((target("avx2"))) std::size_t s24_from_int_avx2(const int32_t* in, std::size_t n, uint8_t* raw) {
    const __m256i pack = s24_pack<BE>();
    std::size_t i = 0;
    for (; n - i >= 10; i += 8) {
        const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), pack);
        uint8_t* p = raw + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(v, 1));
    }
    return i;
}
bool has_avx2() {
    static const bool avx2 = NB_CPU_HAS("avx2");
    return avx2;
}
#endif

void s24_to_int(const uint8_t* raw, std::size_t n, bool be, int32_t* out) {
    std::size_t done = 0;
#if defined(__x86_64__)
    if (has_avx2() && n >= 10) done = be ? s24_to_int_avx2<true>(raw, n, out) : s24_to_int_avx2<false>(raw, n, out);
#endif
    if (be)
        s24_to_int_t<true>(raw + 3 * done, n - done, out + done);
    else
        s24_to_int_t<false>(raw + 3 * done, n - done, out + done);
}
void s24_to_double(const uint8_t* raw, std::size_t n, bool be, double scale, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = (s24_high(raw + 3 * i, be) >> 8) * scale;
}
template <bool BE>
double s24_peak_t(const uint8_t* raw, std::size_t n) {
    // Samples are compared in the top 24 bits of an int32; four at a time
    // from three aligned-free 32-bit loads so that no byte is loaded twice.
    int32_t mn = 0, mx = 0;
    std::size_t i = 0;
    if (!BE) {
        for (; i + 4 <= n; i += 4) {
            const uint8_t* p = raw + 3 * i;
            uint32_t w0, w1, w2;
            std::memcpy(&w0, p, 4);
            std::memcpy(&w1, p + 4, 4);
            std::memcpy(&w2, p + 8, 4);
            int32_t a = static_cast<int32_t>(w0 << 8);
            int32_t b = static_cast<int32_t>((w0 >> 16 | w1 << 16) & 0xFFFFFF00u);
            int32_t c = static_cast<int32_t>((w1 >> 8 | w2 << 24) & 0xFFFFFF00u);
            int32_t d = static_cast<int32_t>(w2 & 0xFFFFFF00u);
            int32_t lo = a < b ? a : b, hi = a > b ? a : b;
            int32_t lo2 = c < d ? c : d, hi2 = c > d ? c : d;
            lo = lo < lo2 ? lo : lo2;
            hi = hi > hi2 ? hi : hi2;
            mn = lo < mn ? lo : mn;
            mx = hi > mx ? hi : mx;
        }
    }
    for (; i < n; ++i) {
        int32_t v = s24_high(raw + 3 * i, BE);
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    int64_t a = mx >> 8, b = -(static_cast<int64_t>(mn) >> 8);
    return static_cast<double>(a > b ? a : b);
}
#if defined(__x86_64__)
// Eight 24-bit samples at a time: two 16-byte loads, 12 bytes of each
// spread into the top three bytes of four 32-bit lanes (in the order the
// file's byte order asks). Each load reaches 4 bytes past its 12, so the
// loop keeps 10 samples in hand.
template <bool BE>
__attribute__((target("avx2"))) std::size_t s24_minmax_avx2(const uint8_t* raw, std::size_t n, int32_t& mn_out,
                                                            int32_t& mx_out) {
    const __m256i spread = s24_spread<BE>();
    __m256i mn = _mm256_setzero_si256(), mx = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; n - i >= 10; i += 8) {
        const uint8_t* p = raw + 3 * i;
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
        mn = _mm256_min_epi32(mn, v);
        mx = _mm256_max_epi32(mx, v);
    }
    alignas(32) int32_t a[8], b[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), mn);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), mx);
    for (int k = 0; k < 8; ++k) {
        mn_out = a[k] < mn_out ? a[k] : mn_out;
        mx_out = b[k] > mx_out ? b[k] : mx_out;
    }
    return i;
}
#endif

double s24_peak(const uint8_t* raw, std::size_t n, bool be) {
#if defined(__x86_64__)
    // (As the other peak kernels, under the vector unit peak_vectors allows.)
    if (static_cast<int>(peak_vectors::active()) >= static_cast<int>(peak_vectors::unit::avx2) && n >= 10) {
        int32_t mn = 0, mx = 0;
        const std::size_t done = be ? s24_minmax_avx2<true>(raw, n, mn, mx) : s24_minmax_avx2<false>(raw, n, mn, mx);
        for (std::size_t i = done; i < n; ++i) {
            int32_t v = s24_high(raw + 3 * i, be);
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
        int64_t a = mx >> 8, b = -(static_cast<int64_t>(mn) >> 8);
        return static_cast<double>(a > b ? a : b);
    }
#endif
    return be ? s24_peak_t<true>(raw, n) : s24_peak_t<false>(raw, n);
}
// Each sample but the last is stored with one 4-byte store whose fourth
// byte the next sample overwrites.
template <bool BE>
void s24_from_int_t(const int32_t* in, std::size_t n, uint8_t* raw) {
    std::size_t i = 0;
    for (; i + 1 < n; ++i) {
        const uint32_t v = BE ? __builtin_bswap32(static_cast<uint32_t>(in[i])) : static_cast<uint32_t>(in[i]) >> 8;
        std::memcpy(raw + 3 * i, &v, 4);
    }
    for (; i < n; ++i) {
        const auto v = static_cast<uint32_t>(in[i]) >> 8;
        uint8_t* p = raw + 3 * i;
        if (BE) { p[0] = static_cast<uint8_t>(v >> 16); p[1] = static_cast<uint8_t>(v >> 8); p[2] = static_cast<uint8_t>(v); }
        else { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); p[2] = static_cast<uint8_t>(v >> 16); }
    }
}
void s24_from_int(const int32_t* in, std::size_t n, bool be, uint8_t* raw) {
    std::size_t done = 0;
#if defined(__x86_64__)
    if (has_avx2() && n >= 10) done = be ? s24_from_int_avx2<true>(in, n, raw) : s24_from_int_avx2<false>(in, n, raw);
#endif
    if (be)
        s24_from_int_t<true>(in + done, n - done, raw + 3 * done);
    else
        s24_from_int_t<false>(in + done, n - done, raw + 3 * done);
}
void s24_from_double(const double* in, std::size_t n, bool be, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(double_to_width(in[i], 24)) << 8);
        s24_from_int(&v, 1, be, raw + 3 * i);
    }
}

// ---- 32-bit

void s32_to_int(const uint8_t* raw, std::size_t n, bool be, int32_t* out) {
    if (!be) { if (n != 0) std::memcpy(out, raw, 4 * n); return; }
    for (std::size_t i = 0; i < n; ++i) out[i] = s32_at(raw + 4 * i, true);
}
void s32_to_double(const uint8_t* raw, std::size_t n, bool be, double scale, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = s32_at(raw + 4 * i, be) * scale;
}
template <bool BE>
double s32_peak_t(const uint8_t* raw, std::size_t n) {
    int32_t mn = 0, mx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int32_t v = s32_at(raw + 4 * i, BE);
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    int64_t a = mx, b = -static_cast<int64_t>(mn);
    return static_cast<double>(a > b ? a : b);
}
NB_CLONES double s32le_peak(const uint8_t* raw, std::size_t n) { return s32_peak_t<false>(raw, n); }
NB_CLONES double s32be_peak(const uint8_t* raw, std::size_t n) { return s32_peak_t<true>(raw, n); }
double s32_peak(const uint8_t* raw, std::size_t n, bool be) { return be ? s32be_peak(raw, n) : s32le_peak(raw, n); }
void s32_from_int(const int32_t* in, std::size_t n, bool be, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        auto v = static_cast<uint32_t>(in[i]);
        be ? store_u32be(raw + 4 * i, v) : store_u32le(raw + 4 * i, v);
    }
}
void s32_from_double(const double* in, std::size_t n, bool be, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        auto v = static_cast<uint32_t>(double_to_width(in[i], 32));
        be ? store_u32be(raw + 4 * i, v) : store_u32le(raw + 4 * i, v);
    }
}

// ---- 32-bit float

void f32_to_int(const uint8_t* raw, std::size_t n, bool be, int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = float_to_int32(f32_at(raw + 4 * i, be));
}
void f32_to_double(const uint8_t* raw, std::size_t n, bool be, double, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = f32_at(raw + 4 * i, be);
}
// The magnitudes of IEEE values order like their bit patterns with the
// sign cleared, so the peak is an integer maximum. NaNs, whose patterns
// lie above infinity's, are left out by a second, scalar pass.
template <bool BE>
double f32_peak_t(const uint8_t* raw, std::size_t n) {
    uint32_t mx = 0;
    for (std::size_t i = peak_vectors::f32_max_magnitude_bits(raw, n, BE, mx); i < n; ++i) {
        uint32_t u;
        std::memcpy(&u, raw + 4 * i, 4);
        if (BE) u = __builtin_bswap32(u);
        u &= 0x7FFFFFFFu;
        mx = u > mx ? u : mx;
    }
    if (mx > 0x7F800000u) {
        mx = 0;
        for (std::size_t i = 0; i < n; ++i) {
            uint32_t u = u32_at(raw + 4 * i, BE) & 0x7FFFFFFFu;
            if (u <= 0x7F800000u && u > mx) mx = u;
        }
    }
    float f;
    std::memcpy(&f, &mx, 4);
    return f;
}
double f32_peak(const uint8_t* raw, std::size_t n, bool be) { return be ? f32_peak_t<true>(raw, n) : f32_peak_t<false>(raw, n); }
void f32_from_int(const int32_t* in, std::size_t n, bool be, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        float f = static_cast<float>(in[i] / 2147483648.0);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        be ? store_u32be(raw + 4 * i, u) : store_u32le(raw + 4 * i, u);
    }
}
void f32_from_double(const double* in, std::size_t n, bool be, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        float f = static_cast<float>(in[i]);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        be ? store_u32be(raw + 4 * i, u) : store_u32le(raw + 4 * i, u);
    }
}

// ---- 64-bit double

void f64_to_int(const uint8_t* raw, std::size_t n, bool be, int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = float_to_int32(f64_at(raw + 8 * i, be));
}
void f64_to_double(const uint8_t* raw, std::size_t n, bool be, double, double* out) {
    if (!be) { if (n != 0) std::memcpy(out, raw, 8 * n); return; }
    for (std::size_t i = 0; i < n; ++i) out[i] = f64_at(raw + 8 * i, true);
}
template <bool BE>
double f64_peak_t(const uint8_t* raw, std::size_t n) {
    constexpr uint64_t k_abs = 0x7FFFFFFFFFFFFFFFull, k_inf = 0x7FF0000000000000ull;
    uint64_t mx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        uint64_t u;
        std::memcpy(&u, raw + 8 * i, 8);
        if (BE) u = __builtin_bswap64(u);
        u &= k_abs;
        mx = u > mx ? u : mx;
    }
    if (mx > k_inf) {
        mx = 0;
        for (std::size_t i = 0; i < n; ++i) {
            uint64_t u = u64_at(raw + 8 * i, BE) & k_abs;
            if (u <= k_inf && u > mx) mx = u;
        }
    }
    double d;
    std::memcpy(&d, &mx, 8);
    return d;
}
NB_CLONES double f64le_peak(const uint8_t* raw, std::size_t n) { return f64_peak_t<false>(raw, n); }
NB_CLONES double f64be_peak(const uint8_t* raw, std::size_t n) { return f64_peak_t<true>(raw, n); }
double f64_peak(const uint8_t* raw, std::size_t n, bool be) { return be ? f64be_peak(raw, n) : f64le_peak(raw, n); }
void f64_from_int(const int32_t* in, std::size_t n, bool be, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        double d = in[i] / 2147483648.0;
        uint64_t u;
        std::memcpy(&u, &d, 8);
        if (be) u = __builtin_bswap64(u);
        std::memcpy(raw + 8 * i, &u, 8);
    }
}
void f64_from_double(const double* in, std::size_t n, bool be, uint8_t* raw) {
    if (!be) { std::memcpy(raw, in, 8 * n); return; }
    for (std::size_t i = 0; i < n; ++i) {
        uint64_t u;
        std::memcpy(&u, in + i, 8);
        u = __builtin_bswap64(u);
        std::memcpy(raw + 8 * i, &u, 8);
    }
}

// ---- G.711 A-law and u-law, in 16-bit units

// u-law has two codes for zero: 0xFF and 0x7F, its negative twin. 0x7F
// reads as the smallest negative value (-1 in 32 bits, -0.0 as a double),
// which the encoder turns back into 0x7F, so that every code survives a
// read followed by a write.
constexpr uint8_t k_ulaw_negative_zero = 0x7F;

// Every code of a law decoded once, into a table read for each sample: as
// left-justified int32 and as 16-bit units in a double.
struct g711_table {
    int32_t ints[256];
    double units[256];
};
template <int16_t (*Decode)(uint8_t), bool NegativeZero>
const g711_table& g711_decoded() {
    static const g711_table table = [] {
        g711_table t{};
        for (int c = 0; c < 256; ++c) {
            const int16_t v = Decode(static_cast<uint8_t>(c));
            t.ints[c] = static_cast<int32_t>(static_cast<uint32_t>(v) << 16);
            t.units[c] = v;
        }
        if (NegativeZero) {
            t.ints[k_ulaw_negative_zero] = -1;
            t.units[k_ulaw_negative_zero] = -0.0;
        }
        return t;
    }();
    return table;
}
template <int16_t (*Decode)(uint8_t), bool NegativeZero>
void g711_to_int(const uint8_t* raw, std::size_t n, bool, int32_t* out) {
    const int32_t* t = g711_decoded<Decode, NegativeZero>().ints;
    for (std::size_t i = 0; i < n; ++i) out[i] = t[raw[i]];
}
template <int16_t (*Decode)(uint8_t), bool NegativeZero>
void g711_to_double(const uint8_t* raw, std::size_t n, bool, double scale, double* out) {
    const double* t = g711_decoded<Decode, NegativeZero>().units;
    for (std::size_t i = 0; i < n; ++i) out[i] = t[raw[i]] * scale;
}
// Within either sign the magnitude of a G.711 code grows with its low
// seven bits once the law's bit mask is taken off (all of them inverted for
// u-law, 0x55 for A-law), and both signs share their magnitudes: the peak
// is that of the code whose low seven bits, so unmasked, are the largest.
// With every bit inverted as well (y = code ^ Mask ^ 0xFF) those are the
// smallest low seven bits of any y. The smallest y taken as unsigned is the
// smallest of the lower half of the code space (y < 0x80) if the block has
// any such, taken as signed the smallest of the upper half if it has any:
// the smaller of their low seven bits is that of the whole block. So the
// scan is two byte-wise minima, with nothing to mask per byte.
template <int16_t (*Decode)(uint8_t), uint8_t Mask>
double g711_peak(const uint8_t* raw, std::size_t n, bool) {
    if (n == 0) return 0;
    constexpr uint8_t flip = Mask ^ 0xFF;
    uint8_t umin = 0xFF;
    int8_t smin = 0x7F;
    for (std::size_t i = peak_vectors::u8_min_both(raw, n, flip, umin, smin); i < n; ++i) {
        const auto y = static_cast<uint8_t>(raw[i] ^ flip);
        umin = y < umin ? y : umin;
        smin = static_cast<int8_t>(y) < smin ? static_cast<int8_t>(y) : smin;
    }
    const int low = std::min(umin & 0x7F, static_cast<uint8_t>(smin) & 0x7F);
    const int v = Decode(static_cast<uint8_t>((0x7F - low) ^ Mask));
    return v < 0 ? -v : v;
}
template <uint8_t (*Encode)(int16_t)>
void g711_from_int(const int32_t* in, std::size_t n, bool, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) raw[i] = Encode(static_cast<int16_t>(in[i] >> 16));
}
template <uint8_t (*Encode)(int16_t)>
void g711_from_double(const double* in, std::size_t n, bool, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) raw[i] = Encode(static_cast<int16_t>(double_to_width(in[i], 16)));
}

void ulaw_from_double(const double* in, std::size_t n, bool, uint8_t* raw) {
    for (std::size_t i = 0; i < n; ++i) {
        int64_t v = double_to_width(in[i], 16);
        // A negative value too small for the 16-bit grid keeps its sign.
        if (v == 0 && std::signbit(in[i])) v = -1;
        raw[i] = linear_to_ulaw(static_cast<int16_t>(v));
    }
}

constexpr codec_ops k_codecs[] = {
    {0x0001, 1, 8, s8_to_int, s8_to_double, s8_peak, s8_from_int, s8_from_double, channel_peaks::s8},
    {0x0002, 2, 16, s16_to_int, s16_to_double, s16_peak, s16_from_int, s16_from_double, channel_peaks::s16},
    {0x0003, 3, 24, s24_to_int, s24_to_double, s24_peak, s24_from_int, s24_from_double, channel_peaks::s24},
    {0x0004, 4, 32, s32_to_int, s32_to_double, s32_peak, s32_from_int, s32_from_double, channel_peaks::s32},
    {0x0005, 1, 8, u8_to_int, u8_to_double, u8_peak, u8_from_int, u8_from_double, channel_peaks::u8},
    {0x0006, 4, 0, f32_to_int, f32_to_double, f32_peak, f32_from_int, f32_from_double, channel_peaks::f32},
    {0x0007, 8, 0, f64_to_int, f64_to_double, f64_peak, f64_from_int, f64_from_double, channel_peaks::f64},
    {0x0010, 1, 16, g711_to_int<ulaw_to_linear, true>, g711_to_double<ulaw_to_linear, true>,
     g711_peak<ulaw_to_linear, 0xFF>, g711_from_int<linear_to_ulaw>,
     ulaw_from_double, channel_peaks::ulaw},
    {0x0011, 1, 16, g711_to_int<alaw_to_linear, false>, g711_to_double<alaw_to_linear, false>,
     g711_peak<alaw_to_linear, 0x55>,
     g711_from_int<linear_to_alaw>, g711_from_double<linear_to_alaw>, channel_peaks::alaw},
};

}  // namespace

std::span<const codec_ops> registered_codecs() { return k_codecs; }

const codec_ops* find_codec(uint16_t codec) {
    for (const auto& c : k_codecs)
        if (c.codec == codec) return &c;
    return nullptr;
}

}  // namespace nb
