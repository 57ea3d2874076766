// The record of one file, as plain fields, and its forms in the three
// outputs, written straight into the output text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan.hpp"

namespace scan {

using json = nlohmann::ordered_json;

// What a record holds. A field that a file does not have is left out of
// the JSON object or written as null there, as each member says; the CSV
// leaves its cell empty. Texts are UTF-8.
struct record {
    enum status_t { ok, failed, skipped };
    status_t status = ok;
    std::string path;       // as_utf8 of the path
    std::string path_hex;   // the path's bytes in hex when it is no valid UTF-8; empty otherwise
    bool has_size = false;  // "size" (left out for a file that could not be looked at)
    uint64_t size = 0;
    bool has_error = false;  // "error"
    std::string error;
    // "warnings": of every file that was opened or tried
    bool has_warnings = false;
    std::vector<std::string> warnings;

    // The fields of a file the library opened (none of them otherwise).
    bool opened = false;
    const char* container = "";
    const char* codec = "";
    const char* endian = "";
    char format[12] = {};  // "0x%08X"
    int samplerate = 0;
    bool frames_known = false;  // frames (and duration) are null otherwise
    int64_t frames = 0;
    int channels = 0;
    int sections = 0;
    bool seekable = false;
    bool has_duration = false;
    double duration = 0;
    // "peak", "peak_dbfs", "peak_overall", "peak_overall_dbfs": with the peak
    bool has_peak = false;
    std::vector<double> peak;  // per channel, a fraction of full scale
    // "loudness": an object of five levels (null: not finite), or null when
    // the file could not be measured
    bool has_loudness = false;
    bool loudness_measured = false;
    // integrated, range, true peak, max momentary, max short-term, in
    // hundredths; NaN (null) for a level that is not finite
    double loudness[5] = {};
    // "md5": null when the file stores none
    bool has_md5 = false;
    const char* md5_kind = "";
    std::string md5_stored;  // hex; empty when the field holds no checksum
    const char* md5_status = "";
    uint32_t cues = 0;
    // "broadcast": null when the file has no broadcast extension
    bool has_broadcast = false;
    std::string description, originator, origination_ref, origination_date, origination_time;
    uint64_t time_reference = 0;
    bool has_time_of_day = false;  // null without a sample rate
    std::string time_of_day;
    int version = 0;
    // "strings": the text items the file has, by id (1 to 8), in id order
    std::vector<std::pair<int, std::string>> strings;
    int loops = 0;

    // Empties the record for the next file, keeping the room its texts and
    // lists took.
    void clear();
};

// The record of an entry; not_sound tells whether the library took it for
// something other than a sound file. The record is of this thread, and is
// overwritten by its next call.
record& record_of(const entry& e, const options& o, bool& not_sound);

// Appends the record as one line of the chosen output, newline included.
void format_record(const record& r, const options& o, std::string& out);

// The names of the text items, by id.
extern const char* const k_string_names[9];

// Seconds as hh:mm:ss.fff, rounded to the millisecond; hours do not wrap.
std::string hms(double seconds);

}  // namespace scan
