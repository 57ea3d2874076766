// GSM 06.10 full-rate speech through libgsm: as RIFF/WAVE stores it
// (blocks of 65 bytes, each two 160-sample frames packed in the WAV49 bit
// order), or as plain 33-byte frames of 160 samples (headerless files).
// The coders keep their state from block to block.
#pragma once

#include <cstdint>

struct gsm_state;

namespace nb {

constexpr uint32_t k_gsm_block_bytes = 65;
constexpr uint32_t k_gsm_block_frames = 320;
// Plain frames, as headerless files hold them.
constexpr uint32_t k_gsm_frame_bytes = 33;
constexpr uint32_t k_gsm_frame_frames = 160;

class gsm610_decoder {
public:
    // wav49: blocks of 65 bytes and 320 samples; otherwise plain frames.
    explicit gsm610_decoder(bool wav49 = true) : wav49_(wav49) {}
    gsm610_decoder(const gsm610_decoder&) = delete;
    gsm610_decoder& operator=(const gsm610_decoder&) = delete;
    ~gsm610_decoder();

    // Starts afresh; false when libgsm cannot make its state.
    bool reset();
    // Decodes one block (k_gsm_block_bytes, or k_gsm_frame_bytes for plain
    // frames) into its samples; false when the block cannot be decoded
    // (pcm then holds silence).
    bool decode(const uint8_t* block, int16_t* pcm);
    bool ready() const { return g_ != nullptr; }
    uint32_t block_bytes() const { return wav49_ ? k_gsm_block_bytes : k_gsm_frame_bytes; }
    uint32_t block_frames() const { return wav49_ ? k_gsm_block_frames : k_gsm_frame_frames; }

private:
    bool wav49_;
    gsm_state* g_ = nullptr;
};

class gsm610_encoder {
public:
    explicit gsm610_encoder(bool wav49) : wav49_(wav49) {}
    gsm610_encoder(const gsm610_encoder&) = delete;
    gsm610_encoder& operator=(const gsm610_encoder&) = delete;
    ~gsm610_encoder();

    // Starts afresh; false when libgsm cannot make its state (callers
    // require() the library first, for the error text).
    bool reset();
    // Encodes the samples of one block (320 for WAV49, 160 for a plain
    // frame) into block_bytes() bytes.
    void encode(const int16_t* pcm, uint8_t* block);
    uint32_t block_bytes() const { return wav49_ ? k_gsm_block_bytes : k_gsm_frame_bytes; }
    uint32_t block_frames() const { return wav49_ ? k_gsm_block_frames : k_gsm_frame_frames; }

private:
    bool wav49_;
    gsm_state* g_ = nullptr;
};

}  // namespace nb
