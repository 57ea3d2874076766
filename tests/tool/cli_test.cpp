// nimbrel-info run as a process, against the real library.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.hpp"
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; run passes it on so that the child gets the test's
// own environment.
extern char **environ;

namespace {

// What one run left behind: its standard output, and its exit status or -1 if it did not exit
// normally or was never started.
struct Result {
    std::string out;
    int status = -1;
};

// Starts the tool with its standard output on a pipe, reads until the pipe closes, then collects
// the exit status. The program path is put in front as argv[0], so args holds only what a user
// would type after the name. Standard error is not captured.
Result run(const std::vector<std::string> &args)
{
    std::vector<std::string> all{NIMBREL_INFO};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The reference matters: argv points into the strings of all, which must stay unchanged until
    // the spawn.
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: the write end must become standard output before
    // both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid;
    int rc = posix_spawn(&pid, NIMBREL_INFO, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end, or the read loop below would never see end of file
    // and the test would hang.
    close(fds[1]);
    Result r;
    // posix_spawn returns its error number directly. On failure there is no child, so this path
    // must leave before waitpid uses pid.
    if (rc != 0) {
        close(fds[0]);
        ADD_FAILURE() << "cannot run " << NIMBREL_INFO;
        return r;
    }
    char buf[4096];
    ssize_t n;
    // Draining comes before waiting: a child that writes more than the pipe can hold would block,
    // and waitpid would then never return.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // An exit status has only eight bits, 0 to 255, so -1 cannot be mistaken for one; a child
    // ended by a signal gives -1.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

// Builds a path below a directory these tests never create, so that opening it fails for want of a
// file. Nothing is made on disk.
std::string missing_path(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / "nimbrel-cli-test-no-such-dir" / name).string();
}

}  // namespace

TEST(NimbrelInfo, UsageWithoutArguments)
{
    Result r = run({});
    EXPECT_EQ(r.status, 1);
    const std::string head =
        "Usage :\n"
        "  nimbrel-info <file> ...\n"
        "    Prints out information about one or more sound files.\n"
        "\n"
        "  nimbrel-info --instrument <file>\n"
        "    Prints out the instrument data for the given file.\n"
        "\n"
        "  nimbrel-info --broadcast <file>\n"
        "    Prints out the broadcast WAV info for the given file.\n"
        "\n"
        "  nimbrel-info --channel-map <file>\n"
        "    Prints out the channel map for the given file.\n"
        "\n"
        "  nimbrel-info --cart <file>\n"
        "    Prints out the cart chunk WAV info for the given file.\n"
        "\n"
        "Using ";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_TRUE(r.out.ends_with(".\n\n")) << r.out;
    // The first newline after the head must be the second-last character. With the ending checked
    // above, that leaves room for one version line and one blank line.
    EXPECT_EQ(r.out.find('\n', head.size()), r.out.size() - 2) << "one version line";
}

TEST(NimbrelInfo, MissingFileInDefaultMode)
{
    const std::string path = missing_path("gone.wav");
    Result r = run({path});
    // A file that fails to open does not change the status in this mode; the record modes count
    // such failures instead.
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("Error : Not able to open input file " + path + ".\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Total Duration"), std::string::npos);
}

