// Parsing shared by Apple's containers (AIFF/AIFC and CAF): the channel
// layout record of 'CHAN'/'chan' chunks and the 'ima4' ADPCM stream.
#pragma once

#include <cstdint>

#include "container.hpp"

namespace nb {

// Decodes an Apple channel layout (big-endian: layout tag, channel bitmap,
// number of descriptions, then 20-byte descriptions), logs it, and fills
// f.meta.channel_map when it names a position for each of channels.
void parse_apple_channel_layout(const parse_context& f, const uint8_t* body, std::size_t n, int channels);

// Sets up decoding of 'ima4' data: packets of 34 bytes per channel, 64
// frames each. frames: the frame count the container states, or -1 for
// every frame the packets hold.
status setup_ima4_stream(nb_file& f, int channels, uint64_t offset, uint64_t bytes, int64_t frames);

}  // namespace nb
