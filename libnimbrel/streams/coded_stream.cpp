#include "coded_stream.hpp"

#include <algorithm>
#include <cstring>

namespace nb {

namespace {
constexpr std::size_t k_feed = 16 * 1024;  // bytes decoded at a time
}

coded_stream::coded_stream(source& src, std::unique_ptr<sample_decoder> dec, int channels, int unit_bits,
                           uint64_t offset, uint64_t bytes, int64_t frames)
    : block_stream(channels, unit_bits), src_(src), dec_(std::move(dec)), offset_(offset), bytes_(bytes),
      frames_(frames > 0 ? frames : 0) {}

int64_t coded_stream::decode(int32_t* out, int64_t frames) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    int64_t done = 0;
    while (done < frames && given_ < frames_) {
        if (pcm_.size() - used_ < ch) {
            if (read_ >= bytes_) break;
            // Keep a partial frame for the next round.
            pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<long>(used_));
            used_ = 0;
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(k_feed, bytes_ - read_));
            std::size_t got = 0;
            const uint8_t* p = src_.view(offset_ + read_, want, got);
            if (p == nullptr || got == 0) {
                read_ = bytes_;
                break;
            }
            const std::size_t have = pcm_.size();
            pcm_.resize(have + dec_->max_samples(got));
            const std::size_t n = dec_->decode(p, got, pcm_.data() + have);
            pcm_.resize(have + n);
            read_ += got;
            continue;
        }
        const int64_t avail = static_cast<int64_t>((pcm_.size() - used_) / ch);
        const int64_t n = std::min({avail, frames - done, frames_ - given_});
        std::memcpy(out + done * static_cast<int64_t>(ch), pcm_.data() + used_,
                    static_cast<std::size_t>(n) * ch * sizeof(int32_t));
        used_ += static_cast<std::size_t>(n) * ch;
        done += n;
        given_ += n;
    }
    return done;
}

bool coded_stream::restart() {
    dec_->reset();
    read_ = 0;
    given_ = 0;
    pcm_.clear();
    used_ = 0;
    return true;
}

}  // namespace nb
