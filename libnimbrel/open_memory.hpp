// Opening a sound file that is held in memory.
//
// For the library's own tests and fuzzers: the entry point lives in
// namespace nb, so the linker version script (nb_* only) keeps it out of the
// shared library's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../library/nimbrel.h"

namespace nb {

// Opens size bytes at data for reading, exactly as nb_open(path,
// NB_MODE_READ, info) opens a file with that content: same probing, log,
// errors (nb_strerror(NULL) and the null-handle log after a failure) and
// handle. The caller keeps the bytes alive and unchanged until nb_close.
nb_handle open_memory(const uint8_t* data, std::size_t size, nb_info* info);

}  // namespace nb
