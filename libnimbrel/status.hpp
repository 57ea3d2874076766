// Internal status codes and their plain-words texts.
#pragma once

namespace nb {

enum class [[nodiscard]] status {
    ok = 0,
    not_found,
    permission_denied,
    is_directory,
    not_regular,
    io_error,
    empty_file,
    unknown_format,
    truncated,
    malformed,
    unsupported,
    bad_channels,
    bad_rate,
    no_data,
    no_memory,
    bad_argument,
    bad_mode,
    write_failed,
    cannot_write_format,
    not_writable,
    cannot_create,
    too_large,
    file_shrank,
    library_missing,
};

// Text for a status; never null, whatever the value.
const char* status_text(status s);

}  // namespace nb
