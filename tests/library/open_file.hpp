// Opening fixtures through the C interface, for the container tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "opened.hpp"
#include "nimbrel.h"

namespace open_file {

using fixture::contains;
using fixture::failed_open_log;
using fixture::opened;


// A file opened for reading; closed when it goes out of scope.


// A case that must fail to open, with a part of the error text.
struct bad_case {
    const char* name;
    fixture::bytes file;
    const char* error;
};

inline void expect_refused(const std::vector<bad_case>& cases, const std::string& suffix = ".bin") {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::temp_file t(c.file, suffix);
        opened f(t);
        EXPECT_EQ(f.h, nullptr);
        EXPECT_TRUE(contains(nb_strerror(nullptr), c.error)) << nb_strerror(nullptr);
        EXPECT_TRUE(contains(failed_open_log(), "Error : ")) << failed_open_log();
    }
}

// A case that opens, with a warning in the log and the frames it keeps.
struct warn_case {
    const char* name;
    fixture::bytes file;
    const char* warning;
    int64_t frames;
};

inline void expect_warned(const std::vector<warn_case>& cases, const std::string& suffix = ".bin") {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::temp_file t(c.file, suffix);
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.frames, c.frames);
        const std::string log = f.log();
        EXPECT_TRUE(contains(log, "Warning : ")) << log;
        EXPECT_TRUE(contains(log, c.warning)) << log;
        std::vector<int32_t> s = f.read_all();
        EXPECT_EQ(static_cast<int64_t>(s.size()), c.frames * f.info.channels);
    }
}

// Cuts whole at every byte: each prefix fails with an error text, or opens
// with no more frames than max_frames and reads exactly what it claims.
inline void truncation_sweep(const fixture::bytes& whole, int64_t max_frames, const std::string& suffix = ".bin") {
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        fixture::temp_file t(fixture::bytes(whole.begin(), whole.begin() + static_cast<long>(n)), suffix);
        opened f(t);
        if (f.h == nullptr) {
            EXPECT_STRNE(nb_strerror(nullptr), "");
            continue;
        }
        EXPECT_LE(f.info.frames, max_frames);
        EXPECT_GE(f.info.channels, 1);
        f.peak();
        EXPECT_EQ(static_cast<int64_t>(f.read_all().size()), f.info.frames * f.info.channels);
    }
}

}  // namespace open_file
