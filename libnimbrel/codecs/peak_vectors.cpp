/*
 * Scans sample blocks with AVX-512BW or AVX2 kernels picked at run time, or takes no samples when
 * neither may be used. The public functions ask active() for the width on x86-64 and turn the
 * byte-order or flip argument into a template parameter, so that choice is made once a call, not
 * once a vector. A kernel seeds four accumulators from the caller's extremes, folds whole rounds
 * into them and reduces them back into the same references. The caller must therefore set the
 * extremes first, and can carry on from them at the returned sample count.
 */
#include "peak_vectors.hpp"

#include "cpu.hpp"

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nb::peak_vectors {

namespace {

// Starts at the highest value, so the minimum taken in active() leaves the processor's own width
// in force until limit() lowers it.
std::atomic<int> g_limit{static_cast<int>(unit::avx512)};

// The function-local static runs the processor checks once, on the first call and thread-safely.
// The wider unit is tested first because a processor with AVX-512BW has AVX2 too, and the reverse
// order would hide the wider kernels.
unit widest() {
#if defined(__x86_64__)
    // (The compiler's checks include the system's support for the wider
    // registers.)
    static const unit u = NB_CPU_HAS("avx512bw") ? unit::avx512
                          : NB_CPU_HAS("avx2")   ? unit::avx2
                                                             : unit::none;
    return u;
#else
    return unit::none;
#endif
}

#if defined(__x86_64__)

// The attribute lets single functions use AVX2 in a file built for a baseline processor. Running
// one without the unit can raise an illegal instruction, so the kernels are reached only through a
// switch on active().
#define NB_AVX2 __attribute__((target("avx2")))
#define NB_AVX512 __attribute__((target("avx512f,avx512bw")))

// Byte moves that swap the bytes of each 16-bit or 32-bit word.
#define NB_SWAP16_LANE 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14
// Indices stay within 0 to 15 because the byte shuffles work inside each 16-byte lane; wider
// vectors repeat the pattern once per lane.
#define NB_SWAP32_LANE 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12

// Keeps a loaded vector in a register. A vector that feeds both a minimum
// and a maximum is otherwise loaded twice (the compiler folds the load into
// each), and samples rarely start on a cache line: every load of a 64-byte
// vector then spans two lines, and the scan runs at about three fifths of
// its speed.
#define NB_IN_REGISTER(v) __asm__("" : "+v"(v))

// ---- AVX2: rounds of four 32-byte vectors

template <bool Swap>
NB_AVX2 inline __m256i load_avx2(const uint8_t* p, __m256i order) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    NB_IN_REGISTER(v);
    return Swap ? _mm256_shuffle_epi8(v, order) : v;
}

// Takes 64 samples, or 128 bytes, a round: n = 150 gives 2 rounds, returns 128 and leaves 22
// samples to the caller. The loads are unaligned, so raw may start at any address.
template <bool BE>
NB_AVX2 std::size_t s16_avx2(const uint8_t* raw, std::size_t n, int16_t& mn_io, int16_t& mx_io) {
    constexpr std::size_t k_round = 64;  // samples
    const std::size_t rounds = n / k_round;
    if (rounds == 0) return 0;
    const __m256i order = _mm256_setr_epi8(NB_SWAP16_LANE, NB_SWAP16_LANE);
    // Seeding every lane with the caller's extremes needs no sentinel values and carries the
    // results of earlier blocks through the reduction.
    __m256i mn0 = _mm256_set1_epi16(mn_io), mn1 = mn0, mn2 = mn0, mn3 = mn0;
    __m256i mx0 = _mm256_set1_epi16(mx_io), mx1 = mx0, mx2 = mx0, mx3 = mx0;
    const uint8_t* p = raw;
    for (std::size_t r = 0; r < rounds; ++r, p += 2 * k_round) {
        const __m256i a = load_avx2<BE>(p, order), b = load_avx2<BE>(p + 32, order);
        const __m256i c = load_avx2<BE>(p + 64, order), d = load_avx2<BE>(p + 96, order);
        mn0 = _mm256_min_epi16(mn0, a), mx0 = _mm256_max_epi16(mx0, a);
        mn1 = _mm256_min_epi16(mn1, b), mx1 = _mm256_max_epi16(mx1, b);
        mn2 = _mm256_min_epi16(mn2, c), mx2 = _mm256_max_epi16(mx2, c);
        mn3 = _mm256_min_epi16(mn3, d), mx3 = _mm256_max_epi16(mx3, d);
    }
    // The aligned stores below need addresses that are multiples of 32.
    alignas(32) int16_t lo[16], hi[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo), _mm256_min_epi16(_mm256_min_epi16(mn0, mn1), _mm256_min_epi16(mn2, mn3)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi), _mm256_max_epi16(_mm256_max_epi16(mx0, mx1), _mm256_max_epi16(mx2, mx3)));
    for (int k = 0; k < 16; ++k) {
        mn_io = lo[k] < mn_io ? lo[k] : mn_io;
        mx_io = hi[k] > mx_io ? hi[k] : mx_io;
    }
    return rounds * k_round;
}

