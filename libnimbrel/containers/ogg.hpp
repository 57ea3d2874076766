// The Ogg container: one container_ops for every codec it carries. ogg.cpp
// finds the logical streams that begin the file and hands the first audio
// stream to the reader of its codec.
#pragma once

#include <cstdint>
#include <vector>

#include "container.hpp"

namespace nb {

// Codecs whose streams this library reads from Ogg.
enum class ogg_codec { none, flac, vorbis, opus };

// A page of the file, as the page walk at open found it.
struct ogg_page_info {
    uint64_t offset;   // of its "OggS"
    uint32_t header;   // bytes of its header: 27 and the segment table
    uint32_t body;     // bytes of its packet data
    int64_t granule;   // -1: no packet ends on the page
    uint32_t serial;
    uint32_t sequence;
    uint8_t flags;     // 1 continued packet, 2 first page, 4 last page
};

// Every page of the file in file order, when the walk could keep them all,
// and whether they were all intact: each passed its CRC check, the page
// sequence of each stream has no gap, and no bytes stand between pages or
// after the last.
struct ogg_pages {
    std::vector<ogg_page_info> pages;
    bool complete = true;  // false: too many pages to keep; pages is empty
    bool intact = true;
};

// Readers of one codec: log the stream's headers, fill f.info, f.meta and
// f.stream. serial is the stream's serial number from its first page.
// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, most
// significant bit first, initial value 0 (crc), over the page with its CRC
// field taken as zero.
uint32_t ogg_crc(uint32_t crc, const uint8_t* p, std::size_t n);

status flac_open_ogg(nb_file& f, uint32_t serial, const ogg_pages& pages);
status vorbis_open_ogg(nb_file& f, uint32_t serial);
// An Ogg Vorbis stream in bytes [offset, offset + bytes) of another
// container (RIFF/WAVE tags 0x674F...); sets f.info as for an Ogg file.
status vorbis_open_range(nb_file& f, uint64_t offset, uint64_t bytes);
status opus_open_ogg(nb_file& f, uint32_t serial, const ogg_pages& pages);

}  // namespace nb
