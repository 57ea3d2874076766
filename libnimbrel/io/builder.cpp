#include "builder.hpp"

#include <cmath>
#include <cstring>

namespace nb {

builder& builder::extended(double v) {
    uint8_t e[10] = {};
    if (v < 0) {
        e[0] = 0x80;
        v = -v;
    }
    if (v > 0 && std::isfinite(v)) {
        int exp = 0;
        const double m = std::frexp(v, &exp);  // v = m * 2^exp, m in [0.5, 1)
        const uint16_t biased = static_cast<uint16_t>(exp - 1 + 16383);
        // The 64-bit mantissa holds the integer bit explicitly.
        const uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 64));
        e[0] = static_cast<uint8_t>(e[0] | (biased >> 8 & 0x7F));
        e[1] = static_cast<uint8_t>(biased);
        for (int i = 0; i < 8; ++i) e[2 + i] = static_cast<uint8_t>(mant >> (56 - 8 * i));
    }
    return bytes(e, sizeof e);
}

// Out of line: inlined into callers, GCC 12 sees writes into empty vectors
// where there are none (-Wstringop-overflow).
builder& builder::bytes(const void* p, std::size_t n) {
    if (n == 0) return *this;
    const std::size_t at = b_.size();
    b_.resize(at + n);
    std::memcpy(b_.data() + at, p, n);
    return *this;
}

void builder::set_u32(std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<uint8_t>(v >> (8 * (be_ ? 3 - i : i)));
}

}  // namespace nb
