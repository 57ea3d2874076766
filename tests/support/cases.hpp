// The checks the container tests share: tables of broken or damaged files
// (one case struct), the decoding of every coding a container reads, and
// the truncation sweep.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"
#include "opened.hpp"

namespace fixture {

// frames of a case whose open must fail.
constexpr int64_t k_refused = -1;

// One file of a table: with frames k_refused the open must fail; otherwise
// the file opens with exactly `frames` frames, every one of them readable.
// `text` is what the error text or the log must name.
struct open_case {
    const char* name;
    bytes file;
    const char* text;
    int64_t frames = k_refused;
};

namespace detail {

enum class text_in { error, error_or_log };

inline void expect_case(const open_case& c, const std::string& suffix, text_in where, bool warning) {
    SCOPED_TRACE(c.name);
    temp_file t(c.file, suffix);
    opened f(t);
    if (c.frames == k_refused) {
        EXPECT_EQ(f.h, nullptr);
        const std::string error = nb_strerror(nullptr);
        const std::string log = failed_open_log();
        if (where == text_in::error)
            EXPECT_TRUE(contains(error, c.text)) << error;
        else
            EXPECT_TRUE(contains(error, c.text) || contains(log, c.text)) << error << "\n" << log;
        EXPECT_TRUE(contains(log, "Error : ")) << log;
        EXPECT_FALSE(failed_open_log_repeats_error()) << log;
        return;
    }
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, c.frames);
    const std::string log = f.log();
    EXPECT_TRUE(contains(log, c.text)) << log;
    if (warning) {
        EXPECT_TRUE(contains(log, "Warning : ")) << log;
    }
    EXPECT_EQ(static_cast<int64_t>(f.read_all(7).size()), c.frames * f.info.channels);
}

}  // namespace detail

// Files that must fail to open, their error text naming the case's text.
inline void expect_refused(const std::vector<open_case>& cases, const std::string& suffix = ".bin") {
    for (const auto& c : cases) {
        EXPECT_EQ(c.frames, k_refused) << c.name;
        detail::expect_case(c, suffix, detail::text_in::error, false);
    }
}

// Files that open with a warning naming the case's text.
inline void expect_warned(const std::vector<open_case>& cases, const std::string& suffix = ".bin") {
    for (const auto& c : cases) {
        EXPECT_NE(c.frames, k_refused) << c.name;
        detail::expect_case(c, suffix, detail::text_in::error_or_log, true);
    }
}

// Files that fail (the text in the error or the log) or open (the text in
// the log), as each case says.
inline void expect_outcomes(const std::vector<open_case>& cases, const std::string& suffix = ".bin") {
    for (const auto& c : cases) detail::expect_case(c, suffix, detail::text_in::error_or_log, false);
}

// What a file of one coding must decode to.
struct decoded {
    int32_t format;
    int channels;
    double peak;
    std::vector<int32_t> samples;  // interleaved, as nb_readf_int gives them
    int32_t rate = 0;              // 0: not checked
};

// Opens file and checks its format, channels, rate, frames (from the
// samples), one seekable section, the peak and every sample, read in
// blocks of 7 frames.
inline void expect_decoded(const bytes& file, const decoded& want, const std::string& suffix = ".bin") {
    temp_file t(file, suffix);
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.format, want.format);
    EXPECT_EQ(f.info.channels, want.channels);
    if (want.rate != 0) {
        EXPECT_EQ(f.info.samplerate, want.rate);
    }
    EXPECT_EQ(f.info.sections, 1);
    EXPECT_EQ(f.info.seekable, 1);
    if (want.channels > 0) {
        EXPECT_EQ(f.info.frames, static_cast<int64_t>(want.samples.size()) / want.channels);
    }
    EXPECT_DOUBLE_EQ(f.peak(), want.peak);
    EXPECT_EQ(f.read_all(7), want.samples);
}

// Cuts a small valid file at every byte: each prefix fails with an error
// text, or opens with at least one channel and no more frames than the
// whole file, a peak, and exactly the frames it claims readable.
inline void truncation_sweep(const bytes& whole, int64_t max_frames, const std::string& suffix = ".bin") {
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        temp_file t(bytes(whole.begin(), whole.begin() + static_cast<long>(n)), suffix);
        opened f(t);
        if (f.h == nullptr) {
            EXPECT_STRNE(nb_strerror(nullptr), "");
            continue;
        }
        EXPECT_LE(f.info.frames, max_frames);
        EXPECT_GE(f.info.channels, 1);
        EXPECT_GE(f.peak(), 0.0);
        EXPECT_EQ(static_cast<int64_t>(f.read_all(7).size()), f.info.frames * f.info.channels);
    }
}

// 16-bit (or other) values as nb_readf_int gives them: shifted to the top.
inline std::vector<int32_t> shifted(std::initializer_list<int32_t> v, int shift) {
    std::vector<int32_t> out;
    for (int32_t x : v) out.push_back(static_cast<int32_t>(static_cast<uint32_t>(x) << shift));
    return out;
}

}  // namespace fixture
