// G.721/G.723 ADPCM after the block diagrams of the recommendations: the
// adaptive quantizer, the inverse quantizer, the scale factor and speed
// control adaptation, the tone detector and the sixth-order zero / second-
// order pole predictor, with the recommendations' fixed-point word widths.
#include "g72x.hpp"

#include <cstdlib>

namespace nb {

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

struct rate_tables {
    const int16_t* qtab;
    int qsize;
    const int16_t* dqln;
    const int32_t* wi;
    const int16_t* fi;
};

const rate_tables& tables(int bits) {
    static const rate_tables t24{k_qtab_24, 3, k_dqln_24, k_wi_24, k_fi_24};
    static const rate_tables t32{k_qtab_32, 7, k_dqln_32, k_wi_32, k_fi_32};
    static const rate_tables t40{k_qtab_40, 15, k_dqln_40, k_wi_40, k_fi_40};
    return bits == 3 ? t24 : bits == 5 ? t40 : t32;
}

// Bits needed for a magnitude below 2^15: the index of the first power of
// two above it.
inline int bit_length(int v) {
    if (v <= 0) return 0;
    const int n = 32 - __builtin_clz(static_cast<unsigned>(v));
    return n > 15 ? 15 : n;
}

// The predictor's multiplier: a coefficient (16-bit, two's complement)
// times a value in the 11-bit floating form (sign, 4-bit exponent, 6-bit
// mantissa), rounded as the recommendations' FMULT block does.
inline int fmult(int an, int srn) {
    const int anmag = an > 0 ? an : (-an) & 0x1FFF;
    const int anexp = bit_length(anmag) - 6;
    const int anmant = anmag == 0 ? 32 : anexp >= 0 ? anmag >> anexp : anmag << -anexp;
    const int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
    const int wanmant = (anmant * (srn & 077) + 0x30) >> 4;
    const int retval = wanexp >= 0 ? (wanmant << wanexp) & 0x7FFF : wanmant >> -wanexp;
    return (an ^ srn) < 0 ? -retval : retval;
}

inline int predictor_zero(const g72x_state& s) {
    int sezi = 0;
    for (int i = 0; i < 6; ++i) sezi += fmult(s.b[i] >> 2, s.dq[i]);
    return sezi;
}

inline int predictor_pole(const g72x_state& s) { return fmult(s.a[1] >> 2, s.sr[1]) + fmult(s.a[0] >> 2, s.sr[0]); }

inline int step_size(const g72x_state& s) {
    if (s.ap >= 256) return s.yu;
    int y = s.yl >> 6;
    const int dif = s.yu - y;
    const int al = s.ap >> 2;
    if (dif > 0)
        y += (dif * al) >> 6;
    else if (dif < 0)
        y += (dif * al + 0x3F) >> 6;
    return y;
}

int quantize(int d, int y, const int16_t* table, int size) {
    const int dqm = std::abs(d);
    const int exp = bit_length(dqm >> 1);
    const int mant = ((dqm << 7) >> exp) & 0x7F;
    const int dl = (exp << 7) + mant;
    const int dln = static_cast<int16_t>(dl - (y >> 2));
    int i = 0;
    while (i < size && dln >= table[i]) ++i;
    if (d < 0) return (size << 1) + 1 - i;
    if (i == 0) return (size << 1) + 1;  // a zero difference takes the code of -0
    return i;
}

// The quantized difference: sign in bit 15 (value - 0x8000 when negative).
int reconstruct(bool negative, int dqln, int y) {
    const int dql = static_cast<int16_t>(dqln + (y >> 2));
    if (dql < 0) return negative ? -0x8000 : 0;
    const int dex = (dql >> 7) & 15;
    const int dqt = 128 + (dql & 127);
    const int dq = (dqt << 7) >> (14 - dex);
    return negative ? dq - 0x8000 : dq;
}

// The 11-bit floating form of a magnitude and sign.
inline int16_t to_float(int mag, bool negative) {
    if (mag == 0) return negative ? static_cast<int16_t>(0xFC20) : 0x20;
    const int exp = bit_length(mag);
    const int v = (exp << 6) + ((mag << 6) >> exp);
    return static_cast<int16_t>(negative ? v - 0x400 : v);
}

void update(g72x_state& s, int bits, int y, int wi, int fi, int dq, int sr, int dqsez) {
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    // Transition detector: a large difference after a tone is a data signal.
    const int ylint = s.yl >> 15;
    const int ylfrac = (s.yl >> 10) & 0x1F;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = s.td != 0 && mag > dqthr;

    // Scale factor adaptation.
    int yu = y + ((wi - y) >> 5);
    if (yu < 544) yu = 544;
    if (yu > 5120) yu = 5120;
    s.yu = static_cast<int16_t>(yu);
    s.yl += s.yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (tr) {
        s.a[0] = s.a[1] = 0;
        for (auto& b : s.b) b = 0;
    } else {
        const int pks1 = pk0 ^ s.pk[0];
        a2p = s.a[1] - (s.a[1] >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? s.a[0] : -s.a[0];
            if (fa1 < -8191)
                a2p -= 0x100;
            else if (fa1 > 8191)
                a2p += 0xFF;
            else
                a2p += fa1 >> 5;
            if (pk0 ^ s.pk[1]) {
                if (a2p <= -12160)
                    a2p = -12288;
                else if (a2p >= 12416)
                    a2p = 12288;
                else
                    a2p -= 0x80;
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 0x80;
            }
        }
        a2p = static_cast<int16_t>(a2p);
        s.a[1] = static_cast<int16_t>(a2p);

        int a1 = s.a[0] - (s.a[0] >> 8);
        if (dqsez != 0) a1 += pks1 == 0 ? 192 : -192;
        const int a1ul = 15360 - a2p;
        if (a1 < -a1ul)
            a1 = -a1ul;
        else if (a1 > a1ul)
            a1 = a1ul;
        s.a[0] = static_cast<int16_t>(a1);

        const int leak = bits == 5 ? 9 : 8;
        for (int i = 0; i < 6; ++i) {
            int b = s.b[i] - (s.b[i] >> leak);
            if (dq & 0x7FFF) b += (dq ^ s.dq[i]) >= 0 ? 128 : -128;
            s.b[i] = static_cast<int16_t>(b);
        }
    }

    for (int i = 5; i > 0; --i) s.dq[i] = s.dq[i - 1];
    s.dq[0] = to_float(mag, dq < 0);

    s.sr[1] = s.sr[0];
    if (sr == 0)
        s.sr[0] = 0x20;
    else if (sr > 0)
        s.sr[0] = to_float(sr, false);
    else if (sr > -32768)
        s.sr[0] = to_float(-sr, true);
    else
        s.sr[0] = static_cast<int16_t>(0xFC20);

    s.pk[1] = s.pk[0];
    s.pk[0] = static_cast<int16_t>(pk0);

    // Tone detector.
    s.td = tr ? 0 : a2p < -11776 ? 1 : 0;

    // Speed control.
    s.dms = static_cast<int16_t>(s.dms + ((fi - s.dms) >> 5));
    s.dml = static_cast<int16_t>(s.dml + (((fi << 2) - s.dml) >> 7));
    if (tr)
        s.ap = 256;
    else if (y < 1536 || s.td == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3))
        s.ap = static_cast<int16_t>(s.ap + ((0x200 - s.ap) >> 4));
    else
        s.ap = static_cast<int16_t>(s.ap + ((-s.ap) >> 4));
}

