#include "paf24_stream.hpp"

#include <algorithm>

#include "../codecs/paf24.hpp"

namespace nb {

namespace {
constexpr std::size_t k_read_bytes = 256 * 1024;  // bytes asked of one view
}  // namespace

paf24_stream::paf24_stream(source& src, int channels, bool big_endian, uint64_t data_offset, int64_t frames)
    : block_stream(channels, 24), src_(src), be_(big_endian), offset_(data_offset),
      block_(static_cast<uint32_t>(channels_) * k_paf24_channel_bytes) {
    limit_ = frames > 0 ? frames : 0;
}

bool paf24_stream::restart() {
    at_ = 0;
    return true;
}

bool paf24_stream::seek_to(int64_t frame) {
    if (frame < 0 || frame > limit_) return false;
    at_ = frame;
    return true;
}

int64_t paf24_stream::decode(int32_t* out, int64_t frames) {
    frames = std::min(frames, limit_ - at_);
    int64_t done = 0;
    while (done < frames) {
        const uint64_t block = static_cast<uint64_t>(at_ / k_paf24_block_frames);
        int first = static_cast<int>(at_ % k_paf24_block_frames);
        // Whole blocks as far as the request goes, and at least one block
        // (or what the file holds of it).
        const int64_t blocks = (first + frames - done + k_paf24_block_frames - 1) / k_paf24_block_frames;
        const std::size_t want = static_cast<std::size_t>(
            std::min<int64_t>(blocks, std::max<int64_t>(1, static_cast<int64_t>(k_read_bytes / block_)))) * block_;
        std::size_t got = 0;
        const uint8_t* p = src_.view(offset_ + block * block_, want, got, block_);
        if (p == nullptr || got == 0) break;
        bool cut = false;
        for (std::size_t in = 0; in < got && done < frames; in += block_) {
            int n = static_cast<int>(std::min<int64_t>(k_paf24_block_frames - first, frames - done));
            if (got - in < block_) {
                // The file ends within this block (or became shorter
                // since the open): only its whole frames are read.
                n = std::min(n, paf24_frames_within(got - in, channels_, be_) - first);
                if (n <= 0) {
                    cut = true;
                    break;
                }
            }
            paf24_unpack(p + in, got - in, channels_, be_, first, n, out + done * channels_);
            done += n;
            at_ += n;
            first = 0;
        }
        if (cut) break;
    }
    return done;
}

}  // namespace nb
