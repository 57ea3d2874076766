/*
 * Turns fixed-size GSM 6.10 blocks into left-justified 32-bit samples. decode() copies from pcm_,
 * and when that runs out next_block() reads and decodes another block into it. All blocks pass
 * through one decoder_, so restart() resets it together with the counters, and the factory returns
 * null if that first reset fails.
 */
#include "gsm610_stream.hpp"

#include <algorithm>
#include <cinttypes>

#include "../codecs/gsm610.hpp"

namespace nb {

namespace {

constexpr int k_max_logged_errors = 20;

class gsm610_stream final : public block_stream {
public:
    gsm610_stream(source& src, log_text& log, uint64_t offset, uint64_t blocks, int64_t frames, bool wav49)
        : block_stream(1, 16), src_(src), log_(log), offset_(offset), blocks_(blocks), frames_(frames), decoder_(wav49) {}
    bool start() { return restart(); }

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;

private:
    bool next_block();

    source& src_;
    log_text& log_;
    uint64_t offset_;
    uint64_t blocks_;
    int64_t frames_;
    gsm610_decoder decoder_;
    uint64_t block_ = 0;   // next block to decode
    int64_t decoded_ = 0;  // frames handed out
    int16_t pcm_[k_gsm_block_frames] = {};
    std::size_t pcm_pos_ = 0, pcm_len_ = 0;
    int errors_ = 0;
};

bool gsm610_stream::restart() {
    if (!decoder_.reset()) return false;
    block_ = 0;
    decoded_ = 0;
    pcm_pos_ = pcm_len_ = 0;
    return true;
}

bool gsm610_stream::next_block() {
    if (block_ >= blocks_) return false;
    uint8_t raw[k_gsm_block_bytes];
    const uint32_t bytes = decoder_.block_bytes();
    if (!src_.read_exact(offset_ + block_ * bytes, raw, bytes)) {
        log_.warning("GSM 6.10 block %" PRIu64 " could not be read", block_);
        // Lowering blocks_ makes this the end of the stream from now on, even after a restart, so
        // the warning is not repeated.
        blocks_ = block_;
        return false;
    }
    ++block_;
    // errors_ goes up only when decoding fails, and restart() does not clear it. The block still
    // counts for its full length, which keeps later frames in their places.
    if (!decoder_.decode(raw, pcm_) && ++errors_ <= k_max_logged_errors)
        log_.warning("GSM 6.10 block %" PRIu64 " cannot be decoded; it is read as silence", block_ - 1);
    pcm_pos_ = 0;
    pcm_len_ = decoder_.block_frames();
    return true;
}

int64_t gsm610_stream::decode(int32_t* out, int64_t frames) {
    if (!decoder_.ready()) return 0;
    frames = std::min(frames, frames_ - decoded_);
    int64_t done = 0;
    while (done < frames) {
        // With blocks of 320 samples, a request for 500 takes 320 and then 180, leaving 140 in
        // pcm_ for the next call.
        if (pcm_pos_ >= pcm_len_ && !next_block()) break;
        const std::size_t n = std::min<std::size_t>(pcm_len_ - pcm_pos_, static_cast<std::size_t>(frames - done));
        for (std::size_t i = 0; i < n; ++i) out[done + static_cast<int64_t>(i)] = static_cast<int32_t>(pcm_[pcm_pos_ + i]) * 65536;
        pcm_pos_ += n;
        done += static_cast<int64_t>(n);
    }
    decoded_ += done;
    return done;
}

}  // namespace

std::unique_ptr<sample_stream> make_gsm610_stream(source& src, log_text& log, uint64_t offset, uint64_t blocks,
                                                  int64_t frames, bool wav49) {
    auto s = std::make_unique<gsm610_stream>(src, log, offset, blocks, frames, wav49);
    if (!s->start()) return nullptr;
    return s;
}

}  // namespace nb
