// Shared by Apple's containers (AIFF/AIFC and CAF): the channel layout
// record of 'CHAN'/'chan' chunks, read and written, and the 'ima4' ADPCM
// stream.
#pragma once

#include <cstdint>
#include <vector>

#include "container.hpp"

namespace nb {

struct chunk_info;

// Notes a chunk that holds nothing the records take and that no copy
// carries, so that a copy can name it (f.meta.left_behind).
void leave_behind(nb_file& f, const chunk_info& c);

// Decodes an Apple channel layout (big-endian: layout tag, channel bitmap,
// number of descriptions, then 20-byte descriptions), logs it, and fills
// f.meta.channel_map when it names a position for each of channels.
void parse_apple_channel_layout(const parse_context& f, const uint8_t* body, std::size_t n, int channels);

// The channel layout record for a channel map: the layout tag that names
// exactly its positions, or else a description per channel, each with the
// label of its position (0, unused, for a position Apple has no label for).
std::vector<uint8_t> apple_channel_layout(const std::vector<int32_t>& map);

// Sets up decoding of 'ima4' data: packets of 34 bytes per channel, 64
// frames each. frames: the frame count the container states, or -1 for
// every frame the packets hold.
status setup_ima4_stream(nb_file& f, int channels, uint64_t offset, uint64_t bytes, int64_t frames);

// The most bytes of a CAF packet table ('pakt') that are read: 64 MiB.
// The ALAC writer stops where its table would grow past them.
constexpr uint64_t k_caf_max_packet_table = 64ull << 20;

}  // namespace nb
