// The names the container tests use for opening fixtures.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "opened.hpp"
#include "nimbrel.h"

namespace test_open {

using fixture::contains;
using fixture::failed_open_log;
using fixture::opened;

// One case of a table of broken files: with frames below 0 the open must
// fail and its error or log name `text`; otherwise the file opens with that
// many frames and its log names `text`.
inline void expect_open_outcome(const fixture::bytes& file, const char* text, int64_t frames) {
    fixture::temp_file t(file);
    opened f(t);
    if (frames < 0) {
        EXPECT_EQ(f.h, nullptr);
        EXPECT_TRUE(contains(nb_strerror(nullptr), text) || contains(failed_open_log(), text))
            << nb_strerror(nullptr) << failed_open_log();
        return;
    }
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, frames);
    EXPECT_TRUE(contains(f.log(), text)) << f.log();
}

}  // namespace test_open
