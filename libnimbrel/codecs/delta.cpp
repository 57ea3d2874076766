/*
 * Turns samples into differences and back, a run at a time for DPCM and a code at a time for the
 * Fibonacci table. The caller owns the last value and passes it by reference, so a stream may be
 * cut between calls if the same variable comes back in stream order. Both encoders leave in it
 * what a decoder will hold, so the error of one 4-bit code does not add to the next.
 */
#include "delta.hpp"

namespace nb {

void dpcm_decode(const uint8_t* in, std::size_t n, bool wide, uint16_t& acc, int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        if (wide) {
            const uint16_t d = static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
            acc = static_cast<uint16_t>(acc + d);
            out[i] = static_cast<int32_t>(static_cast<uint32_t>(acc) << 16);
        } else {
            // The cast drops the carry, so acc stays within 0..255: 250 + 10 gives 4.
            acc = static_cast<uint8_t>(acc + in[i]);
            out[i] = static_cast<int32_t>(static_cast<uint32_t>(acc) << 24);
        }
    }
}

void dpcm_encode(const int32_t* in, std::size_t n, bool wide, uint16_t& acc, uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t v = static_cast<uint32_t>(in[i]);
        if (wide) {
            const auto value = static_cast<uint16_t>(v >> 16);
            const auto d = static_cast<uint16_t>(value - acc);
            out[2 * i] = static_cast<uint8_t>(d);
            out[2 * i + 1] = static_cast<uint8_t>(d >> 8);
            acc = value;
        } else {
            const auto value = static_cast<uint8_t>(v >> 24);
            out[i] = static_cast<uint8_t>(value - acc);
            acc = value;
        }
    }
}

namespace {
constexpr int8_t k_delta[16] = {-34, -21, -13, -8, -5, -3, -2, -1, 0, 1, 2, 3, 5, 8, 13, 21};
}  // namespace

int32_t fibonacci_decode(unsigned code, int8_t& value) {
    // The value wraps at 8 bits, as the coder's own arithmetic does.
    value = static_cast<int8_t>(static_cast<uint8_t>(value + k_delta[code & 0x0F]));
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(value)) << 24);
}

unsigned fibonacci_encode(int8_t target, int8_t& value) {
    unsigned best = 8;  // a delta of 0 is always in range
    int best_error = 256;
    for (unsigned code = 0; code < 16; ++code) {
        const int next = value + k_delta[code];
        if (next < -128 || next > 127) continue;
        const int error = next > target ? next - target : target - next;
        // Strictly less, so a tie keeps the lower code: from 0 to target 4, deltas 3 (code 11) and
        // 5 (code 12) both miss by 1, and 11 wins.
        if (error < best_error) {
            best_error = error;
            best = code;
        }
    }
    value = static_cast<int8_t>(value + k_delta[best]);
    return best;
}

}  // namespace nb
