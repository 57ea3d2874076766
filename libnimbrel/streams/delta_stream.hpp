// Streams of the delta codings of codecs/delta.hpp over one byte range.
#pragma once

#include <cstdint>
#include <vector>

#include "../io/source.hpp"
#include "stream.hpp"

namespace nb {

// Mono DPCM samples, 8- or 16-bit differences from offset.
class dpcm_stream final : public block_stream {
public:
    dpcm_stream(source& src, uint64_t offset, int64_t frames, bool wide)
        : block_stream(1, 16), src_(src), offset_(offset), frames_(frames), wide_(wide) {}

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;

private:
    source& src_;
    uint64_t offset_;
    int64_t frames_;
    bool wide_;
    int64_t at_ = 0;
    uint16_t acc_ = 0;  // the last value, in the sample's own width
    uint8_t buf_[8192] = {};
};

// One channel of Fibonacci-delta coded 8-bit samples.
class fibonacci_stream final : public block_stream {
public:
    // bytes: the channel's coded bytes: a pad byte, the starting value, then
    // two codes a byte. Decoded samples are not exact, so their units are
    // 16-bit ones. frames, when not negative, is the count of samples when
    // it is less than the codes (an odd count leaves a code of padding).
    fibonacci_stream(source& src, uint64_t offset, uint64_t bytes, int64_t frames = -1);

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;

private:
    source& src_;
    uint64_t offset_;
    int64_t frames_;
    int64_t next_ = 0;
    int8_t value_ = 0;
    std::vector<uint8_t> buf_;
    uint64_t buf_at_ = 0;
    std::size_t buf_len_ = 0;
};

}  // namespace nb
