/*
 * Turns a stream of 32-bit samples into fixed-size coded blocks. make_block_encoder takes the
 * block's dimensions from block_coding_frames and block_coding_bytes, then wraps the chosen codec
 * in a closure that owns whatever state must last between blocks. block_encoder knows nothing of
 * the codec: it narrows samples to 16 bits, gathers them and calls the closure once per block. The
 * caller must end with finish(), or the frames still gathered are never written.
 */
#include "block_coder.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "adpcm.hpp"
#include "gsm610.hpp"

namespace nb {

namespace {

// Gathers frames into blocks and codes each full one with code().
class block_encoder final : public sample_encoder {
public:
    // Codes one block from its samples, of which the first `valid` frames
    // are the caller's (the rest fill a last block).
    using coder = std::function<void(const int16_t* pcm, std::size_t valid, uint8_t* block)>;
    // pcm_ is sized from ch_, which works because ch_ is declared before it; keep that member
    // order.
    block_encoder(int channels, uint32_t frames, uint32_t bytes, coder code)
        : ch_(static_cast<std::size_t>(channels)), frames_(frames), bytes_(bytes), code_(std::move(code)),
          pcm_(static_cast<std::size_t>(frames) * ch_, 0) {}

    void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) override {
        for (std::size_t i = 0; i < frames; ++i) {
            int16_t* dst = pcm_.data() + fill_ * ch_;
            for (std::size_t c = 0; c < ch_; ++c) dst[c] = to_16_bits(in[i * ch_ + c]);
            // put() sets fill_ back to 0, so dst stays inside pcm_. With 64-frame blocks, 150
            // frames give two blocks and leave 22 waiting for the next call.
            if (++fill_ == frames_) put(out, frames_);
        }
    }
    void finish(std::vector<uint8_t>& out) override {
        if (fill_ == 0) return;
        // Past fill_ the buffer still holds samples of the block before, since put() resets only
        // the count; without this they would be coded again.
        std::fill(pcm_.begin() + static_cast<std::ptrdiff_t>(fill_ * ch_), pcm_.end(), int16_t{0});
        put(out, fill_);
    }

private:
    void put(std::vector<uint8_t>& out, std::size_t valid) {
        const std::size_t at = out.size();
        out.resize(at + bytes_);
        // The pointer is taken after the resize, which may move the vector's storage.
        code_(pcm_.data(), valid, out.data() + at);
        fill_ = 0;
    }

    std::size_t ch_;
    std::size_t frames_;
    std::size_t bytes_;
    coder code_;
    std::vector<int16_t> pcm_;  // the block being gathered
    std::size_t fill_ = 0;      // frames in it
};

}  // namespace

uint32_t block_coding_bytes(block_coding c, int channels, uint32_t block_bytes) {
    switch (c) {
    case block_coding::ima4: return static_cast<uint32_t>(k_ima4_packet_bytes) * static_cast<uint32_t>(channels);
    case block_coding::gsm_wav49: return k_gsm_block_bytes;
    case block_coding::gsm_frames: return k_gsm_frame_bytes;
    default: return block_bytes;
    }
}

uint32_t block_coding_frames(block_coding c, int channels, uint32_t block_bytes) {
    if (channels < 1) return 0;
    switch (c) {
    case block_coding::ima_wave: return static_cast<uint32_t>(ima_wave_block_frames(block_bytes, channels));
    case block_coding::ima4: return static_cast<uint32_t>(k_ima4_packet_frames);
    case block_coding::ms_adpcm: return static_cast<uint32_t>(ms_adpcm_block_frames(block_bytes, channels));
    case block_coding::gsm_wav49: return channels == 1 ? k_gsm_block_frames : 0;
    case block_coding::gsm_frames: return channels == 1 ? k_gsm_frame_frames : 0;
    }
    return 0;
}

std::unique_ptr<sample_encoder> make_block_encoder(block_coding c, int channels, uint32_t block_bytes) {
    const uint32_t frames = block_coding_frames(c, channels, block_bytes);
    const uint32_t bytes = block_coding_bytes(c, channels, block_bytes);
    // A channel count below 1 already gave 0 frames, so the cast never sees a negative number.
    if (frames == 0 || static_cast<std::size_t>(channels) > k_adpcm_max_channels) return nullptr;
    block_encoder::coder code;
    switch (c) {
    case block_coding::ima_wave:
    case block_coding::ima4: {
        // The step index goes on from block to block.
        auto st = std::make_shared<std::vector<ima_state>>(static_cast<std::size_t>(channels));
        // std::function needs a copyable callable, so the state sits behind a shared_ptr: copies
        // of the closure go on with the same state.
        if (c == block_coding::ima4)
            code = [channels, st](const int16_t* pcm, std::size_t, uint8_t* out) {
                ima4_encode_packet(pcm, channels, st->data(), out);
            };
        else
            code = [channels, st, bytes](const int16_t* pcm, std::size_t, uint8_t* out) {
                ima_wave_encode_block(pcm, channels, st->data(), out, bytes);
            };
        break;
    }
    case block_coding::ms_adpcm:
        // The one closure that passes valid on; the others code the zero padding like any samples.
        code = [channels, bytes](const int16_t* pcm, std::size_t valid, uint8_t* out) {
            ms_adpcm_encode_block(pcm, channels, out, bytes, valid);
        };
        break;
    case block_coding::gsm_wav49:
    case block_coding::gsm_frames: {
        auto gsm = std::make_shared<gsm610_encoder>(c == block_coding::gsm_wav49);
        // A failed reset ends here, before an encoder exists that could be handed samples.
        if (!gsm->reset()) return nullptr;
        code = [gsm](const int16_t* pcm, std::size_t, uint8_t* out) { gsm->encode(pcm, out); };
        break;
    }
    }
    return std::make_unique<block_encoder>(channels, frames, bytes, std::move(code));
}

}  // namespace nb
