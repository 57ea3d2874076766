#include "alac.hpp"

#include "cpu.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nb {

namespace {

constexpr unsigned k_qbshift = 9;
constexpr unsigned k_qb = 1u << k_qbshift;
constexpr unsigned k_mmulshift = 2;
constexpr unsigned k_mdenshift = k_qbshift - k_mmulshift - 1;
constexpr unsigned k_moff = 1u << (k_mdenshift - 2);
constexpr unsigned k_bitoff = 24;
constexpr unsigned k_max_prefix = 9;
constexpr unsigned k_max_run_bits = 16;
constexpr uint32_t k_mean_clamp = 0xFFFF;

enum element { k_sce = 0, k_cpe = 1, k_cce = 2, k_lfe = 3, k_dse = 4, k_pce = 5, k_fil = 6, k_end = 7 };

inline uint32_t load_be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline unsigned lead(uint32_t x) { return x == 0 ? 32 : static_cast<unsigned>(__builtin_clz(x)); }

// Bits of a packet, most significant first. The buffer carries 16 zero
// bytes past the packet, so reads near the end need no checks; a read past
// the packet's bits is caught by overrun().
struct bit_reader {
    const uint8_t* p;
    std::size_t bits;
    std::size_t pos = 0;

    uint64_t peek64() const {
        const std::size_t byte = pos >> 3;
        if (byte > (bits >> 3)) return 0;
        uint64_t w;
        std::memcpy(&w, p + byte, 8);
        return __builtin_bswap64(w) << (pos & 7);
    }
    uint32_t peek32() const { return static_cast<uint32_t>(peek64() >> 32); }
    uint32_t read(unsigned n) {
        if (n == 0) return 0;
        const uint32_t v = static_cast<uint32_t>(peek64() >> (64 - n));
        pos += n;
        return v;
    }
    void skip(std::size_t n) { pos += n; }
    void align() { pos = (pos + 7) & ~std::size_t{7}; }
    bool overrun() const { return pos > bits; }
};

// The residuals' bits through a 64-bit cache that is topped up before
// every code without a branch: the next bits sit at the top of cache,
// avail of them valid (56 or more after a refill, enough for any code).
// Loads past the packet read the zero bytes after it; position() tells
// how far the codes went, past the end included.
struct cached_bits {
    const uint8_t* p;
    const uint8_t* last;  // where loads stop: the packet's end
    const uint8_t* next;  // the next byte to load
    uint64_t cache = 0;
    unsigned avail = 0;

    cached_bits(const uint8_t* data, std::size_t n, std::size_t bit_pos) : p(data), last(data + n), next(data + (bit_pos >> 3)) {
        refill();
        skip(static_cast<unsigned>(bit_pos & 7));
    }
    // Checked: the caller has seen that next is at most last + 8 (the
    // buffer carries 16 zero bytes after the packet).
    template <bool Checked = false>
    void refill() {
        uint64_t w;
        std::memcpy(&w, Checked || next < last ? next : last, 8);
        cache |= __builtin_bswap64(w) >> avail;
        next += (avail ^ 63) >> 3;  // 63 - avail, which is at most 63
        avail |= 56;
    }
    void skip(unsigned n) {
        cache <<= n;
        avail -= n;
    }
    std::size_t position() const { return static_cast<std::size_t>(next - p) * 8 - avail; }
    std::size_t bytes() const { return static_cast<std::size_t>(last - p); }

    // A code of the adaptive Golomb-Rice form with parameter k (m = 2^k - 1,
    // or less for runs): up to 8 ones and a zero for the quotient, then the
    // remainder in k - 1 bits when it is 0, else remainder + 1 in k bits; 9
    // ones escape to the value itself in escape_bits bits. times_m gives
    // the quotient times m.
    template <bool Checked, class TimesM>
    [[gnu::always_inline]] inline uint32_t read_code(unsigned k, unsigned escape_bits, TimesM times_m) {
        refill<Checked>();
        const unsigned pre = static_cast<unsigned>(__builtin_clzll(~cache | 1));
        if (pre >= k_max_prefix) [[unlikely]] {
            skip(k_max_prefix);
            const uint32_t v = static_cast<uint32_t>(cache >> (64 - escape_bits));
            skip(escape_bits);
            return v;
        }
        // The k bits after the quotient's zero, under that zero (k is 1 to
        // 24): x is the remainder + 1 when it is 2 or more, else the
        // remainder is 0 and its last bit is the next code's.
        const uint32_t x = static_cast<uint32_t>((cache << pre) >> (k ^ 63));  // 63 - k
        skip(pre + k + (x >= 2));
        return times_m(pre) + x - (x != 0);
    }
    [[gnu::always_inline]] inline uint32_t code(uint32_t m, unsigned k, unsigned escape_bits) {
        return read_code<false>(k, escape_bits, [m](uint32_t q) { return q * m; });
    }
    // Values have m = 2^k - 1: the product by a shift, which shortens the
    // chain from one value to the next.
    template <bool Checked = false>
    [[gnu::always_inline]] inline uint32_t value(unsigned k, unsigned escape_bits) {
        return read_code<Checked>(k, escape_bits, [k](uint32_t q) { return (q << k) - q; });
    }
};

// How a residual is unfolded: for any width, or for at most 31 bits (whose
// sign unfolds without a multiply: a 32-bit value of all ones is the one
// that folds differently).
enum class stored { wide, narrow };

// The adaptive Golomb-Rice residuals of one channel, one code at a time:
// step() decodes a value and, when the running mean falls low enough, the
// run of zeros after it. A run past the channel sets bad and ends it.
struct residual_decoder {
    cached_bits b;
    int32_t* at;          // the next residual
    int32_t* stop;        // the end of the channel's
    unsigned sample_bits;
    uint32_t pb, kb, wb;
    uint32_t mb;
    const uint8_t* ks;    // the parameters for kb (alac_decoder::rice_k_)
    bool bad = false;

