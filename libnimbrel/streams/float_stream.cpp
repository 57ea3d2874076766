/*
 * Hands out float blocks from a decoder as integers or doubles, and keeps the reading position
 * right across seeks and whole-stream scans. Reads go through pull(), which fetches blocks with
 * next_block() and remembers how much of the current one is used. in_step_ tells whether the
 * decoder really stands at pos_; code that moves the decoder otherwise has to clear it, so that
 * the next seek repositions instead of decoding on.
 */
#include "float_stream.hpp"

#include <algorithm>
#include <cinttypes>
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
        // 1.0 scales to 2147483648, one more than an int32_t holds, so it is caught before the
        // cast. -1.0 scales to exactly INT32_MIN and passes through the cast.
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

// Calls put(block, first frame in the block, frame count, place in the output) for each run of
// frames. With 24 frames left in the current block, a request for 100 gives one call for 24 at
// place 0 and a second for up to 76 at place 24. The rest of a block stays in cur_ for the next
// call.
template <class Put>
int64_t float_stream::pull(int64_t frames, Put put) {
    if (limit_ >= 0) frames = std::min(frames, limit_ - pos_);
    int64_t done = 0;
    while (done < frames) {
        if (used_ >= cur_.frames) {
            // Clearing cur_ first means that a next_block() which sets nothing reads as the end.
            drop_block();
            next_block(cur_);
            if (cur_.frames <= 0) {
                drop_block();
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
    // No clipping here, unlike read_int(): an unscaled 1.5 comes out as 49152.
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

// The caller must have rewound the decoder, as this only resets the position. With a limit of 1000
// and blocks of 600 frames, the second block counts for 400, and its later samples do not affect
// the peak.
int64_t float_stream::scan(float& peak) {
    float m = 0.0f;
    // NaN never wins: max(m, NaN) keeps m.
    auto scan_samples = [&m](const float* p, std::size_t n) {
        float k = m;
        for (std::size_t i = 0; i < n; ++i) k = std::max(k, std::fabs(p[i]));
        m = k;
    };
    drop_block();
    pos_ = 0;
    int64_t seen = 0;
    while (limit_ < 0 || seen < limit_) {
        block b;
        next_block(b);
        if (b.frames <= 0) break;
        const int64_t n = limit_ < 0 ? b.frames : std::min(b.frames, limit_ - seen);
        if (b.interleaved != nullptr) {
            scan_samples(b.interleaved, static_cast<std::size_t>(n) * channels_);
        } else {
            for (int c = 0; c < channels_; ++c) scan_samples(b.planar[c], static_cast<std::size_t>(n));
        }
        seen += n;
        // Moved on after each block, because check_position() and warn_damage() use pos_ as the
        // place decoding has reached.
        pos_ = seen;
    }
    peak = m;
    in_step_ = false;  // a block the limit cut short is not kept
    return seen;
}

bool float_stream::count_frames(int64_t& frames) {
    drop_block();
    pos_ = 0;
    if (!rewind()) return false;
    frames = scan(peak_);
    have_peak_ = true;
    drop_block();
    pos_ = 0;
    // The scan ran the decoder to the end, so a second rewind is needed before reads can start at
    // frame 0.
    in_step_ = rewind();
    return in_step_;
}

bool float_stream::count_by_decoding(const char* codec, int64_t stated, int64_t& frames) {
    checking_ = true;
    const bool counted = count_frames(frames);
    checking_ = false;
    if (!counted) return false;
    // At most one of these messages is logged, the most serious first.
    if (stopped_) {
        // Decoding gave up during the count; reads stop at the same place.
        log_.warning("only the first %" PRId64 " frames of the %s stream decode", frames, codec);
    } else if (stated >= 0 && stated != frames) {
        log_.warning("the %s stream's granule positions give %" PRId64 " frames, but %" PRId64 " decode; the file has %" PRId64,
                     codec, stated, frames, frames);
    } else if (!positions_hold_) {
        log_.warning("the %s stream's granule positions disagree with its packets from frame %" PRId64
                     "; seeks decode up to the frame instead",
                     codec, first_misplaced_);
    }
    // Worked out before stopped_ is cleared, since it depends on it. A stated count of -1 never
    // equals a real one, so it leaves the decoder's own seek untrusted.
    granules_hold_ = positions_hold_ && stated == frames && errors_ == 0 && !stopped_;
    stopped_ = false;
    counted_ = true;
    return true;
}

void float_stream::check_position(int64_t tell, int64_t n) {
    // A block of 1024 frames starting at 4096 must end at 5120. Only the first mismatch is
    // recorded, as positions_hold_ is false from then on.
    if (checking_ && positions_hold_ && tell != pos_ + n) {
        positions_hold_ = false;
        first_misplaced_ = pos_;
    }
}

void float_stream::warn_damage(const char* codec, const char* what) {
    constexpr int k_max_logged = 20;
    if (counted_) return;
    // Counted even when not logged, because count_by_decoding() needs to know of any damage. The
    // 21st error logs the closing message and later ones log nothing.
    ++errors_;
    if (errors_ <= k_max_logged)
        log_.warning("%s decoding near frame %" PRId64 ": %s", codec, pos_, what);
    else if (errors_ == k_max_logged + 1)
        log_.warning("more %s decoding errors follow; they are not shown", codec);
}

bool float_stream::peak(double& out) {
    if (!have_peak_) {
        const int64_t keep = pos_;
        // Cleared before the decoder moves, so that the seek back below cannot take it to be at
        // pos_ still.
        in_step_ = false;
        if (!rewind()) return false;
        scan(peak_);
        drop_block();
        // The scan left the decoder at its end: back to where reading was.
        if (seek(keep) != keep) return false;
        have_peak_ = true;
    }
    out = static_cast<double>(peak_) * k_unit16;
    return true;
}

int64_t float_stream::seek(int64_t frame) {
    if (frame < 0 || (limit_ >= 0 && frame > limit_)) return -1;
    auto discard = [](const block&, int64_t, int64_t, int64_t) {};
    if (frame == limit_) {
        // Reads stop at the limit, so the decoder need not be there.
        drop_block();
        pos_ = frame;
        in_step_ = false;
        return pos_;
    }
    // Decoding on from 1000 to 1500 just discards 500 frames and keeps the current block. Frame 0
    // is left out so that it goes to rewind().
    const bool ahead = in_step_ && frame >= pos_ && frame > 0 && !seeks_exactly();
    if (!ahead) {
        drop_block();
        if (frame == 0 ? rewind() : seek_to(frame)) {
            pos_ = frame;
            in_step_ = true;
            return pos_;
        }
        // Decode up to the frame from the start.
        in_step_ = rewind();
        if (!in_step_) return -1;
        pos_ = 0;
    }
    // Decode on up to the frame, from the start or from where reading is.
    const int64_t need = frame - pos_;
    // pull() moves pos_ itself, so on success pos_ equals frame.
    if (pull(need, discard) < need) {
        // The frame is past what decodes: back to the start.
        drop_block();
        in_step_ = rewind();
        if (in_step_) pos_ = 0;
        return -1;
    }
    return pos_;
}

}  // namespace nb