// One step of the coder once the code is known: reconstructs the signal,
// adapts, and gives the reconstructed (14-bit) sample.
inline int step(g72x_state& s, int bits, const rate_tables& t, unsigned code, int se, int sez, int y) {
    const unsigned sign = 1u << (bits - 1);
    const int dq = static_cast<int16_t>(reconstruct((code & sign) != 0, t.dqln[code], y));
    const int sr = static_cast<int16_t>(dq < 0 ? se - (dq & 0x7FFF) : se + dq);
    const int dqsez = static_cast<int16_t>(sr - se + sez);
    update(s, bits, y, t.wi[code], t.fi[code], dq, sr, dqsez);
    return sr;
}

}  // namespace

int16_t g72x_decode(g72x_state& s, int bits, unsigned code) {
    const rate_tables& t = tables(bits);
    code &= (1u << bits) - 1;
    const int sezi = predictor_zero(s);
    const int sez = static_cast<int16_t>(sezi) >> 1;
    const int se = static_cast<int16_t>(sezi + predictor_pole(s)) >> 1;
    const int y = step_size(s);
    const int sr = step(s, bits, t, code, se, sez, y);
    // 14 bits of range, given as 16; a reconstruction beyond them saturates.
    const int out = sr * 4;
    return static_cast<int16_t>(out > 32767 ? 32767 : out < -32768 ? -32768 : out);
}

unsigned g72x_encode(g72x_state& s, int bits, int16_t sample) {
    const rate_tables& t = tables(bits);
    const int sl = sample >> 2;
    const int sezi = predictor_zero(s);
    const int sez = static_cast<int16_t>(sezi) >> 1;
    const int se = static_cast<int16_t>(sezi + predictor_pole(s)) >> 1;
    const int d = sl - se;
    const int y = step_size(s);
    const unsigned code = static_cast<unsigned>(quantize(d, y, t.qtab, t.qsize)) & ((1u << bits) - 1);
    step(s, bits, t, code, se, sez, y);
    return code;
}

std::size_t g72x_unpacker::unpack(const uint8_t* in, std::size_t n, uint8_t* out) {
    const uint32_t mask = (1u << bits) - 1;
    std::size_t codes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (high_first) {
            acc = (acc << 8) | in[i];
            have += 8;
            while (have >= bits) {
                have -= bits;
                out[codes++] = static_cast<uint8_t>((acc >> have) & mask);
            }
            acc &= (1u << have) - 1;
        } else {
            acc |= static_cast<uint32_t>(in[i]) << have;
            have += 8;
            while (have >= bits) {
                out[codes++] = static_cast<uint8_t>(acc & mask);
                acc >>= bits;
                have -= bits;
            }
        }
    }
    return codes;
}

std::size_t g72x_packer::pack(const uint8_t* codes, std::size_t n, uint8_t* out) {
    const uint32_t mask = (1u << bits) - 1;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t c = codes[i] & mask;
        if (high_first) {
            acc = (acc << bits) | c;
            have += bits;
            if (have >= 8) {
                have -= 8;
                out[bytes++] = static_cast<uint8_t>(acc >> have);
                acc &= (1u << have) - 1;
            }
        } else {
            acc |= c << have;
            have += bits;
            if (have >= 8) {
                out[bytes++] = static_cast<uint8_t>(acc);
                acc >>= 8;
                have -= 8;
            }
        }
    }
    return bytes;
}

std::size_t g72x_packer::flush(uint8_t* out) {
    if (have == 0) return 0;
    out[0] = static_cast<uint8_t>(high_first ? acc << (8 - have) : acc);
    acc = 0;
    have = 0;
    return 1;
}

}  // namespace nb
