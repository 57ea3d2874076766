// The default mode: summary per file, duration text, peak line, total.
#include "tool_test.hpp"

#include <cmath>
#include <optional>

using standin::Op;

namespace {

const std::string equals_rule = "========================================\n";

// The peak of 16384 is half of the 16-bit full scale of 32768, which is where the -6.02 dB in the
// expected texts comes from.
standin::File pcm16_file(int64_t frames, int32_t rate)
{
    standin::File f;
    f.info.frames = frames;
    f.info.samplerate = rate;
    f.info.channels = 2;
    f.info.format = NB_FORMAT_WAV | NB_FORMAT_PCM_16;
    f.info.sections = 1;
    f.info.seekable = 1;
    f.peak = 16384;
    return f;
}

// Gives the three parts in the order the tool must print them: its own message, the library's log,
// then the error text. The log comes from the null-handle command and the error from nb_strerror.
std::string failure_block(const std::string &path)
{
    return "Error : Not able to open input file " + path + ".\n" + standin::failed_log(path) + "\n" +
           standin::failed_error(path) + "\n";
}

// Returns the first match without its newline, or an empty string when no line matches. The peak
// table relies on that to expect that a line is absent.
std::string line_starting(const std::string &out, const std::string &prefix)
{
    for (const auto &line : lines_of(out))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return "";
}

}  // namespace

class Summary : public ToolTest {};

