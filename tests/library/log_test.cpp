// The bounded log: it never overflows its buffer, always ends in a NUL,
// says when it was cut, and copies out cut to the caller's size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "fixture.hpp"
#include "log.hpp"
#include "nimbrel.h"

TEST(Log, CutAtCapacityWithAMarker) {
    auto log = std::make_unique<nb::log_text>();
    const std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i) log->line("%s", line.c_str());
    EXPECT_TRUE(log->truncated());
    EXPECT_LT(log->size(), nb::log_text::k_capacity);
    EXPECT_EQ(std::strlen(log->c_str()), log->size());
    const std::string text = log->c_str();
    EXPECT_TRUE(text.ends_with("... (log truncated)\n")) << text.substr(text.size() - 40);
    log->warning("after the cut");
    EXPECT_EQ(log->c_str(), text);
}

TEST(Log, AHugeArgumentCannotOverflow) {
    auto log = std::make_unique<nb::log_text>();
    const std::string huge(1 << 20, 'y');
    log->field("Name", "%s", huge.c_str());
    log->error("still here");
    EXPECT_LT(log->size(), nb::log_text::k_capacity);
    EXPECT_NE(std::string(log->c_str()).find("Error : still here"), std::string::npos);
}

TEST(Log, CopiesCutToTheCallersSize) {
    auto log = std::make_unique<nb::log_text>();
    log->line("abcdef");
    char small[4] = {'#', '#', '#', '#'};
    log->copy_to(small, sizeof small);
    EXPECT_STREQ(small, "abc");
    log->clear();
    EXPECT_STREQ(log->c_str(), "");
}

TEST(Log, AFileWithThousandsOfItemsGivesABoundedLog) {
    using namespace fixture;
    builder info;
    info.id("INFO");
    for (int i = 0; i < 5000; ++i) info.data(chunk("ICMT", bytes(20, 'c')));
    temp_file t(pcm_wav(1, 8000, 16, {1, 2}, {chunk("LIST", info.b)}));
    nb_info i{};
    nb_handle h = nb_open(t.c_str(), NB_MODE_READ, &i);
    ASSERT_NE(h, nullptr);
    std::string buf(65536, '\x7f');
    nb_command(h, NB_CMD_GET_LOG_TEXT, buf.data(), 65536);
    const std::size_t len = std::strlen(buf.c_str());
    EXPECT_LT(len, 65536u);
    EXPECT_NE(buf.find("... (log truncated)"), std::string::npos);
    EXPECT_EQ(i.frames, 2);
    nb_close(h);
}
