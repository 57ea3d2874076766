// Parsing shared by the RIFF family (RIFF/RIFX WAVE, RF64/BW64, Wave64):
// the 'fmt ' chunk, LIST/INFO text items, the metadata records, and the
// set-up of the sample stream from a format tag.
#pragma once

#include <cstdint>
#include <vector>

#include "../io/chunk.hpp"
#include "container.hpp"
#include "riff_extras.hpp"

namespace nb {

// WAVE format tags this library knows by name.
constexpr uint16_t k_tag_pcm = 0x0001;
constexpr uint16_t k_tag_ms_adpcm = 0x0002;
constexpr uint16_t k_tag_float = 0x0003;
constexpr uint16_t k_tag_alaw = 0x0006;
constexpr uint16_t k_tag_mulaw = 0x0007;
constexpr uint16_t k_tag_oki_adpcm = 0x0010;       // Dialogic/OKI ADPCM (Vox)
constexpr uint16_t k_tag_ima_adpcm = 0x0011;
constexpr uint16_t k_tag_g723 = 0x0014;
constexpr uint16_t k_tag_dialogic_oki = 0x0017;    // the same, as Dialogic tags it
constexpr uint16_t k_tag_gsm610 = 0x0031;
constexpr uint16_t k_tag_g721 = 0x0040;
constexpr uint16_t k_tag_g726 = 0x0064;
constexpr uint16_t k_tag_g726_alt = 0x0045;
constexpr uint16_t k_tag_ibm_mulaw = 0x0101;  // G.711 as some writers tag it
constexpr uint16_t k_tag_ibm_alaw = 0x0102;
constexpr uint16_t k_tag_extensible = 0xFFFE;

struct wave_format {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
    bool extensible = false;
    uint16_t valid_bits = 0;
    uint32_t channel_mask = 0;
    uint16_t sub_tag = 0;          // format tag carried in the sub-format GUID
    std::vector<uint8_t> extra;    // bytes after cbSize (ADPCM coefficients, ...), at most 1 KiB
    // The tag that decides the coding: the sub-format's for extensible files.
    uint16_t coding() const { return extensible ? sub_tag : tag; }
};

// Name of a WAVE format tag for the log ("PCM", "IEEE float", ...).
const char* wave_tag_name(uint16_t tag);

// Reads and logs a 'fmt ' chunk (the chunk line itself is logged by the
// caller). Fails when the chunk is too short to hold a format.
status parse_fmt(nb_file& f, const chunk_info& c, bool big_endian, wave_format& out);

// Where the sample data is, as the container found it.
struct wave_data {
    uint64_t offset = 0;    // first byte of the samples
    uint64_t bytes = 0;     // bytes of samples that are in the file
    bool has_fact = false;
    uint64_t fact_frames = 0;  // frames per channel from 'fact' (or ds64)
};

// Checks the format as a whole, fills f.info (rate, channels, codec,
// frames) and sets up f.stream. container is the format code's container
// field. Warnings for tolerated inconsistencies go to the log.
status setup_wave_stream(nb_file& f, const wave_format& fmt, const wave_data& data, bool big_endian,
                         uint32_t container);

// What the walk of a RIFF-family file (RIFF/RIFX, RF64, Wave64) has found
// so far, and how its chunks differ between those containers.
struct riff_scan {
    wave_format fmt;
    bool have_fmt = false;
    wave_data data;
    bool have_data = false;
    // RF64: a 'fact' count of 0xFFFFFFFF stands for the one in 'ds64'.
    bool fact_in_ds64 = false;
    // Wave64: 'fact' holds a 64-bit count (some writers keep 32 bits).
    bool wide_fact = false;
    riff_extras extras;
};

// Decodes and logs one chunk (the chunk line itself is the caller's):
// 'fmt ', 'data', 'fact', LIST, the metadata records, and a note for any
// other; warns when a chunk other than 'data' runs past the end of the file.
status riff_scan_chunk(nb_file& f, const chunk_info& c, bool big_endian, riff_scan& scan);

// After the walk: the format and the data must both have been found; sets
// up the sample stream, the channel map and the checks of the records
// against the data.
status riff_finish_scan(nb_file& f, riff_scan& scan, bool big_endian, uint32_t container);

// Compressed WAVE codecs register a set-up routine here (ADPCM, GSM).
struct wave_decoder {
    uint16_t tag;
    status (*setup)(nb_file& f, const wave_format& fmt, const wave_data& data);
};
const wave_decoder* find_wave_decoder(uint16_t tag);

// An Ogg Vorbis stream in the data chunk (tags 0x674F-0x6751, 0x676F-0x6771;
// wave_vorbis.cpp).
status wave_vorbis_setup(nb_file& f, const wave_format& fmt, const wave_data& data);

// G.721, G.723 and G.726 ADPCM (wave_adpcm.cpp).
status wave_g72x_setup(nb_file& f, const wave_format& fmt, const wave_data& data);
status wave_vox_setup(nb_file& f, const wave_format& fmt, const wave_data& data);

// IMA/DVI and Microsoft ADPCM (wave_adpcm.cpp).
status wave_ima_adpcm_setup(nb_file& f, const wave_format& fmt, const wave_data& data);
status wave_ms_adpcm_setup(nb_file& f, const wave_format& fmt, const wave_data& data);
// GSM 06.10 (wave_gsm610.cpp).
status wave_gsm610_setup(nb_file& f, const wave_format& fmt, const wave_data& data);

// A LIST chunk: INFO items become text items and are logged; other list
// types are noted.
void parse_list(const parse_context& f, const chunk_info& c, bool big_endian);

// The metadata records of RIFF files ('bext', 'cart', 'smpl', 'inst'):
// returns true when the chunk was one of them (decoded and logged).
// rate: the sample rate of a 'fmt ' seen before, 0 if none.
bool parse_riff_record(const parse_context& f, const chunk_info& c, bool big_endian, uint32_t rate = 0);

// Checks the records against the sample data once the stream is set up
// (loops that run past the last frame) and logs what disagrees.
void riff_check_records(nb_file& f);

// Fills f.meta.channel_map from a WAVE format (the extensible channel mask,
// or mono/stereo for plain files) and logs the speakers.
void riff_channel_map(nb_file& f, const wave_format& fmt);

// The extensible format's channel mask for a channel map, or 0 when the
// map cannot be stated as one (a position WAVE has no speaker for, or
// positions out of the mask's order).
uint32_t riff_channel_mask(const std::vector<int32_t>& map);

// A one-line note for a chunk that is not decoded (what it usually holds).
void note_riff_chunk(const parse_context& f, const chunk_info& c);

// The four-character INFO id of text item id (1 to 8), or null.
const char* info_id_for_string(int id);

}  // namespace nb
