// Apple Lossless: one packet at a time, from the settings of the magic
// cookie. A packet holds a run of elements (single channels, channel
// pairs, LFE, fill and data), each coded with an adaptive FIR predictor
// whose residuals use an adaptive Golomb-Rice code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
};

}  // namespace nb
