// Streams of lossy codecs whose decoders give float samples (Vorbis,
// Opus): the decoder's blocks are converted straight into the caller's
// buffer, without an intermediate copy.
#pragma once

#include <cstdint>

#include "../log.hpp"
#include "stream.hpp"

namespace nb {

class float_stream : public sample_stream {
public:
    float_stream(log_text& log, int channels) : channels_(channels), log_(log) {}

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
    // The count at open by decoding the stream once (count_frames), for a
    // stream whose granule positions are not borne out otherwise: stated
    // is what they give (-1: nothing). Logs where they and the decoding
    // disagree, and trusts the decoder's own seek only where they agree
    // everywhere. codec names the stream in the log. False when the
    // decoder cannot be rewound.
    bool count_by_decoding(const char* codec, int64_t stated, int64_t& frames);
    // In next_block, for each block of n frames decoded: tell is where the
    // decoder places the block's end, which during the count must be
    // where a read from the start has it.
    void check_position(int64_t tell, int64_t n);
    // Logs damage met while decoding (the first few times, and only before
    // the count at open is done: later passes meet the same damage).
    void warn_damage(const char* codec, const char* what);

    int channels_;
    int64_t pos_ = 0;
    int errors_ = 0;       // damage met by the count
    bool stopped_ = false;  // decoding gave up; reads end here
    // The granule positions agree with what decodes, so the decoder's own
    // seek lands where a read from the start would be.
    bool granules_hold_ = false;
    bool counted_ = false;  // the whole stream was decoded at open

private:
    template <class Put>
    int64_t pull(int64_t frames, Put put);

    // Largest magnitude of a scan from the start; returns the frames seen.
    int64_t scan(float& peak);
    void drop_block() {
        cur_ = block{};
        used_ = 0;
    }

    log_text& log_;
    block cur_;
    int64_t used_ = 0;  // frames of cur_ already handed out
    // The decoder (with cur_) is at pos_, as a read from the start would
    // have it.
    bool in_step_ = true;
    int64_t limit_ = -1;
    bool have_peak_ = false;
    float peak_ = 0.0f;
    // While count_by_decoding decodes: whether every block ended where
    // the decoder placed it, and where the first one that did not starts.
    bool checking_ = false;
    bool positions_hold_ = true;
    int64_t first_misplaced_ = 0;
};

// Converts n samples to left-justified int32, clipping; NaN gives 0.
void float_to_int(const float* in, std::size_t n, std::size_t in_stride, int32_t* out, std::size_t out_stride);

}  // namespace nb
