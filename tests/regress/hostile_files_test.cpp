// Damaged files that long fuzz runs found (hostile/README.md says what each
// did), each with the outcome the library must give, and every one held to
// the promises of an open file: reads never give more than the frame
// count, a seek to any frame that reading reaches succeeds and gives the
// same samples, and the peak scan leaves the position where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "nimbrel.h"

namespace {

struct hostile_case {
    const char* file;
    int64_t frames;   // -1: the open must fail
    const char* log;  // a text the log must hold, or null
};

const hostile_case k_cases[] = {
    {"vorbis_pcm_seek_1.ogg", 17536, "Vorbis decoding near frame 0: data is missing"},
    {"vorbis_pcm_seek_2.ogg", 27648, "granule positions give 374235 frames, but 27648 decode"},
    {"vorbis_pcm_seek_3.ogg", 27648, "granule positions give 374235 frames, but 27648 decode"},
    {"vorbis_pcm_seek_4.ogg", 27648, nullptr},
    {"vorbis_pcm_seek_5.ogg", 27648, nullptr},
    {"vorbis_pcm_seek_6.ogg", 65830, nullptr},
    {"vorbis_more_frames_than_granule.ogg", 13056, "granule positions give 6400 frames, but 13056 decode"},
    {"vorbis_zero_frames_real_peak.ogg", 1024, "granule positions give 0 frames, but 1024 decode"},
    {"vorbis_open_leak.ogg", -1, "the Vorbis stream cannot be read: reading the file failed"},
    {"flac_total_lowered.flac", 8000, "last frame ends at frame 8000, STREAMINFO gives 5000 frames"},
    {"flac_more_frames_than_total_1.flac", 16993, "are lost; they are read as silence"},
    {"flac_more_frames_than_total_2.flac", 256, "are lost; they are read as silence"},
    {"flac_seek_in_damaged_stream.flac", 5000, "lost synchronisation"},
    {"flac_lost_ogg_page.ogg", 10007, "FLAC frames 4608 to 9215 are lost with the Ogg pages that held them"},
    {"alac_empty_packet.caf", 10007, "ALAC packet 0 is damaged; it is read as silence"},
};

void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.file; }

std::string log_of(nb_handle h) {
    std::string log(65536, '\0');
    nb_command(h, NB_CMD_GET_LOG_TEXT, log.data(), 65536);
    log.resize(log.find('\0'));
    return log;
}

// Reads from the position to the end in blocks of 1000 frames.
std::vector<int32_t> read_rest(nb_handle h, int channels) {
    std::vector<int32_t> all, buf(1000 * static_cast<std::size_t>(channels));
    for (int64_t n; (n = nb_readf_int(h, buf.data(), 1000)) > 0;)
        all.insert(all.end(), buf.begin(), buf.begin() + n * channels);
    return all;
}

class HostileFiles : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileFiles, OpenAsExpectedAndKeepTheReadPromises) {
    const hostile_case& c = GetParam();
    const std::string path = std::string(NIMBREL_HOSTILE_DIR) + "/" + c.file;
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    if (c.frames < 0) {
        EXPECT_EQ(h, nullptr);
        nb_close(h);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.log), std::string::npos) << nb_strerror(nullptr);
        return;
    }
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    const int ch = info.channels;
    EXPECT_EQ(info.frames, c.frames);
    const std::vector<int32_t> all = read_rest(h, ch);
    EXPECT_EQ(static_cast<int64_t>(all.size()) / ch, c.frames);
    if (c.log != nullptr) {
        EXPECT_NE(log_of(h).find(c.log), std::string::npos) << log_of(h);
    }

    // At the end, the peak scan keeps the position there, and its value is
    // that of the samples read.
    double peak = -1;
    ASSERT_TRUE(nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak));
    EXPECT_TRUE(read_rest(h, ch).empty());
    int64_t big = 0;
    for (int32_t s : all) big = std::max<int64_t>(big, s < 0 ? -int64_t{s} : s);
    if (big < INT32_MAX) {
        EXPECT_NEAR(peak, static_cast<double>(big) / 65536.0, 1.0);
    }

    // Every seek inside what was read lands on the same samples.
    for (int64_t at : {c.frames / 2, c.frames - 1, int64_t{1}, c.frames}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(nb_seek(h, at), at);
        const std::vector<int32_t> tail = read_rest(h, ch);
        ASSERT_EQ(static_cast<int64_t>(tail.size()) / ch, c.frames - at);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + at * ch));
    }
    EXPECT_EQ(nb_seek(h, c.frames + 1), -1);

    // In the middle, too, the peak scan keeps the position.
    ASSERT_EQ(nb_seek(h, c.frames / 2), c.frames / 2);
    ASSERT_TRUE(nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak));
    EXPECT_EQ(static_cast<int64_t>(read_rest(h, ch).size()) / ch, c.frames - c.frames / 2);
    nb_close(h);
}

INSTANTIATE_TEST_SUITE_P(Fuzzed, HostileFiles, ::testing::ValuesIn(k_cases),
                         [](const auto& test) {
                             std::string n = test.param.file;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
