// The peak scan's vector kernels: minimum and maximum over large blocks of
// samples with the widest vector unit the processor has (AVX-512BW or
// AVX2 on x86-64), four vectors a round so that the reductions do not wait
// on one another.
//
// Each kernel takes the longest head of its input that is a whole number
// of rounds, folds it into the extremes it is given and returns how many
// samples that was; the caller scans the rest one sample at a time (and
// all of it where there is no vector unit, where the kernels take nothing).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nb::peak_vectors {

// The vector units the kernels may use.
enum class unit : int { none = 0, avx2 = 1, avx512 = 2 };

// The widest unit the processor has, or less where limit() says so.
unit active();
// Test hook: the kernels use no unit wider than u from now on in this
// process (to test each kernel on a processor that has a wider one);
// returns the old limit.
unit limit(unit u);

// Signed 16-bit samples, little- or big-endian.
std::size_t s16_min_max(const uint8_t* raw, std::size_t n, bool big_endian, int16_t& mn, int16_t& mx);

// Bytes, each taken as c ^ flip: the smallest as unsigned and as signed
// values. For G.711 codes, whose magnitude falls as their value (so
// flipped) rises within each half of the code space, these are the
// largest magnitude of either half.
std::size_t u8_min_both(const uint8_t* raw, std::size_t n, uint8_t flip, uint8_t& umin, int8_t& smin);

// 32-bit floats, little- or big-endian: the largest bit pattern with the
// sign bit cleared (magnitudes order like those patterns; a NaN's lies
// above infinity's, 0x7F800000).
std::size_t f32_max_magnitude_bits(const uint8_t* raw, std::size_t n, bool big_endian, uint32_t& mx);

}  // namespace nb::peak_vectors
