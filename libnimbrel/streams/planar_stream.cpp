/*
 * Reads samples laid out channel after channel and hands them back as interleaved frames. Both
 * reads go through read_frames, which views a run of one channel at a time, has the codec convert
 * it into a scratch vector and spreads the values over the output. The reads and seek share pos_;
 * the peak scan keeps its own index, so it leaves the reading position alone.
 */
#include "planar_stream.hpp"

#include <algorithm>
#include <cmath>

namespace nb {

namespace {
constexpr int64_t k_frames_per_step = 16384;  // frames converted per channel at a time
constexpr std::size_t k_scan_block = 4 << 20;  // bytes per view when scanning
}  // namespace

planar_stream::planar_stream(source& src, const codec_ops& codec, bool big_endian, int channels, uint64_t data_offset,
                             int64_t frames, uint64_t channel_stride)
    : src_(src), codec_(codec), be_(big_endian), channels_(channels), offset_(data_offset), frames_(frames),
      stride_(channel_stride) {}

template <class T, class Convert>
int64_t planar_stream::read_frames(T* out, int64_t frames, std::vector<T>& tmp, Convert convert) {
    if (frames <= 0 || pos_ >= frames_) return 0;
    frames = std::min(frames, frames_ - pos_);
    const std::size_t bytes = codec_.bytes_per_sample;
    int64_t done = 0;
    while (done < frames) {
        const int64_t want = std::min(k_frames_per_step, frames - done);
        int64_t n = want;
        tmp.resize(static_cast<std::size_t>(want));
        for (int c = 0; c < channels_ && n > 0; ++c) {
            std::size_t got = 0;
            // pos_ moves only after the last channel, so every channel's run starts at the same
            // frame.
            const uint64_t at = offset_ + static_cast<uint64_t>(c) * stride_ + static_cast<uint64_t>(pos_) * bytes;
            const uint8_t* p = src_.view(at, static_cast<std::size_t>(n) * bytes, got);
            // A short view (an I/O error) shortens the frames for every channel.
            n = std::min<int64_t>(n, p ? static_cast<int64_t>(got / bytes) : 0);
            // Frames count only when every channel gave them; values already written for earlier
            // channels may lie past the returned count.
            if (n == 0) break;
            convert(p, static_cast<std::size_t>(n), tmp.data());
            // With 2 channels and 16384 frames done, channel 1 starts at element 32769 and fills
            // every second one.
            T* o = out + done * channels_ + c;
            for (int64_t i = 0; i < n; ++i) o[i * channels_] = tmp[static_cast<std::size_t>(i)];
        }
        if (n == 0) break;
        done += n;
        pos_ += n;
    }
    return done;
}

int64_t planar_stream::read_int(int32_t* out, int64_t frames) {
    return read_frames(out, frames, ints_, [&](const uint8_t* raw, std::size_t n, int32_t* dst) {
        codec_.to_int(raw, n, be_, dst);
    });
}

int64_t planar_stream::read_double(double* out, int64_t frames, bool scaled) {
    // 16 unit bits give 2^-15, which takes -32768 to -1.0; a codec with 0 unit bits keeps a scale
    // of 1.0.
    const double scale = scaled && codec_.unit_bits ? std::ldexp(1.0, 1 - codec_.unit_bits) : 1.0;
    return read_frames(out, frames, doubles_, [&](const uint8_t* raw, std::size_t n, double* dst) {
        codec_.to_double(raw, n, be_, scale, dst);
    });
}

bool planar_stream::peak(double& out) {
    double mx = 0.0;
    const std::size_t bytes = codec_.bytes_per_sample;
    const int64_t per_view = static_cast<int64_t>(k_scan_block / bytes);
    for (int c = 0; c < channels_; ++c) {
        for (int64_t i = 0; i < frames_;) {
            const int64_t want = std::min(per_view, frames_ - i);
            std::size_t got = 0;
            const uint8_t* p = src_.view(offset_ + static_cast<uint64_t>(c) * stride_ + static_cast<uint64_t>(i) * bytes,
                                         static_cast<std::size_t>(want) * bytes, got);
            const int64_t n = static_cast<int64_t>(got / bytes);
            if (p == nullptr || n == 0) break;
            // One maximum serves all channels, so nothing needs interleaving here.
            const double m = codec_.peak(p, static_cast<std::size_t>(n), be_);
            if (m > mx) mx = m;
            i += n;
        }
    }
    out = mx;
    return true;
}

int64_t planar_stream::seek(int64_t frame) {
    // frames_ itself is a valid target: the next read then returns 0.
    if (frame < 0 || frame > frames_) return -1;
    pos_ = frame;
    return pos_;
}

}  // namespace nb
