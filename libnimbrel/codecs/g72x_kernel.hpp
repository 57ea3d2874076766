// The G.721/G.723 coder's kernel: tables, the floating-form multiplier and
// one step of the coder, with the predictors as a parameter so that
// vectorised ones can take their place. Included by g72x.cpp and by the file
// built for wider vector units; everything here has internal linkage, so
// the two builds never mix.
//
// After the block diagrams of the recommendations: the adaptive quantizer,
// the inverse quantizer, the scale factor and speed control adaptation, the
// tone detector and the sixth-order zero / second-order pole predictor,
// with the recommendations' fixed-point word widths.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__LZCNT__)
#include <immintrin.h>
#endif

#include "g72x.hpp"

namespace nb {

// The decoder with the zero predictor on 256-bit vectors (g72x_avx2.cpp):
// call only where the processor has AVX2, BMI2 and LZCNT.
void g72x_decode_run_avx2(g72x_state& s, int bits, const uint8_t* codes, std::size_t n, std::size_t stride,
                          int32_t* out, std::size_t out_stride);

namespace {

// Quantizer decision levels, log-magnitude of the inverse quantizer,
// scale factor multipliers and speed control values, per rate.
constexpr int16_t k_qtab_24[3] = {8, 218, 331};
constexpr int16_t k_dqln_24[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int32_t k_wi_24[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
constexpr int16_t k_fi_24[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

constexpr int16_t k_qtab_32[7] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int16_t k_dqln_32[16] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
constexpr int32_t k_wi_32[16] = {-12 * 32, 18 * 32, 41 * 32, 64 * 32, 112 * 32, 198 * 32, 355 * 32, 1122 * 32,
                                 1122 * 32, 355 * 32, 198 * 32, 112 * 32, 64 * 32, 41 * 32, 18 * 32, -12 * 32};
constexpr int16_t k_fi_32[16] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00, 0xE00, 0x600, 0x200, 0x200, 0x200, 0, 0, 0};

constexpr int16_t k_qtab_40[15] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
constexpr int16_t k_dqln_40[32] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
                                   566,   539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28,  -66, -2048};
constexpr int32_t k_wi_40[32] = {448,   448,   768,   1248,  1280,  1312,  1856,  3200, 4512, 5728, 7008,
                                 8960,  11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960, 7008,
                                 5728,  4512,  3200,  1856,  1312,  1280,  1248,  768,   448,   448};
constexpr int16_t k_fi_40[32] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200, 0x200, 0x200, 0x400,
                                 0x600, 0x800, 0xA00, 0xC00, 0xC00, 0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400,
                                 0x200, 0x200, 0x200, 0x200, 0x200, 0,     0,     0,     0,     0};

// What the coder looks up for each code: the scale factor multiplier,
// the inverse quantizer's log magnitude and the speed control value.
// And the zero predictor's step for the code: 0 for the two codes of no
// difference, whose log magnitude -2048 gives 0 at any scale factor (the
// scale factor is at least 544, so every other code's is above 0), else
// +128 or -128 by the code's sign, which the coefficients take where their
// difference's sign agrees.
struct code_row {
    int32_t wi;
    int16_t dqln;
    int16_t fi;
    int32_t up;
    int32_t unused;
};

template <int Bits>
struct code_rows {
    code_row r[1 << Bits];
    constexpr code_rows(const int32_t* wi, const int16_t* dqln, const int16_t* fi) : r{} {
        for (int i = 0; i < (1 << Bits); ++i) {
            const bool negative = (i >> (Bits - 1)) & 1;
            r[i] = {wi[i], dqln[i], fi[i], dqln[i] == -2048 ? 0 : negative ? -128 : 128, 0};
        }
    }
};

template <int Bits>
struct rate;
template <>
struct rate<3> {
    static constexpr const int16_t* qtab = k_qtab_24;
    static constexpr int qsize = 3;
    static constexpr code_rows<3> rows{k_wi_24, k_dqln_24, k_fi_24};
    static constexpr int leak = 8;
};
template <>
struct rate<4> {
    static constexpr const int16_t* qtab = k_qtab_32;
    static constexpr int qsize = 7;
    static constexpr code_rows<4> rows{k_wi_32, k_dqln_32, k_fi_32};
    static constexpr int leak = 8;
};
template <>
struct rate<5> {
    static constexpr const int16_t* qtab = k_qtab_40;
    static constexpr int qsize = 15;
    static constexpr code_rows<5> rows{k_wi_40, k_dqln_40, k_fi_40};
    static constexpr int leak = 9;
};

// Bits needed for a magnitude: the index of the first power of two above
// it, 0 for 0.
// (v >= 0.) Where the processor counts leading zeros of 0 as 32, without
// a branch.
#if defined(__LZCNT__)
inline int bit_length(int v) { return 32 - static_cast<int>(_lzcnt_u32(static_cast<unsigned>(v))); }
#else
inline int bit_length(int v) { return v <= 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(v)); }
#endif

// A value of the coder's 11-bit floating form (sign, 4-bit exponent, 6-bit
// mantissa), kept taken apart for the multiplier: the mantissa (32..63),
// 51 minus the exponent (the multiplier's shift), the sign as 0 or -1.
struct fval {
    int mant = 32;
    int shift = 51;
    int sign = 0;
};

inline fval unpack_float(int16_t f) { return {f & 077, 51 - ((f >> 6) & 0xF), f < 0 ? -1 : 0}; }

inline int16_t pack_float(const fval& v) {
    const int f = ((51 - v.shift) << 6) + v.mant;
    return static_cast<int16_t>(v.sign ? f - 0x400 : f);
}

// The floating form of a magnitude below 2^15 and a sign (0 or -1).
inline fval to_float(int mag, int sign) {
    const int exp = bit_length(mag);
    return {mag ? (mag << 6) >> exp : 32, 51 - exp, sign};
}

// The floating form of a reconstructed signal. -32768 has no magnitude of
// 15 bits: it is kept as a negative zero.
inline fval signal_float(int srv) {
    const int srneg = srv >> 31;
    return to_float(((srv ^ srneg) - srneg) & 0x7FFF, srneg);
}

// The inverse quantizer's output for each log-domain value dql (the
// code's log magnitude plus a quarter of the scale factor): the magnitude
// of the quantized difference, and its floating form. dql below 0 gives
// 0; the scale factor's bounds keep dql below 1920.
struct dq_entry {
    int16_t mag;
    uint8_t mant;
    uint8_t shift;
    // The floating form as vectorised predictors keep it: the mantissa in
    // bits 0-5, the exponent plus 45 in bits 8-15 (the sign goes in bit 31).
    int32_t lane;
};

struct dq_table {
    dq_entry e[2049];  // dql -1 (standing for all below 0) to 2047
    constexpr dq_table() : e{} {
        for (int i = 0; i < 2049; ++i) {
            const int dql = i - 1;
            int mag = 0;
            // (dql from 1920, out of reach, would shift by -1: held at 0.)
            const int dex = (dql >> 7) & 15;
            if (dql >= 0) mag = ((128 + (dql & 127)) << 7) >> (dex < 14 ? 14 - dex : 0);
            int exp = 0;
            while ((1 << exp) <= mag) ++exp;
            const int mant = mag ? (mag << 6) >> exp : 32;
            e[i] = {static_cast<int16_t>(mag), static_cast<uint8_t>(mant), static_cast<uint8_t>(51 - exp),
                    mant | (exp + 45) << 8};
        }
    }
};
constexpr dq_table k_dq_table{};

// The predictor's multiplier: a coefficient (16-bit, two's complement,
// used as coef >> 2) times a value of the floating form, rounded as the
// recommendations' FMULT block does: the coefficient is cut to a 6-bit
// mantissa (32 for 0), the mantissas' product rounded to 8 bits and
// shifted by the exponents' sum less 19, kept to 15 bits. Without
// branches: the shift is done on 64 bits, where one right shift by
// 32 - (exponents - 19) covers both directions.
inline int fmult(int coef, const fval& v) {
    const int an = coef >> 2;
    const int neg = an >> 31;
    const int mag = ((an ^ neg) - neg) & 0x1FFF;
    const int len = bit_length(mag);
    const int mant = mag ? (mag << 6) >> len : 32;
    const uint64_t w = static_cast<uint64_t>((mant * v.mant + 0x30) >> 4);
    const int r = static_cast<int>((w << 32) >> (v.shift - len)) & 0x7FFF;
    const int sign = neg ^ v.sign;
    return (r ^ sign) - sign;
}

inline int clamp(int v, int lo, int hi) {
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

// The predictors' history kept as arrays: the zero predictor's six
// coefficients with the last six quantized differences, and the last two
// reconstructed signals for the pole predictor (whose two coefficients the
// coder adapts itself).
struct scalar_predictor {
    int b[6];
    fval dq[6];
    fval sr[2];

    void load(const g72x_state& s) {
        for (int i = 0; i < 6; ++i) {
            b[i] = s.b[i];
            dq[i] = unpack_float(s.dq[i]);
        }
        sr[0] = unpack_float(s.sr[0]);
        sr[1] = unpack_float(s.sr[1]);
    }
    void store(g72x_state& s) const {
        for (int i = 0; i < 6; ++i) {
            s.b[i] = static_cast<int16_t>(b[i]);
            s.dq[i] = pack_float(dq[i]);
        }
        s.sr[0] = pack_float(sr[0]);
        s.sr[1] = pack_float(sr[1]);
    }
    // The zero predictor's sum (sezi), and with the poles' the estimate's.
    int predict(int a1, int a2, int& sezi) const {
        sezi = fmult(b[0], dq[0]) + fmult(b[1], dq[1]) + fmult(b[2], dq[2]) + fmult(b[3], dq[3]) +
               fmult(b[4], dq[4]) + fmult(b[5], dq[5]);
        return sezi + fmult(a2, sr[1]) + fmult(a1, sr[0]);
    }
    // The coefficients adapted to a new difference (its inverse quantizer
    // entry and sign, 0 or -1), or cleared on a transition; then the
    // difference and the new signal (srv) join the history. (The code's
    // step, code_row::up, which equals the one taken here from the
    // magnitude, and a1 and a2, the pole coefficients the coder has just
    // adapted, are for vectorised predictors.)
    template <int Leak>
    void adapt(const dq_entry& q, int dsign, int, bool tr, int srv, int, int) {
        const int mag = q.mag;
        const fval d{q.mant, q.shift, dsign};
        if (tr) {
            for (int& c : b) c = 0;
        } else {
            const int up = mag != 0 ? 128 : 0;
            for (int i = 0; i < 6; ++i) {
                const int inc = ((d.sign ^ dq[i].sign) & -2 * up) + up;  // +128 same signs, -128 not, 0 for no difference
                b[i] = static_cast<int16_t>(b[i] - (b[i] >> Leak) + inc);
            }
        }
        for (int i = 5; i > 0; --i) dq[i] = dq[i - 1];
        dq[0] = d;
        sr[1] = sr[0];
        sr[0] = signal_float(srv);
    }
};

// The coder's state in locals while a run of codes is coded; loaded from
// and stored to g72x_state around the run. P: the predictors' history and
// their sums (scalar_predictor or a vectorised one).
template <int Bits, class P>
struct coder {
    using R = rate<Bits>;
    // The tone detector's state is not kept: it is set exactly where a2 is
    // below -11776 (a transition clears a2).
    int yl, yu, dms, dml, ap, a1, a2, pk0, pk1;
    P z;

    explicit coder(const g72x_state& s)
        : yl(s.yl), yu(s.yu), dms(s.dms), dml(s.dml), ap(s.ap), a1(s.a[0]), a2(s.a[1]), pk0(s.pk[0]), pk1(s.pk[1]) {
        z.load(s);
    }

    int tone() const { return a2 < -11776 ? 1 : 0; }

    void store(g72x_state& s) const {
        s.yl = yl;
        s.yu = static_cast<int16_t>(yu);
        s.dms = static_cast<int16_t>(dms);
        s.dml = static_cast<int16_t>(dml);
        s.ap = static_cast<int16_t>(ap);
        s.a[0] = static_cast<int16_t>(a1);
        s.a[1] = static_cast<int16_t>(a2);
        s.pk[0] = static_cast<int16_t>(pk0);
        s.pk[1] = static_cast<int16_t>(pk1);
        s.td = static_cast<int16_t>(tone());
        z.store(s);
    }

    // The quantizer's scale factor: the fast and slow factors mixed by the
    // speed control (fully the fast one from ap 256 up).
    int step_size() const {
        const int ylow = yl >> 6;
        const int dif = yu - ylow;
        const int al = ap >= 256 ? 64 : ap >> 2;
        return ylow + ((dif * al + ((dif >> 31) & 0x3F)) >> 6);
    }

    // One step once the code is known: reconstructs the difference and the
    // signal, adapts, and gives the reconstructed (14-bit) sample.
    int step(unsigned code, int se, int sez, int y) {
        const code_row& row = R::rows.r[code];
        const int sign = static_cast<int>(code << (32 - Bits)) >> 31;
        const int dql = row.dqln + (y >> 2);
        const dq_entry& q = k_dq_table.e[clamp(dql, -1, 2047) + 1];
        const int mag = q.mag;
        const int dq = (mag ^ sign) - sign;
        const int srv = static_cast<int16_t>(se + dq);
        // srv - se + sez in 16 bits, where the wrap of srv cancels: taken
        // so, it does not wait for the pole predictor's part of se.
        const int dqsez = static_cast<int16_t>(dq + sez);
        const int pk = dqsez < 0 ? 1 : 0;

        // Transition detector: a large difference after a tone is a data signal.
        bool tr = false;
        if (tone() != 0) {
            const int ylint = yl >> 15;
            const int ylfrac = (yl >> 10) & 0x1F;
            const int thr1 = (32 + ylfrac) << ylint;
            const int thr2 = ylint > 9 ? 31 << 10 : thr1;
            const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
            tr = mag > dqthr;
        }

        // Scale factor adaptation.
        yu = clamp(y + ((row.wi - y) >> 5), 544, 5120);
        yl += yu + ((-yl) >> 6);

        // Pole predictor adaptation, without branches on the signs (which
        // vary from sample to sample). a2 stays within +-12288, so the clamp
        // leaves a2 - a2 / 128 alone where dqsez is 0.
        if (tr) {
            a1 = a2 = 0;
        } else {
            const int pks1 = pk ^ pk0;
            const int nz = dqsez != 0 ? -1 : 0;
            const int flip = pks1 - 1;  // -1 where the signs agree
            const int fa1 = (a1 ^ flip) - flip;
            const int a2inc = (clamp(fa1, -8192, 8191) >> 5) + 0x80 - 0x100 * (pk ^ pk1);
            const int a2p = clamp(a2 - (a2 >> 7) + (a2inc & nz), -12288, 12288);
            const int a1p = a1 - (a1 >> 8) + ((192 - 384 * pks1) & nz);
            a2 = a2p;
            const int a1ul = 15360 - a2p;
            a1 = clamp(a1p, -a1ul, a1ul);
        }
        z.template adapt<R::leak>(q, sign, row.up, tr, srv, a1, a2);

        pk1 = pk0;
        pk0 = pk;

        // Speed control, with the tone detector's new state. The averages
        // stay within 0..0xE00 and 0..0x3800 (fi does) and ap within
        // 0..512, so no 16-bit word wraps.
        const int fi = row.fi;
        dms += (fi - dms) >> 5;
        dml += ((fi << 2) - dml) >> 7;
        const int dif = (dms << 2) - dml;
        const int fast = (y < 1536) | tone() | ((dif < 0 ? -dif : dif) >= (dml >> 3));
        ap = tr ? 256 : ap + (((fast << 9) - ap) >> 4);
        return srv;
    }

    // Decodes one code to the reconstructed signal (14 bits of range in 16;
    // see sample_of for the sample).
    int decode(unsigned code) {
        int sezi;
        const int sei = z.predict(a1, a2, sezi);
        const int sez = static_cast<int16_t>(sezi) >> 1;
        const int se = static_cast<int16_t>(sei) >> 1;
        return step(code, se, sez, step_size());
    }

    unsigned encode(int16_t sample) {
        int sezi;
        const int sei = z.predict(a1, a2, sezi);
        const int sez = static_cast<int16_t>(sezi) >> 1;
        const int se = static_cast<int16_t>(sei) >> 1;
        const int y = step_size();
        const unsigned code = quantize((sample >> 2) - se, y);
        step(code, se, sez, y);
        return code;
    }

    static unsigned quantize(int d, int y) {
        const int dqm = d < 0 ? -d : d;
        const int exp = bit_length(dqm >> 1);
        const int mant = ((dqm << 7) >> exp) & 0x7F;
        const int dl = (exp << 7) + mant;
        const int dln = static_cast<int16_t>(dl - (y >> 2));
        int i = 0;
        while (i < R::qsize && dln >= R::qtab[i]) ++i;
        int code;
        if (d < 0)
            code = (R::qsize << 1) + 1 - i;
        else if (i == 0)
            code = (R::qsize << 1) + 1;  // a zero difference takes the code of -0
        else
            code = i;
        return static_cast<unsigned>(code) & ((1u << Bits) - 1);
    }
};

// The 16-bit sample, left-justified, of a reconstructed signal: 14 bits
// given as 16, where a reconstruction beyond them saturates.
inline int32_t sample_of(int srv) {
    return static_cast<int32_t>(static_cast<uint32_t>(clamp(srv * 4, -32768, 32767)) << 16);
}

// Decodes a run of one channel's codes with the predictors P. The codes
// go through the coder in blocks, from consecutive bytes, so that the
// coder's loop holds its state and little else in registers; the samples
// are written out after each block.
template <int Bits, class P>
inline void decode_codes(g72x_state& s, const uint8_t* codes, std::size_t n, std::size_t stride, int32_t* out,
                         std::size_t out_stride) {
    constexpr std::size_t k_block = 256;
    coder<Bits, P> c(s);
    uint8_t gathered[k_block];
    int16_t rec[k_block];
    for (std::size_t done = 0; done < n;) {
        const std::size_t k = n - done < k_block ? n - done : k_block;
        const uint8_t* in = codes + done * stride;
        if (stride != 1) {
            for (std::size_t i = 0; i < k; ++i) gathered[i] = in[i * stride];
            in = gathered;
        }
        for (std::size_t i = 0; i < k; ++i) rec[i] = static_cast<int16_t>(c.decode(in[i] & ((1u << Bits) - 1)));
        int32_t* o = out + done * out_stride;
        for (std::size_t i = 0; i < k; ++i) o[i * out_stride] = sample_of(rec[i]);
        done += k;
    }
    c.store(s);
}

}  // namespace
}  // namespace nb
