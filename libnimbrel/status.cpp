/*
 * Turns a status code into a fixed English sentence by using its number as an index into a
 * constant table. The texts are string literals, so callers may keep the pointers and must not
 * free them.
 */
#include "status.hpp"

#include <cstddef>

namespace nb {

namespace {
// Indexed by status; keep in the order of the enum.
constexpr const char* k_texts[] = {
    "No error.",
    "The file does not exist.",
    "Permission to open the file was denied.",
    "The path names a directory, not a file.",
    "The path names something that is not a regular file.",
    "The file could not be read.",
    "The file is empty.",
    "The file is not a sound file of any format this library reads.",
    "The file is cut short: its header ends before the sound data.",
    "The file's header is damaged or inconsistent.",
    "The file uses an encoding this library cannot read.",
    "The file's channel count is not usable.",
    "The file's sample rate is not usable.",
    "The file holds no sound data.",
    "Not enough memory.",
    "Invalid argument.",
    "Invalid open mode.",
    "The file could not be written completely.",
    "This format cannot be written.",
    "The file is not open for writing.",
    "The file could not be created.",
    "The file would be too large for its format.",
    "The file became shorter while it was read.",
    "A codec library that the file needs cannot be loaded.",
};
// Catches a text missing or left over at build time, but not two in the wrong order.
// library_missing is 23, so 24 texts are required; a status added after it must replace it here.
static_assert(sizeof(k_texts) / sizeof(k_texts[0]) == static_cast<std::size_t>(status::library_missing) + 1);
}  // namespace

const char* status_text(status s) {
    // A negative value becomes a huge index in this cast, so the one comparison below covers both
    // ends.
    auto i = static_cast<std::size_t>(s);
    if (i >= sizeof(k_texts) / sizeof(k_texts[0])) return "Unknown error.";
    return k_texts[i];
}

}  // namespace nb
