// Coders of sample-by-sample compressed data: Dialogic/OKI ADPCM, G.721 and
// G.723 ADPCM, DWVW. Each turns a run of bytes into samples and back,
// keeping its state between calls, and knows nothing of containers or
// streams: callers feed bytes in file order and get interleaved samples.
//
// Writers use make_encoder(codec, channels, bits): feed left-justified
// 32-bit samples with encode(), which appends the coded bytes to a vector,
// and call finish() once at the end for the last partial byte or word.
// The codec ids are the format code's low 16 bits (NB_FORMAT_VOX_ADPCM,
// NB_FORMAT_G721_32, NB_FORMAT_G723_24, NB_FORMAT_G723_40, NB_FORMAT_DWVW_*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nb {

class sample_decoder {
public:
    virtual ~sample_decoder() = default;
    // Back to the state at the start of the data.
    virtual void reset() = 0;
    // The most samples n bytes can give.
    virtual std::size_t max_samples(std::size_t n) const = 0;
    // Decodes n bytes into out (room for max_samples(n)), left-justified
    // 32-bit samples interleaved in the order the data holds them; returns
    // the samples written.
    virtual std::size_t decode(const uint8_t* in, std::size_t n, int32_t* out) = 0;
    // The whole state between two decode() calls, as bytes (replacing
    // out's contents), and back: restore(save()) resumes decoding exactly
    // where save() was taken. A few dozen bytes a channel.
    virtual void save(std::vector<uint8_t>& out) const = 0;
    virtual void restore(const uint8_t* state, std::size_t n) = 0;
};

class sample_encoder {
public:
    virtual ~sample_encoder() = default;
    // Codes frames frames of interleaved left-justified 32-bit samples and
    // appends the bytes to out.
    virtual void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) = 0;
    // Appends what completes the data (a partial byte, the padding of the
    // last word); call once, after the last encode().
    virtual void finish(std::vector<uint8_t>& out) = 0;
};

// A left-justified 32-bit sample to 16 bits, rounded to nearest and clipped.
inline int16_t to_16_bits(int32_t v) {
    const int64_t r = (static_cast<int64_t>(v) + 0x8000) >> 16;
    return static_cast<int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

// Normalised doubles to left-justified 32-bit samples, clipped at full
// scale, for feeding a coder from nb_writef_double.
void doubles_to_ints(const double* in, std::size_t n, int32_t* out);

// Whether codec is one of the coders here.
bool is_coded_codec(uint16_t codec);
// Bits of one code of codec (G.72x: 3, 4 or 5; Vox 4), 0 for DWVW, whose
// codes vary in length.
int coded_bits(uint16_t codec);
// The resolution of a DWVW codec: 12, 16 or 24, or bits for the general form.
int dwvw_resolution(uint16_t codec, int bits);

// A decoder or encoder for codec and channels; bits: the sample width of the
// general DWVW form (NB_FORMAT_DWVW_N), otherwise unused. DWVW is coded one
// channel at a time: channels must be 1. Null when not supported.
std::unique_ptr<sample_decoder> make_decoder(uint16_t codec, int channels, int bits = 0);
std::unique_ptr<sample_encoder> make_encoder(uint16_t codec, int channels, int bits = 0);

}  // namespace nb
