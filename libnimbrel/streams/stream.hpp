// Sample streams: how the samples of an open file are read.
//
// A container sets up one stream per open file: a pcm_stream over a byte
// range for the codecs of codecs/codec.hpp, or a stream of its own for
// compressed data (usually a block_stream).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../codecs/codec.hpp"
#include "../io/digest.hpp"
#include "../io/source.hpp"

namespace nb {

class sample_stream {
public:
    virtual ~sample_stream() = default;
    // Frames read into out (channels samples each); 0 at the end.
    virtual int64_t read_int(int32_t* out, int64_t frames) = 0;
    // scaled: normalised to +-1; otherwise integer units (see codec_ops).
    virtual int64_t read_double(double* out, int64_t frames, bool scaled) = 0;
    // Largest magnitude over the whole stream; the position is kept.
    virtual bool peak(double& out) = 0;
    // Reads every frame from the position on, as read_double would give
    // them, and folds the largest magnitude of each of the channels (the
    // file's count) into peaks[c]; NaNs never count. Returns the frames
    // read. This one reads doubles; streams of raw or decoded integer
    // samples take them as they are.
    virtual int64_t read_peaks(double* peaks, int channels, bool scaled);
    // Moves to a frame; returns the new position or -1 (the position is
    // then where tell() says).
    virtual int64_t seek(int64_t frame) = 0;
    virtual int64_t tell() const = 0;
    // Bytes read from the file in order go to d as well (null: no more);
    // streams that do not read raw bytes in order ignore it.
    virtual void watch(range_digest* d) { (void)d; }
};

// Uncompressed or sample-by-sample coded data in one contiguous byte range.
class pcm_stream final : public sample_stream {
public:
    // frames: how many whole frames the range holds (already clamped to the
    // file by the container). block: bytes per frame (>= channels * bytes).
    pcm_stream(source& src, const codec_ops& codec, bool big_endian, int channels, uint64_t data_offset,
               int64_t frames, uint32_t block);

    int64_t read_int(int32_t* out, int64_t frames) override;
    int64_t read_double(double* out, int64_t frames, bool scaled) override;
    bool peak(double& out) override;
    int64_t read_peaks(double* peaks, int channels, bool scaled) override;
    int64_t seek(int64_t frame) override;
    int64_t tell() const override { return pos_; }
    void watch(range_digest* d) override { digest_ = d; }

private:
    template <class Convert>
    int64_t read_frames(int64_t frames, Convert convert);

    source& src_;
    const codec_ops& codec_;
    bool be_;
    int channels_;
    uint64_t offset_;
    int64_t frames_;
    uint32_t block_;
    int64_t pos_ = 0;
    std::vector<uint8_t> repack_;  // frames with padding bytes, packed for the codec
    range_digest* digest_ = nullptr;
};

// Compressed data decoded in blocks into left-justified int32 samples.
// Subclasses decode; this class serves reads, doubles and the peak.
class block_stream : public sample_stream {
public:
    // unit_bits: integer units of the peak and of unscaled doubles (the
    // PCM width for lossless codecs, 16 for lossy ones).
    block_stream(int channels, int unit_bits) : channels_(channels > 0 ? channels : 1), unit_bits_(unit_bits) {}

    int64_t read_int(int32_t* out, int64_t frames) override;
    int64_t read_double(double* out, int64_t frames, bool scaled) override;
    bool peak(double& out) override;
    int64_t read_peaks(double* peaks, int channels, bool scaled) override;
    int64_t seek(int64_t frame) override;
    int64_t tell() const override { return pos_; }

protected:
    // Decodes up to frames frames at the decoder's position; 0 at the end.
    virtual int64_t decode(int32_t* out, int64_t frames) = 0;
    // Puts the decoder at the start of the stream.
    virtual bool restart() = 0;
    // Puts the decoder at a frame; the default restarts and decodes up to it.
    virtual bool seek_to(int64_t frame);
    // Frames a request of frames may take from the position.
    int64_t room(int64_t frames) const { return limit_ < 0 ? frames : std::min(frames, limit_ - pos_); }

    int channels_;
    int unit_bits_;
    int64_t pos_ = 0;
    // Reads never go past this many frames (a count the stream's header
    // gives); -1 for no limit.
    int64_t limit_ = -1;

private:
    std::vector<int32_t> scratch_;
};

}  // namespace nb
