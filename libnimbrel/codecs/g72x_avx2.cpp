// The G.721/G.723 decoder with its zero predictor on 256-bit vectors: the
// six multiplies of coefficient by quantized difference, their sum and the
// coefficients' adaptation done in the lanes of one register each, while
// the pole predictor and the adaptation of the rest stay scalar. Built with
// AVX2, BMI2 and LZCNT enabled (this file only) and called only where the
// processor has them. Gives exactly what the scalar predictors of
// g72x_kernel.hpp give.
#include <immintrin.h>

#include "g72x_kernel.hpp"

namespace nb {

namespace {

// A past difference as one lane: the mantissa (32..63) in bits 0-5, its
// exponent plus 45 in bits 8-15, the sign in bit 31 (dq_entry::lane).
inline int pack_lane(const fval& v) {
    return v.mant | (96 - v.shift) << 8 | (v.sign & static_cast<int>(0x80000000u));
}

// The zero predictor in the lanes: lanes 0..5 hold the six coefficients
// and the last six quantized differences (the newest in lane 0); lanes 6
// and 7 are idle, their exponent so low that their products are 0. The
// pole predictor stays scalar: a2 is adapted from the zero predictor's
// sum, and a1's product is on the path from one sample's signal to the
// next one's estimate, so in the lanes either would put the vector unit's
// latency into a loop of dependencies.
struct avx2_predictor {
    __m256i b;     // coefficients
    __m256i hist;  // past differences, packed (pack_lane)
    fval sr[2];

    void load(const g72x_state& s) {
        alignas(32) int bv[8] = {}, h[8];
        for (int i = 0; i < 8; ++i) {
            if (i < 6) {
                bv[i] = s.b[i];
                h[i] = pack_lane(unpack_float(s.dq[i]));
            } else {
                h[i] = 32;  // exponent field 0: shifted out of every product
            }
        }
        b = _mm256_load_si256(reinterpret_cast<const __m256i*>(bv));
        hist = _mm256_load_si256(reinterpret_cast<const __m256i*>(h));
        sr[0] = unpack_float(s.sr[0]);
        sr[1] = unpack_float(s.sr[1]);
    }

    void store(g72x_state& s) const {
        alignas(32) int bv[8], h[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bv), b);
        _mm256_store_si256(reinterpret_cast<__m256i*>(h), hist);
        for (int i = 0; i < 6; ++i) {
            s.b[i] = static_cast<int16_t>(bv[i]);
            s.dq[i] = pack_float(fval{h[i] & 0x3F, 96 - ((h[i] >> 8) & 0xFF), h[i] >> 31});
        }
        s.sr[0] = pack_float(sr[0]);
        s.sr[1] = pack_float(sr[1]);
    }

    // fmult of every lane (see fmult()): the coefficient's magnitude is
    // normalised through its conversion to float, whose exponent is its
    // bit length and whose top fraction bits are its mantissa (0 converts
    // to +0, whose fields give the mantissa 32 that 0 takes). The product
    // is shifted left by 16 and then right by 16 less the exponents' sum
    // (less 19); a count of 32 or more gives 0.
    int predict(int a1, int a2, int& sezi) const {
        const __m256i an = _mm256_srai_epi32(b, 2);
        const __m256i neg = _mm256_srai_epi32(an, 31);
        const __m256i mag = _mm256_and_si256(_mm256_abs_epi32(an), _mm256_set1_epi32(0x1FFF));
        const __m256i f = _mm256_castps_si256(_mm256_cvtepi32_ps(mag));
        const __m256i m = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(f, 18), _mm256_set1_epi32(31)),
                                          _mm256_set1_epi32(32));
        // The coefficient's bit length (the float's exponent less 126, 0 for 0).
        const __m256i len = _mm256_subs_epu16(_mm256_srli_epi32(f, 23), _mm256_set1_epi32(126));
        const __m256i hm = _mm256_and_si256(hist, _mm256_set1_epi32(0x3F));
        // 16 - (len + exponent - 19) = 80 - len - (exponent + 45).
        const __m256i count = _mm256_sub_epi32(
            _mm256_sub_epi32(_mm256_set1_epi32(80), _mm256_and_si256(_mm256_srli_epi32(hist, 8), _mm256_set1_epi32(0xFF))),
            len);
        const __m256i hg = _mm256_srai_epi32(hist, 31);
        const __m256i w = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi16(m, hm), _mm256_set1_epi32(0x30)), 4);
        const __m256i r = _mm256_and_si256(_mm256_srlv_epi32(_mm256_slli_epi32(w, 16), count), _mm256_set1_epi32(0x7FFF));
        const __m256i g = _mm256_xor_si256(neg, hg);
        const __m256i p = _mm256_sub_epi32(_mm256_xor_si256(r, g), g);
        __m128i t = _mm_add_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
        t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
        t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
        sezi = _mm_cvtsi128_si32(t);
        return sezi + fmult(a2, sr[1]) + fmult(a1, sr[0]);
    }

    template <int Leak>
    void adapt(const dq_entry& q, int dsign, int up_step, bool tr, int srv, int, int) {
        if (tr) {
            b = _mm256_setzero_si256();
        } else {
            // +128 where the signs agree, -128 where not, 0 for no difference.
            const __m256i sign = _mm256_srai_epi32(hist, 31);
            // From the code's row: taken from the difference's magnitude, it
            // would join a loop of dependencies from a2 through the tone
            // detector, the speed control, the scale factor and this sum back
            // to a2, or (as a branch) be mispredicted where zero differences
            // come at random.
            const __m256i up = _mm256_set1_epi32(up_step);
            const __m256i inc = _mm256_sub_epi32(_mm256_xor_si256(up, sign), sign);
            const __m256i nb = _mm256_add_epi32(_mm256_sub_epi32(b, _mm256_srai_epi32(b, Leak)), inc);
            b = _mm256_srai_epi32(_mm256_slli_epi32(nb, 16), 16);  // kept to 16 bits
        }
        // Lanes 1..5 take lanes 0..4, the new difference goes to lane 0.
        const __m256i older = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 6, 7);
        const int dlane = q.lane | (dsign & static_cast<int>(0x80000000u));
        hist = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(hist, older), _mm256_set1_epi32(dlane), 1);
        sr[1] = sr[0];
        sr[0] = signal_float(srv);
    }
};

}  // namespace

void g72x_decode_run_avx2(g72x_state& s, int bits, const uint8_t* codes, std::size_t n, std::size_t stride,
                          int32_t* out, std::size_t out_stride) {
    if (bits == 3)
        decode_codes<3, avx2_predictor>(s, codes, n, stride, out, out_stride);
    else if (bits == 5)
        decode_codes<5, avx2_predictor>(s, codes, n, stride, out, out_stride);
    else
        decode_codes<4, avx2_predictor>(s, codes, n, stride, out, out_stride);
}

}  // namespace nb