TEST_F(Summary, PrintsLogAndFieldsAndClosesAfterTheBlankLine)
{
    // 441000 frames at 44100 a second last exactly 10 seconds.
    standin::File f = pcm16_file(441000, 44100);
    f.log = "RIFF : 882044 bytes\n  fmt  : 16 bytes";
    standin::add("ten.wav", f);
    ToolRun r = run_tool({"info", "ten.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "========================================\n"
              "RIFF : 882044 bytes\n  fmt  : 16 bytes\n"
              "----------------------------------------\n"
              "Sample Rate : 44100\n"
              "Frames      : 441000\n"
              "Channels    : 2\n"
              "Format      : 0x00010002\n"
              "Sections    : 1\n"
              "Seekable    : TRUE\n"
              "Duration    : 00:00:10.000\n"
              "Signal Max  : 16384 (-6.02 dB)\n"
              "\n");

    const auto &calls = standin::calls();
    // Open, log, peak, close: a further library call in this mode breaks the count, and the checks
    // below depend on the order.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].op, Op::open);
    EXPECT_EQ(calls[0].cmd, NB_MODE_READ);
    EXPECT_EQ(calls[1].op, Op::command);
    EXPECT_EQ(calls[1].path, "ten.wav");
    EXPECT_EQ(calls[1].cmd, NB_CMD_GET_LOG_TEXT);
    EXPECT_EQ(calls[1].size, 65536);
    EXPECT_EQ(calls[2].cmd, NB_CMD_CALC_SIGNAL_MAX);
    EXPECT_EQ(calls[2].size, 8);
    EXPECT_EQ(calls[3].op, Op::close);
    // The position at the close equals the length of the whole output, so the blank line was
    // already printed and nothing followed it.
    EXPECT_EQ(calls[3].out_pos, static_cast<long>(r.out.size()));
}

TEST_F(Summary, UnknownFrameCount)
{
    standin::File f;
    f.info.frames = NB_FRAMES_UNKNOWN;
    f.info.samplerate = 48000;
    f.info.channels = 1;
    f.info.format = NB_FORMAT_AIFF | NB_FORMAT_PCM_24 | NB_ENDIAN_BIG;
    // A peak is available here, so the missing peak line in the expected text comes from the tool
    // not asking for it, which the loop at the end confirms.
    f.peak = 1;
    f.log = "";
    standin::add("pipe.aiff", f);
    ToolRun r = run_tool({"info", "pipe.aiff"});
    EXPECT_EQ(r.out,
              "========================================\n"
              "\n"
              "----------------------------------------\n"
              "Sample Rate : 48000\n"
              "Frames      : unknown\n"
              "Channels    : 1\n"
              "Format      : 0x20020003\n"
              "Sections    : 0\n"
              "Seekable    : FALSE\n"
              "Duration    : unknown\n"
              "\n");
    for (const auto &c : standin::calls_of(Op::command))
        EXPECT_NE(c.cmd, NB_CMD_CALC_SIGNAL_MAX);
}

TEST_F(Summary, DurationLine)
{
    // 2147483647 seconds are 596523 hours (2147482800 seconds) plus 847 seconds, which are 14
    // minutes and 7 seconds. One second more is past the limit and reads as unknown, as does a
    // rate of zero or below.
    struct Case {
        int64_t frames;
        int32_t rate;
        const char *line;
    } cases[] = {
        {441000, 44100, "Duration    : 00:00:10.000"},
        {INT64_C(2147483647) * 8000, 8000, "Duration    : 596523:14:07.000"},
        {INT64_C(2147483648) * 8000, 8000, "Duration    : unknown"},
        {1000, 0, "Duration    : unknown"},
        {1000, -44100, "Duration    : unknown"},
    };
    for (const Case &c : cases) {
        fresh();
        standin::add("f.wav", pcm16_file(c.frames, c.rate));
        ToolRun r = run_tool({"info", "f.wav"});
        EXPECT_EQ(line_starting(r.out, "Duration"), c.line) << c.frames << " / " << c.rate;
    }
}

TEST(DurationSeconds, ShownUpTo2147483647WholeSeconds)
{
    // The limit applies to whole seconds, so one frame short of 2147483648 seconds is still shown,
    // fraction included. INT64_MIN over -1 would overflow a 64-bit division, so the rate has to be
    // checked before dividing.
    struct Case {
        int64_t frames;
        int32_t rate;
        bool shown;
        double seconds;
    } cases[] = {
        {441000, 44100, true, 10.0},
        {0, 1, true, 0.0},
        {INT64_C(2147483647) * 48000, 48000, true, 2147483647.0},
        {INT64_C(2147483648) * 48000 - 1, 48000, true, 2147483648.0 - 1.0 / 48000},
        {INT64_C(2147483648) * 48000, 48000, false, 0},
        {INT64_C(2147483648), 1, false, 0},
        {NB_FRAMES_UNKNOWN, 1, false, 0},
        {NB_FRAMES_UNKNOWN, INT32_MAX, false, 0},
        {100, 0, false, 0},
        {100, -1, false, 0},
        {INT64_MIN, -1, false, 0},
    };
    for (const Case &c : cases) {
        // The result is compared only when a duration is reported; for refused input the test
        // makes no demand on what is left in seconds.
        double seconds = -1;
        EXPECT_EQ(duration_seconds(c.frames, c.rate, &seconds) != 0, c.shown) << c.frames << " / " << c.rate;
        if (c.shown) {
            EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.frames << " / " << c.rate;
        }
    }
}

TEST(SecondsToHms, Table)
{
    // 3725.5 seconds split into 1 hour, 2 minutes and 5.5 seconds. The split comes before the
    // rounding, so 59.9996 prints as 60.000 seconds and is not carried into the minutes. 0.0625
    // lies exactly between two thousandths and goes to the even one, 0.062.
    struct Case {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "00:00:00.000"},
        {3725.5, "01:02:05.500"},
        {86400, "24:00:00.000"},
        {360000, "100:00:00.000"},
        {59.9996, "00:00:60.000"},
        {0.0625, "00:00:00.062"},
        {1.0625, "00:00:01.062"},
        {3599.9999, "00:59:60.000"},
        {2147483647, "596523:14:07.000"},
        // Beyond the range of 32-bit hours: the hours in full.
        {2147483648.0 * 3600 + 61.5, "2147483648:01:01.500"},
        {NAN, "unknown"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(seconds_to_hms(c.seconds), c.text) << c.seconds;
    // The text is cut to 126 characters.
    EXPECT_EQ(std::strlen(seconds_to_hms(1e300)), 126u);
}

TEST_F(Summary, PeakLineAndLevelByCodec)
{
    // The level is 20 * log10(peak / full scale), with the full scale taken from the codec: 128
    // for 8 bits, 32768 for 16, 8388608 for 24, 2147483648 for 32 and 1.0 for float and double. So
    // 127 in 8 bits gives -0.07 dB, and a float peak of 2.0 gives 6.02 dB. U-law and a format
    // without a codec are measured against 32768 as well. From 104857600 frames on, the peak is
    // neither asked for nor printed.
    struct Case {
        int32_t format;
        int64_t frames;
        std::optional<double> peak;  // empty: the library leaves it unwritten
        const char *line;            // empty: no peak line
    } cases[] = {
        {NB_FORMAT_WAV | NB_FORMAT_PCM_16, 100, 16384, "Signal Max  : 16384 (-6.02 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_S8, 100, 127, "Signal Max  : 127 (-0.07 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_U8, 100, 127, "Signal Max  : 127 (-0.07 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_24, 100, 8388607, "Signal Max  : 8.38861e+06 (-0.00 dB)"},
        {NB_FORMAT_AIFF | NB_FORMAT_PCM_24 | NB_ENDIAN_BIG, 100, 4194304, "Signal Max  : 4.1943e+06 (-6.02 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_32, 100, 1073741824, "Signal Max  : 1.07374e+09 (-6.02 dB)"},
        // Six digits of a whole number, a tie going to the even digit.
        {NB_FORMAT_WAV | NB_FORMAT_PCM_32, 100, 2147483647, "Signal Max  : 2.14748e+09 (-0.00 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_24, 100, 1234565, "Signal Max  : 1.23456e+06 (-16.64 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_32, 100, 9999995, "Signal Max  : 1e+07 (-46.64 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_32, 100, 1000000, "Signal Max  : 1e+06 (-66.64 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_24, 100, 8388608, "Signal Max  : 8.38861e+06 (0.00 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_FLOAT, 100, 0.999969482421875, "Signal Max  : 0.999969 (-0.00 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_FLOAT, 100, 0.5, "Signal Max  : 0.5 (-6.02 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_DOUBLE, 100, 2.0, "Signal Max  : 2 (6.02 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_16, 100, 0, "Signal Max  : 0 (-inf dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_ULAW, 100, 16384, "Signal Max  : 16384 (-6.02 dB)"},
        {NB_FORMAT_WAV, 100, 16384, "Signal Max  : 16384 (-6.02 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_16, 100, std::nullopt, "Signal Max  : unknown"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_16, 104857599, 16384, "Signal Max  : 16384 (-6.02 dB)"},
        {NB_FORMAT_WAV | NB_FORMAT_PCM_16, 104857600, 16384, ""},
    };
    for (const Case &c : cases) {
        // The forked run starts with a copy of the log held here and hands the whole log back.
        // Without this reset the second case would count two peak commands instead of one.
        fresh();
        standin::File f = pcm16_file(c.frames, 44100);
        f.info.format = c.format;
        f.peak = c.peak;
        standin::add("f.wav", f);
        ToolRun r = run_tool({"info", "f.wav"});
        EXPECT_EQ(line_starting(r.out, "Signal Max"), c.line) << std::hex << c.format << std::dec << " " << c.frames;
        size_t peak_commands = 0;
        for (const auto &call : standin::calls_of(Op::command))
            peak_commands += call.cmd == NB_CMD_CALC_SIGNAL_MAX;
        // A peak the library leaves unwritten still costs one command, as its line reads
        // "unknown". Only the case with no line expects zero.
        EXPECT_EQ(peak_commands, *c.line ? 1u : 0u);
    }
}

TEST_F(Summary, OpenFailureGivesMessageLogAndError)
{
    ToolRun r = run_tool({"info", "nope.wav"});
    // A file that can't be opened does not change the tool's exit status.
    EXPECT_EQ(r.status, 0);
    // No rule, no blank line, no total.
    EXPECT_EQ(r.out, failure_block("nope.wav"));

    const auto &calls = standin::calls();
    // There is no close among the three calls, because a failed open gives no handle to close.
    ASSERT_EQ(calls.size(), 3u);
    // The length is worked out from the text, so it has to be kept in step with the wording of the
    // message in failure_block.
    const long message = static_cast<long>(std::strlen("Error : Not able to open input file nope.wav.\n"));
    EXPECT_EQ(calls[1].op, Op::command);
    EXPECT_EQ(calls[1].path, "");  // null handle
    EXPECT_EQ(calls[1].cmd, NB_CMD_GET_LOG_TEXT);
    EXPECT_EQ(calls[1].size, 65536);
    // Position and flush flag together show that the message, and nothing more, had reached the
    // file before the log was requested.
    EXPECT_EQ(calls[1].out_pos, message);
    EXPECT_TRUE(calls[1].out_flushed) << "the message was not flushed before asking the library";
    EXPECT_EQ(calls[2].op, Op::strerror);
    EXPECT_EQ(calls[2].path, "");
}

TEST_F(Summary, TotalOfTheFilesWithAShownDuration)
{
    standin::add("ten.wav", pcm16_file(441000, 44100));
    // 904050 / 44100 is 20.5 seconds, which with the 10 of the first file makes the 30.500
    // expected below. The missing file, the unknown length and the zero rate add nothing.
    standin::add("twenty.wav", pcm16_file(904050, 44100));
    standin::add("endless.wav", pcm16_file(NB_FRAMES_UNKNOWN, 44100));
    standin::add("norate.wav", pcm16_file(1000000000, 0));
    ToolRun r = run_tool({"info", "ten.wav", "missing.wav", "twenty.wav", "endless.wav", "norate.wav"});
    EXPECT_EQ(r.status, 0);
    // The last file has 1000000000 frames, too many for a peak line, so its duration is directly
    // followed by the blank line and the total.
    EXPECT_TRUE(r.out.ends_with("Duration    : unknown\n\n" + equals_rule + "Total Duration : 00:00:30.500\n"))
        << r.out;
}

TEST_F(Summary, TwoFailingFilesThenAZeroTotal)
{
    // With two arguments the total is printed even though neither file opened, whereas a single
    // failing file gets none.
    ToolRun r = run_tool({"info", "a.wav", "b.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, failure_block("a.wav") + failure_block("b.wav") + equals_rule +
                         "Total Duration : 00:00:00.000\n");
}
