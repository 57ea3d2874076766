// GSM 06.10 full-rate speech, as RIFF/WAVE stores it (format tag 0x0031):
// blocks of 65 bytes, each two 160-sample frames packed in the WAV49 bit
// order, decoded by libgsm.
#pragma once

#include <cstdint>
#include <memory>

#include "../log.hpp"
#include "../stream.hpp"

namespace nb {

constexpr uint32_t k_gsm_block_bytes = 65;
constexpr uint32_t k_gsm_block_frames = 320;

// Plain GSM 06.10 frames, as headerless files hold them: 33 bytes each.
constexpr uint32_t k_gsm_frame_bytes = 33;

// A mono stream of `frames` frames over `blocks` blocks from `offset`:
// WAV49 blocks of 65 bytes and 320 samples, or (wav49 false) plain frames
// of 33 bytes and 160 samples.
std::unique_ptr<sample_stream> make_gsm610_stream(source& src, log_text& log, uint64_t offset, uint64_t blocks,
                                                  int64_t frames, bool wav49 = true);

}  // namespace nb
