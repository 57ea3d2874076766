// Sample codecs for uncompressed and sample-by-sample coded data.
//
// A codec knows nothing of containers: it turns raw sample bytes into
// 32-bit left-justified integers or doubles, finds the largest magnitude,
// and (for writing) turns samples back into bytes. The codec id is the
// format code's low 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nb {

struct codec_ops {
    uint16_t codec;
    uint8_t bytes_per_sample;
    // Width of the integer units of the peak and of unscaled double reads:
    // the PCM width, 16 for companded codecs, 0 for float and double.
    uint8_t unit_bits;
    // raw -> left-justified int32 (floats: clipped to full scale).
    void (*to_int)(const uint8_t* raw, std::size_t samples, bool big_endian, int32_t* out);
    // raw -> double: integer codecs give their value in integer units times
    // scale; float codecs give the value itself.
    void (*to_double)(const uint8_t* raw, std::size_t samples, bool big_endian, double scale, double* out);
    // Largest magnitude over the samples, in integer units or as a float's value.
    double (*peak)(const uint8_t* raw, std::size_t samples, bool big_endian);
    // left-justified int32 -> raw.
    void (*from_int)(const int32_t* in, std::size_t samples, bool big_endian, uint8_t* raw);
    // double (normalised to +-1 for integer codecs, clipped) -> raw.
    void (*from_double)(const double* in, std::size_t samples, bool big_endian, uint8_t* raw);
    // Largest magnitude of each channel over whole frames, in the units of
    // peak, folded into peak[0 .. channels) (see channel_peaks.hpp).
    void (*channel_peaks)(const uint8_t* raw, std::size_t frames, int channels, bool big_endian, double* peak);
};

// Every codec of this table.
std::span<const codec_ops> registered_codecs();

// The codec for an id, or null when it is not one of these.
const codec_ops* find_codec(uint16_t codec);

// G.711 tables shared with containers that decode companded data themselves.
int16_t alaw_to_linear(uint8_t a);
int16_t ulaw_to_linear(uint8_t u);
uint8_t linear_to_alaw(int16_t pcm);
uint8_t linear_to_ulaw(int16_t pcm);

}  // namespace nb
