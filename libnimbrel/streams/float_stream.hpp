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
    // In 16-bit units; samples past full scale count as they are. The
    // position is kept, or the scan reports failure.
    bool peak(double& out) override;
    // A frame up to the known count: the decoder's own seek when it has a
    // trustworthy one, else a rewind and a decode up to the frame.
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
    // Puts the decoder at a frame by its own index; false when it cannot
    // (the caller then decodes up to the frame from the start).
    virtual bool seek_to(int64_t frame) = 0;
    // Puts the decoder at the first frame of the stream.
    virtual bool rewind() = 0;
    // Whether seek_to lands exactly where a read from the start would; a
    // seek ahead of the position then decodes on from there instead.
    virtual bool seeks_exactly() const { return true; }

    // Decodes the whole stream from the start once: the frame count reads
    // will give and the peak, which is kept for peak(). The decoder is left
    // at the start. False when the decoder cannot be rewound.
    bool count_frames(int64_t& frames);
    // Reads never go past this many frames; -1 for no limit.
    void set_limit(int64_t frames) { limit_ = frames; }

    int channels_;
    int64_t pos_ = 0;

private:
    template <class Put>
    int64_t pull(int64_t frames, Put put);

    // Largest magnitude of a scan from the start; returns the frames seen.
    int64_t scan(float& peak);
    void drop_block() {
        cur_ = block{};
        used_ = 0;
    }

    block cur_;
    int64_t used_ = 0;  // frames of cur_ already handed out
    // The decoder (with cur_) is at pos_, as a read from the start would
    // have it.
    bool in_step_ = true;
    int64_t limit_ = -1;
    bool have_peak_ = false;
    float peak_ = 0.0f;
};

// Converts n samples to left-justified int32, clipping; NaN gives 0.
void float_to_int(const float* in, std::size_t n, std::size_t in_stride, int32_t* out, std::size_t out_stride);

}  // namespace nb
