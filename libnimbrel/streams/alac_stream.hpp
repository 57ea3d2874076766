// Apple Lossless packets of variable size, one after another in a byte
// range, with a table of their sizes (CAF 'pakt').
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../codecs/alac.hpp"
#include "../io/source.hpp"
#include "../log.hpp"
#include "stream.hpp"

namespace nb {

struct alac_layout {
    uint64_t offset = 0;             // first byte of the first packet
    std::vector<uint64_t> starts;    // packet i: [starts[i], starts[i + 1]) from offset
    int64_t frames = 0;              // frames the stream gives
    int64_t priming = 0;             // frames at the start that are not given
};

std::unique_ptr<sample_stream> make_alac_stream(source& src, log_text& log, const alac_config& config,
                                                alac_layout layout);

}  // namespace nb
