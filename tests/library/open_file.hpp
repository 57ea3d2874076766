// Opening fixtures through the C interface, for the container tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"

namespace open_file {

// A file opened for reading; closed when it goes out of scope.
struct opened {
    nb_info info{};
    nb_handle h = nullptr;
    explicit opened(const std::string& path) { h = nb_open(path.c_str(), NB_MODE_READ, &info); }
    explicit opened(const fixture::temp_file& t) : opened(t.path()) {}
    ~opened() { nb_close(h); }
    opened(const opened&) = delete;
    opened& operator=(const opened&) = delete;

    std::string log() const {
        static char buf[65536];
        buf[0] = '\0';
        nb_command(h, NB_CMD_GET_LOG_TEXT, buf, sizeof buf);
        return buf;
    }
    double peak() const {
        double p = -1;
        nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &p, sizeof p);
        return p;
    }
    // Every sample through nb_readf_int, from the current position.
    std::vector<int32_t> ints() const {
        std::vector<int32_t> all;
        std::vector<int32_t> buf(static_cast<std::size_t>(info.channels > 0 ? info.channels : 1) * 256);
        int64_t n;
        while ((n = nb_readf_int(h, buf.data(), 256)) > 0)
            all.insert(all.end(), buf.begin(), buf.begin() + n * info.channels);
        return all;
    }
    bool instrument(nb_instrument& in) const {
        return nb_command(h, NB_CMD_GET_INSTRUMENT, &in, sizeof in) != 0;
    }
};

inline std::string failed_open_log() {
    static char buf[65536];
    buf[0] = '\0';
    nb_command(nullptr, NB_CMD_GET_LOG_TEXT, buf, sizeof buf);
    return buf;
}

inline bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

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
        std::vector<int32_t> s = f.ints();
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
        EXPECT_EQ(static_cast<int64_t>(f.ints().size()), f.info.frames * f.info.channels);
    }
}

}  // namespace open_file
