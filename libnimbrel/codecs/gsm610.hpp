// GSM 06.10 full-rate speech as RIFF/WAVE stores it: blocks of 65 bytes,
// each two 160-sample frames packed in the WAV49 bit order, decoded by
// libgsm. The decoder keeps its state from block to block.
#pragma once

#include <cstdint>

struct gsm_state;

namespace nb {

constexpr uint32_t k_gsm_block_bytes = 65;
constexpr uint32_t k_gsm_block_frames = 320;

class gsm610_decoder {
public:
    gsm610_decoder() = default;
    gsm610_decoder(const gsm610_decoder&) = delete;
    gsm610_decoder& operator=(const gsm610_decoder&) = delete;
    ~gsm610_decoder();

    // Starts afresh; false when libgsm cannot make its state.
    bool reset();
    // Decodes one block of k_gsm_block_bytes into k_gsm_block_frames samples;
    // false when the block cannot be decoded (pcm then holds silence).
    bool decode(const uint8_t* block, int16_t* pcm);
    bool ready() const { return g_ != nullptr; }

private:
    gsm_state* g_ = nullptr;
};

}  // namespace nb
