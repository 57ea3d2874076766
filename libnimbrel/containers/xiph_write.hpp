// The writers of the Xiph formats: FLAC (native and in Ogg), Ogg Vorbis and
// Ogg Opus. Each sets up f.writer from f.info, or fails the open.
#pragma once

#include "../file.hpp"

namespace nb {

// flac_write.cpp: PCM of 8, 16, 24 or 32 bits, 1 to 8 channels.
status flac_open_write(nb_file& f, bool ogg);

}  // namespace nb
