// Checks shared by the tests of the containers that are read only: open a
// fixture, read it whole, and run tables of broken and tolerated files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "opened.hpp"
#include "nimbrel.h"

namespace checks {

using fixture::contains;
using fixture::failed_open_log;
using fixture::opened;


using fixture::bytes;
using fixture::temp_file;



// 16-bit values as nb_readf_int gives them.
inline std::vector<int32_t> shifted(std::initializer_list<int32_t> v, int shift) {
    std::vector<int32_t> out;
    for (int32_t x : v) out.push_back(static_cast<int32_t>(static_cast<uint32_t>(x) << shift));
    return out;
}

struct bad_case {
    const char* name;
    bytes file;
    const char* error;  // part of nb_strerror(NULL)
};

inline void expect_failures(const std::vector<bad_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        nb_info info{};
        nb_handle h = nb_open(t.c_str(), NB_MODE_READ, &info);
        EXPECT_EQ(h, nullptr);
        nb_close(h);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.error), std::string::npos) << nb_strerror(nullptr);
        EXPECT_NE(failed_open_log().find("Error : "), std::string::npos) << failed_open_log();
    }
}

struct warn_case {
    const char* name;
    bytes file;
    const char* warning;  // part of the log
    int64_t frames;
};

inline void expect_warnings(const std::vector<warn_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.frames, c.frames);
        const std::string log = f.log();
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        EXPECT_NE(log.find("Warning : "), std::string::npos) << log;
        EXPECT_EQ(static_cast<int64_t>(f.read_all(7).size()), c.frames * f.info.channels);
    }
}

// Cuts a small valid file at every byte: each open fails with a reason or
// succeeds with no more frames than the whole file, all of them readable.
inline void expect_truncations_safe(const bytes& whole, int64_t frames) {
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        temp_file t(bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        opened f(t);
        if (f.h == nullptr) {
            EXPECT_STRNE(nb_strerror(nullptr), "");
            continue;
        }
        EXPECT_LE(f.info.frames, frames);
        EXPECT_EQ(static_cast<int64_t>(f.read_all(7).size()), f.info.frames * f.info.channels);
        EXPECT_GE(f.peak(), 0.0);
    }
}

}  // namespace checks
