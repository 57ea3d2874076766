// The record modes: instrument, broadcast extension, channel map, cart.
#include "tool_test.hpp"

#include <climits>

using standin::Op;

namespace {

// Gives the first match, or an empty string when no line starts with the prefix, so a missing line
// shows up as a plain mismatch in the caller.
std::string line_starting(const std::string &out, const std::string &prefix)
{
    for (const auto &line : lines_of(out))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return "";
}

// Prefixes are matched at the start of a line only. Each comparison adds 0 or 1.
size_t count_lines_starting(const std::string &out, const std::string &prefix)
{
    size_t n = 0;
    for (const auto &line : lines_of(out))
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// One get command of the record's code and size on the file, and the file
// closed before any of the record was printed.
void expect_one_fetch_then_close(int cmd, int size)
{
    // Reads the calls logged by standin, so it fits a test that has made one run over one file. An
    // ASSERT in here leaves only this helper; the calling test goes on.
    auto commands = standin::calls_of(Op::command);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].cmd, cmd);
    EXPECT_EQ(commands[0].size, size);
    auto closes = standin::calls_of(Op::close);
    ASSERT_EQ(closes.size(), 1u);
    // out_pos is how much output there was at the moment of the call. Zero means the record was
    // fetched whole and the file released before printing began.
    EXPECT_EQ(closes[0].out_pos, 0) << "printed before the file was closed";
    auto opens = standin::calls_of(Op::open);
    ASSERT_EQ(opens.size(), 1u);
    // For an open call the cmd member carries the open mode. The info command must not ask for
    // write access.
    EXPECT_EQ(opens[0].cmd, NB_MODE_READ);
}

// A stereo file that holds no record yet. Each test attaches the one it needs, and the rate
// matters only where frames are turned into seconds.
standin::File with_rate(int32_t rate)
{
    standin::File f;
    f.info.samplerate = rate;
    f.info.channels = 2;
    return f;
}

}  // namespace

class Records : public ToolTest {};

// ---------------------------------------------------------------- instrument