    residual_decoder(const uint8_t* p, std::size_t bytes, std::size_t pos, int32_t* res, uint32_t count,
                     unsigned bits, uint32_t pb_, uint32_t mb0, uint32_t kb_, const uint8_t* ks_)
        : b(p, bytes, pos), at(res), stop(res + count), sample_bits(bits), pb(pb_), kb(kb_), wb((1u << kb_) - 1), mb(mb0),
          ks(ks_) {}
    bool more() const { return at < stop; }

    // One value (plus zero, which is 1 after a run of zeros that was not
    // the longest); true when the running mean has fallen low enough for a
    // run of zeros to follow (if the channel goes on). Pb40: pb is 40 (the
    // usual tuning), a multiply by shifts and adds; the mean then stays
    // below 2^26, and the parameter comes from the table.
    template <bool Pb40, stored S, bool Checked = false>
    [[gnu::always_inline]] inline bool value(uint32_t zero) {
        unsigned k;
        if constexpr (Pb40) {
            k = ks[std::countl_zero(mb + (3u << k_qbshift))];  // (mb >> 9) + 3, shifted
        } else {
            k = 31 - static_cast<unsigned>(__builtin_clz((mb >> k_qbshift) + 3));
            k = std::min<unsigned>(k, kb);
        }
        const uint32_t v = b.value<Checked>(k, sample_bits);
        const uint32_t nd = v + zero;
        if constexpr (S == stored::narrow) {
            *at++ = static_cast<int32_t>((nd >> 1) ^ (0u - (nd & 1)));
        } else {
            const int32_t mult = -static_cast<int32_t>(nd & 1) | 1;
            *at++ = static_cast<int32_t>((nd + 1) >> 1) * mult;
        }
        if constexpr (Pb40)
            mb = 40 * nd + mb - ((5 * mb) >> 6);  // 40 * mb >> 9, for a mean below 2^26
        else
            mb = pb * nd + mb - ((pb * mb) >> k_qbshift);
        if (v > k_mean_clamp) mb = k_mean_clamp;
        if constexpr (Pb40)
            return mb < (k_qb >> k_mmulshift);
        return (mb << k_mmulshift) < k_qb;
    }
    // The run of zeros after a value, and the values after it while runs
    // follow them. A run past the channel sets bad and ends it.
    template <bool Pb40, stored S>
    [[gnu::always_inline]] inline void runs() {
        uint32_t zero;
        do {
            const unsigned kr = lead(mb) - k_bitoff + ((mb + k_moff) >> k_mdenshift);
            if constexpr (!Pb40) {
                // Runs follow a mean below 128, whose parameter is at most
                // 8. A larger tuning can wrap the mean's update at 32 bits
                // to where the run test (mb << 2, wrapping too) passes for a
                // mean of 2^30 or more: the parameter is then far past the
                // 16 bits a run is coded in, and no encoder made the stream.
                if (kr > k_max_run_bits) {
                    bad = true;
                    at = stop;
                    return;
                }
            }
            const uint32_t mz = ((1u << kr) - 1) & wb;
            const uint32_t run = b.code(mz, kr, k_max_run_bits);
            if (run > static_cast<std::size_t>(stop - at)) {
                bad = true;
                at = stop;
                return;
            }
            std::fill(at, at + run, 0);
            at += run;
            mb = 0;
            if (at == stop) return;
            zero = run >= 65535 ? 0 : 1;
        } while (value<Pb40, S>(zero) && at < stop);
    }
    template <bool Pb40 = false, stored S = stored::wide, bool Checked = false>
    [[gnu::always_inline]] inline void step() {
        if (value<Pb40, S, Checked>(0)) [[unlikely]] {
            if (at < stop) runs<Pb40, S>();
        }
    }
    // Whether the next load stays in the buffer (16 bytes past the packet);
    // when it does not, the codes have run past the packet's end.
    bool in_packet() const { return b.next <= b.last + 8; }
    // The bit position after the residuals, or 0 when they were damaged or
    // ran past the packet.
    std::size_t end() const {
        const std::size_t pos = b.position();
        return bad || pos > b.bytes() * 8 ? 0 : pos;
    }
};

// (The decoders below work on a copy: the samples they store cannot then
// alias its fields, which stay in registers.)
std::size_t decode_residuals(const residual_decoder& start) {
    residual_decoder r = start;
    while (r.more()) r.step();
    return r.end();
}

inline int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

// Sign-extends the low bits of a 32-bit value (arithmetic as the format
// defines it: two's complement, wrapping).
inline int32_t extend(int64_t v, unsigned shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << shift) >> shift;
}

