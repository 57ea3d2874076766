// MIDI Sample Dump Standard words: each sample takes ceil(bits / 7) bytes
// of 7 bits, most significant first, left-justified in them; values are
// offset binary (the midpoint is zero).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nb {

// Bytes one sample of `bits` bits (8 to 28) takes.
constexpr int sds_word_bytes(int bits) { return (bits + 6) / 7; }

// Decodes n samples of `bits` bits from in into left-justified int32.
void sds_decode(const uint8_t* in, std::size_t n, int bits, int32_t* out);
// Codes n left-justified samples, cut to `bits` bits, into
// n x sds_word_bytes(bits) bytes at out.
void sds_encode(const int32_t* in, std::size_t n, int bits, uint8_t* out);

}  // namespace nb
