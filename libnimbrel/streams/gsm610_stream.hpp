// A mono stream of GSM 06.10 blocks (codecs/gsm610.hpp) in one byte range.
#pragma once

#include <cstdint>
#include <memory>

#include "../io/source.hpp"
#include "../log.hpp"
#include "stream.hpp"

namespace nb {

// `frames` frames over `blocks` blocks from `offset`: WAV49 blocks of 65
// bytes and 320 samples, or (wav49 false) plain frames of 33 bytes and 160
// samples. Null when the decoder cannot be made. Blocks that cannot be read
// or decoded are logged.
std::unique_ptr<sample_stream> make_gsm610_stream(source& src, log_text& log, uint64_t offset, uint64_t blocks,
                                                  int64_t frames, bool wav49 = true);

}  // namespace nb
