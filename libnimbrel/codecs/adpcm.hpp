// ADPCM cores: IMA/DVI (WAVE blocks and Apple 'ima4' packets) and
// Microsoft ADPCM. They turn one block of coded bytes into interleaved
// 16-bit samples and back, and know nothing of the container around the
// blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nb {

// The decoders keep their state per channel on the stack; blocks of more
// channels decode to nothing.
constexpr std::size_t k_adpcm_max_channels = 256;

// ---- IMA ADPCM

struct ima_state {
    int predictor = 0;  // last sample, -32768..32767
    int index = 0;      // step table index, 0..88
};

// Decodes one 4-bit code and advances the state.
int16_t ima_decode_nibble(ima_state& s, unsigned nibble);

// Frames in a WAVE IMA block of n bytes (a whole block or the cut-off last
// one): 1 from the header plus 8 per 4-byte group of every channel.
std::size_t ima_wave_block_frames(std::size_t n, int channels);

// Decodes a WAVE IMA block: per channel a 4-byte header (sample, step index,
// reserved), then per channel in turn 4 bytes of 8 codes, low nibble first.
// Writes at most max_frames frames to out (interleaved) and returns them.
std::size_t ima_wave_decode_block(const uint8_t* block, std::size_t n, int channels, std::size_t max_frames,
                                  int16_t* out);

// Encodes one WAVE IMA block of n bytes (as ima_wave_block_frames(n)
// frames from in, interleaved; the caller pads a short last block). The
// first frame goes into the headers as it is; st carries each channel's
// step index from block to block.
void ima_wave_encode_block(const int16_t* in, int channels, ima_state* st, uint8_t* block, std::size_t n);

// Bytes and frames of one Apple 'ima4' packet of one channel.
constexpr std::size_t k_ima4_packet_bytes = 34;
constexpr std::size_t k_ima4_packet_frames = 64;

// Decodes one 'ima4' packet per channel (channels packets in a row, 34 bytes
// each: a big-endian header holding the predictor's top 9 bits and the step
// index, then 64 codes, low nibble first). Returns 64, or 0 when n is short.
std::size_t ima4_decode_packet(const uint8_t* packets, std::size_t n, int channels, int16_t* out);

// Encodes 64 interleaved frames of in into one 'ima4' packet per channel
// (34 x channels bytes); st carries each channel's state from packet to
// packet.
void ima4_encode_packet(const int16_t* in, int channels, ima_state* st, uint8_t* packets);

// ---- Microsoft ADPCM

struct ms_coef {
    int16_t c1;
    int16_t c2;
};

// The seven coefficient pairs every Microsoft ADPCM file starts its table with.
extern const ms_coef k_ms_default_coefs[7];

// Frames in a block of n bytes: 2 from the header plus one per code of
// every channel.
std::size_t ms_adpcm_block_frames(std::size_t n, int channels);

// Decodes a block: per channel a predictor index byte, then per channel the
// 16-bit delta, then the second and the first sample; then codes, high
// nibble first, cycling through the channels. A predictor index beyond the
// table uses pair 0 and counts in *bad_index (if given).
std::size_t ms_adpcm_decode_block(const uint8_t* block, std::size_t n, int channels, std::size_t max_frames,
                                  const ms_coef* coefs, std::size_t ncoefs, int16_t* out, unsigned* bad_index);

// Encodes one block of n bytes (ms_adpcm_block_frames(n) frames from in,
// interleaved; the caller pads a short last block) with the seven standard
// pairs: for each channel the pair and the first scale that code the
// block with the least error over its first `valid` frames (those of a
// last block filled with silence).
void ms_adpcm_encode_block(const int16_t* in, int channels, uint8_t* block, std::size_t n, std::size_t valid);

}  // namespace nb
