// A small, plain IMA and Microsoft ADPCM encoder and decoder written for the
// tests, to make ADPCM fixtures and to check the library's decoding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fixture.hpp"

namespace ref_adpcm {

// Codes 16-bit samples as IMA and Microsoft ADPCM blocks and appends to decoded the samples a
// decoder must get back from them. Each encode picks a 4-bit code and then runs decode on it, so
// the state holds the lossy value that the next code is predicted from, and the block builders
// copy that value out. The caller owns the IMA states, one per channel, and must code blocks in
// stream order because the step index carries over. Microsoft blocks start from fresh states and
// do not depend on each other.
inline const int k_ima_steps[89] = {
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97, 107,
    118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963,
    1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894,
    6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794,
    32767};

// One channel's state: pred is the last decoded sample, index a place in k_ima_steps that stays
// within 0 to 88.
struct ima {
    int pred = 0;
    int index = 0;

    int decode(int code) {
        const int step = k_ima_steps[index];
        // Each shift rounds down on its own, so the sum can differ from one scaled product: step 7
        // with code 7 gives 0 + 7 + 3 + 1 = 11.
        int diff = step >> 3;
        if (code & 4) diff += step;
        if (code & 2) diff += step >> 1;
        if (code & 1) diff += step >> 2;
        pred += (code & 8) ? -diff : diff;
        if (pred > 32767) pred = 32767;
        if (pred < -32768) pred = -32768;
        static const int change[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        // The sign bit is masked off, as only the magnitude changes the step.
        index = std::clamp(index + change[code & 7], 0, 88);
        return pred;
    }
    // Finds the magnitude bits by trial subtraction of the step, its half and its quarter. From
    // pred 0 at index 0, sample 100 gives code 7; pred then reaches only 11, and index 8 lets the
    // next code move further.
    int encode(int sample) {
        int step = k_ima_steps[index];
        int diff = sample - pred;
        int code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        if (diff >= step) { code |= 4; diff -= step; }
        step >>= 1;
        if (diff >= step) { code |= 2; diff -= step; }
        step >>= 1;
        if (diff >= step) code |= 1;
        decode(code);
        return code;
    }
};

// One WAVE IMA block per call: channels interleaved in samples (1 + 8k
// frames). Returns the block bytes; decoded gets what a decoder must give.
inline fixture::bytes ima_wave_block(const std::vector<int16_t>& samples, int ch, std::vector<ima>& st,
                                     std::vector<int16_t>& decoded) {
    // There must be 1 + 8k frames: the loop below reads eight at a time without a check.
    const std::size_t frames = samples.size() / ch;
    fixture::bytes b;
    for (int c = 0; c < ch; ++c) {
        // The first frame is stored whole in the header, which restarts the prediction, while the
        // index goes on from the block before.
        st[c].pred = samples[c];
        const uint16_t p = static_cast<uint16_t>(samples[c]);
        b.push_back(static_cast<uint8_t>(p));
        b.push_back(static_cast<uint8_t>(p >> 8));
        b.push_back(static_cast<uint8_t>(st[c].index));
        b.push_back(0);
    }
    std::vector<int16_t> out(samples.size());
    for (int c = 0; c < ch; ++c) out[c] = samples[c];
    for (std::size_t g = 1; g < frames; g += 8) {
        for (int c = 0; c < ch; ++c) {
            uint8_t bytes4[4] = {};
            for (int k = 0; k < 8; ++k) {
                const int code = st[c].encode(samples[(g + k) * ch + c]);
                out[(g + k) * ch + c] = static_cast<int16_t>(st[c].pred);
                // The earlier sample of a pair takes the low nibble.
                bytes4[k / 2] |= static_cast<uint8_t>(k & 1 ? code << 4 : code);
            }
            b.insert(b.end(), bytes4, bytes4 + 4);
        }
    }
    decoded.insert(decoded.end(), out.begin(), out.end());
    return b;
}

// One Apple 'ima4' packet per channel: 64 frames.
inline fixture::bytes ima4_packets(const std::vector<int16_t>& samples, int ch, std::vector<ima>& st,
                                   std::vector<int16_t>& decoded) {
    fixture::bytes b;
    std::vector<int16_t> out(samples.size());
    for (int c = 0; c < ch; ++c) {
        // The header has room for the top nine bits of pred only, the low seven being the index,
        // so the encoder must start from the same rounded value: -100 becomes -128.
        st[c].pred = static_cast<int16_t>(st[c].pred & 0xFF80);
        const unsigned header = (static_cast<unsigned>(st[c].pred) & 0xFF80) | static_cast<unsigned>(st[c].index);
        b.push_back(static_cast<uint8_t>(header >> 8));
        b.push_back(static_cast<uint8_t>(header));
        for (int i = 0; i < 64; i += 2) {
            const int lo = st[c].encode(samples[i * ch + c]);
            out[i * ch + c] = static_cast<int16_t>(st[c].pred);
            const int hi = st[c].encode(samples[(i + 1) * ch + c]);
            out[(i + 1) * ch + c] = static_cast<int16_t>(st[c].pred);
            b.push_back(static_cast<uint8_t>(lo | hi << 4));
        }
    }
    decoded.insert(decoded.end(), out.begin(), out.end());
    return b;
}

// ---- Microsoft ADPCM

inline const int k_ms_coef1[7] = {256, 512, 0, 192, 240, 460, 392};
// The coefficients are in 1/256: pair 1, 512 and -256, predicts 2 * s1 - s2, a straight line
// through the last two samples.
inline const int k_ms_coef2[7] = {0, -256, 0, 64, 0, -208, -232};
inline const int k_ms_adapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

// One channel's state: s1 is the latest decoded sample and s2 the one before it.
struct ms {
    int c1 = 256, c2 = 0, delta = 16, s1 = 0, s2 = 0;
    int decode(int code) {
        // The code is a signed nibble, 8 to 15 standing for -8 to -1, but the adaptation table
        // below is indexed by the unsigned code.
        const int sc = code >= 8 ? code - 16 : code;
        int p = (s1 * c1 + s2 * c2) / 256 + sc * delta;
        p = std::clamp(p, -32768, 32767);
        s2 = s1;
        s1 = p;
        delta = k_ms_adapt[code] * delta / 256;
        // Without a floor, small codes would shrink delta to 0, and it could never grow again.
        if (delta < 16) delta = 16;
        return p;
    }
    int encode(int x) {
        const int pred = (s1 * c1 + s2 * c2) / 256;
        int e = x - pred;
        // Rounds to the nearest multiple of delta: an error of 100 at delta 16 gives 6, decoded as
        // 96.
        int q = static_cast<int>(std::lround(static_cast<double>(e) / delta));
        q = std::clamp(q, -8, 7);
        const int code = q & 0x0F;
        decode(code);
        return code;
    }
};

// One block, predictor pair k for every channel; frames = 2 + codes.
inline fixture::bytes ms_block(const std::vector<int16_t>& samples, int ch, int k, std::vector<int16_t>& decoded) {
    const std::size_t frames = samples.size() / ch;
    std::vector<ms> st(ch);
    fixture::builder b;
    for (int c = 0; c < ch; ++c) b.u8(static_cast<uint8_t>(k));
    for (int c = 0; c < ch; ++c) {
        st[c].c1 = k_ms_coef1[k];
        st[c].c2 = k_ms_coef2[k];
        st[c].delta = 16;
        b.u16(16);
    }
    // The header holds the second frame before the first, since s1 is the later one; both are
    // stored whole and so are decoded exactly.
    for (int c = 0; c < ch; ++c) { st[c].s1 = samples[ch + c]; b.u16(static_cast<uint16_t>(samples[ch + c])); }
    for (int c = 0; c < ch; ++c) { st[c].s2 = samples[c]; b.u16(static_cast<uint16_t>(samples[c])); }
    std::vector<int16_t> out(samples.begin(), samples.begin() + 2 * ch);
    int pending = -1;
    for (std::size_t i = 2 * ch; i < frames * ch; ++i) {
        const int c = static_cast<int>(i % ch);
        const int code = st[c].encode(samples[i]);
        out.push_back(static_cast<int16_t>(st[c].s1));
        if (pending < 0) {
            pending = code;
        } else {
            // The first code goes in the high nibble, the reverse of IMA. Codes run across the
            // channels, so a stereo byte holds one frame.
            b.u8(static_cast<uint8_t>(pending << 4 | code));
            pending = -1;
        }
    }
    if (pending >= 0) b.u8(static_cast<uint8_t>(pending << 4));
    decoded.insert(decoded.end(), out.begin(), out.end());
    return b.b;
}

// A test signal: two sines per channel, amplitude about 12000.
inline std::vector<int16_t> signal(std::size_t frames, int ch, std::size_t from = 0) {
    std::vector<int16_t> s(frames * ch);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c) {
            // Counting from the given frame lets consecutive blocks join into one unbroken signal.
            const double t = static_cast<double>(i + from);
            s[i * ch + c] = static_cast<int16_t>(9000 * std::sin(t * (0.05 + 0.02 * c)) + 3000 * std::sin(t * 0.31));
        }
    return s;
}

}  // namespace ref_adpcm
