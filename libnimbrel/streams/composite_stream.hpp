// Streams made of other streams: parts played one after another, and one
// mono part per channel read as interleaved frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stream.hpp"

namespace nb {

using stream_parts = std::vector<std::unique_ptr<sample_stream>>;

// The largest peak of the parts; false when one of them cannot give its own.
bool peak_of_parts(const stream_parts& parts, double& out);

// Parts of the same channels and coding read as one stream, in order.
class concat_stream final : public sample_stream {
public:
    // frames[i]: the frames part i holds.
    concat_stream(int channels, stream_parts parts, const std::vector<int64_t>& frames);

    int64_t read_int(int32_t* out, int64_t frames) override;
    int64_t read_double(double* out, int64_t frames, bool scaled) override;
    bool peak(double& out) override { return peak_of_parts(parts_, out); }
    int64_t seek(int64_t frame) override;
    int64_t tell() const override { return pos_; }

private:
    template <class Read>
    int64_t read(Read part_read, int64_t frames);

    int channels_;
    stream_parts parts_;
    std::vector<int64_t> starts_;
    int64_t total_ = 0;
    std::size_t cur_ = 0;
    int64_t pos_ = 0;
};

// One mono stream per channel, the same number of frames read from each and
// interleaved.
class interleave_stream final : public sample_stream {
public:
    interleave_stream(stream_parts parts, int64_t frames) : parts_(std::move(parts)), frames_(frames) {}

    int64_t read_int(int32_t* out, int64_t frames) override;
    int64_t read_double(double* out, int64_t frames, bool scaled) override;
    bool peak(double& out) override { return peak_of_parts(parts_, out); }
    int64_t seek(int64_t frame) override;
    int64_t tell() const override { return pos_; }

private:
    template <class T, class Read>
    int64_t read(T* out, int64_t frames, std::vector<T>& scratch, Read part_read);

    stream_parts parts_;
    int64_t frames_;
    int64_t pos_ = 0;
    std::vector<int32_t> int_scratch_;
    std::vector<double> double_scratch_;
};

}  // namespace nb
