#include "gsm610.hpp"

#include <gsm.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "../containers/riff_common.hpp"

namespace nb {

namespace {

constexpr int k_max_logged_errors = 20;

class gsm610_stream final : public block_stream {
public:
    gsm610_stream(source& src, log_text& log, uint64_t offset, uint64_t blocks, int64_t frames, bool wav49)
        : block_stream(1, 16), src_(src), log_(log), offset_(offset), blocks_(blocks), frames_(frames), wav49_(wav49),
          block_bytes_(wav49 ? k_gsm_block_bytes : k_gsm_frame_bytes),
          block_frames_(wav49 ? k_gsm_block_frames : k_gsm_block_frames / 2) {}
    ~gsm610_stream() override {
        if (g_ != nullptr) gsm_destroy(g_);
    }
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
    bool wav49_;
    uint32_t block_bytes_;
    uint32_t block_frames_;
    gsm g_ = nullptr;
    uint64_t block_ = 0;   // next block to decode
    int64_t decoded_ = 0;  // frames handed out
    gsm_signal pcm_[k_gsm_block_frames] = {};
    std::size_t pcm_pos_ = 0, pcm_len_ = 0;
    int errors_ = 0;
};

bool gsm610_stream::restart() {
    if (g_ != nullptr) gsm_destroy(g_);
    g_ = gsm_create();
    if (g_ == nullptr) return false;
    // WAV49 packing: the decoder takes 33 bytes, then 32, per block.
    int one = 1;
    if (wav49_) gsm_option(g_, GSM_OPT_WAV49, &one);
    block_ = 0;
    decoded_ = 0;
    pcm_pos_ = pcm_len_ = 0;
    return true;
}

bool gsm610_stream::next_block() {
    if (block_ >= blocks_) return false;
    uint8_t raw[k_gsm_block_bytes];
    if (!src_.read_exact(offset_ + block_ * block_bytes_, raw, block_bytes_)) {
        log_.warning("GSM 6.10 block %" PRIu64 " could not be read", block_);
        blocks_ = block_;
        return false;
    }
    ++block_;
    if (gsm_decode(g_, raw, pcm_) < 0 || (wav49_ && gsm_decode(g_, raw + 33, pcm_ + 160) < 0)) {
        if (++errors_ <= k_max_logged_errors)
            log_.warning("GSM 6.10 block %" PRIu64 " cannot be decoded; it is read as silence", block_ - 1);
        std::fill(std::begin(pcm_), std::end(pcm_), 0);
    }
    pcm_pos_ = 0;
    pcm_len_ = block_frames_;
    return true;
}

int64_t gsm610_stream::decode(int32_t* out, int64_t frames) {
    if (g_ == nullptr) return 0;
    frames = std::min(frames, frames_ - decoded_);
    int64_t done = 0;
    while (done < frames) {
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

// The WAVE side: checks the format and the frame count, sets up the stream.
status gsm610_wave_setup(nb_file& f, const wave_format& fmt, const wave_data& data) {
    if (fmt.channels != 1)
        return fail(f, status::unsupported, "GSM 6.10 data is mono, but the format gives %u channels", fmt.channels);
    if (fmt.block_align != k_gsm_block_bytes)
        f.log.warning("the block align is %u; GSM 6.10 blocks are %u bytes, and are read as such", fmt.block_align,
                      k_gsm_block_bytes);
    if (fmt.extra.size() >= 2) {
        const unsigned per_block = fmt.extra[0] | fmt.extra[1] << 8;
        f.log.field("Samples/block", "%u", per_block);
        if (per_block != k_gsm_block_frames)
            f.log.warning("the format gives %u samples per block; GSM 6.10 blocks hold %u", per_block, k_gsm_block_frames);
    }
    const uint64_t blocks = data.bytes / k_gsm_block_bytes;
    if (data.bytes % k_gsm_block_bytes != 0)
        f.log.warning("the last %" PRIu64 " bytes of the data are not a whole GSM 6.10 block; they are ignored",
                      data.bytes % k_gsm_block_bytes);
    const uint64_t room = blocks * k_gsm_block_frames;
    uint64_t frames = room;
    if (data.has_fact) {
        if (data.fact_frames > room)
            f.log.warning("'fact' gives %" PRIu64 " frames, but the %" PRIu64 " blocks hold %" PRIu64 "; reading %" PRIu64,
                          data.fact_frames, blocks, room, room);
        else if (room - data.fact_frames >= k_gsm_block_frames)
            f.log.warning("'fact' gives %" PRIu64 " frames, fewer than the %" PRIu64 " blocks hold; the rest is not read",
                          data.fact_frames, blocks);
        frames = std::min(data.fact_frames, room);
    }
    f.log.line("GSM 6.10: %" PRIu64 " blocks of %u bytes, %u samples each", blocks, k_gsm_block_bytes, k_gsm_block_frames);
    auto s = make_gsm610_stream(*f.src, f.log, data.offset, blocks, static_cast<int64_t>(frames));
    if (!s) return fail(f, status::no_memory);
    f.info.frames = static_cast<int64_t>(frames);
    f.info.format = static_cast<int32_t>(f.container->container | NB_FORMAT_GSM610);
    f.stream = std::move(s);
    return status::ok;
}

}  // namespace nb
