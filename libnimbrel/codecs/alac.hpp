// Apple Lossless: one packet at a time, from the settings of the magic
// cookie. A packet holds a run of elements (single channels, channel
// pairs, LFE, fill and data), each coded with an adaptive FIR predictor
// whose residuals use an adaptive Golomb-Rice code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "coder.hpp"

namespace nb {

struct alac_config {
    uint32_t frame_length = 4096;
    uint8_t bit_depth = 16;
    uint8_t pb = 40;
    uint8_t mb = 10;
    uint8_t kb = 14;
    uint8_t channels = 2;
    uint16_t max_run = 255;
    uint32_t max_frame_bytes = 0;
    uint32_t avg_bit_rate = 0;
    uint32_t sample_rate = 0;
};

// Reads the 24-byte cookie (big-endian); false when it is too short or
// names something this decoder cannot do (version, depth, channels,
// frame length).
bool parse_alac_cookie(const uint8_t* p, std::size_t n, alac_config& out);

class alac_decoder {
public:
    explicit alac_decoder(const alac_config& c);
    // Decodes one packet into out (room for frame_length frames of the
    // cookie's channels, interleaved, left-justified 32-bit); returns the
    // frames, or -1 when the packet is damaged.
    long decode(const uint8_t* packet, std::size_t n, int32_t* out);

private:
    alac_config c_;
    std::vector<int32_t> predictor_, mix_u_, mix_v_;
    std::vector<uint16_t> shift_;
    std::vector<uint8_t> buf_;
    // The Rice parameter of a value for each leading-zero count of the
    // running mean plus 3 * 2^9, at most the cookie's kb.
    uint8_t rice_k_[33];
};

// The most channels a stream holds, and the frames of a packet the
// encoder writes.
constexpr int k_alac_max_channels = 8;
constexpr uint32_t k_alac_frame_length = 4096;

// The Core Audio channel layout tag of ALAC's own channel order for 1 to 8
// channels (3 and more: C L R first, LFE last).
uint32_t alac_layout_tag(int channels);

// A predictor that every channel is coded with instead of the encoder's
// choice (and never escaped): for checking decoders against coefficients
// and denominators the encoder does not choose itself.
struct alac_fixed_predictor {
    unsigned order = 8;       // 1 to 30
    unsigned den_shift = 9;   // 0 to 15
    int16_t coefs[32] = {};
};

// Codes packets: for a pair, the inter-channel mix of the trials that
// costs least; for every channel a least-squares predictor of order 4 or
// 8 (whichever codes shorter) that the decoder adapts as it goes, with
// adaptive Rice-coded residuals; an element stored uncompressed whenever
// that is shorter. Bit depth 16, 20, 24 or 32; 1 to 8 channels.
class alac_encoder {
public:
    alac_encoder(int channels, int bit_depth, uint32_t frame_length = k_alac_frame_length);
    ~alac_encoder();
    // Appends one packet of frames (1 to frame_length) frames of
    // interleaved left-justified 32-bit samples to out.
    void encode_packet(const int32_t* in, uint32_t frames, std::vector<uint8_t>& out);
    // The magic cookie (24 bytes; for more than 2 channels followed by the
    // 24-byte layout record).
    std::vector<uint8_t> cookie(uint32_t sample_rate, uint32_t max_frame_bytes, uint32_t avg_bit_rate) const;
    const alac_config& config() const { return c_; }
    // Codes with p (null: the encoder's own choices again); p must outlive
    // the packets coded with it.
    void use_fixed_predictor(const alac_fixed_predictor* p) { fixed_ = p; }

private:
    struct work;
    uint64_t plan(uint32_t frames, unsigned count, unsigned shift, int& mix_res);

    alac_config c_;
    std::unique_ptr<work> w_;
    const alac_fixed_predictor* fixed_ = nullptr;
};

// ALAC packets as a sample encoder for the frame writer: frame_length
// frames a packet, the last one shorter; the packet sizes are kept for the
// container's packet table.
class alac_packet_encoder final : public sample_encoder {
public:
    alac_packet_encoder(int channels, int bit_depth) : enc_(channels, bit_depth), channels_(channels) {}
    void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) override;
    void finish(std::vector<uint8_t>& out) override;

    const alac_encoder& encoder() const { return enc_; }
    const std::vector<uint32_t>& packet_sizes() const { return sizes_; }
    uint32_t max_packet_bytes() const { return max_bytes_; }
    uint64_t frames() const { return frames_; }
    uint64_t bytes() const { return bytes_; }

private:
    void put(const int32_t* in, uint32_t frames, std::vector<uint8_t>& out);

    alac_encoder enc_;
    int channels_;
    std::vector<int32_t> pending_;
    std::vector<uint32_t> sizes_;
    uint32_t max_bytes_ = 0;
    uint64_t frames_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace nb
