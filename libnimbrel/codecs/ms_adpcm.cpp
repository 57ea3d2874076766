// Microsoft ADPCM: 4-bit codes, a two-tap predictor chosen per block, and
// an adaptive scale (delta).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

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

void put_s16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// The code nearest to sample from the state m.
unsigned ms_pick_code(const ms_channel& m, int sample) {
    const int64_t predicted = (m.s1 * m.c1 + m.s2 * m.c2) / 256;
    // |err| / delta rounded is the number of odd multiples of delta that
    // twice |err| reaches: compared all at once, with no division (the
    // products fit 64 bits: the error of 16-bit samples, a bounded scale).
    const int64_t err = sample - predicted;
    const int64_t a = 2 * (err < 0 ? -err : err);
    const int64_t d = m.delta;
    const int q = (a >= d) + (a >= 3 * d) + (a >= 5 * d) + (a >= 7 * d) + (a >= 9 * d) + (a >= 11 * d) + (a >= 13 * d) +
                  (a >= 15 * d);
    return static_cast<unsigned>(err >= 0 ? std::min(q, 7) : -q) & 0x0F;
}

// Codes the samples of one channel after its first two (in, every ch-th
// value, frames of them) from the state m into codes; returns the squared
// error of the first `valid` frames, or a value of at least limit as soon
// as the error reaches it (a trial that cannot win stops early).
double ms_code_channel(const int16_t* in, std::size_t ch, std::size_t frames, std::size_t valid, ms_channel m,
                       uint8_t* codes, double limit) {
    double err = 0;
    for (std::size_t i = 2; i < frames; ++i) {
        const int sample = in[i * ch];
        const unsigned code = ms_pick_code(m, sample);
        const double e = sample - ms_decode_nibble(m, code);
        if (i < valid) {
            err += e * e;
            if (err >= limit) return err;
        }
        codes[i - 2] = static_cast<uint8_t>(code);
    }
    return err;
}

// The scale a block starts with: the mean prediction error of its first
// few samples, a good first guess of what the codes' unit should be.
int64_t ms_first_delta(const int16_t* in, std::size_t ch, std::size_t frames, const ms_channel& m) {
    int64_t sum = 0, n = 0;
    ms_channel probe = m;
    for (std::size_t i = 2; i < frames && n < 8; ++i, ++n) {
        const int64_t predicted = (probe.s1 * probe.c1 + probe.s2 * probe.c2) / 256;
        sum += std::abs(in[i * ch] - predicted);
        probe.s2 = probe.s1;
        probe.s1 = in[i * ch];
    }
    return n == 0 ? 16 : sum / n / 2;
}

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

void ms_adpcm_encode_block(const int16_t* in, int channels, uint8_t* block, std::size_t n, std::size_t valid) {
    const std::size_t ch = static_cast<std::size_t>(channels);
    const std::size_t frames = ms_adpcm_block_frames(n, channels);
    std::memset(block, 0, n);
    if (frames == 0) return;
    std::vector<uint8_t> codes(frames, 0), best_codes(frames, 0);
    std::vector<uint8_t> all((frames > 2 ? frames - 2 : 0) * ch, 0);
    for (std::size_t c = 0; c < ch; ++c) {
        const int16_t* x = in + c;
        ms_channel m{};
        m.s2 = x[0];
        m.s1 = frames > 1 ? x[ch] : 0;
        // Each pair with the scale its first errors suggest; then, for the
        // best pair, that scale halved and doubled, twice each way. Only
        // the error of the valid frames counts: the silence that fills a
        // last block is not worth coding well.
        double best = -1;
        std::size_t best_pair = 0;
        int64_t best_delta = 16;
        auto trial = [&](std::size_t pair, int64_t delta) {
            m.c1 = k_ms_default_coefs[pair].c1;
            m.c2 = k_ms_default_coefs[pair].c2;
            m.delta = std::clamp<int64_t>(delta, 16, 32767);
            if (best >= 0 && pair == best_pair && m.delta == best_delta) return;  // tried
            const double err = ms_code_channel(x, ch, frames, std::min(frames, valid), m, codes.data(),
                                               best < 0 ? HUGE_VAL : best);
            if (best < 0 || err < best) {
                best = err;
                best_pair = pair;
                best_delta = m.delta;
                best_codes.swap(codes);
            }
        };
        for (std::size_t pair = 0; pair < 7; ++pair) {
            m.c1 = k_ms_default_coefs[pair].c1;
            m.c2 = k_ms_default_coefs[pair].c2;
            trial(pair, ms_first_delta(x, ch, frames, m));
        }
        const int64_t found = best_delta;
        for (const int64_t d : {found / 4, found / 2, found * 2, found * 4}) trial(best_pair, d);
        block[c] = static_cast<uint8_t>(best_pair);
        put_s16(block + ch + 2 * c, static_cast<int>(best_delta));
        put_s16(block + 3 * ch + 2 * c, static_cast<int>(m.s1));
        put_s16(block + 5 * ch + 2 * c, static_cast<int>(m.s2));
        for (std::size_t i = 0; i + 2 < frames; ++i) all[i * ch + c] = best_codes[i];
    }
    // The codes cycle through the channels, high nibble first.
    uint8_t* p = block + 7 * ch;
    for (std::size_t i = 0; i < all.size(); ++i) p[i / 2] |= static_cast<uint8_t>(i & 1 ? all[i] : all[i] << 4);
}

}  // namespace nb
