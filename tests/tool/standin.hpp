// A stand-in for libnimbrel: canned files for the tool's tests, and a log
// of every call the tool makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel.h"

namespace standin {

// What one canned file gives. Empty records mean the file has none.
struct File {
    nb_info info{};
    std::string log = "canned log";
    std::optional<double> peak;  // left unwritten when empty
    std::optional<nb_instrument> instrument;
    std::optional<nb_broadcast> broadcast;
    std::optional<nb_cart> cart;
    std::optional<std::vector<int32_t>> channel_map;  // entries the library fills
};

enum class Op { open, close, command, strerror, version };

struct Call {
    Op op;
    std::string path;  // of the handle, or of the open; empty for null
    int cmd = 0;
    int size = 0;
    long out_pos = -1;       // bytes written to stdout so far, buffered ones included
    bool out_flushed = false;  // nothing of stdout left in its buffer
};

// Forgets every file and call.
void reset();
// Files that are not added cannot be opened.
void add(const std::string &path, File file);

const std::vector<Call> &calls();
// Takes over the calls and the handles left open of a run in another
// process.
void adopt(std::vector<Call> calls, int open_handles);
std::vector<Call> calls_of(Op op);
int open_handles();

// Texts of a failed open of path.
std::string failed_log(const std::string &path);
std::string failed_error(const std::string &path);
extern const char *const version;

}  // namespace standin
