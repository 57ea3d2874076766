// 24-bit PARIS (PAF) samples, packed in blocks of ten frames.
//
// A block holds 32 bytes for each channel, the channels' parts one after
// another. Each part is eight 32-bit words in the file's byte order; taken
// as one 256-bit little-endian number (word 0 lowest), sample i occupies
// bits 24i to 24i + 23 and the top 16 bits are padding. In a little-endian
// file that is plainly sample i at bytes 3i to 3i + 2, low byte first, and
// bytes 30 and 31 spare; in a big-endian file every word's four bytes are
// reversed on top of that. A short last block is filled up with silence by
// writers, so a file's data is always whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "coder.hpp"

namespace nb {

constexpr int k_paf24_block_frames = 10;
constexpr uint32_t k_paf24_channel_bytes = 32;

// Frames [first, first + count) of one block (first + count <= 10) as
// left-justified 32-bit samples, interleaved. Only the first avail bytes
// of the block are read (a block cut short by the end of the file); the
// samples there must lie within them, paf24_frames_within tells how many do.
void paf24_unpack(const uint8_t* block, std::size_t avail, int channels, bool big_endian, int first, int count,
                  int32_t* out);

// Packs count (<= 10) interleaved frames of left-justified samples, cut to
// their top 24 bits, into a whole block of channels * 32 bytes; the frames
// after them are silence.
void paf24_pack(const int32_t* in, int count, int channels, bool big_endian, uint8_t* block);

// How many whole frames (0 to 10) the first avail bytes of a block hold.
int paf24_frames_within(std::size_t avail, int channels, bool big_endian);

// An encoder of interleaved frames into blocks; finish() fills the last one.
std::unique_ptr<sample_encoder> make_paf24_encoder(int channels, bool big_endian);

}  // namespace nb