// One sample of the predictor of order N (N = 0: the order given at run
// time), and the adaptation of its coefficients.
template <int N>
inline void predict_step(const int32_t* pc, int32_t* out, uint32_t j, int16_t* coefs, int a, unsigned chan_shift,
                         int32_t den_half, unsigned den_shift) {
    const int order = N ? N : a;
    const int32_t* pout = out + j - 1;
    const int32_t top = out[j - order - 1];
    // The format's sums wrap at 32 bits; unsigned arithmetic gives exactly
    // that wrap.
    uint32_t sum = static_cast<uint32_t>(den_half);
    for (int k = 0; k < order; ++k)
        sum += static_cast<uint32_t>(static_cast<int32_t>(coefs[k])) * (static_cast<uint32_t>(pout[-k]) - static_cast<uint32_t>(top));
    const int32_t del = pc[j];
    int32_t del0 = del;
    const int32_t pred = static_cast<int32_t>(sum) >> den_shift;
    out[j] = extend(static_cast<int64_t>(del) + top + pred, chan_shift);
    // The adaptation's differences and sums wrap at 32 bits too: samples
    // of 32-bit channels may differ by more than an int32 holds.
    auto wrap = [](uint32_t v) { return static_cast<int32_t>(v); };
    if (del > 0) {
        for (int k = order - 1; k >= 0; --k) {
            const int32_t dd = wrap(static_cast<uint32_t>(top) - static_cast<uint32_t>(pout[-k]));
            const int32_t sgn = sign_of(dd);
            coefs[k] = static_cast<int16_t>(coefs[k] - sgn);
            const int32_t term = wrap(static_cast<uint32_t>(sgn) * static_cast<uint32_t>(dd)) >> den_shift;
            del0 = wrap(static_cast<uint32_t>(del0) - static_cast<uint32_t>(order - k) * static_cast<uint32_t>(term));
            if (del0 <= 0) break;
        }
    } else if (del < 0) {
        for (int k = order - 1; k >= 0; --k) {
            const int32_t dd = wrap(static_cast<uint32_t>(top) - static_cast<uint32_t>(pout[-k]));
            const int32_t sgn = sign_of(dd);
            coefs[k] = static_cast<int16_t>(coefs[k] + sgn);
            const int32_t term = wrap(static_cast<uint32_t>(-sgn) * static_cast<uint32_t>(dd)) >> den_shift;
            del0 = wrap(static_cast<uint32_t>(del0) - static_cast<uint32_t>(order - k) * static_cast<uint32_t>(term));
            if (del0 >= 0) break;
        }
    }
}

#if defined(__x86_64__)
// The vector code is built for processors with AVX2 and the bit
// manipulation sets every such processor has (shifts by a register
// without CL, leading zero counts), chosen at run time.
#define NB_ALAC_VECTOR __attribute__((target("avx2,bmi,bmi2,lzcnt")))

// The predictor of order N (4 or 8) with its coefficients in the lanes of
// one vector and its adaptation done on all of them at once: the serial
// walk from the oldest coefficient that stops once the running residual
// changes sign is the same as updating every coefficient whose older
// neighbours' terms sum to less than the residual's magnitude. The
// sample itself is made in the lanes too (every lane the same): moving
// it to and from a scalar register costs more time on the chain from
// one sample to the next than the lane operations do. Exact where no
// sum can wrap and no coefficient leave 16 bits (see
// avx2_predictor_fits).
// Starts at sample N + 1, the ones before it in out.
// The lane operations of the predictor, on 8 lanes (order 8) or on 4
// (order 4, which needs none of the crossings between halves).
#define NB_ALAC_OP [[gnu::always_inline]] NB_ALAC_VECTOR static inline
struct lanes8 {
    using v = __m256i;
    NB_ALAC_OP v load(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    NB_ALAC_OP v broadcast(const int32_t* p) { return _mm256_broadcastd_epi32(_mm_loadu_si32(p)); }
    NB_ALAC_OP v broadcast(int32_t x) { return _mm256_set1_epi32(x); }
    // Lane k takes lane k - 1; lane 0 keeps its own.
    NB_ALAC_OP v older(v h) { return _mm256_permutevar8x32_epi32(h, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)); }
    NB_ALAC_OP v first_from(v a, v b) { return _mm256_blend_epi32(a, b, 0x01); }
    NB_ALAC_OP v second_from(v a, v b) { return _mm256_blend_epi32(a, b, 0x02); }
    NB_ALAC_OP v first_two_from(v a, v b) { return _mm256_blend_epi32(a, b, 0x03); }
    // The low four lanes, and four lanes as the low ones of eight (the
    // others left undefined).
    NB_ALAC_OP __m128i low(v a) { return _mm256_castsi256_si128(a); }
    NB_ALAC_OP v widen(__m128i a) { return _mm256_castsi128_si256(a); }
    NB_ALAC_OP v add(v a, v b) { return _mm256_add_epi32(a, b); }
    NB_ALAC_OP v sub(v a, v b) { return _mm256_sub_epi32(a, b); }
    NB_ALAC_OP v mul(v a, v b) { return _mm256_mullo_epi32(a, b); }
    NB_ALAC_OP v abs(v a) { return _mm256_abs_epi32(a); }
    NB_ALAC_OP v band(v a, v b) { return _mm256_and_si256(a, b); }
    NB_ALAC_OP v greater(v a, v b) { return _mm256_cmpgt_epi32(a, b); }
    NB_ALAC_OP v sign(v a, v b) { return _mm256_sign_epi32(a, b); }
    NB_ALAC_OP v sign_mask(v a) { return _mm256_srai_epi32(a, 31); }
    NB_ALAC_OP v shift_right(v a, __m128i n) { return _mm256_sra_epi32(a, n); }
    NB_ALAC_OP v shift_right(v a, int n) { return _mm256_srai_epi32(a, n); }
    NB_ALAC_OP v zero() { return _mm256_setzero_si256(); }
    // The sum of the lanes, in each of four.
    NB_ALAC_OP __m128i total(v a) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        return _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    }
    // Lane k: the sum of the lanes above k (within each half, then the
    // upper half's total added to the lower one).
    NB_ALAC_OP v later_sums(v t) {
        const v next = _mm256_srli_si256(t, 4);
        const v pairs = _mm256_srli_si256(_mm256_add_epi32(t, next), 8);
        const v from = _mm256_add_epi32(_mm256_add_epi32(t, next), pairs);  // lane k: lanes k and up of its half
        const v upper = _mm256_shuffle_epi32(_mm256_permute2x128_si256(from, from, 0x81), 0);
        return _mm256_add_epi32(_mm256_add_epi32(next, pairs), upper);
    }
};
struct lanes4 {
    using v = __m128i;
    NB_ALAC_OP v load(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    // (As a float: the compiler then loads and broadcasts in one step.)
    NB_ALAC_OP v broadcast(const int32_t* p) { return _mm_castps_si128(_mm_broadcast_ss(reinterpret_cast<const float*>(p))); }
    NB_ALAC_OP v broadcast(int32_t x) { return _mm_set1_epi32(x); }
    // Lane k takes lane k - 1; lane 0 becomes 0.
    NB_ALAC_OP v older(v h) { return _mm_slli_si128(h, 4); }
    NB_ALAC_OP v first_from(v a, v b) { return _mm_blend_epi32(a, b, 0x01); }
    NB_ALAC_OP v second_from(v a, v b) { return _mm_blend_epi32(a, b, 0x02); }
    NB_ALAC_OP v first_two_from(v a, v b) { return _mm_blend_epi32(a, b, 0x03); }
    NB_ALAC_OP __m128i low(v a) { return a; }
    NB_ALAC_OP v widen(__m128i a) { return a; }
    NB_ALAC_OP v add(v a, v b) { return _mm_add_epi32(a, b); }
    NB_ALAC_OP v sub(v a, v b) { return _mm_sub_epi32(a, b); }
    NB_ALAC_OP v mul(v a, v b) { return _mm_mullo_epi32(a, b); }
    NB_ALAC_OP v abs(v a) { return _mm_abs_epi32(a); }
    NB_ALAC_OP v band(v a, v b) { return _mm_and_si128(a, b); }
    NB_ALAC_OP v greater(v a, v b) { return _mm_cmpgt_epi32(a, b); }
    NB_ALAC_OP v sign(v a, v b) { return _mm_sign_epi32(a, b); }
    NB_ALAC_OP v sign_mask(v a) { return _mm_srai_epi32(a, 31); }
    NB_ALAC_OP v shift_right(v a, __m128i n) { return _mm_sra_epi32(a, n); }
    NB_ALAC_OP v shift_right(v a, int n) { return _mm_srai_epi32(a, n); }
    NB_ALAC_OP v zero() { return _mm_setzero_si128(); }
    NB_ALAC_OP __m128i total(v a) {
        a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0x4E));
        return _mm_add_epi32(a, _mm_shuffle_epi32(a, 0xB1));
    }
    NB_ALAC_OP v later_sums(v t) {
        const v next = _mm_srli_si128(t, 4);
        return _mm_add_epi32(next, _mm_srli_si128(_mm_add_epi32(t, next), 8));
    }
};
#undef NB_ALAC_OP

