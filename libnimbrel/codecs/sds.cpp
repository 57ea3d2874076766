/*
 * Converts between words of 7-bit bytes and left-justified int32 samples, the encoder undoing the
 * decoder's steps in reverse order.
 */
#include "sds.hpp"

namespace nb {

void sds_decode(const uint8_t* in, std::size_t n, int bits, int32_t* out) {
    const int word_bytes = sds_word_bytes(bits);
    // Unused low bits of the word: 16-bit samples take 3 bytes, 21 bits in all, so 5 are dropped.
    const int shift = 7 * word_bytes - bits;
    for (std::size_t i = 0; i < n; ++i, in += word_bytes) {
        uint32_t v = 0;
        for (int j = 0; j < word_bytes; ++j) v = v << 7 | (in[j] & 0x7F);
        v >>= shift;
        // Offset binary: flipping the top bit gives two's complement.
        v ^= 1u << (bits - 1);
        out[i] = static_cast<int32_t>(v << (32 - bits));
    }
}

void sds_encode(const int32_t* in, std::size_t n, int bits, uint8_t* out) {
    const int word_bytes = sds_word_bytes(bits);
    const int shift = 7 * word_bytes - bits;
    for (std::size_t i = 0; i < n; ++i, out += word_bytes) {
        uint32_t v = static_cast<uint32_t>(in[i]) >> (32 - bits);
        v ^= 1u << (bits - 1);
        v <<= shift;
        // Fills from the last byte back, as v gives up its lowest 7 bits first.
        for (int j = word_bytes - 1; j >= 0; --j, v >>= 7) out[j] = static_cast<uint8_t>(v & 0x7F);
    }
}

}  // namespace nb
