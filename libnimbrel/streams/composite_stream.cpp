/*
 * Builds one stream out of several, either by playing them one after another or by taking each as
 * one channel of the result. Integer and floating-point reads share one template in both cases,
 * and a small lambda picks the part's read call. Both keep their own position, which has to move
 * together with the positions of the parts.
 */
#include "composite_stream.hpp"

#include <algorithm>

namespace nb {

// The peak of the whole is the largest of the parts' peaks. If one part cannot give its own, the
// result is false and out is left as it was.
bool peak_of_parts(const stream_parts& parts, double& out) {
    double mx = 0;
    for (const auto& p : parts) {
        double m = 0;
        if (!p->peak(m)) return false;
        mx = std::max(mx, m);
    }
    out = mx;
    return true;
}

// ---- concat_stream

concat_stream::concat_stream(int channels, stream_parts parts, const std::vector<int64_t>& frames)
    : channels_(channels), parts_(std::move(parts)) {
    int64_t at = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        starts_.push_back(at);
        // A part without a given count adds 0 to the start of the next.
        at += i < frames.size() ? frames[i] : 0;
    }
    total_ = at;
}

int64_t concat_stream::read_int(int32_t* out, int64_t frames) {
    return read([&](std::size_t i, int64_t done, int64_t n) { return parts_[i]->read_int(out + done * channels_, n); },
                frames);
}

int64_t concat_stream::read_double(double* out, int64_t frames, bool scaled) {
    return read(
        [&](std::size_t i, int64_t done, int64_t n) { return parts_[i]->read_double(out + done * channels_, n, scaled); },
        frames);
}

int64_t concat_stream::seek(int64_t frame) {
    if (frame < 0 || frame > total_) return -1;
    // The part holding the frame: the last whose start is not after it.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), frame);
    // With starts 0, 100, 100 and 250, frame 100 gives part 2, so the empty part 1 is passed over.
    // Frame 99 gives part 0.
    cur_ = it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin() - 1);
    if (cur_ < parts_.size()) parts_[cur_]->seek(frame - starts_[cur_]);
    pos_ = frame;
    return pos_;
}

// The lambda gets the part's number, the frames already done and the frames still wanted.
template <class Read>
int64_t concat_stream::read(Read part_read, int64_t frames) {
    int64_t done = 0;
    while (done < frames && cur_ < parts_.size()) {
        const int64_t n = part_read(cur_, done, frames - done);
        // A part ends when it gives nothing more, not at its stated count. The next one is rewound
        // first, since earlier reads may have left it further on.
        if (n <= 0) {
            if (++cur_ < parts_.size()) parts_[cur_]->seek(0);
            continue;
        }
        done += n;
    }
    pos_ += done;
    return done;
}

// ---- interleave_stream

int64_t interleave_stream::read_int(int32_t* out, int64_t frames) {
    return read(out, frames, int_scratch_, [](sample_stream& s, int32_t* o, int64_t n) { return s.read_int(o, n); });
}

int64_t interleave_stream::read_double(double* out, int64_t frames, bool scaled) {
    return read(out, frames, double_scratch_,
                [scaled](sample_stream& s, double* o, int64_t n) { return s.read_double(o, n, scaled); });
}

int64_t interleave_stream::seek(int64_t frame) {
    if (frame < 0 || frame > frames_) return -1;
    for (auto& p : parts_)
        if (p->seek(frame) != frame) return -1;
    pos_ = frame;
    return pos_;
}

template <class T, class Read>
int64_t interleave_stream::read(T* out, int64_t frames, std::vector<T>& scratch, Read part_read) {
    const std::size_t channels = parts_.size();
    constexpr int64_t k_step = 4096;
    // Reads stop at the stated length, even where the parts could give more.
    frames = std::min(frames, frames_ - pos_);
    scratch.resize(static_cast<std::size_t>(k_step));
    int64_t done = 0;
    while (done < frames) {
        const int64_t want = std::min(k_step, frames - done);
        int64_t got = want;
        for (std::size_t c = 0; c < channels; ++c) {
            const int64_t n = part_read(*parts_[c], scratch.data(), want);
            // The shortest part decides how many whole frames count; samples written beyond that
            // are not reported.
            got = std::min(got, n);
            // Sample i of part c goes to its channel's place in the frame: with 2 channels, frame
            // 3 of part 1 lands at index 7.
            for (int64_t i = 0; i < n && i < want; ++i)
                out[(done + i) * static_cast<int64_t>(channels) + c] = scratch[static_cast<std::size_t>(i)];
        }
        if (got <= 0) break;
        done += got;
        if (got < want) break;
    }
    pos_ += done;
    return done;
}

}  // namespace nb