// Den: the denominator's shift when it is known at compile time (the 9 that
// encoders write), else -1. Up: the channel's spare bits (32 less its
// width) are at least the denominator's shift.
//
// The sample is made left-justified, where the wrap to the channel's
// width is the wrap at 32 bits: (residual + top) shifted up by the spare
// bits plus the prediction placed above them, then shifted back down
// with its sign. With Up the coefficients (and the rounding term) are
// kept shifted up by the spare bits less the denominator's shift, so the
// sum already has the prediction's bits where they go; its low bits,
// which the final shift drops, cannot carry into them. Else the sum is
// shifted down by the difference first. The sum wraps at 32 bits either
// way, as the format's does, and only its bits from the denominator's
// shift up are used: those are the same.
template <int N, int Den = -1, bool Up = true>
struct vector_predictor {
    using L = std::conditional_t<N <= 4, lanes4, lanes8>;
    using V = typename L::v;
    // c: the coefficients (shifted up, with Up). g: lane k >= 1 the sample
    // k + 1 before the one being predicted, lane 0 zero. x, x2: the newest
    // sample and the one before it, in every lane. unit: a coefficient's
    // step of one.
    V c, g, w, round_up, unit;
    __m128i x, x2, half, shift, chan_shift, down;

    [[gnu::always_inline]] NB_ALAC_VECTOR inline vector_predictor(const int32_t* out, const int16_t* coefs,
                                                                  unsigned chan_shift_, unsigned den_shift) {
        if (Den >= 0) den_shift = Den;
        const unsigned up = Up ? chan_shift_ - den_shift : 0;
        alignas(32) int32_t lanes[8] = {};
        alignas(32) int32_t weights[8] = {};
        alignas(32) int32_t history[8] = {};
        for (int k = 0; k < N; ++k) {
            lanes[k] = static_cast<int32_t>(static_cast<uint32_t>(coefs[k]) << up);
            weights[k] = N - k;
            if (k > 0) history[k] = out[N - k];
        }
        c = L::load(lanes);
        w = L::load(weights);
        g = L::load(history);
        round_up = L::broadcast(den_shift ? (1 << den_shift) - 1 : 0);
        unit = L::broadcast(static_cast<int32_t>(1u << up));
        x = _mm_set1_epi32(out[N]);
        x2 = _mm_set1_epi32(out[N - 1]);
        half = _mm_set1_epi32(static_cast<int32_t>((den_shift ? 1u << (den_shift - 1) : 0u) << up));
        shift = _mm_cvtsi32_si128(static_cast<int>(den_shift));
        chan_shift = _mm_cvtsi32_si128(static_cast<int>(chan_shift_));
        down = _mm_cvtsi32_si128(static_cast<int>(Up ? 0 : den_shift - chan_shift_));
    }

