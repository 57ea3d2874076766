// A RIFF/WAVE file past 4 GiB whose RIFF and data sizes are 0xFFFFFFFF, as
// a recorder writes that passes 4 GiB without switching to RF64: the
// samples run to the end of the file, not to 4 GiB. The file is sparse, so
// it takes no room on the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

TEST(LargeFile, UnsizedDataPastFourGigabytesReadsToTheEnd) {
    temp_dir dir;
    const std::string path = dir.file("big.wav");
    const uint64_t size = 5ull << 30;
    bytes head = riff_wave({chunk("fmt ", fmt_body(1, 2, 48000, 16)), chunk("data", {}, false, 0xFFFFFFFF)}, false,
                           0xFFFFFFFF);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The last frame: left 0x1234, right -2.
    const uint8_t last[4] = {0x34, 0x12, 0xFE, 0xFF};
    const bool sparse = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                        ::pwrite(fd, last, 4, static_cast<off_t>(size - 4)) == 4;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse file of 5 GiB can be made here";

    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    const int64_t frames = static_cast<int64_t>((size - head.size()) / 4);
    EXPECT_EQ(info.frames, frames);
    std::string log(65536, '\0');
    nb_command(h, NB_CMD_GET_LOG_TEXT, log.data(), 65536);
    // One warning, which says why the size cannot be right, and nothing
    // about the RIFF size (unset as well) beside it.
    const std::size_t warning = log.find("Warning : ");
    EXPECT_NE(log.find("more than its 32-bit size can state", warning), std::string::npos) << log;
    EXPECT_NE(log.find("its samples are taken to the end of the file", warning), std::string::npos) << log;
    EXPECT_EQ(log.find("Warning : ", warning + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("invalid chunk id"), std::string::npos) << log;
    ASSERT_EQ(nb_seek(h, frames - 1), frames - 1);
    int32_t s[4] = {};
    ASSERT_EQ(nb_readf_int(h, s, 2), 1);
    EXPECT_EQ(s[0], 0x1234 << 16);
    EXPECT_EQ(s[1], -2 * 65536);
    nb_close(h);
}

// A change that would push a RIFF/WAVE file past what its 32-bit sizes can
// state is refused before the samples are copied: at once, leaving no
// partial copy beside the file.
TEST(LargeFile, RebuildPastThe32BitSizesIsRefusedBeforeCopying) {
    temp_dir dir;
    const std::string path = dir.file("near4g.wav");
    const uint64_t data_bytes = 0xFFFFFFFFull - 200;
    bytes head = riff_wave({chunk("fmt ", fmt_body(1, 2, 48000, 16)), chunk("data", {}, false, static_cast<int64_t>(data_bytes))},
                           false, static_cast<int64_t>(data_bytes + 36));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    const bool sparse = ::ftruncate(fd, static_cast<off_t>(head.size() + data_bytes)) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse file of 4 GiB can be made here";

    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_RDWR, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    nb_broadcast bext{};
    std::memcpy(bext.description, "too late", 8);
    ASSERT_TRUE(nb_command(h, NB_CMD_SET_BROADCAST, &bext, sizeof bext));
    EXPECT_NE(nb_close(h), 0);
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("more than its 32-bit sizes can state"), std::string::npos)
        << nb_strerror(nullptr);
    // The log of the close: the rebuild never began.
    std::string log(65536, '\0');
    nb_command(nullptr, NB_CMD_GET_LOG_TEXT, log.data(), 65536);
    EXPECT_EQ(log.find("rewriting the file"), std::string::npos) << log;
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1);
}
