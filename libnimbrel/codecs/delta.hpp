// Delta codings: each stored value is the change from the sample before.
//
// DPCM (FastTracker 2 samples): 8- or 16-bit (little-endian) differences,
// summed with wrap-around in the sample's own width.
// Fibonacci delta (Amiga 8SVX, sCompression 1): 4-bit codes, high nibble
// first, each an index into a table of deltas; the sum wraps at 8 bits.
// Both decode to left-justified int32 and know nothing of the file around
// the bytes; both are encoded here too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nb {

// Decodes n differences (n bytes, or 2n when wide) onto acc, the last value
// in the sample's width; writes n samples.
void dpcm_decode(const uint8_t* in, std::size_t n, bool wide, uint16_t& acc, int32_t* out);
// Codes n left-justified samples (cut to 8 or 16 bits) as the differences
// from the one before; acc is the last value in the sample's width. Writes
// n bytes, or 2n when wide.
void dpcm_encode(const int32_t* in, std::size_t n, bool wide, uint16_t& acc, uint8_t* out);

// Decodes one Fibonacci-delta code (0..15) onto value and returns the sample.
int32_t fibonacci_decode(unsigned code, int8_t& value);
// The code whose delta brings value closest to target without wrapping;
// value becomes what a decoder makes of it.
unsigned fibonacci_encode(int8_t target, int8_t& value);

}  // namespace nb