    // One sample: pc at its residual, out where it goes (the samples
    // before it there). Every step stays in vector lanes: the newest
    // sample is used where it is made. The two newest terms of the sum
    // are made apart from the lanes' sum, which then waits only for
    // samples three or more back and the coefficients they moved; the
    // chain from one sample to the next is a subtraction, a multiply and
    // two more.
    [[gnu::always_inline]] NB_ALAC_VECTOR inline void step(const int32_t* pc, int32_t* out) {
        const V topv = L::broadcast(out - N - 1);
        const __m128i top = _mm_broadcastd_epi32(_mm_loadu_si32(out - N - 1));
        // (Read before the sample is stored: pc may be out.)
        const V delv = L::broadcast(pc);
        const V d = L::sub(g, topv);
        // The format's sums wrap at 32 bits, as lane arithmetic does. The
        // rest of the sum is added first (the empty asm keeps the compiler
        // from moving its additions onto the newest term's path).
        const __m128i c0 = _mm_shuffle_epi32(L::low(c), 0x00);
        const __m128i c1 = _mm_shuffle_epi32(L::low(c), 0x55);
        const __m128i base = _mm_sll_epi32(_mm_add_epi32(_mm_broadcastd_epi32(_mm_loadu_si32(pc)), top), chan_shift);
        __m128i rest = _mm_add_epi32(L::total(L::mul(c, L::first_two_from(d, L::zero()))), half);
        rest = _mm_add_epi32(rest, _mm_mullo_epi32(c1, _mm_sub_epi32(x2, top)));
        if constexpr (Up) rest = _mm_add_epi32(rest, base);
        asm("" : "+x"(rest));
        const __m128i xt = _mm_sub_epi32(x, top);
        __m128i sum = _mm_add_epi32(rest, _mm_mullo_epi32(c0, xt));
        if constexpr (!Up) sum = _mm_add_epi32(_mm_sra_epi32(sum, down), base);
        const __m128i next = _mm_sra_epi32(sum, chan_shift);
        _mm_storeu_si32(out, next);

        // The terms (N - k) * (|top - x_k| >> den_shift), rounded up for a
        // negative residual, and the sums of those older than each lane
        // (the newest term is in none of them, so g serves).
        const V mag = L::add(L::abs(d), L::band(L::sign_mask(delv), Den >= 0 ? L::broadcast((1 << Den) - 1) : round_up));
        const V t = L::mul(w, Den >= 0 ? L::shift_right(mag, Den) : L::shift_right(mag, shift));
        const V go = L::greater(L::abs(delv), L::later_sums(t));
        // Each coefficient whose lane goes (go is all ones there) moves a
        // step against sign(residual) * sign(top - x_k).
        const V moves = L::sign(L::sign(unit, delv), L::first_from(d, L::widen(xt)));
        c = L::add(c, L::band(moves, go));

        g = L::second_from(L::older(g), L::widen(x));
        x2 = x;
        x = next;
    }
};

// The first samples of the predictor: the residual itself, then sums of
// residuals (a first-order predictor) until the order's history is full.
inline void predictor_start(const int32_t* pc, int32_t* out, uint32_t lim, unsigned chan_shift) {
    out[0] = pc[0];
    for (uint32_t j = 1; j < lim; ++j) out[j] = extend(static_cast<int64_t>(pc[j]) + out[j - 1], chan_shift);
}

template <int N, bool Up>
NB_ALAC_VECTOR void unpredict_avx2(const int32_t* pc, int32_t* out, uint32_t num, const int16_t* coefs,
                                                    unsigned chan_shift, unsigned den_shift) {
    vector_predictor<N, -1, Up> p(out, coefs, chan_shift, den_shift);
    for (uint32_t j = N + 1; j < num; ++j) p.step(pc + j, out + j);
}

// Residuals and samples of one channel in the same loop and in the same
// buffer (start's), each residual replaced by its sample: the residual
// decoder's chain from code to code and the predictor's from sample to
// sample are independent, and the processor overlaps them. The predictor
// follows a code or more behind. Usual: pb 40 and a denominator of 2^9,
// what encoders write, as constants.
template <int N, bool Usual, bool Up>
NB_ALAC_VECTOR std::size_t decode_predicted_avx2(const residual_decoder& start, const int16_t* coefs, unsigned chan_shift,
                                                 unsigned den_shift) {
    residual_decoder r = start;
    int32_t* x = r.at;
    while (r.at < x + N + 1) r.step<Usual, stored::narrow>();
    predictor_start(x, x, N + 1, chan_shift);
    vector_predictor<N, Usual ? 9 : -1, Up> p(x, coefs, chan_shift, den_shift);
    x += N + 1;
    // Each step decodes at least one residual, so the residual at x is there.
    while (r.more()) {
        if (!r.in_packet()) [[unlikely]]
            return 0;
        r.step<Usual, stored::narrow, true>();
        p.step(x, x);
        ++x;
    }
    if (r.bad) return 0;
    for (; x < r.stop; ++x) p.step(x, x);
    return r.end();
}

// Whether the vector predictor gives exactly what the format's serial
// arithmetic gives: values of at most 30 bits, the adaptation's sums
// (36 terms of at most 2^(chan_bits - den_shift)) below 2^31, and
// coefficients that cannot leave 16 bits in num steps of one.
bool avx2_predictor_fits(const int16_t* coefs, unsigned order, uint32_t num, unsigned chan_bits, unsigned den_shift) {
    static const bool avx2 = NB_CPU_HAS("avx2") && NB_CPU_HAS("bmi2");
    if (!avx2 || chan_bits > 30 || chan_bits > den_shift + 25) return false;
    int largest = 0;
    for (unsigned k = 0; k < order; ++k) largest = std::max(largest, std::abs(static_cast<int>(coefs[k])));
    return largest + static_cast<int64_t>(num) <= 32767;
}

