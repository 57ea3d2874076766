// The Ogg container: one container_ops for every codec it carries. ogg.cpp
// finds the logical streams that begin the file and hands the first audio
// stream to the reader of its codec.
#pragma once

#include <cstdint>

#include "container.hpp"

namespace nb {

// Codecs whose streams this library reads from Ogg.
enum class ogg_codec { none, flac, vorbis, opus };

// Readers of one codec: log the stream's headers, fill f.info, f.meta and
// f.stream. serial is the stream's serial number from its first page.
status flac_open_ogg(nb_file& f, uint32_t serial);
status vorbis_open_ogg(nb_file& f, uint32_t serial);
// An Ogg Vorbis stream in bytes [offset, offset + bytes) of another
// container (RIFF/WAVE tags 0x674F...); sets f.info as for an Ogg file.
status vorbis_open_range(nb_file& f, uint64_t offset, uint64_t bytes);
status opus_open_ogg(nb_file& f, uint32_t serial);

}  // namespace nb
