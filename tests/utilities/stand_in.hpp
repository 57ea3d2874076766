// stand_in.hpp - an in-memory stand-in for libnimbrel, for testing the
// utilities without the real library.
//
// stand_in.cpp defines the nb_* functions the utilities call. The input
// handle serves frames from `samples`; every open, close, read, write,
// command and text item is recorded in `calls`, in the order made.
//
// Opens for reading or updating give the input handle and the `in` file's
// info; opens for writing give the output handle. Each of the two files
// can be made to fail its open or its close.
#ifndef NIMBREL_TESTS_UTILITIES_STAND_IN_HPP
#define NIMBREL_TESTS_UTILITIES_STAND_IN_HPP

#include "nimbrel.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace stand_in {

enum class op { read_int, read_double, write_int, write_double, command, open, close, abandon, set_string };

struct call {
    op what = op::command;
    nb_handle file = nullptr;
    std::int64_t frames_asked = 0;   // reads: the count passed; writes: the count passed
    std::int64_t frames_done = 0;    // reads: frames given back
    std::vector<double> data;        // reads: samples given; writes: samples taken
    int cmd = 0;
    const void *cmd_data = nullptr;
    int cmd_size = 0;
    int format = 0;                  // NB_CMD_GET_FORMAT_INFO: the code asked about
    std::string path;                // open: the path
    int mode = 0;                    // open: the mode
    nb_info info{};                  // open: the info as passed in
    int id = 0;                      // set_string: the text id
    std::string text;                // set_string: the text
};

// How the stand-in answers for one of its two files.
struct file {
    bool opens = true;               // false: nb_open gives null
    std::string open_error = "stand-in: the open failed";
    nb_info info{};                  // read and update opens fill this in
    bool has_broadcast = false;      // NB_CMD_GET_BROADCAST gives `broadcast`
    nb_broadcast broadcast{};
    int close_result = 0;            // nb_close's result
    std::string close_error = "stand-in: the close failed";
};

struct state {
    int channels = 1;
    std::vector<double> samples;     // interleaved, served from `position` on
    std::size_t position = 0;        // in samples
    // Reads stop at this sample as at a read error: nb_error(input) then
    // gives nonzero, as after a failed read of the real library.
    std::size_t read_error_at = SIZE_MAX;
    bool writes_peak = true;         // NB_CMD_CALC_SIGNAL_MAX fills in `peak`
    double peak = 0.0;
    std::map<int, std::string> names;  // NB_CMD_GET_FORMAT_INFO; missing: null name
    std::vector<call> calls;

    file in, out;                    // the input (read, update) and the output (write)
    std::string last_error = "stand-in: no error";  // nb_strerror(NULL)
    int set_broadcast_result = 1;    // NB_CMD_SET_BROADCAST's result
    int set_string_result = 0;       // nb_set_string's result
    std::vector<nb_broadcast> stored;  // records given to NB_CMD_SET_BROADCAST
};

// Reset before every test.
extern state lib;
void reset();

// Two distinct handles; nothing behind them is ever dereferenced.
nb_handle input();
nb_handle output();

std::vector<const call *> calls_of(op what);

// Samples given to the write calls, concatenated.
std::vector<double> written();

// One line for a call, e.g. "open in.wav read format=0x00000000 ...",
// "command output SET_BROADCAST", "write_int output 4096",
// "set_string output 1 A title", "close input".
std::string describe(const call &c);

} // namespace stand_in

#endif