bool has_avx2() {
    static const bool avx2 = NB_CPU_HAS("avx2");
    return avx2;
}

// Bytes that start offset bits into at, sixteen at a time: the low bits
// of shifted samples. Returns how many were done; reads up to at + count.
NB_ALAC_VECTOR std::size_t low_bytes_avx2(const uint8_t* at, unsigned offset, std::size_t count, uint16_t* out) {
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(offset)), right = _mm_cvtsi32_si128(static_cast<int>(8 - offset));
    const __m256i byte = _mm256_set1_epi16(0xFF);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i + 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_and_si256(_mm256_or_si256(_mm256_sll_epi16(a, left), _mm256_srl_epi16(b, right)), byte));
    }
    return i;
}

// Eight frames of left-justified samples to o, whose frames are channels
// apart: two vectors of frames 0-3 and 4-7 of a pair (L R L R ...), or one
// of a single channel.
NB_ALAC_VECTOR inline void store_frames(int32_t* o, std::size_t channels, __m256i first, __m256i second) {
    if (channels == 2) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 8), second);
        return;
    }
    for (const __m256i h : {first, second}) {
        const __m128i lo = _mm256_castsi256_si128(h), hi = _mm256_extracti128_si256(h, 1);
        // (Eight-byte stores that need no alignment.)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + channels), _mm_unpackhi_epi64(lo, lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 2 * channels), hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 3 * channels), _mm_unpackhi_epi64(hi, hi));
        o += 4 * channels;
    }
}
NB_ALAC_VECTOR inline void store_frames(int32_t* o, std::size_t channels, __m256i one) {
    if (channels == 1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), one);
        return;
    }
    alignas(32) int32_t t[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), one);
    for (int j = 0; j < 8; ++j) o[j * channels] = t[j];
}

// Eight samples shifted up over their low bits (with Lows) and then to the
// top of 32 bits.
template <bool Lows>
NB_ALAC_VECTOR inline __m256i place(__m256i x, const uint16_t* lows, __m128i sh, __m128i upc) {
    if constexpr (Lows)
        x = _mm256_or_si256(_mm256_sll_epi32(x, sh), _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lows))));
    return _mm256_sll_epi32(x, upc);
}

// A channel pair or a single channel out, eight frames at a time: a pair
// un-mixed (the product of the residue and v exact in 32 bits: v of at
// most 24 bits), with the low bits back and left-justified. Returns the
// frames done; the rest are the caller's.
template <bool Lows>
NB_ALAC_VECTOR uint32_t put_avx2(const int32_t* u, const int32_t* v, const uint16_t* low, uint32_t num, int32_t* o,
                                 std::size_t channels, int mix_res, unsigned mix_bits, unsigned shift, unsigned up) {
    const __m256i res = _mm256_set1_epi32(mix_res);
    const __m128i mb = _mm_cvtsi32_si128(static_cast<int>(mix_bits));
    const __m128i sh = _mm_cvtsi32_si128(static_cast<int>(shift)), upc = _mm_cvtsi32_si128(static_cast<int>(up));
    uint32_t i = 0;
    if (v == nullptr) {
        for (; i + 8 <= num; i += 8)
            store_frames(o + i * channels, channels, place<Lows>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i)), low + i, sh, upc));
        return i;
    }
    for (; i + 8 <= num; i += 8) {
        __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i));
        const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        __m256i r = r0;
        if (mix_res != 0) {
            l = _mm256_sub_epi32(_mm256_add_epi32(l, r0), _mm256_sra_epi32(_mm256_mullo_epi32(res, r0), mb));
            r = _mm256_sub_epi32(l, r0);
        }
        // Interleaved, then the low bits (held frame by frame) added.
        const __m256i a = _mm256_unpacklo_epi32(l, r), b = _mm256_unpackhi_epi32(l, r);
        store_frames(o + i * channels, channels, place<Lows>(_mm256_permute2x128_si256(a, b, 0x20), low + 2 * i, sh, upc),
                     place<Lows>(_mm256_permute2x128_si256(a, b, 0x31), low + 2 * i + 8, sh, upc));
    }
    return i;
}
#endif

// The adaptive FIR predictor, run backwards: residuals in, samples out.
void unpredict(const int32_t* pc, int32_t* out, uint32_t num, int16_t* coefs, unsigned active, unsigned chan_bits,
               unsigned den_shift) {
    const unsigned chan_shift = 32 - chan_bits;
    const int32_t den_half = den_shift ? 1 << (den_shift - 1) : 0;
    if (num == 0) return;
    out[0] = pc[0];
    if (active == 0) {
        if (out != pc) std::memcpy(out + 1, pc + 1, (num - 1) * sizeof(int32_t));
        return;
    }
    if (active == 31) {
        int32_t prev = out[0];
        for (uint32_t j = 1; j < num; ++j) {
            prev = extend(static_cast<int64_t>(pc[j]) + prev, chan_shift);
            out[j] = prev;
        }
        return;
    }
    predictor_start(pc, out, std::min<uint32_t>(active + 1, num), chan_shift);
    const int a = static_cast<int>(active);
#if defined(__x86_64__)
    if ((active == 4 || active == 8) && num > active + 1 && avx2_predictor_fits(coefs, active, num, chan_bits, den_shift)) {
        const bool up = chan_shift >= den_shift;
        const auto run = active == 4 ? (up ? unpredict_avx2<4, true> : unpredict_avx2<4, false>)
                                     : (up ? unpredict_avx2<8, true> : unpredict_avx2<8, false>);
        run(pc, out, num, coefs, chan_shift, den_shift);
        return;
    }
#endif
    if (active == 4) {
        for (uint32_t j = 5; j < num; ++j) predict_step<4>(pc, out, j, coefs, a, chan_shift, den_half, den_shift);
    } else if (active == 8) {
        for (uint32_t j = 9; j < num; ++j) predict_step<8>(pc, out, j, coefs, a, chan_shift, den_half, den_shift);
    } else {
        for (uint32_t j = active + 1; j < num; ++j) predict_step<0>(pc, out, j, coefs, a, chan_shift, den_half, den_shift);
    }
}

