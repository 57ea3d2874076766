// The G.721/G.723 decoder with its zero predictor on 256-bit vectors: the
// six multiplies of coefficient by quantized difference, their sum and the
// coefficients' adaptation done in the lanes of one register each, while
// the pole predictor and the adaptation of the rest stay scalar. Built with
// AVX2, BMI2 and LZCNT enabled (this file only) and called only where the
// processor has them. Gives exactly what the scalar predictor of
// g72x_kernel.hpp gives.
#include <immintrin.h>

#include "g72x_kernel.hpp"

namespace nb {

namespace {

// The zero predictor in the lanes: lanes 0..5 hold the six coefficients
// and the last six quantized differences (the newest in lane 0); lanes 6
// and 7 hold k_idle_lane, whose products are 0. The pole predictor stays
// scalar: a1's product is on the path from one sample's signal to the
// next one's estimate, so in the lanes it would put the vector unit's
// latency into a loop of dependencies. The speed control's averages are
// the 16-bit words 0 and 1 of a register of their own.
struct avx2_predictor {
    // The coefficients, each in the upper 16 bits of its lane; the lower
    // 16 are 1, which the coefficients' 16-bit arithmetic leaves alone, so
    // that a lane is never 0 and has its coefficient's sign.
    __m256i b;
    __m256i hist;  // past differences in the lane layout of dq_tables
    __m128i dm;    // dms, dml
    __m128i sezi;  // the sum for the next step (in lane 0)

    void load(const g72x_state& s) {
        alignas(32) int bv[8] = {1, 1, 1, 1, 1, 1, 1, 1}, h[8];
        for (int i = 0; i < 8; ++i) {
            if (i < 6) {
                bv[i] = static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(s.b[i])) << 16 | 1);
                h[i] = lane_of_float(s.dq[i]);
            } else {
                h[i] = k_idle_lane;
            }
        }
        b = _mm256_load_si256(reinterpret_cast<const __m256i*>(bv));
        hist = _mm256_load_si256(reinterpret_cast<const __m256i*>(h));
        dm = _mm_setr_epi16(s.dms, s.dml, 0, 0, 0, 0, 0, 0);
        sezi = predict();
    }

    void store(g72x_state& s) const {
        alignas(32) int bv[8], h[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bv), b);
        _mm256_store_si256(reinterpret_cast<__m256i*>(h), hist);
        for (int i = 0; i < 6; ++i) {
            s.b[i] = static_cast<int16_t>(bv[i] >> 16);
            s.dq[i] = float_of_lane(h[i]);
        }
        s.dms = static_cast<int16_t>(_mm_extract_epi16(dm, 0));
        s.dml = static_cast<int16_t>(_mm_extract_epi16(dm, 1));
    }

    // fmult of every lane (see fmult()): the coefficient's magnitude is
    // normalised through its conversion to float, whose exponent E is its
    // bit length plus 126 and whose top fraction bits are its mantissa (0
    // converts to +0, whose fraction gives the mantissa 32 that 0 takes,
    // and whose exponent is taken as 126). The product is shifted left by
    // 16 and then right by 16 less the exponents' sum (less 19), which is
    // the difference's field (161 - its exponent) less E; a count of 32 or
    // more gives 0.
    int sum() const { return _mm_cvtsi128_si32(sezi); }
    __m128i predict() const {
        // |coef >> 2| to 13 bits, in the upper halves' 16-bit arithmetic:
        // shifted up by 3 and back down into the lower bits.
        const __m256i mag = _mm256_srli_epi32(_mm256_slli_epi16(_mm256_abs_epi16(_mm256_srai_epi16(b, 2)), 3), 19);
        const __m256i f = _mm256_castps_si256(_mm256_cvtepi32_ps(mag));
        const __m256i m = _mm256_or_si256(_mm256_srli_epi32(_mm256_slli_epi32(f, 9), 27), _mm256_set1_epi32(32));
        const __m256i e = _mm256_max_epi32(_mm256_srli_epi32(f, 23), _mm256_set1_epi32(126));
        // The difference's field (byte 2 of each lane) as a number.
        const __m256i field = _mm256_shuffle_epi8(
            hist, _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1, -1, 6, -1,
                                   -1, -1, 10, -1, -1, -1, 14, -1, -1, -1));
        const __m256i count = _mm256_sub_epi32(field, e);
        // The mantissas' product: the upper 16 bits of m are 0, so the
        // lanes' upper halves multiply to 0.
        const __m256i w = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi16(m, hist), _mm256_set1_epi32(0x30)), 4);
        // (Kept to 15 bits by shifts, which need no constant in a register.)
        const __m256i r = _mm256_srli_epi32(_mm256_slli_epi32(_mm256_srlv_epi32(_mm256_slli_epi32(w, 16), count), 17), 17);
        // The signs: the coefficient's and the difference's (neither lane
        // is ever 0).
        const __m256i p = _mm256_sign_epi32(_mm256_sign_epi32(r, b), hist);
        __m128i t = _mm_add_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
        t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
        return _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
    }

    template <int Leak>
    void adapt(const int32_t* lane, const code_row& row, bool tr) {
        if (tr) {
            b = _mm256_set1_epi32(1);
        } else {
            // The code's step, negated where a difference's sign is; the
            // coefficients' 16-bit arithmetic wraps as the recommendations'.
            const __m256i inc = _mm256_sign_epi32(_mm256_set1_epi32(row.up), hist);
            b = _mm256_add_epi16(_mm256_sub_epi16(b, _mm256_srai_epi16(b, Leak)), inc);
        }
        // Lanes 1..5 take lanes 0..4, the new difference goes to lane 0.
        const __m256i older = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 6, 7);
        hist = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(hist, older), _mm256_set1_epi32(*lane), 1);
        sezi = predict();
    }

    // See scalar_predictor::speed. The averages' shifts by 5 and 7 are
    // the upper halves of products by 2^11 and 2^9; 4 dms - dml is a
    // multiply-add of the two words.
    int speed(const code_row& row) {
        int32_t fi;
        __builtin_memcpy(&fi, row.fi, sizeof fi);
        const __m128i d = _mm_mulhi_epi16(_mm_sub_epi16(_mm_cvtsi32_si128(fi), dm), _mm_setr_epi16(2048, 512, 0, 0, 0, 0, 0, 0));
        dm = _mm_add_epi16(dm, d);
        const __m128i dif = _mm_abs_epi32(_mm_madd_epi16(dm, _mm_setr_epi16(4, -1, 0, 0, 0, 0, 0, 0)));
        // (dml >> 3 > |dif|: slow)
        const __m128i slow = _mm_cmpgt_epi32(_mm_srli_epi32(dm, 19), dif);
        return _mm_cvtsi128_si32(slow) + 1;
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
