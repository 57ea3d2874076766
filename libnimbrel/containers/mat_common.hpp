// What MATLAB 4 and 5 files share once their variables are found: sound
// is saved as a 1x1 variable "samplerate" and a matrix "wavedata" of
// frames (rows) by channels (columns), stored column by column. The
// writers of both lay files out so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container.hpp"
#include "frame_writer.hpp"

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

// The write side: the variable "samplerate" and the matrix "wavedata",
// stored column by column, that is channel after channel. The samples come
// interleaved, so for more than one channel they go to a scratch file
// beside the new one and are laid out channel by channel at the close.
class mat_writer : public frame_writer {
public:
    // scratch: null for one channel, whose column is its frames in order.
    mat_writer(nb_file& f, std::unique_ptr<sink> file, std::unique_ptr<sink> scratch, const codec_ops& codec, bool be);

protected:
    // Everything before the samples, for the counts; the same size
    // whatever they are.
    virtual std::vector<uint8_t> head(uint64_t frames, uint64_t data_bytes) const = 0;
    // What follows the samples.
    virtual std::vector<uint8_t> tail(uint64_t data_bytes) const { (void)data_bytes; return {}; }

private:
    bool begin() override;
    status complete() override;
    bool lay_out_columns();

    std::unique_ptr<sink> file_;  // the new file while the samples go to the scratch file
};

// The sinks of a write open: the new file and, for more than one channel,
// the scratch file; false with the open failed (or a format check done).
bool mat_sinks(nb_file& f, std::unique_ptr<sink>& file, std::unique_ptr<sink>& scratch);

// The most channels the readers take as columns.
constexpr int k_mat_write_max_channels = 1024;

}  // namespace nb
