// Microsoft ADPCM: 4-bit codes, a two-tap predictor chosen per block, and
// an adaptive scale (delta).
#include <algorithm>

#include "adpcm.hpp"

namespace nb {

const ms_coef k_ms_default_coefs[7] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

namespace {

constexpr int k_adapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

// The scale only grows while the codes stay large; past this it can no
// longer change a 16-bit sample, and bounding it keeps the products of a
// block of such codes (as broken files hold) within 64 bits.
constexpr int64_t k_max_delta = int64_t{1} << 24;

struct ms_channel {
    int64_t c1, c2;  // the block's coefficients, as the file gives them
    int64_t delta;
    int64_t s1, s2;  // the last and the one before
};

int16_t ms_decode_nibble(ms_channel& m, unsigned code) {
    const int64_t signed_code = code & 8 ? static_cast<int64_t>(code) - 16 : static_cast<int64_t>(code);
    // The coefficients are fixed point with 8 fraction bits.
    int64_t predicted = (m.s1 * m.c1 + m.s2 * m.c2) / 256;
    predicted = std::clamp<int64_t>(predicted + signed_code * m.delta, -32768, 32767);
    m.s2 = m.s1;
    m.s1 = predicted;
    m.delta = std::clamp<int64_t>(k_adapt[code] * m.delta / 256, 16, k_max_delta);
    return static_cast<int16_t>(predicted);
}

int16_t s16_at(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

}  // namespace

std::size_t ms_adpcm_block_frames(std::size_t n, int channels) {
    const std::size_t ch = static_cast<std::size_t>(channels);
    if (channels <= 0 || n < 7 * ch) return 0;
    return 2 + (n - 7 * ch) * 2 / ch;
}

std::size_t ms_adpcm_decode_block(const uint8_t* block, std::size_t n, int channels, std::size_t max_frames,
                                  const ms_coef* coefs, std::size_t ncoefs, int16_t* out, unsigned* bad_index) {
    const std::size_t ch = static_cast<std::size_t>(channels);
    const std::size_t frames = std::min(ms_adpcm_block_frames(n, channels), max_frames);
    if (frames == 0 || ch > k_adpcm_max_channels) return 0;
    ms_channel st[k_adpcm_max_channels];
    for (std::size_t c = 0; c < ch; ++c) {
        std::size_t k = block[c];
        if (k >= ncoefs) {
            if (bad_index) ++*bad_index;
            k = 0;
        }
        st[c].c1 = ncoefs ? coefs[k].c1 : 0;
        st[c].c2 = ncoefs ? coefs[k].c2 : 0;
        st[c].delta = s16_at(block + ch + 2 * c);
        st[c].s1 = s16_at(block + 3 * ch + 2 * c);
        st[c].s2 = s16_at(block + 5 * ch + 2 * c);
        out[c] = static_cast<int16_t>(st[c].s2);
        if (frames > 1) out[ch + c] = static_cast<int16_t>(st[c].s1);
    }
    const uint8_t* p = block + 7 * ch;
    const std::size_t codes = (frames - std::min<std::size_t>(frames, 2)) * ch;
    // The codes run through the channels in turn: a counter, not a
    // division per sample, says whose code is next.
    for (std::size_t i = 0, c = 0; i < codes; ++i) {
        const uint8_t b = p[i / 2];
        const unsigned code = i & 1 ? b & 0x0F : b >> 4;
        out[2 * ch + i] = ms_decode_nibble(st[c], code);
        if (++c == ch) c = 0;
    }
    return frames;
}

}  // namespace nb
