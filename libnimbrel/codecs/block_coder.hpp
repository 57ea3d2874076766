// Encoders of the codecs that code a fixed number of frames into a block of
// fixed size: IMA ADPCM as RIFF/WAVE lays it out and as Apple's 'ima4'
// packets, Microsoft ADPCM, and GSM 06.10 (WAV49 blocks or plain frames).
// They are sample_encoders (coder.hpp): encode() gathers frames and codes
// each block as it fills, finish() codes the last one filled up with
// silence, so the data is always whole blocks; the container states the
// true frame count where it can.
#pragma once

#include <cstdint>
#include <memory>

#include "coder.hpp"

namespace nb {

enum class block_coding {
    ima_wave,   // blocks of 4 x channels header bytes, then 4-byte groups of 8 codes per channel
    ima4,       // 34 bytes of 64 frames per channel
    ms_adpcm,   // blocks of 7 x channels header bytes, then the codes; the 7 standard pairs
    gsm_wav49,  // 65 bytes of 320 frames, mono
    gsm_frames  // 33 bytes of 160 frames, mono
};

// The frames of one block of block_bytes (ima4 and GSM: their fixed
// sizes, block_bytes unused); 0 when no frame fits.
uint32_t block_coding_frames(block_coding c, int channels, uint32_t block_bytes);

// The bytes of one block: block_bytes, or the fixed size of ima4 (34 x
// channels) and GSM.
uint32_t block_coding_bytes(block_coding c, int channels, uint32_t block_bytes);

// An encoder for channels; null when the block holds no frame, the
// channels are more than the coding takes, or (GSM) libgsm cannot make its
// state: the caller require()s libgsm first for the error text.
std::unique_ptr<sample_encoder> make_block_encoder(block_coding c, int channels, uint32_t block_bytes);

}  // namespace nb