// Finds both minimums in one pass. The unsigned one favours values 0x00 to 0x7F, the signed one
// 0x80 to 0xFF: with flip 0 and extremes that start at their highest, bytes 0x05, 0x90 and 0xF0
// give umin 5 and smin -112, which is 0x90.
template <bool Flip>
NB_AVX2 std::size_t u8_avx2(const uint8_t* raw, std::size_t n, uint8_t flip, uint8_t& umin_io, int8_t& smin_io) {
    constexpr std::size_t k_round = 128;
    const std::size_t rounds = n / k_round;
    if (rounds == 0) return 0;
    const __m256i f = _mm256_set1_epi8(static_cast<char>(flip));
    // The extremes passed in count as already flipped: the XOR is applied to the samples alone,
    // not to these seeds.
    __m256i u0 = _mm256_set1_epi8(static_cast<char>(umin_io)), u1 = u0, u2 = u0, u3 = u0;
    __m256i s0 = _mm256_set1_epi8(smin_io), s1 = s0, s2 = s0, s3 = s0;
    const uint8_t* p = raw;
    for (std::size_t r = 0; r < rounds; ++r, p += k_round) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
        NB_IN_REGISTER(a);
        NB_IN_REGISTER(b);
        NB_IN_REGISTER(c);
        NB_IN_REGISTER(d);
        if (Flip) {
            a = _mm256_xor_si256(a, f), b = _mm256_xor_si256(b, f);
            c = _mm256_xor_si256(c, f), d = _mm256_xor_si256(d, f);
        }
        u0 = _mm256_min_epu8(u0, a), s0 = _mm256_min_epi8(s0, a);
        u1 = _mm256_min_epu8(u1, b), s1 = _mm256_min_epi8(s1, b);
        u2 = _mm256_min_epu8(u2, c), s2 = _mm256_min_epi8(s2, c);
        u3 = _mm256_min_epu8(u3, d), s3 = _mm256_min_epi8(s3, d);
    }
    alignas(32) uint8_t lo[32];
    alignas(32) int8_t slo[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo), _mm256_min_epu8(_mm256_min_epu8(u0, u1), _mm256_min_epu8(u2, u3)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(slo), _mm256_min_epi8(_mm256_min_epi8(s0, s1), _mm256_min_epi8(s2, s3)));
    for (int k = 0; k < 32; ++k) {
        umin_io = lo[k] < umin_io ? lo[k] : umin_io;
        smin_io = slo[k] < smin_io ? slo[k] : smin_io;
    }
    return rounds * k_round;
}

