// nimbrel-scan: one record per sound file over whole folder trees, in
// parallel, as a text table, CSV or JSON Lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace scan {

enum class output_format { text, json, csv };

struct options {
    bool recursive = false;   // -r: go into folders
    bool follow = false;      // -L: follow symbolic links met in folders
    bool all = false;         // --all: list what was passed over, too
    bool peak = true;         // --no-peak: no peak levels
    bool loudness = false;    // --loudness: measure the loudness too
    bool verify = false;      // --verify: check stored checksums
    bool unordered = false;   // records as they are done, not in walk order
    int progress = -1;        // -1: when standard error is a terminal; 0: never
    int jobs = 0;             // worker threads; 0: one per core
    output_format format = output_format::text;
    std::string resume;       // a JSON Lines report whose paths are skipped
    std::string files_from;   // a list of paths, one a line ("-": standard input)
    std::vector<std::string> paths;
};

// Parses the command line. Returns -1 to go on with the run, or the exit
// status when the run is over (help or version: 0, a usage error: 2, with
// the message already on standard error).
int parse_options(int argc, char** argv, options& o);

// One thing the walk found.
struct entry {
    enum kind_t {
        named,    // given by the user: always reported
        found,    // a regular file in a folder: reported if it is a sound file
        skipped,  // passed over without being opened (reason says why)
        failed,   // could not be walked (reason says why)
    } kind = named;
    std::string path;
    std::string reason;
    // False when the walk saw no regular file at the path (a named path
    // that is a device, or is not there); files found in folders are.
    bool regular = true;
    // Not 0: the file was handed to a read_ahead while its folder was
    // still being read, which gave this number for it.
    uint64_t ahead = 0;
};

// Receives each entry in order; returns false to stop the walk.
using entry_sink = std::function<bool(entry&&)>;

// Receives each regular file of a folder as the folder is read, before the
// folder's names are sorted and the entries given in order, so that the
// file can be read while the rest of the folder is: returns a number other
// than 0 when it takes the file (the number goes with the file's entry), 0
// when it does not.
using read_ahead = std::function<uint64_t(const std::string& path)>;

// Walks the paths of o (and of o.files_from) in order: folders in the byte
// order of their names, depth first. Returns false if the list of paths
// could not be read (the message is on standard error). With
// reread_stdin_from at 0 or more, a list on standard input (a file, not a
// pipe) is read from that offset without moving its position, for a
// second walk beside the first. With ahead, the regular files of folders
// are also given to it as the folders are read.
bool walk(const options& o, const entry_sink& sink, int64_t reread_stdin_from = -1,
          const read_ahead* ahead = nullptr);

// What one entry gives.
struct result {
    std::string line;      // the record, formatted, with its newline; empty: nothing to print
    bool failed = false;   // counts against the exit status
    bool skipped = false;  // passed over: not a sound file, or not opened
    uint64_t bytes = 0;    // bytes of the file, for the progress line
};

// Opens, reads and closes one file and formats its record. Safe to call
// from several threads at once.
result inspect(const entry& e, const options& o);

// The first line of the output (the CSV header, the table's column
// titles), or empty.
std::string header(const options& o);

// Paths already in a report of an earlier run: JSON Lines, as
// nimbrel-scan --json wrote it, or CSV, as --csv did (told apart by the
// CSV header line). Records that are not whole (the last one of a report
// cut short) are passed over.
struct report_paths {
    bool load(const std::string& file, std::string& error);
    bool contains(const std::string& path) const;
    bool csv = false;           // the report is CSV
    bool json_lines = false;    // the report is JSON Lines
    bool empty = true;          // the report holds nothing yet
    std::string closing;        // what ends a last record cut short, before more is appended
    uint64_t dev = 0, ino = 0;  // which file it is

private:
    void add_json(const char* line, std::size_t n);
    void add_csv(const std::string& record);
    std::unordered_set<std::string> paths_;
    std::vector<std::string> columns_;  // of a CSV report, from its header
};

// The run: walks, inspects on o.jobs threads, prints. Returns the exit
// status.
int run(const options& o);

// Text helpers shared by the formats.
bool valid_utf8(const std::string& s);
// s as UTF-8: unchanged when it is valid UTF-8, otherwise each byte read
// as a Latin-1 character.
std::string as_utf8(const std::string& s);
std::string hex(const std::string& s);
bool unhex(const std::string& h, std::string& out);

}  // namespace scan
