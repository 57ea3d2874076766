// 24-bit PARIS samples in blocks of ten frames (codecs/paf24.hpp) in one
// byte range: every frame's block is known from its number, so a seek
// goes straight to it.
#pragma once

#include <cstdint>

#include "../io/source.hpp"
#include "stream.hpp"

namespace nb {

class paf24_stream final : public block_stream {
public:
    // frames: the whole frames the range holds (the container counts
    // them, a short last block included).
    paf24_stream(source& src, int channels, bool big_endian, uint64_t data_offset, int64_t frames);

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;
    bool seek_to(int64_t frame) override;

private:
    source& src_;
    bool be_;
    uint64_t offset_;
    uint32_t block_;  // bytes of one block, all channels
    int64_t at_ = 0;  // the next frame decode() gives
};

}  // namespace nb