// Compares the samples as integers: -2.0 is 0xC0000000 and becomes 0x40000000, above the
// 0x3F800000 of 1.0. With no floating-point comparison, a NaN cannot drop out of the maximum
// through an unordered compare.
template <bool BE>
NB_AVX2 std::size_t f32_avx2(const uint8_t* raw, std::size_t n, uint32_t& mx_io) {
    constexpr std::size_t k_round = 32;
    const std::size_t rounds = n / k_round;
    if (rounds == 0) return 0;
    const __m256i order = _mm256_setr_epi8(NB_SWAP32_LANE, NB_SWAP32_LANE);
    const __m256i abs = _mm256_set1_epi32(0x7FFFFFFF);
    __m256i m0 = _mm256_set1_epi32(static_cast<int>(mx_io)), m1 = m0, m2 = m0, m3 = m0;
    const uint8_t* p = raw;
    for (std::size_t r = 0; r < rounds; ++r, p += 4 * k_round) {
        // The swap has to come before the mask: in a big-endian sample as loaded, the sign is in
        // the lowest byte of the lane, where 0x7FFFFFFF would not clear it.
        m0 = _mm256_max_epu32(m0, _mm256_and_si256(load_avx2<BE>(p, order), abs));
        m1 = _mm256_max_epu32(m1, _mm256_and_si256(load_avx2<BE>(p + 32, order), abs));
        m2 = _mm256_max_epu32(m2, _mm256_and_si256(load_avx2<BE>(p + 64, order), abs));
        m3 = _mm256_max_epu32(m3, _mm256_and_si256(load_avx2<BE>(p + 96, order), abs));
    }
    alignas(32) uint32_t hi[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi), _mm256_max_epu32(_mm256_max_epu32(m0, m1), _mm256_max_epu32(m2, m3)));
    for (uint32_t v : hi) mx_io = v > mx_io ? v : mx_io;
    return rounds * k_round;
}

// ---- AVX-512BW: the same on 64-byte vectors

// (The masked forms with every lane set: the plain ones of some compilers'
// headers pass an undefined vector, which draws a false warning.)
NB_AVX512 inline __m512i max_u32_avx512(__m512i a, __m512i b) { return _mm512_mask_max_epu32(a, 0xFFFF, a, b); }
// Repeats a 16-byte pattern in all four lanes. Mask 0xFFFF selects all sixteen 32-bit elements, so
// nothing of the zero vector reaches the result.
NB_AVX512 inline __m512i lanes_avx512(__m128i lane) {
    return _mm512_mask_broadcast_i32x4(_mm512_setzero_si512(), 0xFFFF, lane);
}

template <bool Swap>
NB_AVX512 inline __m512i load_avx512(const uint8_t* p, __m512i order) {
    __m512i v = _mm512_loadu_si512(p);
    NB_IN_REGISTER(v);
    return Swap ? _mm512_shuffle_epi8(v, order) : v;
}

// A round is 128 samples in 256 bytes, and a short input does not fall back to the narrower
// kernel: n = 100 returns 0 here, where s16_avx2 would take 64.
template <bool BE>
NB_AVX512 std::size_t s16_avx512(const uint8_t* raw, std::size_t n, int16_t& mn_io, int16_t& mx_io) {
    constexpr std::size_t k_round = 128;
    const std::size_t rounds = n / k_round;
    if (rounds == 0) return 0;
    const __m512i order = lanes_avx512(_mm_setr_epi8(NB_SWAP16_LANE));
    __m512i mn0 = _mm512_set1_epi16(mn_io), mn1 = mn0, mn2 = mn0, mn3 = mn0;
    __m512i mx0 = _mm512_set1_epi16(mx_io), mx1 = mx0, mx2 = mx0, mx3 = mx0;
    const uint8_t* p = raw;
    for (std::size_t r = 0; r < rounds; ++r, p += 2 * k_round) {
        const __m512i a = load_avx512<BE>(p, order), b = load_avx512<BE>(p + 64, order);
        const __m512i c = load_avx512<BE>(p + 128, order), d = load_avx512<BE>(p + 192, order);
        mn0 = _mm512_min_epi16(mn0, a), mx0 = _mm512_max_epi16(mx0, a);
        mn1 = _mm512_min_epi16(mn1, b), mx1 = _mm512_max_epi16(mx1, b);
        mn2 = _mm512_min_epi16(mn2, c), mx2 = _mm512_max_epi16(mx2, c);
        mn3 = _mm512_min_epi16(mn3, d), mx3 = _mm512_max_epi16(mx3, d);
    }
    alignas(64) int16_t lo[32], hi[32];
    _mm512_store_si512(lo, _mm512_min_epi16(_mm512_min_epi16(mn0, mn1), _mm512_min_epi16(mn2, mn3)));
    _mm512_store_si512(hi, _mm512_max_epi16(_mm512_max_epi16(mx0, mx1), _mm512_max_epi16(mx2, mx3)));
    for (int k = 0; k < 32; ++k) {
        mn_io = lo[k] < mn_io ? lo[k] : mn_io;
        mx_io = hi[k] > mx_io ? hi[k] : mx_io;
    }
    return rounds * k_round;
}

