// Chunks of RIFF-family files beside the sample format and the records of
// riff_records.cpp: cue points and their LIST/adtl labels, iXML, axml and
// chna (ADM), 'MD5 ', 'PEAK', 'levl', ID3, XMP ('_PMX'), 'DISP' and 'acid'.
//
// Each is decoded into the log under its chunk line, bounded and checked;
// what depends on other chunks (labels on points, points against the frame
// count, iXML against 'bext') is checked once the walk is over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../io/chunk.hpp"
#include "../file.hpp"

namespace nb {

// A label, note or text of LIST/adtl.
struct adtl_entry {
    char kind[4];  // "labl", "note", "ltxt"
    uint32_t id = 0;
    uint32_t length = 0;  // ltxt
    char purpose[4] = {};
    std::string text;
};

struct ixml_track {
    std::string channel_index, interleave_index, name, function;
};

// What the walk collected for the checks at its end.
struct riff_extras {
    bool have_cue = false;
    std::vector<cue_entry> cues;
    std::vector<adtl_entry> labels;
    bool have_peak = false;
    std::vector<float> peak_values;
    std::vector<uint32_t> peak_positions;
    bool have_levl = false;
    uint32_t levl_channels = 0, levl_block = 0, levl_frames = 0;
    bool have_ixml = false;
    std::string ixml_originator;       // BWF/BWF_ORIGINATOR
    bool ixml_has_bwf_time_ref = false;  // BWF/BWF_TIME_REFERENCE_LOW/HIGH
    uint64_t ixml_bwf_time_ref = 0;
    bool ixml_has_timestamp = false;   // SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO/HI
    uint64_t ixml_timestamp = 0;
    uint32_t ixml_timestamp_rate = 0;
    std::vector<ixml_track> ixml_tracks;
    uint32_t chna_max_track = 0;
    bool time_ref_logged = false;      // the bext time of day was logged (the rate was known)
};

// Decodes one of the chunks above (the chunk line itself is the caller's);
// false when c is none of them. rate is the sample rate of a 'fmt ' chunk
// seen before, 0 if none.
bool parse_riff_extra(const parse_context& f, const chunk_info& c, bool big_endian, uint32_t rate, riff_extras& x);

// A LIST chunk of type 'adtl'; false for any other list (nothing read).
bool parse_adtl_list(const parse_context& f, const chunk_info& c, bool big_endian, riff_extras& x);

// After the walk, with f.info filled: cue points with their labels into
// f.meta.cues and the log, and the checks against the data and 'bext'.
void riff_finish_extras(nb_file& f, riff_extras& x);

// "hh:mm:ss.fff" for a frame count at a rate (rate > 0).
std::string frames_to_clock(uint64_t frames, uint32_t rate);

// The largest value of a 'PEAK' chunk against the measured peak (in the
// codec's integer units, or the value itself for float codecs); logs the
// result. Does nothing when the file has no 'PEAK' chunk.
void compare_stored_peak(nb_file& f, double measured);

}  // namespace nb
