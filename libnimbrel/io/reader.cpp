/*
 * Converts 80-bit floats to double; the mantissa's integer bit is explicit, so the scaling
 * subtracts 63 besides the bias 16383.
 */
#include "reader.hpp"

#include <cmath>

namespace nb {

double load_extended_be(const uint8_t* p) {
    int exponent = ((p[0] & 0x7F) << 8) | p[1];
    uint64_t mantissa = load_u64be(p + 2);
    if (mantissa == 0 || exponent == 0x7FFF) return 0.0;
    double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    if (!std::isfinite(v)) return 0.0;
    return (p[0] & 0x80) ? -v : v;
}

}  // namespace nb