// Works as u8_avx2 does with 256 bytes a round: n = 600 returns 512 and leaves 88 bytes to the
// caller.
template <bool Flip>
NB_AVX512 std::size_t u8_avx512(const uint8_t* raw, std::size_t n, uint8_t flip, uint8_t& umin_io, int8_t& smin_io) {
    constexpr std::size_t k_round = 256;
    const std::size_t rounds = n / k_round;
    if (rounds == 0) return 0;
    const __m512i f = _mm512_set1_epi8(static_cast<char>(flip));
    __m512i u0 = _mm512_set1_epi8(static_cast<char>(umin_io)), u1 = u0, u2 = u0, u3 = u0;
    __m512i s0 = _mm512_set1_epi8(smin_io), s1 = s0, s2 = s0, s3 = s0;
    const uint8_t* p = raw;
    for (std::size_t r = 0; r < rounds; ++r, p += k_round) {
        __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64);
        __m512i c = _mm512_loadu_si512(p + 128), d = _mm512_loadu_si512(p + 192);
        NB_IN_REGISTER(a);
        NB_IN_REGISTER(b);
        NB_IN_REGISTER(c);
        NB_IN_REGISTER(d);
        if (Flip) {
            a = _mm512_xor_si512(a, f), b = _mm512_xor_si512(b, f);
            c = _mm512_xor_si512(c, f), d = _mm512_xor_si512(d, f);
        }
        u0 = _mm512_min_epu8(u0, a), s0 = _mm512_min_epi8(s0, a);
        u1 = _mm512_min_epu8(u1, b), s1 = _mm512_min_epi8(s1, b);
        u2 = _mm512_min_epu8(u2, c), s2 = _mm512_min_epi8(s2, c);
        u3 = _mm512_min_epu8(u3, d), s3 = _mm512_min_epi8(s3, d);
    }
    alignas(64) uint8_t lo[64];
    alignas(64) int8_t slo[64];
    _mm512_store_si512(lo, _mm512_min_epu8(_mm512_min_epu8(u0, u1), _mm512_min_epu8(u2, u3)));
    _mm512_store_si512(slo, _mm512_min_epi8(_mm512_min_epi8(s0, s1), _mm512_min_epi8(s2, s3)));
    for (int k = 0; k < 64; ++k) {
        umin_io = lo[k] < umin_io ? lo[k] : umin_io;
        smin_io = slo[k] < smin_io ? slo[k] : smin_io;
    }
    return rounds * k_round;
}

