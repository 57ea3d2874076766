// Broken files changed in place (NB_MODE_RDWR), each case named after the
// fault: the close must succeed, and the file must then open with the
// same samples, the new metadata and no new warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

bytes s16(std::initializer_list<int> v) {
    builder b;
    for (int x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

std::string log_of(nb_handle h) {
    std::vector<char> buf(65536);
    nb_command(h, NB_CMD_GET_LOG_TEXT, buf.data(), static_cast<int>(buf.size()));
    return buf.data();
}

struct update_case {
    const char* name;
    bytes file;
    std::vector<const char*> log_after;  // lines the log of the changed file must hold
};

std::vector<update_case> cases() {
    const bytes fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
    const bytes data = chunk("data", s16({1, -2, 3, -4}));
    std::vector<update_case> v;
    // The rebuilt file used to copy the chunk as it was and write the new
    // chunks right after it, one byte before a reader looks for them.
    v.push_back({"odd_chunk_without_pad_rebuilt",
                 riff_wave({fmt, chunk("abcd", {1, 2, 3}, false, -1, false), data}),
                 {"'abcd' at offset 36, 3 bytes", "Description     : changed in place"}});
    v.push_back({"odd_chunk_without_pad_before_data_rebuilt",
                 riff_wave({fmt, chunk("JUNK", {0, 0, 0}, false, -1, false), data, chunk("abcd", {7}, false, -1, false)}),
                 {"Description     : changed in place"}});
    return v;
}

}  // namespace

TEST(UpdateFaults, ChangedFileOpensWithItsSamples) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        nb_info info{};
        nb_handle h = nb_open(t.c_str(), NB_MODE_RDWR, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        nb_broadcast bext{};
        std::memcpy(bext.description, "changed in place", 16);
        bext.coding_history_size = 7;
        std::memcpy(bext.coding_history, "A=PCM\r\n", 7);
        EXPECT_TRUE(nb_command(h, NB_CMD_SET_BROADCAST, &bext, sizeof bext));
        EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "a title"), 0);
        ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);

        h = nb_open(t.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        const std::string log = log_of(h);
        for (const char* line : c.log_after) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        ASSERT_EQ(info.frames, 4);
        int32_t got[4] = {};
        ASSERT_EQ(nb_readf_int(h, got, 4), 4);
        const int32_t want[4] = {1 << 16, -2 * 65536, 3 << 16, -4 * 65536};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << "sample " << i;
        EXPECT_STREQ(nb_get_string(h, NB_STR_TITLE), "a title");
        nb_close(h);
    }
}