struct sub_header {
    unsigned mode, den_shift, pb_factor, num;
    int16_t coefs[32];
};

void read_sub_header(bit_reader& b, sub_header& h) {
    uint32_t x = b.read(8);
    h.mode = x >> 4;
    h.den_shift = x & 15;
    x = b.read(8);
    h.pb_factor = x >> 5;
    h.num = x & 31;
    for (unsigned i = 0; i < h.num; ++i) h.coefs[i] = static_cast<int16_t>(b.read(16));
}

}  // namespace

bool parse_alac_cookie(const uint8_t* p, std::size_t n, alac_config& c) {
    if (n < 24) return false;
    c.frame_length = load_be32(p);
    const uint8_t version = p[4];
    c.bit_depth = p[5];
    c.pb = p[6];
    c.mb = p[7];
    c.kb = p[8];
    c.channels = p[9];
    c.max_run = static_cast<uint16_t>(p[10] << 8 | p[11]);
    c.max_frame_bytes = load_be32(p + 12);
    c.avg_bit_rate = load_be32(p + 16);
    c.sample_rate = load_be32(p + 20);
    return version == 0 && (c.bit_depth == 16 || c.bit_depth == 20 || c.bit_depth == 24 || c.bit_depth == 32) &&
           c.channels >= 1 && c.channels <= k_alac_max_channels && c.frame_length >= 1 && c.frame_length <= 65536 &&
           c.kb >= 1 && c.kb <= 24;
}

alac_decoder::alac_decoder(const alac_config& c)
    : c_(c), predictor_(c.frame_length), mix_u_(c.frame_length), mix_v_(c.frame_length), shift_(2 * c.frame_length) {
    // The Rice parameter of a value for each leading-zero count of the
    // running mean plus 3 * 2^9: the bits of mean / 2^9 + 3 less one, at
    // most kb.
    for (unsigned lz = 0; lz <= 32; ++lz) rice_k_[lz] = static_cast<uint8_t>(std::min<unsigned>(lz <= 22 ? 22 - lz : 0, c.kb));
}

