// Samples of MIDI sample dump data packets (codecs/sds.hpp), the packets
// found beforehand so that reading and seeking go straight to one.
#pragma once

#include <cstdint>
#include <vector>

#include "../io/source.hpp"
#include "stream.hpp"

namespace nb {

struct sds_packet_layout {
    std::size_t bytes;    // the whole packet
    std::size_t data_at;  // where its sample words start
    std::size_t data;     // bytes of sample words
};

class sds_stream final : public block_stream {
public:
    // packets: where each packet starts; frames: the samples in all.
    sds_stream(source& src, std::vector<uint64_t> packets, const sds_packet_layout& layout, int bits, int unit_bits,
               int64_t frames);

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;
    bool seek_to(int64_t frame) override;

private:
    source& src_;
    std::vector<uint64_t> packets_;
    sds_packet_layout layout_;
    int bits_;
    int word_bytes_;
    int64_t per_packet_;
    int64_t frames_;
    int64_t at_ = 0;
    std::size_t loaded_ = SIZE_MAX;
    std::vector<uint8_t> buf_;
};

}  // namespace nb
