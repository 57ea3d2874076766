// Two processes changing one file at once: each must wait for the other,
// so that both changes are in the file when both report success. Each round
// starts both at a barrier; the file either has room for the change (in
// place) or not (each change rebuilds the file and renames it over the old).
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

bytes race_file(bool room) {
    std::vector<bytes> chunks = {chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", bytes(64, 1))};
    if (room) {
        builder info;
        info.id("INFO").data(chunk("INAM", bytes(40, 'o'))).data(chunk("IART", bytes(40, 'o')));
        chunks.push_back(chunk("LIST", info.b));
    }
    return riff_wave(chunks);
}

// In a child: waits for the barrier, sets one text item, exits with 0 when
// the close reported success.
[[noreturn]] void change_one(const std::string& path, int barrier, int id, const char* text) {
    char go;
    if (::read(barrier, &go, 1) != 1) ::_exit(3);
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_RDWR, &info);
    if (h == nullptr) ::_exit(2);
    nb_set_string(h, id, text);
    ::_exit(nb_close(h) == 0 ? 0 : 1);
}

}  // namespace

TEST(UpdateRace, TwoChangesOfOneFileAreBothKept) {
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "in place" : "rebuilt");
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            temp_file t(race_file(room));
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t a = ::fork();
            if (a == 0) change_one(t.path(), fds[0], NB_STR_TITLE, "title of A");
            const pid_t b = ::fork();
            if (b == 0) change_one(t.path(), fds[0], NB_STR_ARTIST, "artist of B");
            ::close(fds[0]);
            ASSERT_EQ(::write(fds[1], "gg", 2), 2);
            ::close(fds[1]);
            int sa = -1, sb = -1;
            ::waitpid(a, &sa, 0);
            ::waitpid(b, &sb, 0);
            ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << sa;
            ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << sb;
            nb_info info{};
            nb_handle h = nb_open(t.c_str(), NB_MODE_READ, &info);
            ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
            EXPECT_STREQ(nb_get_string(h, NB_STR_TITLE), "title of A");
            EXPECT_STREQ(nb_get_string(h, NB_STR_ARTIST), "artist of B");
            EXPECT_EQ(info.frames, 32);
            nb_close(h);
        }
    }
}
