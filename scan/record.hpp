// The record of one file, as a JSON object whose keys keep their order,
// and its forms in the three outputs.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "scan.hpp"

namespace scan {

using json = nlohmann::ordered_json;

// The record of an entry; bytes gets the file's size, not_sound whether
// the library took it for something other than a sound file.
json record_of(const entry& e, const options& o, uint64_t& bytes, bool& not_sound);

// The record as one line of the chosen output, newline included.
std::string format_record(const json& r, const options& o);

// Seconds as hh:mm:ss.fff, rounded to the millisecond; hours do not wrap.
std::string hms(double seconds);

}  // namespace scan
