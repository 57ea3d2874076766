// The G.721/G.723 coder's kernel: tables, the floating-form multiplier and
// one step of the coder, with the zero predictor as a parameter so that a
// vectorised one can take its place. Included by g72x.cpp and by the file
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

// Bits needed for a magnitude below 2^31: the index of the first power of
// two above it, 0 for 0; and its complement, the count of leading zeros
// (32 for 0).
#if defined(__LZCNT__)
inline int leading_zeros(unsigned v) { return static_cast<int>(_lzcnt_u32(v)); }
#else
inline int leading_zeros(unsigned v) { return v ? __builtin_clz(v) : 32; }
#endif
inline int bit_length(int v) { return 32 - leading_zeros(static_cast<unsigned>(v)); }

// Entries of the inverse quantizer's table (see coder_tables).
constexpr int k_dq_entries = 2049;  // dql -1 (standing for all below 0) to 2047
constexpr int k_dq_negative = k_dq_entries;

// What the coder looks up for each code.
struct code_row {
    int32_t wi;      // scale factor multiplier
    int16_t dq_at;   // coder_tables index of dql = -1 (dqln + 1, and the sign)
    int16_t y_mask;  // -1, or 0 for the two codes of no difference (dql < 0 at any scale)
    // The zero predictor's step for the code, +128 or -128 by its sign, in
    // bits 16-31; 0 for the two codes of no difference, whose magnitude
    // is 0 at any scale factor (it is at least 544, so every other code's
    // is above 0). A coefficient takes the step where its difference's
    // sign agrees, the opposite where not.
    int32_t up;
    int16_t fi[2];  // speed control value, and 4 times it
};

template <int Bits>
struct code_rows {
    code_row r[1 << Bits];
    constexpr code_rows(const int32_t* wi, const int16_t* dqln, const int16_t* fi) : r{} {
        for (int i = 0; i < (1 << Bits); ++i) {
            const bool negative = (i >> (Bits - 1)) & 1;
            const bool none = dqln[i] == -2048;
            r[i] = {wi[i], static_cast<int16_t>((none ? 0 : dqln[i] + 1) + (negative ? k_dq_negative : 0)),
                    static_cast<int16_t>(none ? 0 : -1),
                    static_cast<int32_t>(static_cast<uint32_t>(none ? 0 : negative ? -128 : 128) << 16),
                    {fi[i], static_cast<int16_t>(fi[i] * 4)}};
        }
    }
};

// The inverse quantizer's output for each log-domain value dql (the code's
// log magnitude plus a quarter of the scale factor), with the code's sign
// already applied: the quantized difference dq, and its floating form
// (sign, exponent, 6-bit mantissa) in the lane layout the predictors
// multiply by:
//   bits 0-15   the mantissa, 32..63 (32 for a magnitude of 0)
//   bits 16-23  161 - the exponent: the multiplier's shift is this less
//               the coefficient's biased float exponent (see fmult)
//   bit 31      the sign
// dql below 0 gives 0 (a zero of either sign); the scale factor's bounds
// keep dql below 1847. An entry's index is dql + 1, plus k_dq_negative
// for the negative codes (code_row::dq_at).

constexpr int32_t float_lane(int mag, bool negative) {
    int exp = 0;
    while ((1 << exp) <= mag) ++exp;
    const int mant = mag ? (mag << 6) >> exp : 32;
    return static_cast<int32_t>(static_cast<uint32_t>(mant) | static_cast<uint32_t>(161 - exp) << 16 |
                                (negative ? 0x80000000u : 0u));
}

// a1 stays within +-(15360 + 12288), a2 within +-12288.
constexpr int k_a1_bound = 15360 + 12288;
constexpr int k_a2_bound = 12288;

