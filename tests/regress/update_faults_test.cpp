// Broken files changed in place (NB_MODE_RDWR), each case named after the
// fault: the close must succeed, and the file must then open with the
// same samples, the new metadata and no new warning.
#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixture.hpp"
#include "io/patch.hpp"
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

// ---- A change of two regions is all or nothing

namespace {

int g_writes = 0;       // pwrite calls made through the hook
int g_fail_at = -1;     // the call that fails after writing half its bytes; -1 none

long counting_pwrite(int fd, const void* data, std::size_t n, uint64_t offset) {
    const int call = g_writes++;
    if (call == g_fail_at) {
        const std::size_t half = n / 2;
        if (half > 0 && ::pwrite(fd, data, half, static_cast<off_t>(offset)) != static_cast<ssize_t>(half)) return -1;
        if (half > 0) return static_cast<long>(half);
        errno = ENOSPC;
        return -1;
    }
    if (call == g_fail_at + 1 && g_fail_at >= 0) {
        errno = ENOSPC;  // the rest of the cut write
        return -1;
    }
    return static_cast<long>(::pwrite(fd, data, n, static_cast<off_t>(offset)));
}

struct hook_guard {
    hook_guard() {
        g_writes = 0;
        nb::patch_pwrite_hook = counting_pwrite;
    }
    ~hook_guard() { nb::patch_pwrite_hook = nullptr; }
};

// bext before the samples, a title after them: a change of both touches
// two regions of the file.
bytes two_region_file(std::size_t sample_bytes) {
    bext_fields bf;
    bf.description = "old description";
    bf.coding_history = "A=PCM,F=8000,W=16,M=mono\r\n";
    builder info;
    info.id("INFO").data(chunk("INAM", bytes(40, 'o')));
    return riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("bext", bext_body(bf)),
                      chunk("data", bytes(sample_bytes, 1)), chunk("LIST", info.b)});
}

// Opens t for updating and sets a new description and a shorter title.
nb_handle change_both(const temp_file& t) {
    nb_info info{};
    nb_handle h = nb_open(t.c_str(), NB_MODE_RDWR, &info);
    if (h == nullptr) return nullptr;
    nb_broadcast bext{};
    nb_command(h, NB_CMD_GET_BROADCAST, &bext, sizeof bext);
    std::memset(bext.description, 0, sizeof bext.description);
    std::memcpy(bext.description, "new description", 15);
    nb_command(h, NB_CMD_SET_BROADCAST, &bext, sizeof bext);
    nb_set_string(h, NB_STR_TITLE, "new");
    return h;
}

}  // namespace

TEST(UpdateFaults, TwoRegionsChangeInOneWrite) {
    temp_file t(two_region_file(64));
    hook_guard hook;
    nb_handle h = change_both(t);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
    EXPECT_EQ(g_writes, 1);
    nb_info info{};
    h = nb_open(t.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(nb_get_string(h, NB_STR_TITLE), "new");
    nb_broadcast bext{};
    ASSERT_TRUE(nb_command(h, NB_CMD_GET_BROADCAST, &bext, sizeof bext));
    EXPECT_STREQ(bext.description, "new description");
    nb_close(h);
}

TEST(UpdateFaults, AWriteCutShortLeavesTheFileAsItWas) {
    const bytes before = two_region_file(64);
    temp_file t(before);
    hook_guard hook;
    g_fail_at = 0;
    nb_handle h = change_both(t);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    EXPECT_NE(nb_close(h), 0);
    g_fail_at = -1;
    const std::string why = nb_strerror(nullptr);
    EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
    EXPECT_NE(why.find("the file is left as it was"), std::string::npos) << why;
    EXPECT_EQ(t.read(), before);
}

TEST(UpdateFaults, RegionsFarApartAreRebuiltInstead) {
    // More than a megabyte of samples between the two regions.
    temp_file t(two_region_file(3 << 19));
    hook_guard hook;
    nb_handle h = change_both(t);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    const std::string log = log_of(h);
    ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
    EXPECT_EQ(g_writes, 0);  // no write in place: a new file renamed over it
    nb_info info{};
    h = nb_open(t.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(info.frames, 3 << 18);
    EXPECT_STREQ(nb_get_string(h, NB_STR_TITLE), "new");
    nb_close(h);
}

// ---- A file another program changes while it is open for updating

namespace {

// What the other program does between the open and the close.
struct meddling {
    const char* name;
    void (*act)(const std::string& path);
};

void append_samples(const std::string& path) {
    bytes b = read_file(path);
    b.insert(b.end(), 64, 0x55);  // a recorder still writing
    write_file(path, b);
}
void cut_short(const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 60), 0); }
void rewrite_same_size(const std::string& path) {
    bytes b = read_file(path);
    b[b.size() - 1] ^= 0xFF;
    write_file(path, b);
}

}  // namespace

TEST(UpdateFaults, AChangeMadeMeanwhileByAnotherProgramIsKept) {
    const meddling others[] = {{"appended", append_samples}, {"truncated", cut_short}, {"rewritten", rewrite_same_size}};
    // A title that fits where the old one was, and one that needs a rebuild.
    const std::pair<const char*, std::string> titles[] = {{"in place", "short"}, {"rebuilt", std::string(300, 't')}};
    for (const auto& other : others)
        for (const auto& [how, title] : titles) {
            SCOPED_TRACE(std::string(other.name) + ", " + how);
            temp_dir d;
            const std::string path = d.file("take.wav");
            builder info;
            info.id("INFO").data(chunk("INAM", bytes(40, 'o')));
            write_file(path, riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("LIST", info.b),
                                        chunk("data", bytes(200, 3))}));
            // The file's time lies in the past, so that any write shows.
            const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
            nb_info i{};
            nb_handle h = nb_open(path.c_str(), NB_MODE_RDWR, &i);
            ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
            ASSERT_EQ(nb_set_string(h, NB_STR_TITLE, title.c_str()), 0);
            other.act(path);
            const bytes theirs = read_file(path);
            EXPECT_NE(nb_close(h), 0);
            const std::string why = nb_strerror(nullptr);
            EXPECT_NE(why.find("was changed by another program since it was opened"), std::string::npos) << why;
            EXPECT_EQ(read_file(path), theirs);
            // Nothing but the file is left in its folder.
            std::vector<std::string> names;
            if (DIR* dir = ::opendir(d.path().c_str())) {
                while (const dirent* e = ::readdir(dir))
                    if (e->d_name[0] != '.' || std::strncmp(e->d_name, ".take", 5) == 0) names.push_back(e->d_name);
                ::closedir(dir);
            }
            EXPECT_EQ(names, std::vector<std::string>{"take.wav"});
        }
}
