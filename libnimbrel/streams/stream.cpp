#include "stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../codecs/channel_peaks.hpp"

namespace nb {

namespace {
constexpr std::size_t k_read_block = 1 << 20;  // bytes per view when reading
constexpr std::size_t k_scan_block = 4 << 20;  // bytes per view when scanning

// Each channel's peak in integer units (or a float's value), then folded
// into the caller's peaks as read_double scales them (a power of two, so
// the products are exact). Room for the usual channel counts without an
// allocation.
class unit_peaks {
public:
    explicit unit_peaks(int channels) : n_(static_cast<std::size_t>(channels)) {
        if (n_ > sizeof few_ / sizeof few_[0]) many_.resize(n_);
        std::fill(data(), data() + n_, 0.0);
    }
    double* data() { return many_.empty() ? few_ : many_.data(); }
    void fold_into(double* peaks, double scale) {
        const double* u = data();
        for (std::size_t c = 0; c < n_; ++c) {
            const double v = u[c] * scale;
            peaks[c] = v > peaks[c] ? v : peaks[c];
        }
    }

private:
    std::size_t n_;
    double few_[64];
    std::vector<double> many_;
};
}  // namespace

int64_t sample_stream::read_peaks(double* peaks, int channels, bool scaled) {
    const int64_t chunk = std::max<int64_t>(1, 4096 / channels);
    std::vector<double> buf(static_cast<std::size_t>(chunk * channels));
    int64_t total = 0;
    for (int64_t n; (n = read_double(buf.data(), chunk, scaled)) > 0;) {
        const std::size_t samples = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
        for (std::size_t i = 0, c = 0; i < samples; ++i) {
            const double v = std::fabs(buf[i]);
            peaks[c] = v > peaks[c] ? v : peaks[c];  // a NaN compares false
            if (++c == static_cast<std::size_t>(channels)) c = 0;
        }
        total += n;
    }
    return total;
}

pcm_stream::pcm_stream(source& src, const codec_ops& codec, bool big_endian, int channels, uint64_t data_offset,
                       int64_t frames, uint32_t block)
    : src_(src), codec_(codec), be_(big_endian), channels_(channels > 0 ? channels : 1), offset_(data_offset),
      frames_(frames > 0 ? frames : 0), block_(block) {
    // A frame is never smaller than its samples: a smaller block align
    // would have the codec read past the bytes of a view.
    const uint32_t packed = static_cast<uint32_t>(codec_.bytes_per_sample) * static_cast<uint32_t>(channels_);
    if (block_ < packed) block_ = packed;
    // Nor are there more frames than bytes for them, which also keeps
    // offset + frame * block inside 64 bits.
    const uint64_t there = src_.size() > offset_ ? src_.size() - offset_ : 0;
    if (static_cast<uint64_t>(frames_) > there / block_) frames_ = static_cast<int64_t>(there / block_);
}

template <class Convert>
int64_t pcm_stream::read_frames(int64_t frames, Convert convert) {
    if (frames <= 0 || pos_ >= frames_) return 0;
    frames = std::min(frames, frames_ - pos_);
    const std::size_t sample_bytes = codec_.bytes_per_sample;
    const std::size_t packed = sample_bytes * static_cast<std::size_t>(channels_);
    int64_t done = 0;
    while (done < frames) {
        const int64_t want_frames = std::min<int64_t>(frames - done, std::max<int64_t>(1, k_read_block / block_));
        std::size_t got = 0;
        const uint8_t* p = src_.view(offset_ + static_cast<uint64_t>(pos_) * block_,
                                     static_cast<std::size_t>(want_frames) * block_, got, block_);
        const int64_t n = static_cast<int64_t>(got / block_);
        if (p == nullptr || n == 0) break;
        if (digest_) digest_->feed(offset_ + static_cast<uint64_t>(pos_) * block_, p, static_cast<std::size_t>(n) * block_);
        if (block_ == packed) {
            convert(p, static_cast<std::size_t>(n) * channels_, done);
        } else {
            // Frames carry padding (a block align larger than the samples).
            repack_.resize(static_cast<std::size_t>(n) * packed);
            for (int64_t f = 0; f < n; ++f)
                std::memcpy(repack_.data() + f * packed, p + f * block_, packed);
            convert(repack_.data(), static_cast<std::size_t>(n) * channels_, done);
        }
        done += n;
        pos_ += n;
    }
    return done;
}

int64_t pcm_stream::read_int(int32_t* out, int64_t frames) {
    return read_frames(frames, [&](const uint8_t* raw, std::size_t samples, int64_t done) {
        codec_.to_int(raw, samples, be_, out + done * channels_);
    });
}

int64_t pcm_stream::read_double(double* out, int64_t frames, bool scaled) {
    const double scale = scaled && codec_.unit_bits ? std::ldexp(1.0, 1 - codec_.unit_bits) : 1.0;
    return read_frames(frames, [&](const uint8_t* raw, std::size_t samples, int64_t done) {
        codec_.to_double(raw, samples, be_, scale, out + done * channels_);
    });
}

int64_t pcm_stream::read_peaks(double* peaks, int channels, bool scaled) {
    if (channels != channels_ || codec_.channel_peaks == nullptr)
        return sample_stream::read_peaks(peaks, channels, scaled);
    // The peaks of the raw words, in integer units, for every view; then
    // as read_double would scale them.
    unit_peaks units(channels_);
    const int64_t n = read_frames(frames_, [&](const uint8_t* raw, std::size_t samples, int64_t) {
        codec_.channel_peaks(raw, samples / static_cast<std::size_t>(channels_), channels_, be_, units.data());
    });
    units.fold_into(peaks, scaled && codec_.unit_bits ? std::ldexp(1.0, 1 - codec_.unit_bits) : 1.0);
    return n;
}

bool pcm_stream::peak(double& out) {
    double mx = 0.0;
    const std::size_t packed = static_cast<std::size_t>(codec_.bytes_per_sample) * channels_;
    const int64_t frames_per_view = std::max<int64_t>(1, k_scan_block / block_);
    for (int64_t f = 0; f < frames_;) {
        const int64_t want = std::min(frames_per_view, frames_ - f);
        std::size_t got = 0;
        const uint8_t* p = src_.view(offset_ + static_cast<uint64_t>(f) * block_,
                                     static_cast<std::size_t>(want) * block_, got, block_);
        const int64_t n = static_cast<int64_t>(got / block_);
        if (p == nullptr || n == 0) break;
        if (digest_) digest_->feed(offset_ + static_cast<uint64_t>(f) * block_, p, static_cast<std::size_t>(n) * block_);
        double m;
        if (block_ == packed) {
            m = codec_.peak(p, static_cast<std::size_t>(n) * channels_, be_);
        } else {
            m = 0.0;
            for (int64_t i = 0; i < n; ++i) m = std::max(m, codec_.peak(p + i * block_, channels_, be_));
        }
        // NaN never wins: the codec's peak leaves NaNs out.
        if (m > mx) mx = m;
        f += n;
    }
    out = mx;
    return true;
}

int64_t pcm_stream::seek(int64_t frame) {
    if (frame < 0 || frame > frames_) return -1;
    pos_ = frame;
    return pos_;
}

// ---- block_stream

// Frames decode() says it gave for a request of asked frames: never more
// than asked (a decoder's count beyond that would run loops past the
// buffer), and 0 for an error.
static int64_t decoded(int64_t n, int64_t asked) { return n <= 0 ? 0 : n < asked ? n : asked; }

int64_t block_stream::read_int(int32_t* out, int64_t frames) {
    frames = room(frames);
    if (frames <= 0) return 0;
    const int64_t n = decoded(decode(out, frames), frames);
    pos_ += n;
    return n;
}

int64_t block_stream::read_double(double* out, int64_t frames, bool scaled) {
    frames = room(frames);
    if (frames <= 0) return 0;
    const double scale = scaled ? 1.0 / 2147483648.0 : std::ldexp(1.0, unit_bits_ - 32);
    const int64_t chunk = std::max<int64_t>(1, 4096 / channels_);
    scratch_.resize(static_cast<std::size_t>(chunk) * channels_);
    int64_t done = 0;
    while (done < frames) {
        const int64_t asked = std::min(chunk, frames - done);
        const int64_t n = decoded(decode(scratch_.data(), asked), asked);
        if (n == 0) break;
        const std::size_t samples = static_cast<std::size_t>(n) * channels_;
        double* o = out + done * channels_;
        for (std::size_t i = 0; i < samples; ++i) o[i] = scratch_[i] * scale;
        done += n;
        pos_ += n;
    }
    return done;
}

int64_t block_stream::read_peaks(double* peaks, int channels, bool scaled) {
    if (channels != channels_) return sample_stream::read_peaks(peaks, channels, scaled);
    const int64_t chunk = std::max<int64_t>(1, 16384 / channels_);
    scratch_.resize(static_cast<std::size_t>(chunk) * channels_);
    unit_peaks units(channels_);
    int64_t done = 0;
    for (;;) {
        const int64_t asked = room(chunk);
        if (asked <= 0) break;
        const int64_t n = decoded(decode(scratch_.data(), asked), asked);
        if (n == 0) break;
        channel_peaks::native32(scratch_.data(), static_cast<std::size_t>(n), channels_, units.data());
        done += n;
        pos_ += n;
    }
    // As read_double scales the left-justified samples.
    units.fold_into(peaks, scaled ? 1.0 / 2147483648.0 : std::ldexp(1.0, unit_bits_ - 32));
    return done;
}

bool block_stream::peak(double& out) {
    const int64_t keep = pos_;
    if (!restart()) return false;
    const int64_t chunk = std::max<int64_t>(1, 16384 / channels_);
    scratch_.resize(static_cast<std::size_t>(chunk) * channels_);
    int32_t mn = 0, mx = 0;
    for (int64_t seen = 0; limit_ < 0 || seen < limit_;) {
        const int64_t asked = limit_ < 0 ? chunk : std::min(chunk, limit_ - seen);
        const int64_t n = decoded(decode(scratch_.data(), asked), asked);
        if (n == 0) break;
        seen += n;
        const std::size_t samples = static_cast<std::size_t>(n) * channels_;
        for (std::size_t i = 0; i < samples; ++i) {
            mn = std::min(mn, scratch_[i]);
            mx = std::max(mx, scratch_[i]);
        }
    }
    const double big = std::max<double>(mx, -static_cast<double>(mn));
    out = std::ldexp(big, unit_bits_ - 32);
    // The scan left the decoder at its end: back to where reading was.
    pos_ = 0;
    return seek(keep) == keep;
}

bool block_stream::seek_to(int64_t frame) {
    if (!restart()) return false;
    const int64_t chunk = std::max<int64_t>(1, 16384 / channels_);
    scratch_.resize(static_cast<std::size_t>(chunk) * channels_);
    int64_t at = 0;
    while (at < frame) {
        const int64_t asked = std::min(chunk, frame - at);
        const int64_t n = decoded(decode(scratch_.data(), asked), asked);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

int64_t block_stream::seek(int64_t frame) {
    if (frame < 0 || (limit_ >= 0 && frame > limit_)) return -1;
    if (frame == limit_ && frame > 0) {
        // Reads stop at the limit, so the decoder need not be there; the
        // next seek puts it where it is asked to be.
        pos_ = frame;
        return pos_;
    }
    if (!seek_to(frame)) {
        // The decoder stopped somewhere on the way; put it back at the
        // start, so that the position stays true.
        if (restart()) pos_ = 0;
        return -1;
    }
    pos_ = frame;
    return pos_;
}

}  // namespace nb
