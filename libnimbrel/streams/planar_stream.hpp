// Samples stored one channel after another (all of channel 0, then all of
// channel 1, ...), read as interleaved frames.
#pragma once

#include <cstdint>
#include <vector>

#include "stream.hpp"

namespace nb {

class planar_stream final : public sample_stream {
public:
    // Channel c's samples start at data_offset + c * channel_stride; each
    // channel holds frames samples of the codec's size (already clamped to
    // the file by the container).
    planar_stream(source& src, const codec_ops& codec, bool big_endian, int channels, uint64_t data_offset,
                  int64_t frames, uint64_t channel_stride);

    int64_t read_int(int32_t* out, int64_t frames) override;
    int64_t read_double(double* out, int64_t frames, bool scaled) override;
    bool peak(double& out) override;
    int64_t seek(int64_t frame) override;
    int64_t tell() const override { return pos_; }

private:
    template <class T, class Convert>
    int64_t read_frames(T* out, int64_t frames, std::vector<T>& tmp, Convert convert);

    source& src_;
    const codec_ops& codec_;
    bool be_;
    int channels_;
    uint64_t offset_;
    int64_t frames_;
    uint64_t stride_;
    int64_t pos_ = 0;
    std::vector<int32_t> ints_;
    std::vector<double> doubles_;
};

}  // namespace nb
