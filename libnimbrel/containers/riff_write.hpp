// The chunks of RIFF/WAVE files as the writers build them: 'fmt ' (plain
// or WAVE_FORMAT_EXTENSIBLE), 'bext' and LIST/INFO. All little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "../file.hpp"

namespace nb {

using byte_vector = std::vector<uint8_t>;

// The most a RIFF size field holds. Only tests lower it, to reach the
// too-large path without writing 4 GiB.
extern uint64_t riff_size_limit;

struct wave_write_format {
    uint16_t tag = 0;         // WAVE format tag of the samples (PCM, float, A-law, u-law)
    bool extensible = false;  // written as WAVE_FORMAT_EXTENSIBLE with tag in the sub-format
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;        // bits per sample, all of them valid
    uint16_t block_align = 0; // bytes per frame
    uint32_t byte_rate = 0;   // 0: rate x block_align (codecs of whole-byte frames)
    uint32_t channel_mask = 0;
    // The plain form's bytes after cbSize (ADPCM and GSM: the frames per
    // block, Microsoft ADPCM's coefficient pairs).
    std::vector<uint8_t> extra;
};

// The body of a 'fmt ' chunk: 16 bytes for plain PCM, 18 and the extra
// bytes for other plain formats (cbSize their count), 40 for extensible
// ones.
byte_vector fmt_chunk_body(const wave_write_format& w);

// The body of a 'bext' chunk: the 602-byte fixed part and
// coding_history_size bytes of coding history.
byte_vector bext_chunk_body(const nb_broadcast& b);

// The body of a LIST chunk of type INFO holding text items 1 to 8 that
// are set and not empty; ISFT (item 3) names this library when it is not
// set.
byte_vector info_list_body(const metadata& m);

// The body of a 'cue ' chunk for the points (frames within 'data').
byte_vector cue_chunk_body(const std::vector<cue_entry>& cues);

// The body of a LIST chunk of type 'adtl' with the labels, notes and texts
// of the points; empty when no point has any.
byte_vector adtl_list_body(const std::vector<cue_entry>& cues);
// The body of a 'ds64' chunk with no table: RIFF size, data size, frames.
constexpr std::size_t k_ds64_body = 28;
byte_vector ds64_chunk_body(uint64_t riff_size, uint64_t data_size, uint64_t frames);

// The extra bytes of a block codec's 'fmt ': the frames per block, and for
// Microsoft ADPCM the seven standard coefficient pairs.
std::vector<uint8_t> wave_block_extra(uint16_t tag, uint32_t frames_per_block);

// Sets up writing a RIFF/WAVE file (RF64 from the start when rf64 is set)
// from f.info; wav.cpp.
status wave_open_write(nb_file& f, bool rf64);

// Appends a chunk: id, 32-bit size, body, and a pad byte when the size is
// odd, since RIFF chunks start at even offsets.
void append_chunk(byte_vector& out, const char* id4, const byte_vector& body);

}  // namespace nb
