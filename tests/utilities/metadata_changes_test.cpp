// Applying metadata changes, against the stand-in library.
//
// nbe_apply_metadata_changes ends the process on every failure, so each
// case runs it in a child process: the child's standard output, its exit
// status and the stand-in's record of calls come back to the test.

#include "nbe.h"
#include "stand_in.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using stand_in::lib;

// The child works on its own copy of memory, so what it does to `lib` never reaches the test.
// Everything the test is to see has to travel through this struct, while the parent's `lib` still
// holds the setup and can serve as the expected value.
struct outcome {
    std::string out;                   // standard output of the child
    int status = -1;                   // exit status; -1 when it did not exit
    bool returned = false;             // the routine returned
    std::vector<std::string> calls;    // stand_in::describe of every call
    std::vector<nb_broadcast> stored;  // records given to SET_BROADCAST
    std::vector<double> written;       // samples written
};

// ---- the child's report, sent through a pipe from an atexit handler ----

int report_fd = -1;
// Set after the routine comes back. The exit status alone could not tell a return from an exit(0)
// inside the routine.
bool child_returned = false;

void put(std::string &blob, const void *data, std::size_t n)
{
    if (n > 0)
        blob.append(static_cast<const char *>(data), n);
}

void put_count(std::string &blob, std::size_t n)
{
    // Both ends are the same program, so the bytes need no fixed order; only the width has to
    // match reader::count().
    const auto n32 = static_cast<std::uint32_t>(n);
    put(blob, &n32, sizeof n32);
}