TEST_F(Records, InstrumentInFull)
{
    // The notes are bytes beyond 127 so that their sign shows: 200 is stored as -56, 128 as -128
    // and 255 as -1, and they are expected in that form. The 'Z' sits next to the base note and
    // must not turn up in the output.
    nb_instrument inst{};
    inst.gain = -3;
    inst.base_note = static_cast<int8_t>(200);
    inst.byte_after_base_note = 'Z';
    inst.velocity_lo = 1;
    inst.velocity_hi = 127;
    inst.key_lo = static_cast<int8_t>(128);
    inst.key_hi = static_cast<int8_t>(255);
    inst.loop_count = 2;
    inst.loops[0] = {NB_LOOP_FORWARD, 100, 2000, 0};
    // The end point has seven digits, one more than the column is wide. The line is expected to
    // grow and not to cut the number.
    inst.loops[1] = {NB_LOOP_ALTERNATING, -5, 1234567, -1};
    inst.loops[2] = {NB_LOOP_NONE, 1, 2, 3};  // past loop_count
    standin::File f = with_rate(44100);
    f.instrument = inst;
    standin::add("inst.wav", f);

    ToolRun r = run_tool({"info", "--instrument", "inst.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Instrument : inst.wav\n"
              "\n"
              "  Gain        : -3\n"
              "  Base note   : -56\n"
              "  Velocity    : 1 - 127\n"
              "  Key         : -128 - -1\n"
              "  Loop points : 2\n"
              "  0     Mode : fwd     Start :    100   End :   2000   Count :      0\n"
              "  1     Mode : alt     Start :     -5   End : 1234567   Count :     -1\n"
              "\n");
    // 272 is the size in bytes that goes with the command. A change to the layout of the record
    // shows up here.
    expect_one_fetch_then_close(NB_CMD_GET_INSTRUMENT, 272);
}

// The count is printed as it is stored, but the loops listed are held between 0 and the 16 slots
// of the record. So 17 is reported as 17 with 16 lines below it, and -1 with none.
TEST_F(Records, InstrumentLoopCounts)
{
    struct Case {
        int32_t loop_count;
        size_t lines;
    } cases[] = {{0, 0}, {-1, 0}, {1, 1}, {16, 16}, {17, 16}, {INT32_MAX, 16}};
    for (const Case &c : cases) {
        // Called before each case so that the file and the calls of the one before do not mix with
        // it.
        fresh();
        nb_instrument inst{};
        inst.loop_count = c.loop_count;
        standin::File f = with_rate(44100);
        f.instrument = inst;
        standin::add("loops.wav", f);
        ToolRun r = run_tool({"info", "--instrument", "loops.wav"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(count_lines_starting(r.out, "  Loop points : " + std::to_string(c.loop_count)), 1u);
        // Five fixed lines also start with two blanks: gain, base note, velocity, key and loop
        // points. A count of 17 loops gives 21 such lines, and 21 - 5 = 16.
        EXPECT_EQ(count_lines_starting(r.out, "  ") - 5, c.lines) << c.loop_count;
        EXPECT_TRUE(r.out.ends_with("\n\n"));
    }

    // A record of nothing but zeros is still a record. It must be printed in full and not reported
    // as missing.
    fresh();
    standin::File f = with_rate(44100);
    f.instrument = nb_instrument{};
    standin::add("none.wav", f);
    EXPECT_EQ(run_tool({"info", "--instrument", "none.wav"}).out,
              "Instrument : none.wav\n\n  Gain        : 0\n  Base note   : 0\n  Velocity    : 0 - 0\n"
              "  Key         : 0 - 0\n  Loop points : 0\n\n");
}

TEST_F(Records, InstrumentLoopModes)
{
    // The four known modes are 800 to 803, and the values next to them fall back to question
    // marks. Each text is four characters wide, blanks included, which keeps the columns after it
    // in line.
    struct Case {
        int32_t mode;
        const char *text;
    } modes[] = {{800, "none"}, {801, "fwd "}, {802, "back"}, {803, "alt "}, {0, "????"}, {804, "????"}, {-1, "????"}};
    nb_instrument inst{};
    inst.loop_count = 16;
    // Seven modes are dealt out over 16 slots in turn. Slot 12 gets entry 12 % 7 = 5, the unknown
    // mode 804, and slot 15 gets entry 1, forward.
    for (int i = 0; i < 16; i++)
        inst.loops[i] = {modes[i % 7].mode, i, 10 * i, 1};
    standin::File f = with_rate(44100);
    f.instrument = inst;
    standin::add("modes.wav", f);
    ToolRun r = run_tool({"info", "--instrument", "modes.wav"});
    auto lines = lines_of(r.out);
    // Title and blank line, five fields, 16 loops and the blank line at the end. The loops
    // therefore start at index 7.
    ASSERT_EQ(lines.size(), 2u + 5u + 16u + 1u);
    for (int i = 0; i < 16; i++)
        EXPECT_NE(lines[7 + i].find(std::string("    Mode : ") + modes[i % 7].text + "    Start : "), std::string::npos)
            << lines[7 + i];
    EXPECT_EQ(lines[7 + 12], "  12    Mode : ????    Start :     12   End :    120   Count :      1");
    EXPECT_EQ(lines[7 + 15], "  15    Mode : fwd     Start :     15   End :    150   Count :      1");
}

// ----------------------------------------------------------------- broadcast

namespace {

// A record with every part filled in, which the tests below alter one field at a time. The long
// runs of a single letter must come back whole, and the 'R' of the reserved bytes must never be
// printed.
nb_broadcast full_broadcast()
{
    nb_broadcast b{};
    fill(b.description, std::string(256, 'd'));
    fill(b.originator, std::string(32, 'o'));
    fill(b.origination_ref, "REF0001");
    fill(b.origination_date, "2024-05-06");
    fill(b.origination_time, "12:34:56");
    // Meant for a sample rate of 255, where 255 frames are exactly one second.
    b.time_ref_low = 255;
    b.bwf_version = 2;
    fill(b.umid, std::string(64, 'u'));
    b.loudness_value = -230;
    b.loudness_range = 5;
    b.max_true_peak_level = -100;
    b.max_momentary_loudness = -2300;
    b.max_short_term_loudness = -1800;
    fill(b.reserved, std::string(180, 'R'));
    const std::string history = "A=PCM,F=48000,W=24\r\n";
    // Covers the 20 bytes of the history itself, its line ending included. The text stored behind
    // it must stay out of the output.
    b.coding_history_size = static_cast<uint32_t>(history.size());
    fill(b.coding_history, history + "stale text past the size");
    return b;
}

// Registers the record under one fixed name, so a loop calls fresh() before each use. The rate is
// a parameter because the tool divides the time reference by it.
ToolRun run_broadcast(const nb_broadcast &b, int32_t rate)
{
    standin::File f = with_rate(rate);
    f.broadcast = b;
    standin::add("bwf.wav", f);
    return run_tool({"info", "--broadcast", "bwf.wav"});
}

}  // namespace

TEST_F(Records, BroadcastInFull)
{
    ToolRun r = run_broadcast(full_broadcast(), 255);
    EXPECT_EQ(r.status, 0);
    // Loudness is stored in hundredths, so -230 reads -2.30 and 5 reads 0.05, set in a column of
    // six. The history brings its own line ending and the tool adds another line break, hence the
    // blank line at the end.
    EXPECT_EQ(r.out, "Description              : " + std::string(256, 'd') + "\n" +
                         "Originator               : " + std::string(32, 'o') + "\n" +
                         "Origination ref          : REF0001\n"
                         "Origination date         : 2024-05-06\n"
                         "Origination time         : 12:34:56\n"
                         "Time ref                 : 0x0000000ff (1.000000 seconds)\n"
                         "BWF version              : 2\n"
                         "UMID                     : " + std::string(64, 'u') + "\n" +
                         "Loudness value           :  -2.30 LUFS\n"
                         "Loudness range           :   0.05 LU\n"
                         "Max. true peak level     :  -1.00 dBTP\n"
                         "Max. momentary loudness  : -23.00 LUFS\n"
                         "Max. short term loudness : -18.00 LUFS\n"
                         "Coding history           : A=PCM,F=48000,W=24\r\n\n");
    expect_one_fetch_then_close(NB_CMD_GET_BROADCAST, 2656);
}

// The two halves form one unsigned 64-bit frame count. It is written as the high half in
// hexadecimal followed by the low half in eight digits, so 255 becomes "0" and "000000ff". A count
// of zero is printed as a bare 0, without hexadecimal or seconds.
TEST_F(Records, BroadcastTimeReference)
{
    struct Case {
        uint32_t high, low;
        int32_t rate;
        const char *line;
    } cases[] = {
        {0, 0, 48000, "Time ref                 : 0"},
        {0, 255, 255, "Time ref                 : 0x0000000ff (1.000000 seconds)"},
        {0, 0x80000000u, 1, "Time ref                 : 0x080000000 (2147483648.000000 seconds)"},
        {1, 0, 48000, "Time ref                 : 0x100000000 (89478.485333 seconds)"},
        {0x12, 0xABCDEF01u, 48000, "Time ref                 : 0x12abcdef01 (1670662.736021 seconds)"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1,
         "Time ref                 : 0xffffffffffffffff (18446744073709551616.000000 seconds)"},
    };
    // The largest count, 2^64 - 1, has no exact double and is rounded up to 2^64, which is why its
    // seconds end in 616 and not in 615.
    for (const Case &c : cases) {
        fresh();
        nb_broadcast b = full_broadcast();
        b.time_ref_high = c.high;
        b.time_ref_low = c.low;
        EXPECT_EQ(line_starting(run_broadcast(b, c.rate).out, "Time ref"), c.line);
    }
}

// The UMID is shown from version 1 on and the loudness values from version 2 on. A later version
// such as 3 shows both, and a negative one is treated like 0. The fields are filled in every case,
// so only the version can hide them.
TEST_F(Records, BroadcastVersionDecidesUmidAndLoudness)
{
    struct Case {
        int16_t version;
        bool umid, loudness;
    } cases[] = {{-1, false, false}, {0, false, false}, {1, true, false}, {2, true, true}, {3, true, true}};
    for (const Case &c : cases) {
        fresh();
        nb_broadcast b = full_broadcast();
        b.bwf_version = c.version;
        ToolRun r = run_broadcast(b, 48000);
        EXPECT_EQ(line_starting(r.out, "BWF version"), "BWF version              : " + std::to_string(c.version));
        EXPECT_EQ(count_lines_starting(r.out, "UMID  "), c.umid ? 1u : 0u) << c.version;
        // Value and range start with "Loudness ", and the peak, momentary and short term lines
        // start with "Max. ", which gives the counts 2 and 3.
        EXPECT_EQ(count_lines_starting(r.out, "Loudness "), c.loudness ? 2u : 0u) << c.version;
        EXPECT_EQ(count_lines_starting(r.out, "Max. "), c.loudness ? 3u : 0u) << c.version;
    }
}

TEST_F(Records, BroadcastCodingHistoryIsCutToItsSize)
{
    // The stored size decides how much is shown, up to the 2048 bytes of the field. A size of 5000
    // must not make the tool read on into whatever follows.
    struct Case {
        uint32_t size;
        std::string shown;
    } cases[] = {
        {0, ""},
        {5, "A=PCM"},
        {2048, std::string(2048, 'h')},
        {5000, std::string(2048, 'h')},  // never past the field
    };
    for (const Case &c : cases) {
        fresh();
        nb_broadcast b = full_broadcast();
        // Fills the whole field, so there is no zero byte inside it that could end the text early
        // and hide a wrong length.
        std::memset(b.coding_history, 'h', sizeof b.coding_history);
        // Here the field holds more than the size admits: of "A=PCM,F=48000" only the first five
        // characters may appear.
        if (c.size == 5)
            fill(b.coding_history, "A=PCM,F=48000");
        b.coding_history_size = c.size;
        ToolRun r = run_broadcast(b, 48000);
        // Compares everything from the heading to the end of the output, so text after the cut is
        // caught as well.
        EXPECT_EQ(r.out.substr(r.out.find("Coding history")), "Coding history           : " + c.shown + "\n")
            << c.size;
    }
}

// --------------------------------------------------------------- channel map

TEST_F(Records, ChannelMapStereo)
{
    standin::File f = with_rate(48000);
    f.channel_map = std::vector<int32_t>{NB_CHANNEL_MAP_LEFT, NB_CHANNEL_MAP_RIGHT};
    standin::add("st.wav", f);
    ToolRun r = run_tool({"info", "--channel-map", "st.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "File : st.wav\n"
              "\n"
              "    Chan    Position\n"
              "      0     NB_CHANNEL_MAP_LEFT\n"
              "      1     NB_CHANNEL_MAP_RIGHT\n"
              "\n");
    // Two channels at four bytes each.
    expect_one_fetch_then_close(NB_CMD_GET_CHANNEL_MAP, 8);
}

// Names are looked up by value, and numbers without a name print "default", among them the gap
// from 23 to 26, negative values and both ends of the 32-bit range. 27 is the end marker of the
// list and still has a name.
TEST_F(Records, ChannelMapPositionNames)
{
    struct Case {
        int32_t position;
        const char *name;
    } cases[] = {
        {0, "NB_CHANNEL_MAP_INVALID"},
        {1, "NB_CHANNEL_MAP_MONO"},
        {4, "NB_CHANNEL_MAP_CENTER"},
        {5, "NB_CHANNEL_MAP_FRONT_LEFT"},
        {6, "NB_CHANNEL_MAP_FRONT_RIGHT"},
        {7, "NB_CHANNEL_MAP_FRONT_CENTER"},
        {8, "NB_CHANNEL_MAP_REAR_CENTER"},
        {9, "NB_CHANNEL_MAP_REAR_LEFT"},
        {10, "NB_CHANNEL_MAP_REAR_RIGHT"},
        {11, "NB_CHANNEL_MAP_LFE"},
        {12, "NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER"},
        {13, "NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER"},
        {14, "NB_CHANNEL_MAP_SIDE_LEFT"},
        {15, "NB_CHANNEL_MAP_SIDE_RIGHT"},
        {16, "NB_CHANNEL_MAP_TOP_CENTER"},
        {17, "NB_CHANNEL_MAP_TOP_FRONT_LEFT"},
        {18, "NB_CHANNEL_MAP_TOP_FRONT_RIGHT"},
        {19, "NB_CHANNEL_MAP_TOP_FRONT_CENTER"},
        {20, "NB_CHANNEL_MAP_TOP_REAR_LEFT"},
        {21, "NB_CHANNEL_MAP_TOP_REAR_RIGHT"},
        {22, "NB_CHANNEL_MAP_TOP_REAR_CENTER"},
        {23, "default"},
        {24, "default"},
        {25, "default"},
        {26, "default"},
        {27, "NB_CHANNEL_MAP_MAX"},
        {28, "default"},
        {-1, "default"},
        {INT32_MIN, "default"},
        {INT32_MAX, "default"},
    };
    std::vector<int32_t> map;
    for (const Case &c : cases)
        map.push_back(c.position);
    standin::File f = with_rate(48000);
    // The 30 rows make 31 channels. The last one shows what the tool had in its buffer before the
    // fetch: it must be zero, which prints as the invalid position, and not leftover memory.
    f.info.channels = static_cast<int32_t>(map.size()) + 1;  // the library fills all but the last
    f.channel_map = map;
    standin::add("many.wav", f);

    ToolRun r = run_tool({"info", "--channel-map", "many.wav"});
    auto lines = lines_of(r.out);
    // Three lines of heading, one line for each mapped channel, the extra channel and the blank
    // line at the end.
    ASSERT_EQ(lines.size(), 3u + map.size() + 2u);
    for (size_t i = 0; i < map.size(); i++) {
        char index[32];
        // The channel number is set right in three columns, so the names stay in line up to
        // channel 999.
        std::snprintf(index, sizeof index, "%3zu", i);
        EXPECT_EQ(lines[3 + i], std::string("    ") + index + "     " + cases[i].name);
    }
    EXPECT_EQ(lines[3 + 12], "     12     NB_CHANNEL_MAP_SIDE_LEFT");
    EXPECT_EQ(lines[3 + map.size()], "     30     NB_CHANNEL_MAP_INVALID");  // left untouched
    EXPECT_EQ(lines.back(), "");
    // The size follows the channel count of the file, 4 * 31 = 124 bytes, and not the number of
    // positions that were filled in.
    EXPECT_EQ(standin::calls_of(Op::command).at(0).size, 4 * f.info.channels);
}

// No channels is not a failure. The fetch is still made, with a size of 0, and the heading is
// printed with nothing below it.
TEST_F(Records, ChannelMapWithoutChannels)
{
    standin::File f = with_rate(48000);
    f.info.channels = 0;
    f.channel_map = std::vector<int32_t>{};
    standin::add("zero.wav", f);
    ToolRun r = run_tool({"info", "--channel-map", "zero.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "File : zero.wav\n\n    Chan    Position\n\n");
    expect_one_fetch_then_close(NB_CMD_GET_CHANNEL_MAP, 0);
}

TEST_F(Records, ChannelMapThatCannotBeAllocated)
{
    // Channel counts that cannot become a buffer size. Two are negative, and INT32_MAX channels of
    // four bytes need 8589934588 bytes, more than 32 bits can hold.
    for (int32_t channels : {-1, INT32_MIN, INT32_MAX}) {
        fresh();
        standin::File f = with_rate(48000);
        f.info.channels = channels;
        f.channel_map = std::vector<int32_t>{1};
        standin::add("odd.wav", f);
        ToolRun r = run_tool({"info", "--channel-map", "odd.wav"});
        EXPECT_EQ(r.status, 1) << channels;
        // The message stands alone, without the heading of the map, so the buffer is settled
        // before any printing.
        EXPECT_EQ(r.out, "Error : malloc failed.\n\n") << channels;
        // Without a buffer there must be no fetch, yet the file that was opened still has to be
        // closed.
        EXPECT_TRUE(standin::calls_of(Op::command).empty());
        EXPECT_EQ(standin::calls_of(Op::close).size(), 1u);
    }
}

// ---------------------------------------------------------------------- cart

namespace {

// A record with traps beside the real texts: 'X' stands in the bytes after the cut id, behind the
// end of a timer name and nowhere else, so a single 'X' in the output means that the tool read too
// far.
nb_cart full_cart()
{
    nb_cart c{};
    fill(c.version, "0101");
    fill(c.title, std::string(64, 'T'));
    fill(c.artist, "Artist Name");
    fill(c.cut_id, "CUT-0042");
    fill(c.text_after_cut_id, std::string(64, 'X'));
    fill(c.category, "MUSIC");
    fill(c.classification, "A");
    fill(c.out_cue, "fade");
    fill(c.start_date, "2024-01-01");
    fill(c.start_time, "00:00:00");
    fill(c.end_date, "2099-12-31");
    fill(c.end_time, "23:59:59");
    fill(c.app_id, "nimbrel");
    fill(c.app_version, "0.1");
    fill(c.user_defined, std::string(64, 'U'));
    c.level_ref = -12;
    // Timer names have four bytes and no closing zero when they are full, as "SEG1" is. They are
    // copied as raw bytes for that reason.
    std::memcpy(c.post_timers[0].usage, "SEG1", 4);
    c.post_timers[0].value = 100;
    // A zero byte ends the name early, so only "IN" may be shown.
    std::memcpy(c.post_timers[3].usage, "IN\0X", 4);
    c.post_timers[3].value = -5;
    std::memcpy(c.post_timers[5].usage, "\0ABC", 4);  // empty: first byte NUL
    // The value is set although the name is empty. It must not appear, because a slot counts as
    // used by its name and not by its value.
    c.post_timers[5].value = 7;
    fill(c.url, "http://example.org/cart");
    const std::string tag = "<cart/>";
    // Counts the 7 characters of the tag alone and leaves out the stale text behind it.
    c.tag_text_size = static_cast<uint32_t>(tag.size());
    fill(c.tag_text, tag + "stale");
    return c;
}

// The cart counterpart of run_broadcast, again under one fixed file name that calls for fresh()
// between cases.
ToolRun run_cart(const nb_cart &c)
{
    standin::File f = with_rate(48000);
    f.cart = c;
    standin::add("cart.wav", f);
    return run_tool({"info", "--cart", "cart.wav"});
}

}  // namespace

TEST_F(Records, CartInFull)
{
    ToolRun r = run_cart(full_cart());
    EXPECT_EQ(r.status, 0);
    // Timers keep their slot number, so 0 is followed by 3, and the names are not padded to a
    // common width. The reserved line is printed even when it is empty.
    EXPECT_EQ(r.out, "Version        : 0101\n"
                     "Title          : " + std::string(64, 'T') + "\n" +
                     "Artist         : Artist Name\n"
                     "Cut id         : CUT-0042\n"
                     "Category       : MUSIC\n"
                     "Classification : A\n"
                     "Out cue        : fade\n"
                     "Start date     : 2024-01-01\n"
                     "Start time     : 00:00:00\n"
                     "End date       : 2099-12-31\n"
                     "End time       : 23:59:59\n"
                     "App id         : nimbrel\n"
                     "App version    : 0.1\n"
                     "User defined   : " + std::string(64, 'U') + "\n" +
                     "Level ref.     : -12\n"
                     "Post timers    :\n"
                     "  0   SEG1    100\n"
                     "  3   IN    -5\n"
                     "Reserved       : \n"
                     "Url            : http://example.org/cart\n"
                     "Tag text       : <cart/>\n");
    expect_one_fetch_then_close(NB_CMD_GET_CART, 3076);
}

// Each case alters one thing in a fresh full record and looks for the piece of output it affects,
// with the neighbouring lines included so that an extra or missing line is noticed.
TEST_F(Records, CartVariants)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough, since the lambdas capture nothing and work only on
        // the record passed in.
        void (*change)(nb_cart &);
        std::string expected;  // a piece of the output
    } cases[] = {
        {"no post timer", [](nb_cart &c) { std::memset(c.post_timers, 0, sizeof c.post_timers); },
         "Level ref.     : -12\nPost timers    :\nReserved       : \n"},
        {"only slot 3", [](nb_cart &c) { c.post_timers[0].usage[0] = '\0'; },
         "Post timers    :\n  3   IN    -5\nReserved"},
        {"reserved text", [](nb_cart &c) { fill(c.reserved, "rsv"); }, "\nReserved       : rsv\nUrl"},
        {"full url", [](nb_cart &c) { fill(c.url, std::string(1024, 'w')); },
         "\nUrl            : " + std::string(1024, 'w') + "\nTag text"},
        {"tag text size 0", [](nb_cart &c) { c.tag_text_size = 0; }, "\nTag text       : \n"},
        {"tag text too long", [](nb_cart &c) { std::memset(c.tag_text, 't', 1024); c.tag_text_size = 4096; },
         "\nTag text       : " + std::string(1024, 't') + "\n"},
    };
    for (const Case &c : cases) {
        fresh();
        nb_cart cart = full_cart();
        c.change(cart);
        ToolRun r = run_cart(cart);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.what << "\n" << r.out;
        // Checked in every case, since each change could let a neighbouring field run into the
        // output.
        EXPECT_EQ(r.out.find('X'), std::string::npos) << c.what;  // text_after_cut_id
    }
}

// ------------------------------------------------------- several files a run

TEST_F(Records, FailuresAndRecordsOverSeveralFiles)
{
    // The same rules are held for all four modes: a failed file is reported in its place, the
    // others are still printed, and the run goes on to the end.
    struct Case {
        const char *option;
        const char *missing;  // what a file without the record gives
    } cases[] = {
        {"--instrument", "instrument data"},
        {"--broadcast", "broadcast information"},
        {"--channel-map", "channel map information"},
        {"--cart", "cart information"},
    };
    for (const Case &c : cases) {
        fresh();
        // Carries all four records, so one file serves each option in turn. bare.wav has none of
        // them.
        standin::File good = with_rate(48000);
        good.instrument = nb_instrument{};
        good.broadcast = full_broadcast();
        good.cart = full_cart();
        good.channel_map = std::vector<int32_t>{2, 3};
        standin::add("good.wav", good);
        standin::add("bare.wav", with_rate(48000));
        // Takes the expected text from a run over the good file alone. The exact layout is the
        // matter of the tests above; here it has to come out the same among other files.
        std::string record = run_tool({"info", c.option, "good.wav"}).out;
        ASSERT_FALSE(record.empty());

        // Starts over, so that the calls counted below belong to the second run only.
        fresh();
        standin::add("good.wav", good);
        standin::add("bare.wav", with_rate(48000));
        ToolRun r = run_tool({"info", c.option, "gone.wav", "good.wav", "bare.wav", "good.wav", "gone 2.wav"});
        // The status is the number of files that failed: gone.wav, bare.wav and gone 2.wav. The
        // two good files in between do not reset it.
        EXPECT_EQ(r.status, 3) << c.option;
        EXPECT_EQ(r.out, open_failure("gone.wav") + record + "Error : File 'bare.wav' does not contain " +
                             c.missing + ".\n\n" + record + open_failure("gone 2.wav"))
            << c.option;

        // One fetch per opened file, each closed before its record was printed;
        // the open message flushed before the library was asked why.
        auto commands = standin::calls_of(Op::command);
        // Two for the good file, which is named twice, and one for bare.wav, where the fetch is
        // what finds the record missing. The files that did not open get none.
        EXPECT_EQ(commands.size(), 3u);
        auto closes = standin::calls_of(Op::close);
        ASSERT_EQ(closes.size(), 3u);
        const long first = static_cast<long>(open_failure("gone.wav").size());
        // At the first close only the message about gone.wav is out. At the second, that of
        // bare.wav, the first good record has been added but not yet the error for bare.wav
        // itself.
        EXPECT_EQ(closes[0].out_pos, first);
        EXPECT_EQ(closes[1].out_pos, first + static_cast<long>(record.size()));
        auto errors = standin::calls_of(Op::strerror);
        ASSERT_EQ(errors.size(), 2u);
        for (const auto &e : errors) {
            // Both streams of text stay in order only if the first line is written out before the
            // reason is looked up.
            EXPECT_TRUE(e.out_flushed) << c.option;
            EXPECT_EQ(e.path, "");
        }
        // When the reason is asked for, exactly the first line of the message has been printed;
        // the rest of open_failure() comes after it.
        EXPECT_EQ(errors[0].out_pos, static_cast<long>(std::strlen("Error : Not able to open input file gone.wav.\n")));
    }
}
