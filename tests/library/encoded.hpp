// Helpers for the tests of compressed formats: fixtures made by the Debian
// command-line encoders from WAVs written by our own builder, and a small
// wrapper around an open file.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "opened.hpp"
#include "nimbrel.h"

namespace encoded {

using fixture::contains;
using fixture::failed_open_log;
using fixture::opened;


// True when the program is on the PATH.
inline bool have_tool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs an encoder quietly; the arguments are our own temporary paths.
inline bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

#define NB_REQUIRE_TOOL(name)                                                      \
    do {                                                                           \
        if (!encoded::have_tool(name)) GTEST_SKIP() << name << " is not installed"; \
    } while (0)



// A test signal: a sine on every channel (phase shifted per channel) plus
// a little deterministic noise, at amplitude of full scale times level.
inline std::vector<int32_t> test_signal(int channels, int64_t frames, int bits, double level, uint32_t seed = 1) {
    std::vector<int32_t> s(static_cast<std::size_t>(frames * channels));
    const double full = static_cast<double>(int64_t{1} << (bits - 1));
    uint32_t r = seed;
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            r = r * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(r >> 8) / 16777216.0 - 0.5) * 0.02;
            double v = (0.9 * std::sin(0.031 * static_cast<double>(i) + c) + noise) * level;
            int64_t q = static_cast<int64_t>(std::lround(v * full));
            if (q > static_cast<int64_t>(full) - 1) q = static_cast<int64_t>(full) - 1;
            if (q < -static_cast<int64_t>(full)) q = -static_cast<int64_t>(full);
            s[static_cast<std::size_t>(i * channels + c)] = static_cast<int32_t>(q);
        }
    return s;
}

// A copy of b with `count` bytes from `at` on replaced by their complement.
inline fixture::bytes flipped(fixture::bytes b, std::size_t at, std::size_t count) {
    for (std::size_t i = at; i < at + count && i < b.size(); ++i) b[i] = static_cast<uint8_t>(~b[i]);
    return b;
}

}  // namespace encoded
