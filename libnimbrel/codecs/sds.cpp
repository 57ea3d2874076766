#include "sds.hpp"

namespace nb {

void sds_decode(const uint8_t* in, std::size_t n, int bits, int32_t* out) {
    const int word_bytes = sds_word_bytes(bits);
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

}  // namespace nb