// The parts follow one another without labels, each list behind its count, so apply() has to read
// them in this same order: the flag, the calls, the stored records, the samples. A part added here
// needs its reading there.
void send_report()
{
    std::string blob;
    put(blob, &child_returned, sizeof child_returned);
    put_count(blob, lib.calls.size());
    for (const stand_in::call &c : lib.calls) {
        const std::string line = stand_in::describe(c);
        put_count(blob, line.size());
        put(blob, line.data(), line.size());
    }
    put_count(blob, lib.stored.size());
    put(blob, lib.stored.data(), lib.stored.size() * sizeof(nb_broadcast));
    const std::vector<double> samples = stand_in::written();
    put_count(blob, samples.size());
    put(blob, samples.data(), samples.size() * sizeof(double));

    const char *p = blob.data();
    std::size_t left = blob.size();
    // write() may take only part of the data, so the rest is offered again. On an error the loop
    // gives up, and the parent is left with a shortened report.
    while (left > 0) {
        const ssize_t n = write(report_fd, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    close(report_fd);
}

// Walks through the report. `blob` is a reference, so the string must outlive the reader. A read
// that asks for more than is left fails, moves nothing and leaves the target as it was.
struct reader {
    const std::string &blob;
    std::size_t at = 0;
    bool get(void *data, std::size_t n)
    {
        // `at` never passes the end, so the difference cannot go below zero; at + n could overflow
        // with a large n.
        if (blob.size() - at < n)
            return false;
        if (n > 0)
            std::memcpy(data, blob.data() + at, n);
        at += n;
        return true;
    }
    std::size_t count()
    {
        std::uint32_t n = 0;
        return get(&n, sizeof n) ? n : 0;
    }
};

std::string read_all(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t n;
    // Goes on until read() gives 0 at the end or a negative value on error. For a pipe the end
    // comes once every write end is closed.
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

// Runs the routine on the stand-in as set up in `lib`, in a child process.
outcome apply(const char *input, const char *output, const metadata_changes &changes)
{
    outcome result;
    int fds[2];
    // A file takes the output without making the child wait for a reader, so the parent has only
    // one pipe to empty.
    std::FILE *out = std::tmpfile();
    if (out == nullptr || pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe or temporary file";
        return result;
    }
    // Text still in the buffer would be copied by fork() and printed a second time by the child,
    // into the output under test.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        report_fd = fds[1];
        dup2(fileno(out), 1);
        // Registered in the child only, so the test program's own exit sends nothing. The handler
        // runs for the routine's exit on a failure as well as for the exit(0) below.
        std::atexit(send_report);
        const char *names[2] = {input, output};
        nbe_apply_metadata_changes(names, &changes);
        child_returned = true;
        // The child must not go back into the test runner. exit() runs the handler and flushes
        // standard output to the file, which _exit() would not do.
        std::exit(0);
    }
    // While the parent holds a write end itself, read_all() would wait for ever.
    close(fds[1]);
    // The report is read before the wait. A pipe holds a limited amount, and a copy of 15000
    // samples reports 120000 bytes of them; a child stuck in write() and a parent stuck in
    // waitpid() would never finish.
    const std::string blob = read_all(fds[0]);
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;

    // Parent and child share one file position, which stands at the end of the child's output.
    std::rewind(out);
    result.out = read_all(fileno(out));
    std::fclose(out);

    reader r{blob};
    r.get(&result.returned, sizeof result.returned);
    for (std::size_t i = 0, n = r.count(); i < n; ++i) {
        std::string line(r.count(), '\0');
        r.get(line.data(), line.size());
        result.calls.push_back(line);
    }
    result.stored.resize(r.count());
    r.get(result.stored.data(), result.stored.size() * sizeof(nb_broadcast));
    result.written.resize(r.count());
    r.get(result.written.data(), result.written.size() * sizeof(double));
    // Bytes left over show that a part was cut short or that the two sides disagree on the order.
    EXPECT_EQ(r.at, blob.size()) << "the child's report is damaged or missing";
    return result;
}

using lines = std::vector<std::string>;

// An input of the given format with `frames` distinct samples: whole
// numbers for integer codecs, fractions with a peak below 1.0 for float and
// double.
void set_input(int format, int channels = 1, int frames = 3)
{
    stand_in::reset();
    lib.channels = channels;
    lib.in.info = nb_info{frames, 44100, channels, format, 1, 1};
    const int codec = format & 0xFFFF;
    // 1.0 / 64 is a power of two, so its multiples are exact and can be compared with ==. Three
    // samples give 1/64, 2/64 and 3/64, or 1000, 2000 and 3000 for an integer codec.
    const double step = codec == NB_FORMAT_FLOAT || codec == NB_FORMAT_DOUBLE ? 1.0 / 64 : 1000.0;
    for (int i = 0; i < frames * channels; ++i)
        lib.samples.push_back(step * (i + 1));
    // The samples rise, so the last is the largest. An empty list has no back() to ask for.
    lib.peak = lib.samples.empty() ? 0.0 : lib.samples.back();
}

std::string open_read(const char *path) { return std::string("open ") + path + " read format=0x00000000 channels=0 rate=0 frames=0"; }

std::string open_rdwr(const char *path) { return std::string("open ") + path + " rdwr format=0x00000000 channels=0 rate=0 frames=0"; }

// The output is opened with the input's rate, channels and frame count. `format` is what the
// routine should pass on, with the endianness bits already gone.
std::string open_write(const char *path, int format, int channels = 1, int frames = 3)
{
    char text[160];
    std::snprintf(text, sizeof text, "open %s write format=0x%08X channels=%d rate=44100 frames=%d", path,
                  static_cast<unsigned>(format), channels, frames);
    return text;
}

metadata_changes all_text_items()
{
    // The braces set the other changes to null or 0, which means leave alone. Each text carries
    // its item's number, so one stored under a wrong number shows.
    metadata_changes c{};
    c.string_1 = "T1";
    c.string_2 = "T2";
    c.string_4 = "T4";
    c.string_5 = "T5";
    c.string_6 = "T6";
    c.string_7 = "T7";
    c.string_8 = "T8";
    return c;
}

const lines k_set_all_items = {
    "set_string output 1 T1", "set_string output 2 T2", "set_string output 4 T4", "set_string output 5 T5",
    "set_string output 6 T6", "set_string output 7 T7", "set_string output 8 T8",
};

lines concat(std::initializer_list<lines> parts)
{
    lines all;
    for (const lines &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const std::string k_not_wav = "Error : This is not a WAV file and hence broadcast info cannot be added to it.\n\n";
const std::string k_warning = "Warning : The EBU Technical Recommendation R68-2000 states that the only\n"
                              "          allowed encodings are Linear PCM and MPEG3. This file is not in\n"
                              "          the right format.\n\n";
const std::string k_no_bext_in_place = "Error : Attempting in-place broadcast info update, but file does not\n"
                                       "        have a 'bext' chunk to modify. The solution is to specify both\n"
                                       "        input and output files on the command line.\n\n";

// ---- the order of operations ----

// After the close that completed the changed file, its log is read for the
// warnings of that close.
const char *const k_close_log = "command null GET_LOG_TEXT";
// After the records of the input are taken, the output's log is read for
// the warnings of that.
const char *const k_copy_log = "command output GET_LOG_TEXT";

// The samples come between the two kinds of metadata: the records are copied and the broadcast
// record set before the first write, the text items after the last. The output is closed and its
// log read before the input is closed.
TEST(ApplyMetadata, CopyGivesRecordThenSamplesThenTextItemsThenCloses)
{
    set_input(NB_FORMAT_AIFF | NB_FORMAT_PCM_16 | NB_ENDIAN_BIG);
    metadata_changes c = all_text_items();
    c.broadcast_info = 1;
    c.description = "desc";

    const outcome r = apply("in.aiff", "out.wav", c);

    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // A big-endian AIFF becomes a WAV of the same codec in the file's own order.
    EXPECT_EQ(r.calls, concat({{open_read("in.aiff"), open_write("out.wav", 0x00010002), "command output COPY_RECORDS", k_copy_log, "command input GET_BROADCAST",
                                "command output SET_BROADCAST", "read_int input 3", "write_int output 3",
                                "read_int input 0", "write_int output 0"},
                               k_set_all_items,
                               {"close output", k_close_log, "close input"}}));
    EXPECT_EQ(r.written, lib.samples);
}

// Integer codecs, u-law among them, go through read_int, and float and double through read_double.
// An empty set of changes still makes the whole copy, without any broadcast or text call.
TEST(ApplyMetadata, CopyChoosesDoublesForFloatAndDoubleOnly)
{
    struct {
        int codec;
        bool doubles;
    } const cases[] = {
        {NB_FORMAT_PCM_S8, false}, {NB_FORMAT_PCM_16, false}, {NB_FORMAT_PCM_24, false}, {NB_FORMAT_PCM_32, false},
        {NB_FORMAT_PCM_U8, false}, {NB_FORMAT_FLOAT, true},   {NB_FORMAT_DOUBLE, true},  {NB_FORMAT_ULAW, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.codec);
        set_input(NB_FORMAT_WAV | k.codec | NB_ENDIAN_LITTLE, 2, 2);
        const outcome r = apply("in.wav", "out.wav", metadata_changes{});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        // Doubles are copied as read: no peak is asked for, nothing is scaled.
        const lines copy = k.doubles ? lines{"read_double input 2", "write_double output 2", "read_double input 0",
                                             "write_double output 0"}
                                     : lines{"read_int input 2", "write_int output 2", "read_int input 0",
                                             "write_int output 0"};
        EXPECT_EQ(r.calls, concat({{open_read("in.wav"), open_write("out.wav", 0x00010000 | k.codec, 2, 2), "command output COPY_RECORDS", k_copy_log},
                                   copy,
                                   {"close output", k_close_log, "close input"}}));
        EXPECT_EQ(r.written, lib.samples);
    }
}

// A metadata copy never changes a sample: a float peak above 1.0 stays,
// and silence copies like any other signal.
TEST(ApplyMetadata, FloatSamplesAreCopiedUnscaledWhateverTheirPeak)
{
    // nbe_copy_data_fp would treat each of these differently: it halves {2.0, -1.0}, refuses
    // silence with 1 because a zero peak is not normal, and divides at a peak of exactly 1.0.
    const std::vector<std::vector<double>> cases = {{2.0, -1.0}, {0.0, 0.0}, {1.0, -1.0}};
    for (const auto &samples : cases) {
        set_input(NB_FORMAT_WAV | NB_FORMAT_FLOAT, 1, 2);
        lib.samples = samples;
        lib.peak = std::max(std::fabs(samples[0]), std::fabs(samples[1]));
        const outcome r = apply("in.wav", "out.wav", all_text_items());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.written, samples);
    }
}

TEST(ApplyMetadata, InPlaceTextItemsOnly)
{
    set_input(NB_FORMAT_WAV | NB_FORMAT_PCM_16);
    metadata_changes c = all_text_items();
    c.description = "looked at only with broadcast_info";
    // A null output means in place: the input is opened once, for reading and writing, and no
    // samples are moved.
    const outcome r = apply("in.wav", nullptr, c);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The same items, aimed at the input: "set_string output 1 T1" becomes "set_string input 1
    // T1". The 6 is the length of "output".
    lines items = k_set_all_items;
    for (std::string &l : items)
        l.replace(l.find("output"), 6, "input");
    EXPECT_EQ(r.calls, concat({{open_rdwr("in.wav")}, items, {"close input", k_close_log}}));
}

TEST(ApplyMetadata, InPlaceBroadcastChangeStoresIntoTheSameFile)
{
    set_input(NB_FORMAT_WAV | NB_FORMAT_PCM_24);
    lib.in.has_broadcast = true;
    std::strcpy(lib.in.broadcast.description, "old");
    lib.in.broadcast.bwf_version = 1;
    metadata_changes c{};
    c.broadcast_info = 1;
    c.originator = "me";
    const outcome r = apply("in.wav", nullptr, c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.calls,
              (lines{open_rdwr("in.wav"), "command input GET_BROADCAST", "command input SET_BROADCAST", "close input", k_close_log}));
    ASSERT_EQ(r.stored.size(), 1u);
    // Built from the parent's `lib`, which the child's run left alone. The comparison covers the
    // whole record, so a change to another field fails it.
    nb_broadcast expected = lib.in.broadcast;
    std::strcpy(expected.originator, "me");
    EXPECT_EQ(std::memcmp(&r.stored[0], &expected, sizeof expected), 0);
}

// ---- failures ----

TEST(ApplyMetadata, BroadcastFailuresAbandonAndExit)
{
    struct {
        const char *what;
        const char *output;           // null: in place
        int format;
        bool has_broadcast;
        // 1 is success here and 0 a refusal, the other way round from lib.set_string_result, where
        // 1 is the refusal.
        int set_result;
        std::string out;
        lines calls;
    } const cases[] = {
        {"in place without a record", nullptr, NB_FORMAT_WAV | NB_FORMAT_PCM_16, false, 1, k_no_bext_in_place,
         {open_rdwr("in.wav"), "command input GET_BROADCAST", "abandon input"}},
        {"in place, not a WAV file", nullptr, NB_FORMAT_AIFF | NB_FORMAT_PCM_16, true, 1, k_not_wav,
         {open_rdwr("in.wav"), "abandon input"}},
        {"in place, not stored", nullptr, NB_FORMAT_WAV | NB_FORMAT_PCM_16, true, 0,
         "Error : Setting of broadcast info chunks failed.\n\n",
         {open_rdwr("in.wav"), "command input GET_BROADCAST", "command input SET_BROADCAST", "abandon input"}},
        {"copy, not stored", "out.wav", NB_FORMAT_WAV | NB_FORMAT_PCM_16, false, 0,
         "Error : Setting of broadcast info chunks failed.\n\n",
         {open_read("in.wav"), open_write("out.wav", 0x00010002), "command output COPY_RECORDS", k_copy_log, "command input GET_BROADCAST",
          "command output SET_BROADCAST", "abandon output", "close input"}},
        {"8-bit copy, not stored", "out.wav", NB_FORMAT_WAV | NB_FORMAT_PCM_U8, false, 0,
         k_warning + "Error : Setting of broadcast info chunks failed.\n\n",
         {open_read("in.wav"), open_write("out.wav", 0x00010005), "command output COPY_RECORDS", k_copy_log, "command input GET_BROADCAST",
          "command output SET_BROADCAST", "abandon output", "close input"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        set_input(k.format);
        lib.in.has_broadcast = k.has_broadcast;
        lib.set_broadcast_result = k.set_result;
        metadata_changes c = all_text_items();
        c.broadcast_info = 1;
        c.description = "d";
        const outcome r = apply("in.wav", k.output, c);
        EXPECT_FALSE(r.returned);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.calls, k.calls);
    }
}

// A text item the file cannot take is a failure, and nothing of the run
// stays: the copy is abandoned, and so is the file changed in place.
TEST(ApplyMetadata, RefusedTextItemAbandonsTheChange)
{
    // The cast gives both elements one type; a bare nullptr would keep the list's type from being
    // deduced.
    for (const char *output : {"out.wav", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(output ? "copy" : "in place");
        set_input(NB_FORMAT_WAV | NB_FORMAT_PCM_16);
        lib.set_string_result = 1;
        metadata_changes c{};
        c.string_8 = "Jazz";
        const outcome r = apply("in.wav", output, c);
        EXPECT_FALSE(r.returned);
        EXPECT_EQ(r.status, 1);
        // The message names the changed file, which is the input when there is no output.
        const std::string file = output ? output : "in.wav";
        EXPECT_EQ(r.out, "Error : Not able to store the genre (text item 8) in file '" + file +
                             "' : stand-in: the handle's error\n");
        ASSERT_FALSE(r.calls.empty());
        // A copy abandons its output and then closes the input in the ordinary way. In place there
        // is one handle, and abandoning it is the last call.
        if (output)
            EXPECT_EQ(lines(r.calls.end() - 2, r.calls.end()), (lines{"abandon output", "close input"}));
        else
            EXPECT_EQ(r.calls.back(), "abandon input");
    }
}

TEST(ApplyMetadata, OpenFailures)
{
    struct {
        const char *what;
        const char *output;
        bool input_opens, output_opens;
        std::string out;
        // What was opened is closed and no more: nothing when the input fails, the input alone
        // when the output fails. In the first case the output is never opened.
        lines calls;
    } const cases[] = {
        {"input of a copy", "out.wav", false, true, "Error : Not able to open input file 'in.wav' : no input\n",
         {open_read("in.wav")}},
        {"input in place", nullptr, false, true, "Error : Not able to open input file 'in.wav' : no input\n",
         {open_rdwr("in.wav")}},
        {"output", "out.wav", true, false, "Error : Not able to open output file 'out.wav' : no output\n",
         {open_read("in.wav"), open_write("out.wav", 0x00010002), "close input"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        set_input(NB_FORMAT_WAV | NB_FORMAT_PCM_16);
        lib.in.opens = k.input_opens;
        lib.in.open_error = "no input";
        lib.out.opens = k.output_opens;
        lib.out.open_error = "no output";
        metadata_changes c = all_text_items();
        c.broadcast_info = 1;
        const outcome r = apply("in.wav", k.output, c);
        EXPECT_FALSE(r.returned);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.calls, k.calls);
    }
}

TEST(ApplyMetadata, FailedCloseOfTheChangedFileIsAnError)
{
    set_input(NB_FORMAT_WAV | NB_FORMAT_PCM_16);
    lib.out.close_result = 1;
    lib.out.close_error = "The disk is full.";
    outcome r = apply("in.wav", "out.wav", all_text_items());
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error : Not able to complete output file 'out.wav' : The disk is full.\n");
    ASSERT_GE(r.calls.size(), 2u);
    // The input is closed even then, and the log is not read after a failed close.
    EXPECT_EQ(lines(r.calls.end() - 2, r.calls.end()), (lines{"close output", "close input"}));

    set_input(NB_FORMAT_WAV | NB_FORMAT_PCM_16);
    lib.in.close_result = 1;
    lib.in.close_error = "The file could not be replaced.";
    r = apply("in.wav", nullptr, all_text_items());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error : Not able to complete output file 'in.wav' : The file could not be replaced.\n");
    EXPECT_EQ(r.calls.back(), "close input");
    // The way out after the failure must not close the same handle a second time.
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "close input"), 1);

    // Closing the input of a copy completes nothing; its result is not a failure.
    set_input(NB_FORMAT_WAV | NB_FORMAT_PCM_16);
    lib.in.close_result = 1;
    r = apply("in.wav", "out.wav", all_text_items());
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(ApplyMetadata, ACopyOfMoreChannelsThanAChunkHoldsCopiesEveryFrame)
{
    // The copy routines' chunks hold 4096 samples, no frame of 5000
    // channels: the copy would be empty.
    for (const int codec : {NB_FORMAT_PCM_16, NB_FORMAT_FLOAT}) {
        SCOPED_TRACE(codec);
        set_input(NB_FORMAT_WAV | codec, 5000, 3);
        const outcome r = apply("in.wav", "out.wav", metadata_changes{});
        EXPECT_TRUE(r.returned);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.written, lib.samples);
    }
}

TEST(ApplyMetadata, ACopyThatCannotReadTheWholeInputFails)
{
    // The reads end early, as they do when the input cannot be read to its
    // end: the copy would hold only the first part of the samples.
    for (const int codec : {NB_FORMAT_PCM_16, NB_FORMAT_FLOAT}) {
        SCOPED_TRACE(codec);
        set_input(NB_FORMAT_WAV | codec, 1, 5000);
        // The input has 5000 frames, so one full chunk arrives and the remaining 904 do not.
        lib.read_error_at = 4096;
        const outcome r = apply("in.wav", "out.wav", all_text_items());
        EXPECT_FALSE(r.returned);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error : Not able to read input file 'in.wav' : stand-in: the handle's error\n");
        ASSERT_GE(r.calls.size(), 2u);
        EXPECT_EQ(lines(r.calls.end() - 2, r.calls.end()), (lines{"abandon output", "close input"}));
        // Text items follow the samples, so a copy that fails in its samples sets none.
        EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "set_string output 1 T1"), 0);
    }
}

// ---- the record's fields ----

// Runs a copy of a 16-bit WAV whose record is `before` with the changes,
// and gives the record stored into the output.
nb_broadcast stored_after(const nb_broadcast &before, metadata_changes c, bool has_broadcast = true)
{
    set_input(NB_FORMAT_WAV | NB_FORMAT_PCM_16);
    lib.in.has_broadcast = has_broadcast;
    lib.in.broadcast = before;
    c.broadcast_info = 1;
    const outcome r = apply("in.wav", "out.wav", c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.stored.size(), 1u);
    // With nothing stored the check above has already failed, and [0] would read past the end, so
    // an empty record is returned. ASSERT is no choice here, as it needs a function that returns
    // void.
    return r.stored.empty() ? nb_broadcast{} : r.stored[0];
}

// A record with every byte set, so that a write past a field shows.
nb_broadcast filled_record()
{
    nb_broadcast b;
    std::memset(&b, 'x', sizeof b);
    // The size agrees with a history that fills its 2048 bytes with no NUL.
    b.coding_history_size = 2048;
    return b;
}

// Compares every byte, any padding included, so both records should start as copies of the same
// bytes.
bool same(const nb_broadcast &a, const nb_broadcast &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

#define EXPECT_SAME_RECORD(a, b) EXPECT_TRUE(same((a), (b)))

TEST(BroadcastFields, CopyWithoutRecordStartsEmpty)
{
    metadata_changes c{};
    c.origination_date = "2024-05-06";
    nb_broadcast before = filled_record();  // not given: the input has no record
    const nb_broadcast after = stored_after(before, c, false);
    nb_broadcast expected{};
    // The ten characters fill the field, which leaves no room for a NUL. Everything else in the
    // new record is zero.
    std::memcpy(expected.origination_date, "2024-05-06", 10);
    EXPECT_SAME_RECORD(after, expected);
}

TEST(BroadcastFields, NullChangesKeepTheRecord)
{
    metadata_changes c{};
    c.coding_history_append = 1;  // without a history it changes nothing
    const nb_broadcast before = filled_record();
    EXPECT_SAME_RECORD(stored_after(before, c), before);
}

TEST(BroadcastFields, TextFieldsAreCutToTheirWidthWithoutNul)
{
    struct field {
        const char *name;
        const char *metadata_changes::*change;
        std::size_t offset, width;
    } const fields[] = {
        {"description", &metadata_changes::description, offsetof(nb_broadcast, description), 256},
        {"originator", &metadata_changes::originator, offsetof(nb_broadcast, originator), 32},
        {"origination_ref", &metadata_changes::origination_ref, offsetof(nb_broadcast, origination_ref), 32},
        {"origination_date", &metadata_changes::origination_date, offsetof(nb_broadcast, origination_date), 10},
        {"origination_time", &metadata_changes::origination_time, offsetof(nb_broadcast, origination_time), 8},
        {"umid", &metadata_changes::umid, offsetof(nb_broadcast, umid), 64},
    };
    for (const field &f : fields) {
        SCOPED_TRACE(f.name);
        std::string text;
        for (int i = 0; i < 300; ++i)
            text += static_cast<char>('a' + i % 26);
        // The lengths lie around the width. For origination_date, 9 characters leave one NUL, 10
        // fill the field and 11 lose the last. Length 0 clears the field, where a null pointer
        // would keep it.
        for (std::size_t length : {std::size_t{0}, std::size_t{3}, f.width - 1, f.width, f.width + 1, std::size_t{300}}) {
            SCOPED_TRACE(length);
            // `c` keeps a pointer into this string, which has to live until stored_after() is
            // done.
            const std::string given = text.substr(0, length);
            metadata_changes c{};
            c.*f.change = given.c_str();
            const nb_broadcast before = filled_record();
            nb_broadcast expected = before;
            char *field_bytes = reinterpret_cast<char *>(&expected) + f.offset;
            // The expected field is cleared first: a short text must leave NULs after it, not the
            // old x bytes.
            std::memset(field_bytes, 0, f.width);
            std::memcpy(field_bytes, given.data(), std::min(length, f.width));
            EXPECT_SAME_RECORD(stored_after(before, c), expected);
        }
    }
}

TEST(BroadcastFields, LoudnessInHundredthsRoundedAwayFromZero)
{
    struct {
        const char *text;
        // 0.125 is 12.5 hundredths and becomes 13, -0.125 becomes -13. 40000 is past the 16-bit
        // range and wraps to 40000 - 65536 = -25536, while 1e300 stops at the limit.
        std::int16_t stored;
    } const cases[] = {
        {"-23.5", -2350}, {"0.125", 13}, {"-0.125", -13}, {"7.25", 725}, {"0", 0},
        {"  -1.5 LUFS", -150},   // white space before, text after the number
        {"loud", 0},             // no number
        {"400", -25536},         // 40000 keeps its low 16 bits
        {"327.67", 32767}, {"-327.68", -32768},
        {"1e300", INT16_MAX}, {"-1e300", INT16_MIN}, {"nan", 0},
    };
    std::int16_t nb_broadcast::*const fields[] = {
        &nb_broadcast::loudness_value, &nb_broadcast::loudness_range, &nb_broadcast::max_true_peak_level,
        &nb_broadcast::max_momentary_loudness, &nb_broadcast::max_short_term_loudness,
    };
    // In the same order as `fields`, since one index picks from both.
    const char *metadata_changes::*const changes[] = {
        &metadata_changes::loudness_value, &metadata_changes::loudness_range, &metadata_changes::max_true_peak_level,
        &metadata_changes::max_momentary_loudness, &metadata_changes::max_short_term_loudness,
    };
    for (int i = 0; i < 5; ++i)
        for (const auto &k : cases) {
            SCOPED_TRACE(i);
            SCOPED_TRACE(k.text);
            metadata_changes c{};
            c.*changes[i] = k.text;
            const nb_broadcast before = filled_record();
            nb_broadcast expected = before;
            expected.*fields[i] = k.stored;
            EXPECT_SAME_RECORD(stored_after(before, c), expected);
        }
}

TEST(BroadcastFields, TimeReferenceSplitsIntoHalves)
{
    struct {
        const char *text;
        // The number is one 64-bit value, the low 32 bits in one field and the rest in the other:
        // 4294967296 is 2^32, so low 0 and high 1, and -1 sets all bits of both.
        std::uint32_t low, high;
    } const cases[] = {
        {"4294967296", 0, 1},
        {"-1", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu, 0},
        {"  158760000 frames", 158760000u, 0},
        {"9223372036854775807", 0xFFFFFFFFu, 0x7FFFFFFFu},
        {"0", 0, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        metadata_changes c{};
        c.time_ref = k.text;
        const nb_broadcast before = filled_record();
        nb_broadcast expected = before;
        expected.time_ref_low = k.low;
        expected.time_ref_high = k.high;
        EXPECT_SAME_RECORD(stored_after(before, c), expected);
    }
}

// Appending first drops white space from the end of the old history, down to one byte at the
// least, so a space, a tab and a newline plus "xyz" give " xyz". The text is then cut to the room
// left of the 2048 bytes: after 2046 bytes only "xy" fits. The trimming comes before the
// measuring, so a full history that ends in a newline has room for one byte.
TEST(BroadcastFields, CodingHistory)
{
    const std::string a2048(2048, 'a');
    struct {
        const char *what;
        std::string before;     // the field's bytes; the rest are NUL
        int append;
        std::string text;
        std::string after;      // the field's bytes; the rest must be NUL
    } const cases[] = {
        {"append after trimmed white space", "abc \r\n", 1, "xyz", "abcxyz"},
        {"append to an empty history", "", 1, "xyz", "xyz"},
        {"a single space is kept", " ", 1, "xyz", " xyz"},
        {"white space never below one byte", " \t\n", 1, "xyz", " xyz"},
        {"every white-space byte trimmed", "ab \t\n\v\f\r", 1, "", "ab"},
        {"full history takes nothing", a2048, 1, "xyz", a2048},
        {"cut to the room left", std::string(2046, 'a'), 1, "xyz", std::string(2046, 'a') + "xy"},
        {"full history ending in white space", std::string(2047, 'a') + "\n", 1, "xyz", std::string(2047, 'a') + "x"},
        {"the history ends at its first NUL", std::string("abc\0old", 7), 1, "xyz", "abcxyz"},
        {"replace", "a long old history\r\n", 0, "new", "new"},
        {"replace with an empty text", "old", 0, "", ""},
        {"replace with 3000 bytes", "old", 0, std::string(3000, 'n'), std::string(2048, 'n')},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        nb_broadcast before = filled_record();
        // filled_record() leaves the field without a NUL, which would count as a full history.
        std::memset(before.coding_history, 0, sizeof before.coding_history);
        std::memcpy(before.coding_history, k.before.data(), k.before.size());
        before.coding_history_size = 7;  // ignored: the bytes count
        metadata_changes c{};
        c.coding_history_append = k.append;
        c.coding_history = k.text.c_str();

        nb_broadcast expected = before;
        std::memset(expected.coding_history, 0, sizeof expected.coding_history);
        std::memcpy(expected.coding_history, k.after.data(), k.after.size());
        // The size is the length of the text, with no NUL counted; "abcxyz" gives 6.
        expected.coding_history_size = static_cast<std::uint32_t>(k.after.size());
        const nb_broadcast after = stored_after(before, c);
        EXPECT_EQ(after.coding_history_size, expected.coding_history_size);
        EXPECT_SAME_RECORD(after, expected);
    }
}

// ---- the encodings the broadcast extension allows ----

TEST(BroadcastFields, WarningForEncodingsOtherThanLinearPcm)
{
    struct {
        int codec;
        // Of these codecs, 16, 24 and 32-bit PCM pass without a word, while both 8-bit kinds are
        // warned about.
        bool warns;
    } const cases[] = {
        {NB_FORMAT_PCM_S8, true}, {NB_FORMAT_PCM_16, false}, {NB_FORMAT_PCM_24, false}, {NB_FORMAT_PCM_32, false},
        {NB_FORMAT_PCM_U8, true}, {NB_FORMAT_FLOAT, true},   {NB_FORMAT_DOUBLE, true},  {NB_FORMAT_ULAW, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.codec);
        set_input(NB_FORMAT_WAV | k.codec);
        metadata_changes c{};
        c.broadcast_info = 1;
        c.description = "d";
        const outcome r = apply("in.wav", "out.wav", c);
        EXPECT_TRUE(r.returned);
        EXPECT_EQ(r.status, 0);
        // The warning holds nothing up: the run still succeeds and the record is stored.
        EXPECT_EQ(r.out, k.warns ? k_warning : "");
        ASSERT_EQ(r.stored.size(), 1u);
        EXPECT_STREQ(r.stored[0].description, "d");
    }
}

} // namespace
