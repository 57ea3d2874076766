// Streams of lossy codecs whose decoders give float samples (Vorbis,
// Opus): the decoder's blocks are converted straight into the caller's
// buffer, without an intermediate copy.
#pragma once

#include <cstdint>

#include "stream.hpp"

namespace nb {

class float_stream : public sample_stream {
public:
    explicit float_stream(int channels) : channels_(channels) {}

    // Integers are left-justified and clipped to full scale.
    int64_t read_int(int32_t* out, int64_t frames) override;
    // Unscaled doubles are in 16-bit units (x 32768).
    int64_t read_double(double* out, int64_t frames, bool scaled) override;
    // In 16-bit units; samples past full scale count as they are.
    bool peak(double& out) override;
    int64_t seek(int64_t frame) override;
    int64_t tell() const override { return pos_; }

protected:
    // A decoded block: per-channel arrays or one interleaved array.
    struct block {
        const float* const* planar = nullptr;
        const float* interleaved = nullptr;
        int64_t frames = 0;
    };
    // The next block at the decoder's position (valid until the next call);
    // frames 0 at the end or when decoding stops.
    virtual void next_block(block& b) = 0;
    // Puts the decoder at a frame.
    virtual bool seek_to(int64_t frame) = 0;

    int channels_;
    int64_t pos_ = 0;

private:
    template <class Put>
    int64_t pull(int64_t frames, Put put);

    block cur_;
    int64_t used_ = 0;  // frames of cur_ already handed out
};

// Converts n samples to left-justified int32, clipping; NaN gives 0.
void float_to_int(const float* in, std::size_t n, std::size_t in_stride, int32_t* out, std::size_t out_stride);

}  // namespace nb