// The tables of every rate in one object, so that a loop reaches them
// all from one register.
struct coder_tables {
    code_rows<3> r24{k_wi_24, k_dqln_24, k_fi_24};
    code_rows<4> r32{k_wi_32, k_dqln_32, k_fi_32};
    code_rows<5> r40{k_wi_40, k_dqln_40, k_fi_40};
    int16_t dq[2 * k_dq_entries];
    int32_t lane[2 * k_dq_entries];
    // The speed control's share of the fast scale factor for each ap
    // (0..512): ap / 4, and all of it (64) from 256 up.
    uint8_t al[513];
    // a2's step from a1 (or -a1) for each a1 / 32 from -k_a1_bound / 32
    // up: a1 held to -8192..8191, / 32, plus the step's +128 where the
    // signs agree.
    int16_t a2_step[2 * k_a1_bound / 32 + 1];
    // The pole coefficients' magnitudes (|a >> 2| up to k_a1_bound / 4) in
    // the multiplier's form: the count of leading zeros and the mantissa.
    uint8_t pole[k_a1_bound / 4 + 1][2];
    constexpr coder_tables() : dq{}, lane{}, al{}, a2_step{}, pole{} {
        for (int mag = 0; mag <= k_a1_bound / 4; ++mag) {
            int exp = 0;
            while ((1 << exp) <= mag) ++exp;
            pole[mag][0] = static_cast<uint8_t>(32 - exp);
            pole[mag][1] = static_cast<uint8_t>(mag ? (mag << 6) >> exp : 32);
        }
        for (int ap = 0; ap <= 512; ++ap) al[ap] = static_cast<uint8_t>(ap >= 256 ? 64 : ap >> 2);
        for (int i = 0; i <= 2 * k_a1_bound / 32; ++i) {
            const int a = i - k_a1_bound / 32;
            a2_step[i] = static_cast<int16_t>((a < -256 ? -256 : a > 255 ? 255 : a) + 128);
        }
        for (int i = 0; i < k_dq_entries; ++i) {
            const int dql = i - 1;
            int mag = 0;
            // (dql from 1920, out of reach, would shift by -1: held at 0.)
            const int dex = (dql >> 7) & 15;
            if (dql >= 0) mag = ((128 + (dql & 127)) << 7) >> (dex < 14 ? 14 - dex : 0);
            dq[i] = static_cast<int16_t>(mag);
            dq[i + k_dq_negative] = static_cast<int16_t>(-mag);
            lane[i] = float_lane(mag, false);
            lane[i + k_dq_negative] = float_lane(mag, true);
        }
    }
};
constexpr coder_tables k_tables{};

// A lane that multiplies to 0 whatever the coefficient (its shift is out
// of range), for vector lanes beyond the six of the zero predictor.
constexpr int32_t k_idle_lane = 32 | 255 << 16;

template <int Bits>
struct rate;
template <>
struct rate<3> {
    static constexpr const int16_t* qtab = k_qtab_24;
    static constexpr int qsize = 3;
    static constexpr const code_rows<3>& rows = k_tables.r24;
    static constexpr int leak = 8;
};
template <>
struct rate<4> {
    static constexpr const int16_t* qtab = k_qtab_32;
    static constexpr int qsize = 7;
    static constexpr const code_rows<4>& rows = k_tables.r32;
    static constexpr int leak = 8;
};
template <>
struct rate<5> {
    static constexpr const int16_t* qtab = k_qtab_40;
    static constexpr int qsize = 15;
    static constexpr const code_rows<5>& rows = k_tables.r40;
    static constexpr int leak = 9;
};

// The floating form kept in g72x_state (sign, 4-bit exponent, 6-bit
// mantissa in 11 bits) to and from the lane layout.
inline int32_t lane_of_float(int16_t f) {
    const int exp = (f >> 6) & 0xF;
    return static_cast<int32_t>(static_cast<uint32_t>(f & 077) | static_cast<uint32_t>(161 - exp) << 16 |
                                (f < 0 ? 0x80000000u : 0u));
}

inline int16_t float_of_lane(int32_t lane) {
    const int exp = 161 - ((lane >> 16) & 0xFF);
    const int f = (exp << 6) + (lane & 077);
    return static_cast<int16_t>(lane < 0 ? f - 0x400 : f);
}

// The predictor's multiplier: a coefficient (16-bit, two's complement,
// used as coef >> 2) times a value of the floating form, rounded as the
// recommendations' FMULT block does: the coefficient is cut to a 6-bit
// mantissa (32 for 0), the mantissas' product rounded to 8 bits and
// shifted by the exponents' sum less 19, kept to 15 bits. Without
// branches: the shift is done on 64 bits, where one right shift by
// 32 - (exponents - 19) covers both directions.
//
// The coefficient's side: its sign (0 or -1), leading zeros and mantissa.
struct coef_float {
    int sign, lz, mant;
};

// (coef >> 2 may reach -8192, which the 13-bit magnitude takes as 0.)
inline coef_float coef_of(int coef) {
    const int an = coef >> 2;
    const int sign = an >> 31;
    const unsigned mag = static_cast<unsigned>((an ^ sign) - sign) & 0x1FFF;
    const int lz = leading_zeros(mag);
    // 0 takes the mantissa 32.
    const int mant = static_cast<int>((static_cast<uint32_t>(static_cast<uint64_t>(mag) << lz) | 0x80000000u) >> 26);
    return {sign, lz, mant};
}