// The failed-open block: the log says what was found and where it stopped,
// the library's text then gives the reason once, not the log's last line
// again.
TEST(NimbrelInfo, FailedOpenGivesItsReasonOnce)
{
    using namespace fixture;
    // The chunk sizes are true and only the format body is too short, 10 bytes where 16 are
    // needed, so the failure comes from that one check.
    const temp_file damaged(riff_wave({chunk("fmt ", bytes(10, 1)), chunk("data", bytes(4, 0))}));
    // Passing bytes picks the constructor that writes a file, here of zero length. The suffix
    // constructor would leave no file, which is the third case.
    const temp_file empty(bytes{});
    const std::string gone = missing_path("gone.wav");
    struct Case {
        std::string path, reason, log_line;
    };
    const std::vector<Case> cases = {
        {damaged.path(), "The file's header is damaged or inconsistent: the 'fmt ' chunk holds 10 bytes, fewer than the 16 of a format.",
         "Error : the 'fmt ' chunk holds 10 bytes, fewer than the 16 of a format\n"},
        {empty.path(), "The file is empty.", "Size : 0 bytes\n"},
        {gone, "The file does not exist.", "File : " + gone + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Result r = run({c.path});
        EXPECT_EQ(r.status, 0);
        // The log ends with its last finding, then the blank line that
        // printing it as a line gives, then the reason.
        const std::string tail = c.log_line + "\n" + c.reason + "\n";
        // Stops the test if the output is shorter than the tail, since the subtraction below would
        // wrap round and substr would throw.
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        // Cuts the detail after the colon, which the log may rightly hold too. A reason without a
        // colon is kept whole, because find then gives npos.
        std::string reason = c.reason.substr(0, c.reason.find(':'));
        // First and last match at the same place means one match. Both would also agree on npos,
        // but the tail check above already asks for the text.
        EXPECT_EQ(r.out.find(reason), r.out.rfind(reason)) << "the reason is given once:\n" << r.out;
    }
}

// Uses 256 failures because that count cut to eight bits would be 0 and look like success. The
// message for the last file shows that the tool goes on past the limit.
TEST(NimbrelInfo, CartStatusStopsAt255)
{
    std::vector<std::string> args{"--cart"};
    for (int i = 0; i < 256; i++)
        args.push_back(missing_path("gone-" + std::to_string(i) + ".wav"));
    Result r = run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Error : Not able to open input file " + args.back() + ".\n"), std::string::npos);
}

// The record modes on files written by the tests' own RIFF builder: each
// record printed in full, with the failures of the other files counted.
namespace {

using namespace fixture;

// A stereo 16-bit file of 480 silent frames, 1920 data bytes, with the given chunks between the
// format and the data.
bytes wav_with(std::vector<bytes> chunks) { return pcm_wav(2, 48000, 16, std::vector<int32_t>(2 * 480, 0), chunks); }

}  // namespace

TEST(NimbrelInfo, BroadcastRecordOfARealFile)
{
    bext_fields b;
    b.description = "Interview, take 3";
    b.originator = "Studio B";
    b.originator_ref = "REF-42";
    b.date = "2026-12-23";
    b.time = "10:15:00";
    // Needs both 32-bit halves: the sum is 0x10000bb80, and divided by 48000 samples a second it
    // gives the 89479.485333 seconds expected below.
    b.time_ref = (uint64_t{1} << 32) + 48000;
    b.version = 2;
    b.umid = "UMID-TEXT";
    // Loudness values are in hundredths: -2300 prints as -23.00 and 5 as 0.05.
    b.loudness[0] = -2300;
    b.loudness[1] = 5;
    b.loudness[2] = -150;
    b.loudness[3] = -1800;
    b.loudness[4] = -2000;
    b.coding_history = "A=PCM,F=48000,W=16,M=stereo\r\n";
    temp_file good(wav_with({chunk("bext", bext_body(b))}));
    temp_file plain(wav_with({}));
    const std::string missing = missing_path("gone.wav");
    Result r = run({"--broadcast", good.path(), plain.path(), missing});
    // Two of the three files fail: one opens but has no bext chunk, the other does not exist.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              "Description              : Interview, take 3\n"
              "Originator               : Studio B\n"
              "Origination ref          : REF-42\n"
              "Origination date         : 2026-12-23\n"
              "Origination time         : 10:15:00\n"
              "Time ref                 : 0x10000bb80 (89479.485333 seconds)\n"
              "BWF version              : 2\n"
              "UMID                     : UMID-TEXT\n"
              "Loudness value           : -23.00 LUFS\n"
              "Loudness range           :   0.05 LU\n"
              "Max. true peak level     :  -1.50 dBTP\n"
              "Max. momentary loudness  : -18.00 LUFS\n"
              "Max. short term loudness : -20.00 LUFS\n"
              "Coding history           : A=PCM,F=48000,W=16,M=stereo\r\n\n"
              "Error : File '" + plain.path() + "' does not contain broadcast information.\n\n"
              "Error : Not able to open input file " + missing + ".\n"
              "The file does not exist.\n");
}

