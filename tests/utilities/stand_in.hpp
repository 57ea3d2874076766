// stand_in.hpp - an in-memory stand-in for libnimbrel, for testing the
// utilities without the real library.
//
// stand_in.cpp defines the nb_* functions the utilities call. The input
// handle serves frames from `samples`; every read, write and command is
// recorded in `calls`, in the order made.
#ifndef NIMBREL_TESTS_UTILITIES_STAND_IN_HPP
#define NIMBREL_TESTS_UTILITIES_STAND_IN_HPP

#include "nimbrel.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace stand_in {

enum class op { read_int, read_double, write_int, write_double, command };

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
};

struct state {
    int channels = 1;
    std::vector<double> samples;     // interleaved, served from `position` on
    std::size_t position = 0;        // in samples
    bool writes_peak = true;         // NB_CMD_CALC_SIGNAL_MAX fills in `peak`
    double peak = 0.0;
    std::map<int, std::string> names;  // NB_CMD_GET_FORMAT_INFO; missing: null name
    std::vector<call> calls;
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

} // namespace stand_in

#endif