// A pole coefficient's side of the multiplier (see coef_of), looked up:
// the pole coefficients stay well inside 13 bits.
inline coef_float pole_coef(int a) {
    const int an = a >> 2;
    const int sign = an >> 31;
    const unsigned mag = static_cast<unsigned>((an ^ sign) - sign);
    return {sign, k_tables.pole[mag][0], k_tables.pole[mag][1]};
}

// A value of the floating form taken apart for the multiplier: the
// mantissa, the shift (19 - the exponent, the lane's field less 142, so
// that the multiplier's shift is this plus the coefficient's leading
// zeros) and the sign.
struct value_float {
    int mant, shift, sign;
};

inline value_float value_of_lane(int32_t lane) { return {lane & 0xFFFF, ((lane >> 16) & 0xFF) - 142, lane >> 31}; }

inline int fmult(const coef_float& c, const value_float& v) {
    const uint64_t w = static_cast<uint64_t>((c.mant * v.mant + 0x30) >> 4);
    const int r = static_cast<int>((w << 32) >> (v.shift + c.lz)) & 0x7FFF;
    const int sign = c.sign ^ v.sign;
    return (r ^ sign) - sign;
}

// The floating form of a reconstructed signal. -32768 has no magnitude of
// 15 bits: it is kept as a negative zero.
inline value_float signal_float(int srv) {
    const int sign = srv >> 31;
    const unsigned mag = static_cast<unsigned>((srv ^ sign) - sign) & 0x7FFF;
    const int lz = leading_zeros(mag);
    const int mant = static_cast<int>((static_cast<uint32_t>(static_cast<uint64_t>(mag) << lz) | 0x80000000u) >> 26);
    // shift = 19 - exponent = 19 - (32 - lz)
    return {mant, lz - 13, sign};
}

inline int32_t lane_of_value(const value_float& v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v.mant) | static_cast<uint32_t>(v.shift + 142) << 16 |
                                (v.sign ? 0x80000000u : 0u));
}

