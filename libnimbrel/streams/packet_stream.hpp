// Compressed data stored as fixed-size packets (ADPCM blocks), each
// decoding to a fixed number of frames; the last packet may be cut short.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../io/source.hpp"
#include "stream.hpp"

namespace nb {

class packet_stream final : public block_stream {
public:
    // Decodes n bytes of one packet (n < packet_bytes for a cut-off last one)
    // into interleaved 16-bit samples; returns the frames decoded.
    using decoder = std::function<std::size_t(const uint8_t* packet, std::size_t n, int16_t* out)>;

    // frames: the frames the stream gives in all (already reconciled with the
    // packets by the container); decoding stops there.
    packet_stream(source& src, int channels, uint64_t offset, uint64_t bytes, uint32_t packet_bytes,
                  uint32_t frames_per_packet, int64_t frames, decoder decode);

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;
    bool seek_to(int64_t frame) override;

private:
    bool load(uint64_t packet);

    source& src_;
    uint64_t offset_;
    uint64_t bytes_;
    uint32_t packet_bytes_;
    uint32_t frames_per_packet_;
    int64_t frames_;
    decoder decode_;

    uint64_t next_packet_ = 0;  // the packet load() reads next
    int64_t at_ = 0;            // frames handed out since the start
    std::vector<uint8_t> raw_;
    std::vector<int16_t> pcm_;
    std::size_t have_ = 0;  // frames in pcm_
    std::size_t used_ = 0;  // of those, already handed out
};

}  // namespace nb
