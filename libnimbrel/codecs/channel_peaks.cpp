#include "channel_peaks.hpp"

#include <bit>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec.hpp"
#include "peak_vectors.hpp"

namespace nb::channel_peaks {

namespace {

#define NB_INLINE __attribute__((always_inline)) inline

// ---- One channel's running state, fed a sample at a time

// Integer codecs: the smallest and the largest value.
struct int_state {
    int64_t mn = 0, mx = 0;
    NB_INLINE void add(int64_t v) {
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    double magnitude() const { return static_cast<double>(mx > -mn ? mx : -mn); }
};

// Floats: the largest bit pattern with the sign cleared that is no NaN
// (magnitudes order like those patterns; a NaN's lie above infinity's).
template <class U, U Inf, class F>
struct float_state {
    U mx = 0;
    NB_INLINE void add(U bits) { mx = bits <= Inf && bits > mx ? bits : mx; }
    double magnitude() const {
        F f;
        std::memcpy(&f, &mx, sizeof f);
        return f;
    }
};
using f32_state = float_state<uint32_t, 0x7F800000u, float>;
using f64_state = float_state<uint64_t, 0x7FF0000000000000ull, double>;

// G.711 (see g711_peak in pcm.cpp): within either sign the magnitude of a
// code grows with its low seven bits once the law's mask is taken off, so
// with every bit inverted as well (y = code ^ Mask ^ 0xFF) the loudest
// code has the smallest low seven bits. The smallest y as unsigned and as
// signed values hold between them the smallest low seven bits of the two
// halves of the code space.
template <int16_t (*Decode)(uint8_t), uint8_t Mask>
struct g711_state {
    static constexpr uint8_t flip = Mask ^ 0xFF;
    uint8_t umin = 0xFF;
    int8_t smin = 0x7F;
    NB_INLINE void add_flipped(uint8_t y) {
        umin = y < umin ? y : umin;
        smin = static_cast<int8_t>(y) < smin ? static_cast<int8_t>(y) : smin;
    }
    NB_INLINE void add(uint8_t code) { add_flipped(static_cast<uint8_t>(code ^ flip)); }
    // (Only for a channel that had a sample: the starting values stand for
    // the quietest code.)
    double magnitude() const {
        const int a = umin & 0x7F, b = static_cast<uint8_t>(smin) & 0x7F;
        const int v = Decode(static_cast<uint8_t>((0x7F - (a < b ? a : b)) ^ Mask));
        return v < 0 ? -v : v;
    }
};

// ---- Sample words

NB_INLINE uint16_t swap16(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }

template <bool BE>
NB_INLINE uint32_t word32(const uint8_t* p) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    return BE ? __builtin_bswap32(u) : u;
}
template <bool BE>
NB_INLINE uint64_t word64(const uint8_t* p) {
    uint64_t u;
    std::memcpy(&u, p, 8);
    return BE ? __builtin_bswap64(u) : u;
}

// Vectors of 32 bytes (64 for doubles, so that every format has at least
// 8 lanes and 1, 2, 4 and 8 channels keep their lanes).
typedef int8_t v32i8 __attribute__((vector_size(32)));
typedef uint8_t v32u8 __attribute__((vector_size(32)));
typedef int16_t v16i16 __attribute__((vector_size(32)));
typedef uint16_t v16u16 __attribute__((vector_size(32)));
typedef int32_t v8i32 __attribute__((vector_size(32)));
typedef uint32_t v8u32 __attribute__((vector_size(32)));
typedef int64_t v8i64 __attribute__((vector_size(64)));
typedef uint64_t v8u64 __attribute__((vector_size(64)));

template <class V>
NB_INLINE void load(V& v, const uint8_t* p) {
    std::memcpy(&v, p, sizeof v);
}
template <class V>
NB_INLINE void min_max(V& mn, V& mx, const V& v) {
    mn = v < mn ? v : mn;
    mx = v > mx ? v : mx;
}
NB_INLINE void swap32(v8u32& u) {
    u = (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
}

// Lane j of vectors of running minima and maxima holds channel j %
// channels; Shift drops the bytes below a sample.
template <std::size_t Lanes, int Shift = 0, class V>
void fold_min_max(const V& mn, const V& mx, int channels, int_state* st) {
    for (std::size_t j = 0; j < Lanes; ++j) {
        st[j % channels].add(mn[j] >> Shift);
        st[j % channels].add(mx[j] >> Shift);
    }
}

// ---- The formats: a sample's value for the state, and the vector step
// (plain: built for any processor; the AVX2 ones only where that unit is
// there)

// Signed (or, flipped, unsigned) 8-bit.
template <uint8_t Flip>
struct bytes8 {
    static constexpr std::size_t bytes = 1, lanes = 32, slack = 0;
    static constexpr bool plain_vector = true;
    using state = int_state;
    template <bool>
    static NB_INLINE int64_t value(const uint8_t* p) {
        return static_cast<int8_t>(*p ^ Flip);
    }
    struct acc {
        v32i8 mn = {}, mx = {};
    };
    template <bool>
    static NB_INLINE void step(acc& a, const uint8_t* p) {
        v32u8 u;
        load(u, p);
        if (Flip) u ^= Flip;
        min_max(a.mn, a.mx, (v32i8)u);
    }
    static void fold(const acc& a, int channels, state* st) { fold_min_max<lanes>(a.mn, a.mx, channels, st); }
};

struct pcm16 {
    static constexpr std::size_t bytes = 2, lanes = 16, slack = 0;
    static constexpr bool plain_vector = true;
    using state = int_state;
    template <bool BE>
    static NB_INLINE int64_t value(const uint8_t* p) {
        uint16_t u;
        std::memcpy(&u, p, 2);
        return static_cast<int16_t>(BE ? swap16(u) : u);
    }
    struct acc {
        v16i16 mn = {}, mx = {};
    };
    template <bool BE>
    static NB_INLINE void step(acc& a, const uint8_t* p) {
        v16u16 u;
        load(u, p);
        if (BE) u = (u << 8) | (u >> 8);
        min_max(a.mn, a.mx, (v16i16)u);
    }
    static void fold(const acc& a, int channels, state* st) { fold_min_max<lanes>(a.mn, a.mx, channels, st); }
};

struct pcm32 {
    static constexpr std::size_t bytes = 4, lanes = 8, slack = 0;
    static constexpr bool plain_vector = true;
    using state = int_state;
    template <bool BE>
    static NB_INLINE int64_t value(const uint8_t* p) {
        return static_cast<int32_t>(word32<BE>(p));
    }
    struct acc {
        v8i32 mn = {}, mx = {};
    };
    template <bool BE>
    static NB_INLINE void step(acc& a, const uint8_t* p) {
        v8u32 u;
        load(u, p);
        if (BE) swap32(u);
        min_max(a.mn, a.mx, (v8i32)u);
    }
    static void fold(const acc& a, int channels, state* st) { fold_min_max<lanes>(a.mn, a.mx, channels, st); }
};

// 24-bit: a sample in the top three bytes of a 32-bit lane, so that its
// sign is the lane's; the vector step needs AVX2's byte moves.
struct pcm24 {
    static constexpr std::size_t bytes = 3, lanes = 8;
    // Each 16-byte load takes 4 bytes past its 12.
    static constexpr std::size_t slack = 2;
    static constexpr bool plain_vector = false;
    using state = int_state;
    template <bool BE>
    static NB_INLINE int64_t value(const uint8_t* p) {
        const uint32_t u = BE ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8)
                              : (uint32_t{p[2]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 8);
        return static_cast<int32_t>(u) >> 8;
    }
    struct acc {
        v8i32 mn = {}, mx = {};
    };
#if defined(__x86_64__)
    template <bool BE>
    // (Not forced inline: it is inlined into the AVX2 scan, which is
    // flattened, and called nowhere else.)
    __attribute__((target("avx2"))) static inline void step(acc& a, const uint8_t* p) {
        const __m256i spread =
            BE ? _mm256_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1, 8,
                                  7, 6, -1, 11, 10, 9)
               : _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6,
                                  7, 8, -1, 9, 10, 11);
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        const __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
        a.mn = (v8i32)_mm256_min_epi32((__m256i)a.mn, v);
        a.mx = (v8i32)_mm256_max_epi32((__m256i)a.mx, v);
    }
#else
    template <bool>
    static void step(acc&, const uint8_t*) {}
#endif
    static void fold(const acc& a, int channels, state* st) { fold_min_max<lanes, 8>(a.mn, a.mx, channels, st); }
};

struct float32 {
    static constexpr std::size_t bytes = 4, lanes = 8, slack = 0;
    static constexpr bool plain_vector = true;
    using state = f32_state;
    template <bool BE>
    static NB_INLINE uint32_t value(const uint8_t* p) {
        return word32<BE>(p) & 0x7FFFFFFFu;
    }
    struct acc {
        v8i32 mx = {};
    };
    template <bool BE>
    static NB_INLINE void step(acc& a, const uint8_t* p) {
        v8u32 u;
        load(u, p);
        if (BE) swap32(u);
        // With the sign cleared every pattern is a positive int32; NaNs
        // are taken as zero.
        v8i32 v = (v8i32)u & 0x7FFFFFFF;
        v = v > 0x7F800000 ? 0 : v;
        a.mx = v > a.mx ? v : a.mx;
    }
    static void fold(const acc& a, int channels, state* st) {
        for (std::size_t j = 0; j < lanes; ++j) st[j % channels].add(static_cast<uint32_t>(a.mx[j]));
    }
};

struct float64 {
    static constexpr std::size_t bytes = 8, lanes = 8, slack = 0;
    static constexpr bool plain_vector = true;
    using state = f64_state;
    template <bool BE>
    static NB_INLINE uint64_t value(const uint8_t* p) {
        return word64<BE>(p) & 0x7FFFFFFFFFFFFFFFull;
    }
    struct acc {
        v8i64 mx = {};
    };
    template <bool BE>
    static NB_INLINE void step(acc& a, const uint8_t* p) {
        v8u64 u;
        load(u, p);
        if (BE)
            u = (u >> 56) | ((u >> 40) & 0xFF00u) | ((u >> 24) & 0xFF0000u) | ((u >> 8) & 0xFF000000u) |
                ((u << 8) & 0xFF00000000ull) | ((u << 24) & 0xFF0000000000ull) | ((u << 40) & 0xFF000000000000ull) |
                (u << 56);
        v8i64 v = (v8i64)u & 0x7FFFFFFFFFFFFFFFll;
        v = v > 0x7FF0000000000000ll ? 0 : v;
        a.mx = v > a.mx ? v : a.mx;
    }
    static void fold(const acc& a, int channels, state* st) {
        for (std::size_t j = 0; j < lanes; ++j) st[j % channels].add(static_cast<uint64_t>(a.mx[j]));
    }
};

template <int16_t (*Decode)(uint8_t), uint8_t Mask>
struct g711 {
    static constexpr std::size_t bytes = 1, lanes = 32, slack = 0;
    static constexpr bool plain_vector = true;
    using state = g711_state<Decode, Mask>;
    template <bool>
    static NB_INLINE uint8_t value(const uint8_t* p) {
        return *p;
    }
    struct acc {
        v32u8 umin = v32u8{} + 0xFF;
        v32i8 smin = v32i8{} + 0x7F;
    };
    template <bool>
    static NB_INLINE void step(acc& a, const uint8_t* p) {
        v32u8 y;
        load(y, p);
        if (state::flip) y ^= state::flip;
        a.umin = y < a.umin ? y : a.umin;
        const v32i8 s = (v32i8)y;
        a.smin = s < a.smin ? s : a.smin;
    }
    static void fold(const acc& a, int channels, state* st) {
        for (std::size_t j = 0; j < lanes; ++j) {
            st[j % channels].add_flipped(a.umin[j]);
            st[j % channels].add_flipped(static_cast<uint8_t>(a.smin[j]));
        }
    }
};

// ---- The scan

// The vector steps over the longest head of the n samples that is whole
// rounds of four vectors (the four sets of minima and maxima do not wait on
// one another), folded into the channels' states. Returns the samples
// taken: whole vectors, so whole frames, as channels divides the lanes.
template <class F, bool BE>
NB_INLINE std::size_t vector_head(const uint8_t* raw, std::size_t n, int channels, typename F::state* st) {
    constexpr std::size_t w = F::lanes, round = 4 * w;
    if (n < round + F::slack) return 0;
    typename F::acc a0, a1, a2, a3;
    std::size_t i = 0;
    for (; i + round + F::slack <= n; i += round) {
        const uint8_t* p = raw + i * F::bytes;
        F::template step<BE>(a0, p);
        F::template step<BE>(a1, p + w * F::bytes);
        F::template step<BE>(a2, p + 2 * w * F::bytes);
        F::template step<BE>(a3, p + 3 * w * F::bytes);
    }
    F::fold(a0, channels, st);
    F::fold(a1, channels, st);
    F::fold(a2, channels, st);
    F::fold(a3, channels, st);
    return i;
}

template <class F, bool BE, bool Vectors>
NB_INLINE void scan(const uint8_t* raw, std::size_t frames, int channels, double* peak) {
    if (frames == 0 || channels <= 0) return;
    using state = typename F::state;
    state few[8];
    std::vector<state> many;
    state* st = few;
    if (channels > 8) {
        many.resize(static_cast<std::size_t>(channels));
        st = many.data();
    }
    const std::size_t n = frames * static_cast<std::size_t>(channels);
    std::size_t i = 0;
    if constexpr (Vectors)
        if ((channels & (channels - 1)) == 0 && channels <= 8) i = vector_head<F, BE>(raw, n, channels, st);
    // The rest (all of it for other channel counts) a frame at a time, from
    // the start of a frame.
    const uint8_t* p = raw + i * F::bytes;
    if (channels == 1) {
        for (; i < n; ++i, p += F::bytes) st[0].add(F::template value<BE>(p));
    } else {
        for (std::size_t f = i / static_cast<std::size_t>(channels); f < frames; ++f)
            for (int c = 0; c < channels; ++c, p += F::bytes) st[c].add(F::template value<BE>(p));
    }
    for (int c = 0; c < channels; ++c) {
        const double m = st[c].magnitude();
        peak[c] = m > peak[c] ? m : peak[c];
    }
}

template <class F, bool BE>
void scan_plain(const uint8_t* raw, std::size_t frames, int channels, double* peak) {
    scan<F, BE, F::plain_vector>(raw, frames, channels, peak);
}

#if defined(__x86_64__)
template <class F, bool BE>
__attribute__((target("avx2"), flatten)) void scan_avx2(const uint8_t* raw, std::size_t frames, int channels, double* peak) {
    scan<F, BE, true>(raw, frames, channels, peak);
}
#endif

// The widest vector unit the peak kernels may use (see peak_vectors.hpp).
template <class F, bool BE>
void dispatch(const uint8_t* raw, std::size_t frames, int channels, double* peak) {
#if defined(__x86_64__)
    if (peak_vectors::active() != peak_vectors::unit::none) return scan_avx2<F, BE>(raw, frames, channels, peak);
#endif
    scan_plain<F, BE>(raw, frames, channels, peak);
}

template <class F>
void by_order(const uint8_t* raw, std::size_t frames, int channels, bool be, double* peak) {
    be ? dispatch<F, true>(raw, frames, channels, peak) : dispatch<F, false>(raw, frames, channels, peak);
}

}  // namespace

