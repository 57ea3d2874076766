#include "float_stream.hpp"

#include <algorithm>
#include <cmath>

namespace nb {

namespace {
constexpr double k_unit16 = 32768.0;
}  // namespace

void float_to_int(const float* in, std::size_t n, std::size_t in_stride, int32_t* out, std::size_t out_stride) {
    for (std::size_t i = 0; i < n; ++i) {
        // Scaling by 2^31 is exact in float; the comparisons also catch NaN.
        const float v = in[i * in_stride] * 2147483648.0f;
        int32_t o;
        if (v >= 2147483648.0f)
            o = INT32_MAX;
        else if (v >= -2147483648.0f)
            o = static_cast<int32_t>(v);
        else if (v < 0.0f)
            o = INT32_MIN;
        else
            o = 0;
        out[i * out_stride] = o;
    }
}

template <class Put>
int64_t float_stream::pull(int64_t frames, Put put) {
    int64_t done = 0;
    while (done < frames) {
        if (used_ >= cur_.frames) {
            cur_ = block{};
            used_ = 0;
            next_block(cur_);
            if (cur_.frames <= 0) {
                cur_ = block{};
                break;
            }
        }
        const int64_t n = std::min(cur_.frames - used_, frames - done);
        put(cur_, used_, n, done);
        used_ += n;
        done += n;
    }
    pos_ += done;
    return done;
}

int64_t float_stream::read_int(int32_t* out, int64_t frames) {
    if (frames <= 0) return 0;
    const std::size_t ch = static_cast<std::size_t>(channels_);
    return pull(frames, [&](const block& b, int64_t from, int64_t n, int64_t at) {
        int32_t* o = out + at * channels_;
        if (b.interleaved != nullptr) {
            float_to_int(b.interleaved + from * channels_, static_cast<std::size_t>(n) * ch, 1, o, 1);
        } else {
            for (std::size_t c = 0; c < ch; ++c) float_to_int(b.planar[c] + from, static_cast<std::size_t>(n), 1, o + c, ch);
        }
    });
}

int64_t float_stream::read_double(double* out, int64_t frames, bool scaled) {
    if (frames <= 0) return 0;
    const double scale = scaled ? 1.0 : k_unit16;
    const std::size_t ch = static_cast<std::size_t>(channels_);
    return pull(frames, [&](const block& b, int64_t from, int64_t n, int64_t at) {
        double* o = out + at * channels_;
        const std::size_t samples = static_cast<std::size_t>(n) * ch;
        if (b.interleaved != nullptr) {
            const float* in = b.interleaved + from * channels_;
            for (std::size_t i = 0; i < samples; ++i) o[i] = in[i] * scale;
        } else {
            for (std::size_t c = 0; c < ch; ++c) {
                const float* in = b.planar[c] + from;
                for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) o[i * ch + c] = in[i] * scale;
            }
        }
    });
}

bool float_stream::peak(double& out) {
    const int64_t keep = pos_;
    if (!seek_to(0)) return false;
    cur_ = block{};
    used_ = 0;
    float m = 0.0f;
    // NaN never wins: max(m, NaN) keeps m.
    auto scan = [&m](const float* p, std::size_t n) {
        float k = m;
        for (std::size_t i = 0; i < n; ++i) k = std::max(k, std::fabs(p[i]));
        m = k;
    };
    for (;;) {
        block b;
        next_block(b);
        if (b.frames <= 0) break;
        if (b.interleaved != nullptr) {
            scan(b.interleaved, static_cast<std::size_t>(b.frames) * channels_);
        } else {
            for (int c = 0; c < channels_; ++c) scan(b.planar[c], static_cast<std::size_t>(b.frames));
        }
    }
    out = static_cast<double>(m) * k_unit16;
    pos_ = 0;
    seek(keep);
    return true;
}

int64_t float_stream::seek(int64_t frame) {
    if (frame < 0 || !seek_to(frame)) return -1;
    cur_ = block{};
    used_ = 0;
    pos_ = frame;
    return pos_;
}

}  // namespace nb
