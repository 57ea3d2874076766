// ITU-T G.721 (32 kbit/s) and G.723 (24 and 40 kbit/s) ADPCM, the rates
// that G.726 later merged: one adaptive quantizer and predictor, 3-, 4- or
// 5-bit codes, 16-bit linear samples in and out (coded with 14 bits).
//
// A kernel knows nothing of containers: a state per channel, one code at a
// time, and the packing of codes into bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nb {

struct g72x_state {
    int32_t yl = 34816;  // locked (slow) quantizer scale factor
    int16_t yu = 544;    // unlocked (fast) scale factor
    int16_t dms = 0;     // short- and long-term averages of the code's magnitude
    int16_t dml = 0;
    int16_t ap = 0;      // speed control
    int16_t a[2] = {};   // pole predictor coefficients
    int16_t b[6] = {};   // zero predictor coefficients
    int16_t pk[2] = {};  // signs of the partial reconstructions
    int16_t dq[6] = {32, 32, 32, 32, 32, 32};  // quantized differences, in the coder's floating form
    int16_t sr[2] = {32, 32};                  // reconstructed signal, the same form
    int16_t td = 0;      // tone (data signal) detected
};

// bits: 3 (G.723 24 kbit/s), 4 (G.721 32 kbit/s) or 5 (G.723 40 kbit/s).
int16_t g72x_decode(g72x_state& s, int bits, unsigned code);
unsigned g72x_encode(g72x_state& s, int bits, int16_t sample);

// A run of one channel's codes: codes[i * stride] for i < n decoded to
// left-justified 32-bit samples at out[i * out_stride] (the state is held
// in registers for the run, so runs should be long).
void g72x_decode_run(g72x_state& s, int bits, const uint8_t* codes, std::size_t n, std::size_t stride, int32_t* out,
                     std::size_t out_stride);
// The reverse: samples in[i * stride] coded to codes[i * code_stride].
void g72x_encode_run(g72x_state& s, int bits, const int16_t* in, std::size_t n, std::size_t stride, uint8_t* codes,
                     std::size_t code_stride);

// The packing of codes into bytes. Low-first: the first code takes the
// lowest bits of the first byte (AU, RIFF/WAVE and headerless files);
// high-first: the first code takes the highest bits.
struct g72x_unpacker {
    int bits;
    bool high_first = false;
    uint32_t acc = 0;
    int have = 0;
    // Codes in n bytes: writes up to max_codes codes to out, returns them.
    std::size_t unpack(const uint8_t* in, std::size_t n, uint8_t* out);
};

struct g72x_packer {
    int bits;
    bool high_first = false;
    uint32_t acc = 0;
    int have = 0;
    // Packs n codes; returns the bytes written to out (at most n * bits / 8 + 1).
    std::size_t pack(const uint8_t* codes, std::size_t n, uint8_t* out);
    // The bits still held, padded with zeros to a whole byte; 0 or 1 byte.
    std::size_t flush(uint8_t* out);
};

}  // namespace nb