long alac_decoder::decode(const uint8_t* packet, std::size_t n, int32_t* out) {
    // A copy with 16 zero bytes after it, for the readers' whole-word loads.
    buf_.resize(n + 16);
    if (n != 0) std::memcpy(buf_.data(), packet, n);  // an empty packet may come as a null pointer
    std::memset(buf_.data() + n, 0, 16);
    bit_reader b{buf_.data(), n * 8};
    const unsigned depth = c_.bit_depth;
    const std::size_t channels = c_.channels;
    std::size_t channel = 0;
    long frames = -1;
    for (;;) {
        if (b.overrun()) return -1;
        const unsigned tag = b.read(3);
        if (tag == k_end) break;
        if (tag == k_cce || tag == k_pce) return -1;
        if (tag == k_dse) {
            b.read(4);
            const bool align = b.read(1) != 0;
            unsigned count = b.read(8);
            if (count == 255) count += b.read(8);
            if (align) b.align();
            b.skip(count * 8u);
            continue;
        }
        if (tag == k_fil) {
            unsigned count = b.read(4);
            if (count == 15) count += b.read(8) - 1;
            b.skip(count * 8u);
            continue;
        }
        // A single channel (SCE, LFE) or a pair (CPE).
        const bool pair = tag == k_cpe;
        if (channel + (pair ? 2 : 1) > channels) return -1;
        b.read(4);  // element instance tag
        b.read(12);  // unused
        const uint32_t head = b.read(4);
        const bool partial = head >> 3;
        const unsigned bytes_shifted = (head >> 1) & 3;
        const bool escape = head & 1;
        if (bytes_shifted == 3) return -1;
        uint32_t num = c_.frame_length;
        if (partial) {
            num = b.read(16) << 16;
            num |= b.read(16);
        }
        if (num > c_.frame_length || (frames >= 0 && static_cast<long>(num) != frames)) return -1;
        frames = static_cast<long>(num);
        const unsigned shift = bytes_shifted * 8;
        if (shift >= depth) return -1;
        // A pair's predicted values carry one bit more than the samples; 32
        // bits at most (an escaped pair of 32-bit samples needs none).
        unsigned chan_bits = depth - shift + (pair ? 1 : 0);
        if (chan_bits > 32 && !escape) return -1;
        int32_t* u = mix_u_.data();
        int32_t* v = mix_v_.data();
        unsigned mix_bits = 0;  // at most 31, checked below
        int mix_res = 0;
        bool shifted = false;
        if (!escape) {
            // Single channels carry the mixing fields too (both 0).
            mix_bits = b.read(8);
            mix_res = static_cast<int8_t>(b.read(8));
            if (mix_bits > 31) return -1;
            sub_header hu{}, hv{};
            read_sub_header(b, hu);
            if (pair) read_sub_header(b, hv);
            bit_reader shift_bits = b;
            if (shift != 0) {
                shifted = true;
                b.skip(static_cast<std::size_t>(shift) * num * (pair ? 2 : 1));
            }
            for (int ch = 0; ch < (pair ? 2 : 1); ++ch) {
                sub_header& h = ch == 0 ? hu : hv;
                int32_t* dst = ch == 0 ? u : v;
                const uint32_t pb = (c_.pb * h.pb_factor) / 4;
                residual_decoder r(b.p, n, b.pos, predictor_.data(), num, chan_bits, pb, c_.mb, c_.kb, rice_k_);
#if defined(__x86_64__)
                // The common case: the residual decoder and the vector
                // predictor in one loop.
                if (h.mode == 0 && (h.num == 4 || h.num == 8) && num > h.num + 1 &&
                    avx2_predictor_fits(h.coefs, h.num, num, chan_bits, h.den_shift)) {
                    const unsigned chan_shift = 32 - chan_bits;
                    using run_fn = std::size_t (*)(const residual_decoder&, const int16_t*, unsigned, unsigned);
                    // [usual][up][order 8]
                    static constexpr run_fn runs[2][2][2] = {
                        {{decode_predicted_avx2<4, false, false>, decode_predicted_avx2<8, false, false>},
                         {decode_predicted_avx2<4, false, true>, decode_predicted_avx2<8, false, true>}},
                        {{decode_predicted_avx2<4, true, false>, decode_predicted_avx2<8, true, false>},
                         {decode_predicted_avx2<4, true, true>, decode_predicted_avx2<8, true, true>}}};
                    const run_fn run = runs[pb == 40 && h.den_shift == 9][chan_shift >= h.den_shift][h.num == 8];
                    r.stop = dst + (r.stop - r.at);
                    r.at = dst;
                    const std::size_t after = run(r, h.coefs, chan_shift, h.den_shift);
                    if (after == 0) return -1;
                    b.pos = after;
                    continue;
                }
#endif
                const std::size_t after = decode_residuals(r);
                if (after == 0) return -1;
                b.pos = after;
                if (h.mode == 0) {
                    unpredict(predictor_.data(), dst, num, h.coefs, h.num, chan_bits, h.den_shift);
                } else {
                    unpredict(predictor_.data(), predictor_.data(), num, nullptr, 31, chan_bits, 0);
                    unpredict(predictor_.data(), dst, num, h.coefs, h.num, chan_bits, h.den_shift);
                }
            }
            if (shifted) {
                // Whole bytes (8 or 16 bits) each, from any bit offset; all of
                // them lie before the residuals, so inside the packet.
                const std::size_t count = static_cast<std::size_t>(num) * (pair ? 2 : 1);
                const uint8_t* at = shift_bits.p + (shift_bits.pos >> 3);
                const unsigned offset = static_cast<unsigned>(shift_bits.pos & 7);
                const std::size_t step = shift / 8;
                std::size_t i = 0;
#if defined(__x86_64__)
                if (step == 1 && has_avx2()) i = low_bytes_avx2(at, offset, count, shift_.data());
#endif
                for (; i < count; ++i)
                    shift_[i] = static_cast<uint16_t>((load_be32(at + i * step) << offset) >> (32 - shift));
            }
        } else {
            // Stored as they are: the source's samples, interleaved for a pair.
            chan_bits = depth;
            const unsigned ext = 32 - chan_bits;
            for (uint32_t i = 0; i < num; ++i) {
                for (int ch = 0; ch < (pair ? 2 : 1); ++ch) {
                    uint32_t x;
                    if (chan_bits <= 16) {
                        x = b.read(chan_bits);
                    } else {
                        x = b.read(16) << (chan_bits - 16);
                        x |= b.read(chan_bits - 16);
                    }
                    (ch == 0 ? u : v)[i] = extend(x, ext);
                }
            }
        }
        if (b.overrun()) return -1;
        // Out, un-mixed, with the low bits back and left-justified at 32
        // bits, in one pass.
        const unsigned up = 32 - depth;
        const uint16_t* low = shift_.data();
        int32_t* o = out + channel;
        auto put = [&](auto with_low) {
            constexpr bool lows = decltype(with_low)::value;
            auto at = [&](int32_t value, std::size_t i) {
                uint32_t x = static_cast<uint32_t>(value);
                if constexpr (lows) x = x << shift | low[i];
                return static_cast<int32_t>(x << up);
            };
            uint32_t i = 0;
#if defined(__x86_64__)
            if ((!pair || mix_res == 0 || chan_bits <= 24) && has_avx2())
                i = put_avx2<lows>(u, pair ? v : nullptr, low, num, o, channels, mix_res, mix_bits, shift, up);
#endif
            if (pair) {
                for (; i < num; ++i) {
                    int32_t l = u[i], r = v[i];
                    if (mix_res != 0) {
                        l = static_cast<int32_t>(static_cast<int64_t>(u[i]) + v[i] -
                                                 ((static_cast<int64_t>(mix_res) * v[i]) >> mix_bits));
                        r = static_cast<int32_t>(static_cast<int64_t>(l) - v[i]);
                    }
                    o[i * channels] = at(l, 2 * static_cast<std::size_t>(i));
                    o[i * channels + 1] = at(r, 2 * static_cast<std::size_t>(i) + 1);
                }
            } else {
                for (; i < num; ++i) o[i * channels] = at(u[i], i);
            }
        };
        if (shifted)
            put(std::true_type{});
        else
            put(std::false_type{});
        channel += pair ? 2 : 1;
    }
    if (channel != channels || frames < 0) return -1;
    return frames;
}

}  // namespace nb
