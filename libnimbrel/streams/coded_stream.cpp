#include "coded_stream.hpp"

#include <algorithm>
#include <cstring>

namespace nb {

namespace {
constexpr std::size_t k_feed = 16 * 1024;  // bytes decoded at a time
}  // namespace

coded_stream::coded_stream(source& src, std::unique_ptr<sample_decoder> dec, int channels, int unit_bits,
                           uint64_t offset, uint64_t bytes, int64_t frames, const checkpoint_limits& limits)
    : block_stream(channels, unit_bits), src_(src), dec_(std::move(dec)), offset_(offset), bytes_(bytes),
      frames_(frames > 0 ? frames : 0), limits_(limits) {
    if (limits_.spacing == 0) limits_.spacing = 1;
}

void coded_stream::thin_marks() {
    std::vector<mark> kept;
    std::vector<uint8_t> pool;
    for (std::size_t i = 1; i < marks_.size(); i += 2) {
        mark m = marks_[i];
        pool.insert(pool.end(), pool_.begin() + static_cast<long>(m.at), pool_.begin() + static_cast<long>(m.at + m.n));
        m.at = pool.size() - m.n;
        kept.push_back(m);
    }
    marks_.swap(kept);
    pool_.swap(pool);
    limits_.spacing *= 2;
}

// At a feed boundary: the decoder has taken read_ bytes and every sample
// they gave is in pcm_ or handed out. A checkpoint is taken only where no
// partial frame is pending, so that resuming there starts a frame.
void coded_stream::take_mark() {
    if (pcm_.size() != used_ || read_ == 0 || read_ >= bytes_) return;
    const auto due = [&] { return read_ >= (marks_.empty() ? 0 : marks_.back().read) + limits_.spacing; };
    if (!due()) return;
    dec_->save(state_);
    // A state larger than the whole allowance is never kept.
    if (state_.size() > limits_.max_state) return;
    while (!marks_.empty() &&
           (marks_.size() >= limits_.max_marks || pool_.size() + state_.size() > limits_.max_state))
        thin_marks();
    if (!due()) return;
    pool_.insert(pool_.end(), state_.begin(), state_.end());
    marks_.push_back(mark{read_, given_, pool_.size() - state_.size(), state_.size()});
}

int64_t coded_stream::decode(int32_t* out, int64_t frames) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    int64_t done = 0;
    while (done < frames && given_ < frames_) {
        if (pcm_.size() - used_ < ch) {
            if (read_ >= bytes_) break;
            // Keep a partial frame for the next round.
            pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<long>(used_));
            used_ = 0;
            if (marks_.empty() || read_ > marks_.back().read) take_mark();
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

bool coded_stream::seek_to(int64_t frame) {
    // The nearest checkpoint at or before the frame; the decoder's own
    // position where that is nearer still.
    const auto it = std::upper_bound(marks_.begin(), marks_.end(), frame,
                                     [](int64_t f, const mark& m) { return f < m.frames; });
    const bool ahead = given_ <= frame;
    if (it != marks_.begin() && (!ahead || std::prev(it)->frames > given_)) {
        const mark& m = *std::prev(it);
        dec_->restore(pool_.data() + m.at, m.n);
        read_ = m.read;
        given_ = m.frames;
        pcm_.clear();
        used_ = 0;
    } else if (!ahead) {
        restart();
    }
    // Decode up to the frame, taking checkpoints on the way.
    const int64_t chunk = std::max<int64_t>(1, 16384 / channels_);
    skip_.resize(static_cast<std::size_t>(chunk * channels_));
    while (given_ < frame) {
        // Whole decoded frames are skipped without copying.
        const std::size_t ch = static_cast<std::size_t>(channels_);
        const int64_t avail = static_cast<int64_t>((pcm_.size() - used_) / ch);
        if (avail > 0) {
            const int64_t n = std::min({avail, frame - given_, frames_ - given_});
            if (n <= 0) return false;
            used_ += static_cast<std::size_t>(n) * ch;
            given_ += n;
            continue;
        }
        if (decode(skip_.data(), std::min(chunk, frame - given_)) == 0) return false;
    }
    return true;
}

}  // namespace nb