void s8(const uint8_t* raw, std::size_t frames, int channels, bool, double* peak) {
    dispatch<bytes8<0>, false>(raw, frames, channels, peak);
}
void u8(const uint8_t* raw, std::size_t frames, int channels, bool, double* peak) {
    dispatch<bytes8<0x80>, false>(raw, frames, channels, peak);
}
void s16(const uint8_t* raw, std::size_t frames, int channels, bool be, double* peak) {
    by_order<pcm16>(raw, frames, channels, be, peak);
}
void s24(const uint8_t* raw, std::size_t frames, int channels, bool be, double* peak) {
    by_order<pcm24>(raw, frames, channels, be, peak);
}
void s32(const uint8_t* raw, std::size_t frames, int channels, bool be, double* peak) {
    by_order<pcm32>(raw, frames, channels, be, peak);
}
void f32(const uint8_t* raw, std::size_t frames, int channels, bool be, double* peak) {
    by_order<float32>(raw, frames, channels, be, peak);
}
void f64(const uint8_t* raw, std::size_t frames, int channels, bool be, double* peak) {
    by_order<float64>(raw, frames, channels, be, peak);
}
void ulaw(const uint8_t* raw, std::size_t frames, int channels, bool, double* peak) {
    dispatch<g711<ulaw_to_linear, 0xFF>, false>(raw, frames, channels, peak);
}
void alaw(const uint8_t* raw, std::size_t frames, int channels, bool, double* peak) {
    dispatch<g711<alaw_to_linear, 0x55>, false>(raw, frames, channels, peak);
}

void native32(const int32_t* samples, std::size_t frames, int channels, double* peak) {
    s32(reinterpret_cast<const uint8_t*>(samples), frames, channels, std::endian::native == std::endian::big, peak);
}

}  // namespace nb::channel_peaks
