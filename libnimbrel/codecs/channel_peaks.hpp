// The peak of each channel, from the raw sample words.
//
// Each routine takes frames whole frames of interleaved samples of one
// codec and folds the largest magnitude of each channel into peak[c] (the
// larger of the two is kept): in the codec's integer units (unsigned 8-bit
// counted from its midpoint, G.711 in 16-bit units, as its decoder gives
// them), or as a float's value. NaNs never count; infinities do.
//
// With 1, 2, 4 or 8 channels a vector of samples holds the same channels
// in the same lanes at every step, so the lanes of running minima and
// maxima are folded into the channels once at the end; other channel
// counts run the same reductions over a period of 8 frames held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nb::channel_peaks {

void s8(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);
void u8(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);
void s16(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);
void s24(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);
void s32(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);
void f32(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);
void f64(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);
void ulaw(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);
void alaw(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);

// Left-justified 32-bit samples in the machine's own byte order, as the
// block decoders give them: the same as s32.
void native32(const int32_t* samples, std::size_t frames, int channels, double* peak);

}  // namespace nb::channel_peaks