template <bool BE>
NB_AVX512 std::size_t f32_avx512(const uint8_t* raw, std::size_t n, uint32_t& mx_io) {
    constexpr std::size_t k_round = 64;
    const std::size_t rounds = n / k_round;
    if (rounds == 0) return 0;
    const __m512i order = lanes_avx512(_mm_setr_epi8(NB_SWAP32_LANE));
    const __m512i abs = _mm512_set1_epi32(0x7FFFFFFF);
    // mx_io has to come in with its sign bit clear; the comparison is unsigned, so a seed of
    // 0x80000000 or more would beat every masked sample.
    __m512i m0 = _mm512_set1_epi32(static_cast<int>(mx_io)), m1 = m0, m2 = m0, m3 = m0;
    const uint8_t* p = raw;
    for (std::size_t r = 0; r < rounds; ++r, p += 4 * k_round) {
        m0 = max_u32_avx512(m0, _mm512_and_si512(load_avx512<BE>(p, order), abs));
        m1 = max_u32_avx512(m1, _mm512_and_si512(load_avx512<BE>(p + 64, order), abs));
        m2 = max_u32_avx512(m2, _mm512_and_si512(load_avx512<BE>(p + 128, order), abs));
        m3 = max_u32_avx512(m3, _mm512_and_si512(load_avx512<BE>(p + 192, order), abs));
    }
    alignas(64) uint32_t hi[16];
    _mm512_store_si512(hi, max_u32_avx512(max_u32_avx512(m0, m1), max_u32_avx512(m2, m3)));
    for (uint32_t v : hi) mx_io = v > mx_io ? v : mx_io;
    return rounds * k_round;
}

#endif  // __x86_64__

}  // namespace

// Takes the lower of the processor's width and the cap, which relies on the enum values rising
// with vector width: avx512 (2) under a cap of avx2 (1) gives avx2. Relaxed order is enough
// because the cap guards no other data.
unit active() {
    const int u = static_cast<int>(widest());
    const int l = g_limit.load(std::memory_order_relaxed);
    return static_cast<unit>(u < l ? u : l);
}

// The exchange sets the new cap and fetches the old one in one atomic step, so a test can put it
// back. A cap above the processor's width has no effect, as active() takes the minimum.
unit limit(unit u) { return static_cast<unit>(g_limit.exchange(static_cast<int>(u))); }

std::size_t s16_min_max(const uint8_t* raw, std::size_t n, bool be, int16_t& mn, int16_t& mx) {
#if defined(__x86_64__)
    switch (active()) {
    case unit::avx512: return be ? s16_avx512<true>(raw, n, mn, mx) : s16_avx512<false>(raw, n, mn, mx);
    case unit::avx2: return be ? s16_avx2<true>(raw, n, mn, mx) : s16_avx2<false>(raw, n, mn, mx);
    case unit::none: break;
    }
#else
    (void)raw, (void)n, (void)be, (void)mn, (void)mx;
#endif
    // A count of 0 with the extremes unchanged leaves the whole scan to the caller.
    return 0;
}

std::size_t u8_min_both(const uint8_t* raw, std::size_t n, uint8_t flip, uint8_t& umin, int8_t& smin) {
#if defined(__x86_64__)
    switch (active()) {
    case unit::avx512:
        return flip ? u8_avx512<true>(raw, n, flip, umin, smin) : u8_avx512<false>(raw, n, flip, umin, smin);
    case unit::avx2: return flip ? u8_avx2<true>(raw, n, flip, umin, smin) : u8_avx2<false>(raw, n, flip, umin, smin);
    case unit::none: break;
    }
#else
    (void)raw, (void)n, (void)flip, (void)umin, (void)smin;
#endif
    return 0;
}

// Starting mx at 0, the pattern of 0.0, is enough, as no masked sample lies below it. The count
// returned is in samples, so the rest begins 4 bytes times that count after raw.
std::size_t f32_max_magnitude_bits(const uint8_t* raw, std::size_t n, bool be, uint32_t& mx) {
#if defined(__x86_64__)
    switch (active()) {
    case unit::avx512: return be ? f32_avx512<true>(raw, n, mx) : f32_avx512<false>(raw, n, mx);
    case unit::avx2: return be ? f32_avx2<true>(raw, n, mx) : f32_avx2<false>(raw, n, mx);
    case unit::none: break;
    }
#else
    (void)raw, (void)n, (void)be, (void)mx;
#endif
    return 0;
}

}  // namespace nb::peak_vectors
