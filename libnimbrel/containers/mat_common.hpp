// What MATLAB 4 and 5 files share once their variables are found: sound
// is saved as a 1x1 variable "samplerate" and a matrix "wavedata" of
// frames (rows) by channels (columns), stored column by column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container.hpp"

namespace nb {

// How the numbers of a matrix are stored.
enum class mat_num { none, i8, u8, i16, u16, i32, u32, i64, u64, f32, f64 };

// Bytes per number, 0 for none.
unsigned mat_num_bytes(mat_num n);
// "double", "int16", ...
const char* mat_num_name(mat_num n);

// One variable as the container found it.
struct mat_matrix {
    std::string name;
    mat_num num = mat_num::none;  // none: not a numeric matrix
    uint64_t rows = 0, cols = 0;
    uint64_t offset = 0;  // first byte of the real part
    uint64_t bytes = 0;   // bytes of the real part that are in the file
    bool complex = false;
};

// Picks "samplerate" and "wavedata" from vars, checks them, fills f.info
// and sets up f.stream. Byte order is the file's; endian_bits what the
// format code carries for it. why_missing, if not null, is added to the
// error when a variable is missing (e.g. that some are compressed).
status mat_setup(nb_file& f, const std::vector<mat_matrix>& vars, bool big_endian, uint32_t container,
                 uint32_t endian_bits, const char* why_missing);

}  // namespace nb
