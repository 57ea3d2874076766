// Names of format codes for NB_CMD_GET_FORMAT_INFO and the log.
#pragma once

#include <cstdint>

namespace nb {

// Name of a whole format code: by its container when it has one, else by
// its codec; null for a code this library does not know.
const char* format_name(uint32_t code);
// Name of a container field (0x010000, ...), or null.
const char* container_long_name(uint32_t container);
// Name of a codec field (0x0002, ...), or null.
const char* codec_long_name(uint32_t codec);

}  // namespace nb
