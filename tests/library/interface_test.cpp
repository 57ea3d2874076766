// Promises of the C interface that concern no one container: the end of
// the samples told apart from a failed read, the last open error kept per
// thread, and the release checks.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"
#include "opened.hpp"

using fixture::opened;
using fixture::temp_file;

namespace {

std::vector<int32_t> ramp(int n) {
    std::vector<int32_t> s;
    for (int i = 0; i < n; ++i) s.push_back(i * 100 - 5000);
    return s;
}

}  // namespace

TEST(Interface, ReadingToTheEndIsNoError) {
    temp_file t(fixture::pcm_wav(1, 8000, 16, ramp(100)));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    std::vector<int32_t> buf(1000);
    EXPECT_EQ(nb_readf_int(f.h, buf.data(), 60), 60);
    EXPECT_EQ(nb_error(f.h), 0);
    EXPECT_EQ(nb_readf_int(f.h, buf.data(), 60), 40);  // stops at the end
    EXPECT_EQ(nb_error(f.h), 0);
    EXPECT_EQ(nb_readf_int(f.h, buf.data(), 60), 0);
    EXPECT_EQ(nb_error(f.h), 0);
}

TEST(Interface, FailedCallsAreErrors) {
    temp_file t(fixture::pcm_wav(1, 8000, 16, ramp(100)));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(nb_seek(f.h, 1000), -1);
    EXPECT_NE(nb_error(f.h), 0);
    EXPECT_STRNE(nb_strerror(f.h), "No error.");
    EXPECT_EQ(nb_seek(f.h, 10), 10);
    EXPECT_EQ(nb_error(f.h), 0);
    int32_t one = 0;
    EXPECT_EQ(nb_writef_int(f.h, &one, 1), 0);  // opened for reading
    EXPECT_NE(nb_error(f.h), 0);
    EXPECT_NE(nb_error(nullptr), 0);
}

TEST(Interface, LastOpenErrorIsPerThread) {
    // Each thread fails to open a file of its own and must see its own reason,
    // whatever the others did meanwhile.
    temp_file missing_b(".wav");
    temp_file not_sound(fixture::bytes(64, 'x'), ".wav");
    std::string seen_missing, seen_not_sound, main_before, main_after;
    nb_info info{};
    EXPECT_EQ(nb_open("/", NB_MODE_READ, &info), nullptr);  // a folder: a third reason
    main_before = nb_strerror(nullptr);
    std::thread a([&] {
        nb_info i{};
        for (int k = 0; k < 200; ++k) {
            EXPECT_EQ(nb_open(missing_b.c_str(), NB_MODE_READ, &i), nullptr);
            std::this_thread::yield();
            seen_missing = nb_strerror(nullptr);
        }
    });
    std::thread b([&] {
        nb_info i{};
        for (int k = 0; k < 200; ++k) {
            EXPECT_EQ(nb_open(not_sound.c_str(), NB_MODE_READ, &i), nullptr);
            std::this_thread::yield();
            seen_not_sound = nb_strerror(nullptr);
        }
    });
    a.join();
    b.join();
    main_after = nb_strerror(nullptr);
    EXPECT_EQ(main_before, main_after);
    EXPECT_NE(seen_missing, seen_not_sound);
    opened again(missing_b);
    EXPECT_EQ(again.h, nullptr);
    EXPECT_EQ(std::string(nb_strerror(nullptr)), seen_missing);
}

TEST(Interface, ReleaseChecks) {
    EXPECT_EQ(nb_version_number(), NB_VERSION_NUMBER);
    EXPECT_NE(NB_CHECK_VERSION(), 0);
    EXPECT_NE(nb_check_version(NB_VERSION_MAJOR, 0), 0);
    EXPECT_EQ(nb_check_version(NB_VERSION_MAJOR + 1, 0), 0);
    EXPECT_EQ(nb_check_version(NB_VERSION_MAJOR, NB_VERSION_MINOR + 1), 0);
    const std::string v = nb_version_string();
    char expected[32];
    std::snprintf(expected, sizeof expected, "libnimbrel-%d.%d.%d", NB_VERSION_MAJOR, NB_VERSION_MINOR,
                  NB_VERSION_PATCH);
    EXPECT_EQ(v, expected);
}
