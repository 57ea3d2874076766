/*
 * Decodes two kinds of mono difference codes into samples. Both streams keep a running value that
 * each code changes, so decode() has to go through the codes in order, carrying on from the value
 * the last call left, and restart() puts back the position and that value together.
 */
#include "delta_stream.hpp"

#include <algorithm>

#include "../codecs/delta.hpp"

namespace nb {

int64_t dpcm_stream::decode(int32_t* out, int64_t frames) {
    const std::size_t bytes = wide_ ? 2 : 1;
    int64_t done = 0;
    while (done < frames && at_ < frames_) {
        // One pass takes at most what buf_ holds: 8192 one-byte differences or 4096 two-byte ones.
        const int64_t n = std::min<int64_t>({frames - done, frames_ - at_, static_cast<int64_t>(sizeof buf_ / bytes)});
        const std::size_t want = static_cast<std::size_t>(n) * bytes;
        if (!src_.read_exact(offset_ + static_cast<uint64_t>(at_) * bytes, buf_, want)) break;
        dpcm_decode(buf_, static_cast<std::size_t>(n), wide_, acc_, out + done);
        done += n;
        at_ += n;
    }
    return done;
}

bool dpcm_stream::restart() {
    at_ = 0;
    acc_ = 0;
    return true;
}

fibonacci_stream::fibonacci_stream(source& src, uint64_t offset, uint64_t bytes, int64_t frames)
    : block_stream(1, 16), src_(src), offset_(offset), frames_(bytes >= 2 ? 2 * static_cast<int64_t>(bytes - 2) : 0) {
    // Ten coded bytes give 2 * (10 - 2) = 16 codes; frames = 15 then leaves the last one unread.
    if (frames >= 0 && frames < frames_) frames_ = frames;
    (void)fibonacci_stream::restart();
}

int64_t fibonacci_stream::decode(int32_t* out, int64_t frames) {
    int64_t done = 0;
    while (done < frames && next_ < frames_) {
        const uint64_t byte = static_cast<uint64_t>(next_ / 2);  // index past the two leading bytes
        if (byte < buf_at_ || byte >= buf_at_ + buf_len_) {
            buf_.resize(4096);
            buf_at_ = byte;
            buf_len_ = src_.read_at(offset_ + 2 + byte, buf_.data(), buf_.size());
            if (buf_len_ == 0) break;
        }
        const uint8_t b = buf_[static_cast<std::size_t>(byte - buf_at_)];
        // The high four bits come first: next_ = 5 is the low half of byte 2.
        const unsigned code = (next_ & 1) ? (b & 0x0Fu) : (b >> 4u);
        out[done++] = fibonacci_decode(code, value_);
        ++next_;
    }
    return done;
}

bool fibonacci_stream::restart() {
    uint8_t start = 0;
    if (frames_ > 0 && !src_.read_exact(offset_ + 1, &start, 1)) return false;
    value_ = static_cast<int8_t>(start);
    next_ = 0;
    return true;
}

}  // namespace nb
