// ITU-T G.711 A-law and u-law companding.
#include "codec.hpp"

namespace nb {

int16_t alaw_to_linear(uint8_t a) {
    // Undoes the inversion of every other bit that A-law bytes carry; 0xD5 becomes 0x80, which
    // decodes to 8.
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0) t += 8;
    else if (seg == 1) t += 0x108;
    else t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t ulaw_to_linear(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

uint8_t linear_to_alaw(int16_t pcm) {
    int v = pcm >> 3;  // 13-bit magnitude range
    int mask;
    if (v >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        // One's complement, so -4096 becomes 4095 and still fits the last segment.
        v = -v - 1;
    }
    static const int seg_end[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int seg = 0;
    while (seg < 8 && v > seg_end[seg]) ++seg;
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int aval = seg << 4;
    // Segments 0 and 1 share a step. For pcm 1000, v is 125, the segment 2 and the byte 0xFA,
    // which decodes to 1008.
    aval |= seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<uint8_t>(aval ^ mask);
}

uint8_t linear_to_ulaw(int16_t pcm) {
    constexpr int k_bias = 0x84, k_clip = 32635;
    int v = pcm;
    int sign = v < 0 ? 0x80 : 0;
    if (v < 0) v = -v;
    // With the bias added the limit is 32767, so bit 14 is the highest that can be set.
    if (v > k_clip) v = k_clip;
    v += k_bias;
    int exponent = 7;
    // The bias makes v at least 0x84, so a set bit is found by exponent 0.
    for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    int mantissa = (v >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

}  // namespace nb
