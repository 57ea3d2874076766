// Helpers for the tests of compressed formats: fixtures made by the Debian
// command-line encoders from WAVs written by our own builder, and a small
// wrapper around an open file.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The Ogg pages of b: their offsets and lengths, in file order.
struct ogg_page_ref {
    std::size_t offset, length;
};
inline std::vector<ogg_page_ref> ogg_pages(const fixture::bytes& b) {
    std::vector<ogg_page_ref> pages;
    for (std::size_t at = 0; at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0;) {
        const std::size_t segs = b[at + 26];
        std::size_t len = 27 + segs;
        for (std::size_t i = 0; i < segs && at + 27 + i < b.size(); ++i) len += b[at + 27 + i];
        pages.push_back({at, len});
        at += len;
    }
    return pages;
}

// Makes the CRC of page p of b right again after a change.
inline void fix_ogg_crc(fixture::bytes& b, const ogg_page_ref& p) {
    std::memset(&b[p.offset + 22], 0, 4);
    uint32_t crc = 0;
    for (std::size_t i = 0; i < p.length; ++i) {
        crc ^= static_cast<uint32_t>(b[p.offset + i]) << 24;
        for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) b[p.offset + 22 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
}

// A copy of b whose Ogg page `from_end` pages before the last (0: the last)
// has its granule position moved by delta, with its CRC made right again.
inline fixture::bytes with_granule_moved(fixture::bytes b, std::size_t from_end, int64_t delta) {
    const std::vector<ogg_page_ref> pages = ogg_pages(b);
    if (from_end >= pages.size()) return b;
    const ogg_page_ref p = pages[pages.size() - 1 - from_end];
    uint64_t g = 0;
    for (int i = 7; i >= 0; --i) g = g << 8 | b[p.offset + 6 + static_cast<std::size_t>(i)];
    g += static_cast<uint64_t>(delta);
    for (int i = 0; i < 8; ++i) b[p.offset + 6 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(g >> (8 * i));
    fix_ogg_crc(b, p);
    return b;
}

}  // namespace encoded
