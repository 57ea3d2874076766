// Coded data of several channels stored one channel after another (DWVW:
// channel 0's whole stream, then channel 1's, each on an even byte), read
// as interleaved frames: one coded_stream per channel, moved in step.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coded_stream.hpp"

namespace nb {

class planar_coded_stream final : public block_stream {
public:
    // channels: one mono stream per channel, each holding at least frames
    // frames.
    planar_coded_stream(std::vector<std::unique_ptr<coded_stream>> channels, int unit_bits, int64_t frames);

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;
    bool seek_to(int64_t frame) override;

private:
    std::vector<std::unique_ptr<coded_stream>> ch_;
    int64_t frames_;
    int64_t at_ = 0;  // frame every channel's stream is at
    std::vector<int32_t> tmp_;
};

}  // namespace nb