inline int clamp(int v, int lo, int hi) {
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

// The parts of the coder that vectorised versions replace, kept here as
// plain integers: the zero predictor (its six coefficients with the last
// six quantized differences in the lane layout) and the speed control's
// two averages of the code's magnitude.
struct scalar_predictor {
    int b[6];
    int32_t dq[6];
    int dms, dml;
    int sezi;  // the sum for the next step

    void load(const g72x_state& s) {
        for (int i = 0; i < 6; ++i) {
            b[i] = s.b[i];
            dq[i] = lane_of_float(s.dq[i]);
        }
        dms = s.dms;
        dml = s.dml;
        sezi = predict();
    }
    void store(g72x_state& s) const {
        for (int i = 0; i < 6; ++i) {
            s.b[i] = static_cast<int16_t>(b[i]);
            s.dq[i] = float_of_lane(dq[i]);
        }
        s.dms = static_cast<int16_t>(dms);
        s.dml = static_cast<int16_t>(dml);
    }
    // The zero predictor's sum (sezi), as predict() made it after the last
    // step.
    int sum() const { return sezi; }
    int predict() const {
        int sum = 0;
        for (int i = 0; i < 6; ++i) sum += fmult(coef_of(b[i]), value_of_lane(dq[i]));
        return sum;
    }
    // The coefficients adapted to a new difference (its lane and the code's
    // row), or cleared on a transition; then the difference joins the
    // history.
    template <int Leak>
    void adapt(const int32_t* lane, const code_row& row, bool tr) {
        if (tr) {
            for (int& c : b) c = 0;
        } else {
            const int up = row.up >> 16;
            for (int i = 0; i < 6; ++i) {
                const int inc = dq[i] < 0 ? -up : up;
                b[i] = static_cast<int16_t>(b[i] - (b[i] >> Leak) + inc);
            }
        }
        for (int i = 5; i > 0; --i) dq[i] = dq[i - 1];
        dq[0] = *lane;
        sezi = predict();
    }
    // The averages updated with the code's value: 1 where they differ
    // enough to call for fast adaptation. They stay within 0..0xE00 and
    // 0..0x3800 (fi does), so no 16-bit word wraps.
    int speed(const code_row& row) {
        dms += (row.fi[0] - dms) >> 5;
        dml += (row.fi[1] - dml) >> 7;
        const int dif = (dms << 2) - dml;
        return (dif < 0 ? -dif : dif) >= (dml >> 3) ? 1 : 0;
    }
};

// The coder's state between runs of codes; a run (coder::run) holds it in
// locals. P: the zero predictor and speed control averages
// (scalar_predictor or a vectorised one).
template <int Bits, class P>
struct coder {
    using R = rate<Bits>;
    int yl, yu, ap, a1, a2;
    // The signs of the last two partial reconstructions: the last one's
    // (0 or -1) in the upper 16 bits, the one before in the lower.
    uint32_t pks;
    value_float sr0;  // the last reconstructed signal in the floating form
    int p2;           // the pole predictor's product for the next step, with the signal before
    P z;

    // (The coder keeps its state within these bounds; held to them here, a
    // state from elsewhere cannot lead a table look-up astray.)
    explicit coder(const g72x_state& s)
        : yl(clamp(s.yl, 0, 5120 << 6)), yu(clamp(s.yu, 544, 5120)), ap(clamp(s.ap, 0, 512)),
          a1(clamp(s.a[0], -k_a1_bound, k_a1_bound)), a2(clamp(s.a[1], -k_a2_bound, k_a2_bound)),
          pks((s.pk[0] ? 0xFFFF0000u : 0u) | (s.pk[1] ? 0xFFFFu : 0u)), sr0(value_of_lane(lane_of_float(s.sr[0]))) {
        p2 = fmult(pole_coef(a2), value_of_lane(lane_of_float(s.sr[1])));
        z.load(s);
    }

    // After n steps, of which the one before last reconstructed
    // srv_before_last (the signal before last is not kept in the loop).
    void store(g72x_state& s, std::size_t n, int srv_before_last) const {
        s.yl = yl;
        s.yu = static_cast<int16_t>(yu);
        s.ap = static_cast<int16_t>(ap);
        s.a[0] = static_cast<int16_t>(a1);
        s.a[1] = static_cast<int16_t>(a2);
        s.pk[0] = static_cast<int16_t>(pks >> 31);
        s.pk[1] = static_cast<int16_t>((pks >> 15) & 1);
        s.td = static_cast<int16_t>(tone() ? 1 : 0);
        if (n != 0) {
            s.sr[1] = n >= 2 ? float_of_lane(lane_of_value(signal_float(srv_before_last))) : s.sr[0];
            s.sr[0] = float_of_lane(lane_of_value(sr0));
        }
        z.store(s);
    }

    // The tone detector's state: set where a2 is below -11776 (a transition
    // clears a2).
    bool tone() const { return a2 < -11776; }

    static int speed_up(int ap, int fast) { return ap + (((fast << 9) - ap) >> 4); }

    // Codes from i on until k, or until the tone detector's state, TD at
    // the start, changes; gives the index after the last code. The state
    // is held in locals through the loop, which takes the tone detector's
    // state as fixed (the speed control is set right where it changes, at
    // the end). Io gives each step's code and takes its reconstruction:
    // code(i, se, y) from the estimate se and the scale factor y, and
    // put(i, code, srv).
    template <bool TD, class Io>
    std::size_t run(Io& io, std::size_t i, const std::size_t k) {
        int yl_ = yl, yu_ = yu, ap_ = ap, a1_ = a1, a2_ = a2, p2_ = p2;
        uint32_t pks_ = pks;
        value_float sr0_ = sr0;
        P z_ = z;
        // Of the last step, for the speed control where the tone changes.
        int ap_before = 0, fast_without_tone = 0;
        bool tr = false;
        while (i < k) {
            // The scale factor: the fast and slow factors mixed by the
            // speed control (fully the fast one from ap 256 up).
            const int ylow = yl_ >> 6;
            const int al = k_tables.al[ap_];
            const int y = ylow + (yu_ - ylow) * al / 64;
            // The signal estimate and its zero predictor's part, each halved.
            const int sezi_ = z_.sum();
            const int sez = static_cast<int16_t>(sezi_) >> 1;
            const int se = static_cast<int16_t>(sezi_ + p2_ + fmult(pole_coef(a1_), sr0_)) >> 1;

            const unsigned code = io.code(i, se, y);
            const code_row& row = R::rows.r[code];
            const int sc = z_.speed(row);
            const int at = row.dq_at + ((y >> 2) & row.y_mask);
            const int dq = k_tables.dq[at];
            const int srv = static_cast<int16_t>(se + dq);
            io.put(i, code, srv);
            // srv - se + sez in 16 bits, where the wrap of srv cancels: taken
            // so, it does not wait for the pole predictor's part of se.
            const int dqsez = static_cast<int16_t>(dq + sez);
            const int pk = dqsez >> 31;
            const int nz = dqsez != 0 ? -1 : 0;

            // Transition detector: a large difference after a tone is a data signal.
            if (TD) {
                const int ylint = yl_ >> 15;
                const int ylfrac = (yl_ >> 10) & 0x1F;
                const int thr1 = (32 + ylfrac) << ylint;
                const int thr2 = ylint > 9 ? 31 << 10 : thr1;
                const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
                tr = (dq < 0 ? -dq : dq) > dqthr;
            }

            // Scale factor adaptation.
            yu_ = clamp(y + ((row.wi - y) >> 5), 544, 5120);
            yl_ += yu_ + ((-yl_) >> 6);

            // Speed control, with the tone detector's state taken to stay.
            ap_before = ap_;
            fast_without_tone = (y < 1536 ? 1 : 0) | sc;
            ap_ = TD ? (tr ? 256 : speed_up(ap_, 1)) : speed_up(ap_, fast_without_tone);

            // Pole predictor adaptation, without branches on the signs (which
            // vary from sample to sample). a2 stays within +-12288, so the clamp
            // leaves a2 - a2 / 128 alone where dqsez is 0.
            if (TD && tr) {
                a1_ = a2_ = 0;
            } else {
                // -1 where the signs differ from the last one's and the one's before
                const uint32_t differ = static_cast<uint32_t>(pk) ^ pks_;
                const int pks1 = static_cast<int>(differ) >> 16;
                const int pks2 = static_cast<int16_t>(differ);
                const int fa1 = (a1_ ^ ~pks1) - ~pks1;
                const int a2inc = k_tables.a2_step[(fa1 >> 5) + k_a1_bound / 32] + (pks2 & -256);
                const int a2p = clamp(a2_ - (a2_ >> 7) + (a2inc & nz), -k_a2_bound, k_a2_bound);
                const int a1p = a1_ - (a1_ >> 8) + ((192 + (pks1 & -384)) & nz);
                a2_ = a2p;
                const int a1ul = 15360 - a2p;
                a1_ = clamp(a1p, -a1ul, a1ul);
            }
            pks_ = static_cast<uint32_t>(pk) << 16 | pks_ >> 16;

            // The pole predictor's product with this step's signal before
            // last for the next step.
            p2_ = fmult(pole_coef(a2_), sr0_);
            sr0_ = signal_float(srv);
            z_.template adapt<R::leak>(&k_tables.lane[at], row, TD && tr);

            ++i;
            if ((a2_ < -11776) != TD) break;
        }
        if ((a2_ < -11776) != TD && !tr) ap_ = speed_up(ap_before, TD ? fast_without_tone : 1);
        yl = yl_, yu = yu_, ap = ap_, a1 = a1_, a2 = a2_, p2 = p2_, pks = pks_, sr0 = sr0_;
        z = z_;
        return i;
    }

    // All codes from i until k.
    template <class Io>
    void run_all(Io& io, std::size_t i, std::size_t k) {
        while (i < k) i = tone() ? run<true>(io, i, k) : run<false>(io, i, k);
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
// go through the coder in blocks, copied to consecutive bytes, so that the
// coder's loop holds its state and little else in registers; the samples
// are written out after each block.
template <int Bits, class P>
inline void decode_codes(g72x_state& s, const uint8_t* codes, std::size_t n, std::size_t stride, int32_t* out,
                         std::size_t out_stride) {
    constexpr std::size_t k_block = 256;
    struct block {
        uint8_t in[k_block];
        int16_t rec[k_block];
        unsigned code(std::size_t i, int, int) const { return in[i]; }
        void put(std::size_t i, unsigned, int srv) { rec[i] = static_cast<int16_t>(srv); }
    } b;
    coder<Bits, P> c(s);
    int before_last = 0;
    for (std::size_t done = 0; done < n;) {
        const std::size_t k = n - done < k_block ? n - done : k_block;
        const uint8_t* from = codes + done * stride;
        for (std::size_t i = 0; i < k; ++i) b.in[i] = from[i * stride] & ((1u << Bits) - 1);
        c.run_all(b, 0, k);
        int32_t* o = out + done * out_stride;
        if (out_stride == 1)
            for (std::size_t i = 0; i < k; ++i) o[i] = sample_of(b.rec[i]);
        else
            for (std::size_t i = 0; i < k; ++i) o[i * out_stride] = sample_of(b.rec[i]);
        // (A last block of one follows a whole one.)
        before_last = k >= 2 ? b.rec[k - 2] : done != 0 ? b.rec[k_block - 1] : 0;
        done += k;
    }
    c.store(s, n, before_last);
}

}  // namespace
}  // namespace nb