TEST(NimbrelInfo, InstrumentRecordOfARealFile)
{
    smpl_fields s;
    s.unity_note = 64;
    s.loops = {{0, 100, 200, 0, 0, 0}, {1, 10, 20, 3, 0, 0}, {2, 0, 479, 1, 0, 0}, {7, 5, 6, 0, 0, 0}};
    // The seven-byte inst body is odd, so chunk adds a pad byte. Gain, key and velocity ranges in
    // the output come from here, as smpl_fields has none of them; the base note is 64 in both
    // chunks.
    temp_file t(wav_with({chunk("smpl", smpl_body(s)), chunk("inst", inst_body(64, 0, -3, 40, 90, 10, 120))}));
    Result r = run({"--instrument", t.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Instrument : " + t.path() + "\n\n"
              "  Gain        : -3\n"
              "  Base note   : 64\n"
              "  Velocity    : 10 - 120\n"
              "  Key         : 40 - 90\n"
              "  Loop points : 4\n"
              "  0     Mode : fwd     Start :    100   End :    200   Count :      0\n"
              "  1     Mode : alt     Start :     10   End :     20   Count :      3\n"
              "  2     Mode : back    Start :      0   End :    479   Count :      1\n"
              "  3     Mode : ????    Start :      5   End :      6   Count :      0\n"
              "\n");
}

TEST(NimbrelInfo, ChannelMapOfRealFiles)
{
    builder d;
    // Ten frames of six 2-byte samples, 120 bytes of silence.
    d.zeros(6 * 2 * 10);
    // The mask 0x60F has six bits set, one for each channel; from the lowest bit up they give the
    // six positions in the expected order.
    temp_file surround(riff_wave({chunk("fmt ", fmt_extensible_body(1, 6, 48000, 16, 16, 0x60F)), chunk("data", d.b)}));
    // This file's plain format body carries no mask, yet a left and right map is expected for it.
    temp_file stereo(wav_with({}));
    Result r = run({"--channel-map", surround.path(), stereo.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "File : " + surround.path() + "\n\n"
              "    Chan    Position\n"
              "      0     NB_CHANNEL_MAP_FRONT_LEFT\n"
              "      1     NB_CHANNEL_MAP_FRONT_RIGHT\n"
              "      2     NB_CHANNEL_MAP_FRONT_CENTER\n"
              "      3     NB_CHANNEL_MAP_LFE\n"
              "      4     NB_CHANNEL_MAP_SIDE_LEFT\n"
              "      5     NB_CHANNEL_MAP_SIDE_RIGHT\n"
              "\n"
              "File : " + stereo.path() + "\n\n"
              "    Chan    Position\n"
              "      0     NB_CHANNEL_MAP_LEFT\n"
              "      1     NB_CHANNEL_MAP_RIGHT\n"
              "\n");
}

TEST(NimbrelInfo, CartRecordOfARealFile)
{
    cart_fields c;
    c.title = "Morning jingle";
    c.artist = "House band";
    c.cut_id = "CUT0007";
    c.category = "JINGLE";
    c.level_ref = -1200;
    // Four characters fill the usage field with no NUL. Only slots 0 and 3 are set, and the output
    // must keep those slot numbers and skip the empty slots between and after them.
    c.timers[0] = {"SEG1", 48000};
    c.timers[3] = {"AUDs", 96000};
    c.url = "http://example.invalid/cut7";
    c.tag_text = "<tag/>";
    temp_file t(wav_with({chunk("cart", cart_body(c))}));
    Result r = run({"--cart", t.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Version        : 0101\n"
              "Title          : Morning jingle\n"
              "Artist         : House band\n"
              "Cut id         : CUT0007\n"
              "Category       : JINGLE\n"
              "Classification : \n"
              "Out cue        : \n"
              "Start date     : \n"
              "Start time     : \n"
              "End date       : \n"
              "End time       : \n"
              "App id         : \n"
              "App version    : \n"
              "User defined   : \n"
              "Level ref.     : -1200\n"
              "Post timers    :\n"
              "  0   SEG1    48000\n"
              "  3   AUDs    96000\n"
              "Reserved       : \n"
              "Url            : http://example.invalid/cut7\n"
              "Tag text       : <tag/>\n");
}
