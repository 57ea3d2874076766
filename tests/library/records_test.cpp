// The metadata records of RIFF/WAVE files through the C interface:
// broadcast extension, cart, instrument (smpl/inst) and channel map, on
// well-formed and on hostile files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// Builds small WAVE files in memory, opens them through the C interface and compares the metadata
// records and the log text with what the chunks were made from. A test fills a field struct, turns
// it into a chunk, writes it to a temp_file and opens that with this struct, which closes the
// handle when the scope ends. get() fetches the record over a filled pattern, and the expected_*
// helpers build the wanted record from the same field struct for a bytewise comparison. The later
// tests feed in chunks that are cut short or state false sizes, and check what is kept and which
// warning is logged.
struct opened {
    nb_info info{};
    nb_handle h = nullptr;
    // The handle may be null after a failed open, so the tests check h before they use the object
    // and print failed_open_log() when the check fails.
    explicit opened(const temp_file& t) { h = nb_open(t.c_str(), NB_MODE_READ, &info); }
    ~opened() { nb_close(h); }
    std::string log() const {
        // The buffer is static to keep 64 KiB off the stack and is shared by all objects. The
        // returned string is a copy up to the first NUL, so it stays valid when the next call
        // overwrites the buffer.
        static char buf[65536];
        nb_command(h, NB_CMD_GET_LOG_TEXT, buf, sizeof buf);
        return buf;
    }
};

std::string failed_open_log() {
    static char buf[65536];
    // A failed open leaves no handle to ask, so the log is requested with a null one. Call it
    // right after the failure, before another open.
    nb_command(nullptr, NB_CMD_GET_LOG_TEXT, buf, sizeof buf);
    return buf;
}

// Fetches a record into storage filled with a pattern first, so that a
// byte the library leaves unwritten shows up in the comparison.
template <class Record>
int get(nb_handle h, int cmd, Record& out) {
    // Record has to be a plain struct without pointers to own or constructors to respect, since
    // its bytes are overwritten directly. Callers compare the result with 1 (record filled) or 0
    // (no such record).
    std::memset(&out, 0xA5, sizeof out);
    return nb_command(h, cmd, &out, sizeof out);
}

// A text of n bytes, no NUL, different for each seed.
std::string pattern(char seed, std::size_t n) {
    std::string s;
    // Letters run upward from the seed and wrap after Z. The remainder also maps lowercase seeds
    // to capitals: 't' lies 51 above 'A', and 51 % 26 = 25, so that text starts with Z and goes on
    // with A.
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + (seed - 'A' + i) % 26);
    return s;
}

template <std::size_t N>
void put(char (&dst)[N], const std::string& s) {
    // Adds no terminator and does not clear the rest of dst: a text of full width ends without
    // NUL, and a shorter one relies on the caller having zeroed the record first. Longer texts are
    // cut at N, which is deduced from the array itself.
    std::memcpy(dst, s.data(), std::min(N, s.size()));
}

// A mono 16-bit file of `frames` frames with extra chunks before the data.
bytes wav_with(std::vector<bytes> chunks, std::size_t frames = 100) {
    // The samples are all zero because only the chunks matter here. The default of 100 frames is
    // the length that the loop checks and the hostile cases count on.
    return pcm_wav(1, 8000, 16, std::vector<int32_t>(frames, 0), std::move(chunks));
}

bool contains(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// ---------------------------------------------------------------------------
// Broadcast extension

nb_broadcast expected_broadcast(const bext_fields& in, std::size_t history_size) {
    nb_broadcast b;
    // Clears the whole record, padding included, since the tests compare with memcmp. It must come
    // before the put() calls, which write only as many bytes as each text has.
    std::memset(&b, 0, sizeof b);
    put(b.description, in.description);
    put(b.originator, in.originator);
    put(b.origination_ref, in.originator_ref);
    put(b.origination_date, in.date);
    put(b.origination_time, in.time);
    // The 64-bit frame count is split into two halves: 0x123456789 becomes low 0x23456789 and high
    // 1.
    b.time_ref_low = static_cast<uint32_t>(in.time_ref);
    b.time_ref_high = static_cast<uint32_t>(in.time_ref >> 32);
    b.bwf_version = static_cast<int16_t>(in.version);
    put(b.umid, in.umid);
    b.loudness_value = in.loudness[0];
    b.loudness_range = in.loudness[1];
    b.max_true_peak_level = in.loudness[2];
    b.max_momentary_loudness = in.loudness[3];
    b.max_short_term_loudness = in.loudness[4];
    put(b.reserved, in.reserved);
    b.coding_history_size = static_cast<uint32_t>(history_size);
    // history_size is copied unchecked, so the caller must pass no more than the text's length and
    // no more than the record's room of 2048 bytes. A history that the library should cut is
    // described by passing the shorter size.
    std::memcpy(b.coding_history, in.coding_history.data(), history_size);
    return b;
}

// Every text filled to its full width, no NUL anywhere.
bext_fields full_bext(uint16_t version) {
    bext_fields b;
    // Texts that use their full width catch a reader that expects a terminator inside the field or
    // reserves the last byte for one.
    b.description = pattern('D', 256);
    b.originator = pattern('O', 32);
    b.originator_ref = pattern('R', 32);
    b.date = "2024-02-29";
    b.time = "23:59:58";
    b.time_ref = 0x123456789ull;  // above 2^32
    b.version = version;
    // The UMID is set from version 1 on and the loudness values from version 2 on; for lower
    // versions they keep the defaults of bext_fields, and the expected record takes those over.
    if (version >= 1) b.umid = pattern('U', 64);
    if (version >= 2) {
        // Loudness is stored in hundredths, so -2300 stands for -23.00 LUFS, as the log test
        // shows. Most values are negative to exercise the sign, and -32768 is the lowest a 16-bit
        // field can hold.
        b.loudness[0] = -2300;
        b.loudness[1] = 450;
        b.loudness[2] = -105;
        b.loudness[3] = -1801;
        b.loudness[4] = -32768;
    }
    // The two lines are 40 and 36 bytes with their line ends, 76 in all. Tests below depend on
    // this length, among them the log lines for the chunk size and the history.
    b.coding_history = "A=PCM,F=48000,W=24,M=stereo,T=original\r\nA=PCM,F=8000,W=16,M=mono,T=nimbrel\r\n";
    return b;
}

TEST(Broadcast, EveryFieldOfEachVersionAtItsPlace) {
    for (uint16_t version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        const bext_fields in = full_bext(version);
        temp_file t(wav_with({chunk("bext", bext_body(in))}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        nb_broadcast got;
        ASSERT_EQ(get(f.h, NB_CMD_GET_BROADCAST, got), 1);
        const nb_broadcast want = expected_broadcast(in, in.coding_history.size());
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        // These checks repeat part of the comparison with literal numbers, so a mistake in how
        // expected_broadcast() splits the time reference cannot hide behind the same mistake in
        // the library.
        EXPECT_EQ(got.time_ref_high, 1u);
        EXPECT_EQ(got.time_ref_low, 0x23456789u);
        EXPECT_EQ(got.bwf_version, version);
    }
}

TEST(Broadcast, BigEndianNumbersInRifx) {
    bext_fields in = full_bext(2);
    // The big-endian flag goes to the bodies, the chunk headers and the RIFF header alike. The
    // wanted record is built just as for a little-endian file, because the record holds numbers in
    // the machine's own order whatever the file uses.
    const bytes file = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, true), true),
                                  chunk("bext", bext_body(in, true), true), chunk("data", bytes(8, 0), true)},
                                 true);
    temp_file t(file);
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    nb_broadcast got;
    ASSERT_EQ(get(f.h, NB_CMD_GET_BROADCAST, got), 1);
    const nb_broadcast want = expected_broadcast(in, in.coding_history.size());
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
}

TEST(Broadcast, CodingHistoryStopsAtNulAndAtTheRecordsRoom) {
    struct history_case {
        const char* name;
        std::string history;
        uint32_t size;
        bool cut_noted;
    };
    // The NUL case passes the length 18 explicitly, as the string would otherwise end at its
    // embedded NUL: 7 bytes of text, the NUL, 9 more letters and blank, and the literal's own
    // terminator. The padded case is longer than 2048 bytes too, but only NULs lie beyond the
    // limit, so no cut is to be reported.
    const std::vector<history_case> cases = {
        {"none", "", 0, false},
        {"stops at NUL", std::string("A=PCM\r\n\0left over", 18), 7, false},
        {"exactly 2048", std::string(2048, 'h'), 2048, false},
        {"2048 then NUL padding", std::string(2048, 'h') + std::string(10, '\0'), 2048, false},
        {"longer than 2048", pattern('H', 3000), 2048, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bext_fields in = full_bext(1);
        in.coding_history = c.history;
        temp_file t(wav_with({chunk("bext", bext_body(in))}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        nb_broadcast got;
        ASSERT_EQ(get(f.h, NB_CMD_GET_BROADCAST, got), 1);
        const nb_broadcast want = expected_broadcast(in, c.size);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        EXPECT_EQ(got.coding_history_size, c.size);
        // Comparing with the flag tests both directions: the note must appear for the 3000-byte
        // history and must be absent in the other cases.
        EXPECT_EQ(contains(f.log(), "the coding history takes 3000 bytes of the chunk; the record keeps the first 2048"),
                  c.cut_noted)
            << f.log();
    }
}

TEST(Broadcast, LogShowsTheDecodedFields) {
    bext_fields in = full_bext(2);
    in.description = "Interview, take 3";
    in.loudness[4] = 0x7FFF;  // not set
    temp_file t(wav_with({chunk("bext", bext_body(in))}));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    const std::string log = f.log();
    // The chunk follows the 12-byte RIFF header and the 24-byte 'fmt ' chunk, hence offset 36; its
    // size is the fixed 602 bytes plus 76 of history. The time reference is 4886718345 / 8000 =
    // 610839.793 seconds, which is 169 hours, 40 minutes and 39.793 seconds.
    for (const char* line : {"'bext' at offset 36, 678 bytes\n",
                             "    Description     : Interview, take 3\n",
                             "    Date            : 2024-02-29\n",
                             "    Time            : 23:59:58\n",
                             "    Time reference  : 4886718345 frames (169:40:39.793 at 8000 Hz)\n",
                             "    BWF version     : 2\n",
                             "    Loudness        : -23.00 LUFS\n",
                             "    Loudness range  : 4.50 LU\n",
                             "    Max true peak   : -1.05 dBTP\n",
                             "    Max short term  : not set\n",
                             "    Coding history  : 76 bytes\n",
                             "        A=PCM,F=48000,W=24,M=stereo,T=original\n"})
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    // 169 hours is well over 24, so the same time reference that tests the high word also triggers
    // this warning.
    EXPECT_TRUE(contains(log, "Warning : the time reference is more than a day after midnight at 8000 Hz\n")) << log;
}

// Absence is reported by the result 0 for each kind of record, while the open itself succeeds.
TEST(Broadcast, FileWithoutBextHasNone) {
    temp_file t(wav_with({}));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    nb_broadcast got;
    EXPECT_EQ(get(f.h, NB_CMD_GET_BROADCAST, got), 0);
    nb_cart cart;
    EXPECT_EQ(get(f.h, NB_CMD_GET_CART, cart), 0);
    nb_instrument inst;
    EXPECT_EQ(get(f.h, NB_CMD_GET_INSTRUMENT, inst), 0);
}

// ---------------------------------------------------------------------------
// Cart

nb_cart expected_cart(const cart_fields& in, std::size_t tag_size) {
    nb_cart c;
    // As with the broadcast record, everything is zeroed first so that short texts, unused timers
    // and padding compare equal bytewise.
    std::memset(&c, 0, sizeof c);
    put(c.version, in.version);
    put(c.title, in.title);
    put(c.artist, in.artist);
    put(c.cut_id, in.cut_id);
    put(c.text_after_cut_id, in.client_id);
    put(c.category, in.category);
    put(c.classification, in.classification);
    put(c.out_cue, in.out_cue);
    put(c.start_date, in.start_date);
    put(c.start_time, in.start_time);
    put(c.end_date, in.end_date);
    put(c.end_time, in.end_time);
    put(c.app_id, in.app_id);
    put(c.app_version, in.app_version);
    put(c.user_defined, in.user_defined);
    c.level_ref = in.level_ref;
    // All eight timers are copied, used or not. An unused one has an empty usage, which leaves the
    // zeros from the memset in place.
    for (int i = 0; i < 8; ++i) {
        put(c.post_timers[i].usage, in.timers[i].usage);
        c.post_timers[i].value = static_cast<int32_t>(in.timers[i].value);
    }
    put(c.reserved, in.reserved);
    put(c.url, in.url);
    c.tag_text_size = static_cast<uint32_t>(tag_size);
    // tag_size must not exceed the length of the tag text or the record's room of 1024 bytes; for
    // an oversized text the test passes 1024.
    std::memcpy(c.tag_text, in.tag_text.data(), tag_size);
    return c;
}

cart_fields full_cart() {
    cart_fields c;
    c.version = "0101";
    c.title = pattern('T', 64);
    c.artist = pattern('A', 64);
    c.cut_id = pattern('C', 64);
    c.client_id = pattern('K', 64);
    c.category = pattern('G', 64);
    c.classification = pattern('L', 64);
    c.out_cue = pattern('Q', 64);
    c.start_date = "2024-01-01";
    c.start_time = "00:00:00";
    c.end_date = "2099-12-31";
    c.end_time = "23:59:59";
    c.app_id = pattern('P', 64);
    c.app_version = pattern('V', 64);
    c.user_defined = pattern('X', 64);
    c.level_ref = -12345;
    // Only timers 0 and 3 are set. The gap shows that timers keep their index instead of being
    // packed together, and the blank in "EOD " shows that the four usage characters are kept as
    // they are.
    c.timers[0] = {"SEC1", 1000};
    c.timers[3] = {"EOD ", 4800000};
    c.url = "http://example.org/cut/123";
    c.tag_text = "<cart><id>123</id></cart>\r\n";
    return c;
}

TEST(Cart, EveryFieldAtItsPlace) {
    const cart_fields in = full_cart();
    temp_file t(wav_with({chunk("cart", cart_body(in))}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    nb_cart got;
    ASSERT_EQ(get(f.h, NB_CMD_GET_CART, got), 1);
    const nb_cart want = expected_cart(in, in.tag_text.size());
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    EXPECT_EQ(got.level_ref, -12345);
    EXPECT_EQ(got.post_timers[3].value, 4800000);
    // Timer 1 lies in the gap between the two timers that are set, so its usage must be empty.
    EXPECT_EQ(got.post_timers[1].usage[0], '\0');

    const std::string log = f.log();
    // The size 2075 is the fixed part of 2048 bytes plus the 27 bytes of tag text, line end
    // included.
    for (const char* line : {"'cart' at offset 36, 2075 bytes\n", "    Version         : 0101\n",
                             "    Start date      : 2024-01-01\n", "    Level reference : -12345\n",
                             "    Post timer 0    : 'SEC1' at 1000\n", "    Post timer 3    : 'EOD ' at 4800000\n",
                             "    URL             : http://example.org/cut/123\n", "    Tag text        : 27 bytes\n",
                             "        <cart><id>123</id></cart>\n"})
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    // Unused timers are left out of the log instead of being listed as empty.
    EXPECT_FALSE(contains(log, "Post timer 1")) << log;
}

TEST(Cart, TagTextIsCutAtTheRecordsRoom) {
    cart_fields in = full_cart();
    // The text is 476 bytes longer than the 1024 the record can hold, so the record must carry the
    // first 1024 and the log must state both numbers.
    in.tag_text = pattern('t', 1500);
    temp_file t(wav_with({chunk("cart", cart_body(in))}));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    nb_cart got;
    ASSERT_EQ(get(f.h, NB_CMD_GET_CART, got), 1);
    const nb_cart want = expected_cart(in, 1024);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    EXPECT_TRUE(contains(f.log(), "the tag text takes 1500 bytes of the chunk; the record keeps the first 1024")) << f.log();
}

// ---------------------------------------------------------------------------
// Instrument

nb_instrument default_instrument() {
    nb_instrument in;
    // These are the values expected when no 'inst' chunk sets them: all keys, velocities from 1 to
    // 127, and zero for everything else. Tests start from here and change only what their chunks
    // state.
    std::memset(&in, 0, sizeof in);
    in.key_lo = 0;
    in.key_hi = 127;
    in.velocity_lo = 1;
    in.velocity_hi = 127;
    return in;
}

// Loops of every type, in turn: forward, alternating, backward, unknown.
std::vector<smpl_loop> loops_of_every_type(std::size_t n) {
    // Type 7 is there to stand for a value the library does not know; mode_of() expects -1 for it.
    const uint32_t types[] = {0, 1, 2, 7};
    std::vector<smpl_loop> v;
    for (std::size_t i = 0; i < n; ++i) {
        smpl_loop l;
        l.type = types[i % 4];
        // Start and end shift with i so that swapped or repeated loops are noticed. Loop 19, the
        // last one used, runs from 19 to 69 and so stays inside the 100 frames of wav_with(),
        // which keeps the warning about loops past the data out of these tests.
        l.start = static_cast<uint32_t>(i);
        l.end = static_cast<uint32_t>(50 + i);
        l.play_count = static_cast<uint32_t>(i % 3);
        l.cue_id = static_cast<uint32_t>(i + 1);
        v.push_back(l);
    }
    return v;
}

// Translates the type number in the file into the mode of the record. An unknown type keeps its
// loop and gets -1; the loop is not dropped.
int32_t mode_of(uint32_t type) {
    switch (type) {
    case 0: return NB_LOOP_FORWARD;
    case 1: return NB_LOOP_ALTERNATING;
    case 2: return NB_LOOP_BACKWARD;
    default: return -1;
    }
}

TEST(Instrument, SmplLoopsOfEveryTypeUpToSixteen) {
    struct loops_case {
        std::size_t loops;
        int32_t kept;
        bool dropped_noted;
    };
    // The counts cover none, one, exactly the record's 16 and more than that. The first element
    // names its type because bare braces alone would give the range loop nothing to deduce the
    // type from.
    for (const loops_case c : {loops_case{0, 0, false}, {1, 1, false}, {16, 16, false}, {20, 16, true}}) {
        SCOPED_TRACE(c.loops);
        smpl_fields s;
        s.unity_note = 69;
        s.pitch_fraction = 0x80000000u;  // half a semitone
        s.loops = loops_of_every_type(c.loops);
        temp_file t(wav_with({chunk("smpl", smpl_body(s))}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        nb_instrument got;
        ASSERT_EQ(get(f.h, NB_CMD_GET_INSTRUMENT, got), 1);
        nb_instrument want = default_instrument();
        want.base_note = 69;
        // The fraction counts 2^32 parts of a semitone: 0x80000000 is half of that, which makes 50
        // cents.
        want.byte_after_base_note = 50;
        want.loop_count = c.kept;
        // Stops at the kept count, since the input may list 20 loops and the record has room for
        // 16. The entries not reached stay zero, and the bytewise comparison requires the same of
        // the library.
        for (int i = 0; i < c.kept; ++i)
            want.loops[i] = {mode_of(s.loops[i].type), static_cast<int32_t>(s.loops[i].start),
                             static_cast<int32_t>(s.loops[i].end), static_cast<int32_t>(s.loops[i].play_count)};
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        const std::string log = f.log();
        EXPECT_EQ(contains(log, "the file has 20 loops; the record keeps the first 16"), c.dropped_noted) << log;
        // Dropped loops and an unknown loop type are worth a note in the log but must not be
        // reported as warnings.
        EXPECT_FALSE(contains(log, "Warning")) << log;
    }
}

TEST(Instrument, SmplLogShowsHeaderAndLoops) {
    smpl_fields s;
    s.unity_note = 72;
    s.loops = loops_of_every_type(4);
    // The counts 0, 1 and 3 select the three wordings of the log: played forever, 1 time in the
    // singular, and 3 times in the plural.
    s.loops[0].play_count = 0;
    s.loops[1].play_count = 1;
    s.loops[2].play_count = 3;
    temp_file t(wav_with({chunk("smpl", smpl_body(s))}));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    const std::string log = f.log();
    // The period and the rate agree: 1000000000 ns / 125000 ns = 8000 Hz. Some of the loop lines
    // are given only up to the part that matters, since contains() looks for a piece of the log.
    for (const char* line : {"    Sample period   : 125000 ns (8000 Hz)\n", "    Unity note      : 72, 0 cents up\n",
                             "    Loops           : 4\n",
                             "    Loop 0          : forward from 0 to 50, played forever, cue point 1, fraction 0x00000000\n",
                             "    Loop 1          : alternating from 1 to 51, played 1 time, cue point 2",
                             "    Loop 2          : backward from 2 to 52, played 3 times",
                             "    Loop 3          : type 7 (unknown) from 3 to 53"})
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
}

TEST(Instrument, SmplInRifxIsBigEndian) {
    smpl_fields s;
    s.unity_note = 48;
    // The first four values are type, start, end and play count, as the checks below read them
    // back. The end at 90 fits in the 100 frames that the 200 data bytes hold.
    s.loops = {{0, 10, 90, 2, 0, 0}};
    const bytes file = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, true), true), chunk("smpl", smpl_body(s, true), true),
                                  chunk("data", bytes(200, 0), true)},
                                 true);
    temp_file t(file);
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    nb_instrument got;
    ASSERT_EQ(get(f.h, NB_CMD_GET_INSTRUMENT, got), 1);
    EXPECT_EQ(got.base_note, 48);
    ASSERT_EQ(got.loop_count, 1);
    EXPECT_EQ(got.loops[0].mode, NB_LOOP_FORWARD);
    EXPECT_EQ(got.loops[0].start, 10);
    EXPECT_EQ(got.loops[0].end, 90);
    EXPECT_EQ(got.loops[0].count, 2);
}

TEST(Instrument, InstAloneSmplAloneAndBothInEitherOrder) {
    smpl_fields s;
    s.unity_note = 60;
    // A quarter of 2^32, hence the 25 in the record expected from 'smpl' alone. 'inst' below gives
    // a different note and tuning, so the test can tell which chunk a value came from.
    s.pitch_fraction = 0x40000000u;  // 25 cents
    s.loops = {{0, 5, 60, 0, 0, 0}, {1, 10, 70, 4, 0, 0}};
    const bytes smpl = chunk("smpl", smpl_body(s));
    // The arguments are the note, fine tune, gain, lowest and highest key, and lowest and highest
    // velocity. All differ from the defaults, so a field that was not taken over shows up.
    const bytes inst = chunk("inst", inst_body(62, -7, -6, 10, 100, 20, 110));

    nb_instrument only_inst = default_instrument();
    only_inst.base_note = 62;
    only_inst.byte_after_base_note = -7;
    only_inst.gain = -6;
    only_inst.key_lo = 10;
    only_inst.key_hi = 100;
    only_inst.velocity_lo = 20;
    only_inst.velocity_hi = 110;

    nb_instrument only_smpl = default_instrument();
    only_smpl.base_note = 60;
    only_smpl.byte_after_base_note = 25;
    only_smpl.loop_count = 2;
    only_smpl.loops[0] = {NB_LOOP_FORWARD, 5, 60, 0};
    only_smpl.loops[1] = {NB_LOOP_ALTERNATING, 10, 70, 4};

    // 'inst' states the instrument; 'smpl' adds the loops.
    nb_instrument both = only_inst;
    // Built from only_inst, so note 62 and tuning -7 win over the 60 and 25 of 'smpl'.
    both.loop_count = 2;
    both.loops[0] = only_smpl.loops[0];
    both.loops[1] = only_smpl.loops[1];

    struct combo {
        const char* name;
        std::vector<bytes> chunks;
        const nb_instrument* want;
        bool disagreement;
    };
    // The two orders share one expected record: precedence must not depend on which chunk is read
    // first. The log has to mention the disagreement only where both chunks are present.
    const std::vector<combo> cases = {
        {"inst alone", {inst}, &only_inst, false},
        {"smpl alone", {smpl}, &only_smpl, false},
        {"smpl then inst", {smpl, inst}, &both, true},
        {"inst then smpl", {inst, smpl}, &both, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(wav_with(c.chunks));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        nb_instrument got;
        ASSERT_EQ(get(f.h, NB_CMD_GET_INSTRUMENT, got), 1);
        EXPECT_EQ(std::memcmp(&got, c.want, sizeof got), 0);
        EXPECT_EQ(contains(f.log(), "differs from the"), c.disagreement) << f.log();
    }

    temp_file t(wav_with({inst}));
    opened f(t);
    const std::string log = f.log();
    for (const char* line : {"    Unshifted note  : 62\n", "    Fine tune       : -7 cents\n", "    Gain            : -6 dB\n",
                             "    Key range       : 10 - 100\n", "    Velocity range  : 20 - 110\n"})
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
}

TEST(Instrument, LoopPastTheDataIsWarnedAboutWhereverSmplIs) {
    smpl_fields s;
    // Loop 0 ends at 90, inside the 100 frames, and loop 1 at 500, outside them. Only the second
    // may be warned about.
    s.loops = {{0, 10, 90, 0, 0, 0}, {0, 20, 500, 0, 0, 0}};
    const bytes fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
    const bytes data = chunk("data", bytes(200, 0));  // 100 frames
    // When 'smpl' comes first, the length of the data is not known yet at that point of the file.
    // Running both orders makes sure the loops are still checked against it.
    for (bool smpl_first : {true, false}) {
        SCOPED_TRACE(smpl_first);
        const bytes smpl = chunk("smpl", smpl_body(s));
        temp_file t(smpl_first ? riff_wave({fmt, smpl, data}) : riff_wave({fmt, data, smpl}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        const std::string log = f.log();
        EXPECT_TRUE(contains(log, "Warning : loop 1 runs from frame 20 to 500, past the 100 frames of the data")) << log;
        EXPECT_FALSE(contains(log, "loop 0 runs")) << log;
        nb_instrument got;
        ASSERT_EQ(get(f.h, NB_CMD_GET_INSTRUMENT, got), 1);
        EXPECT_EQ(got.loops[1].end, 500);  // kept as the file states it
    }
}

// ---------------------------------------------------------------------------
// Channel map

struct map_case {
    const char* name;
    bytes fmt;
    // Used for the size of the data and of the array that receives the map, and compared with what
    // the library reports, so it must match the channel count inside fmt.
    uint16_t channels;
    int result;
    // One entry for each channel when result is 1. It is empty when result is 0, where the test
    // expects the caller's array to be unchanged instead.
    std::vector<int32_t> map;
    const char* log;
};

bytes map_file(const bytes& fmt, uint16_t channels) {
    // Four frames of 16-bit silence: 2 bytes * channels * 4, which is 48 bytes for six channels.
    // Cases with another sample width would need a different size.
    return riff_wave({chunk("fmt ", fmt), chunk("data", bytes(2u * channels * 4, 0))});
}

TEST(ChannelMap, FromTheFormat) {
    // Set bits of the mask are handed to the channels from the lowest upward: 0x603 has bits 0, 1,
    // 9 and 10, so four channels become FL FR SL SR. Channels left over get NB_CHANNEL_MAP_INVALID
    // and the result is still 1; surplus speakers are ignored. The result is 0 only where no
    // position is known at all, with a mask of 0 or a plain format of six channels.
    const std::vector<map_case> cases = {
        {"plain mono", fmt_body(1, 1, 8000, 16), 1, 1, {NB_CHANNEL_MAP_MONO}, "Speakers : mono\n"},
        {"plain stereo", fmt_body(1, 2, 8000, 16), 2, 1, {NB_CHANNEL_MAP_LEFT, NB_CHANNEL_MAP_RIGHT}, "Speakers : L R\n"},
        {"5.1 extensible",
         fmt_extensible_body(1, 6, 48000, 16, 16, 0x3F),
         6,
         1,
         {NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT, NB_CHANNEL_MAP_FRONT_CENTER, NB_CHANNEL_MAP_LFE,
          NB_CHANNEL_MAP_REAR_LEFT, NB_CHANNEL_MAP_REAR_RIGHT},
         "Speakers : FL FR FC LFE BL BR\n"},
        {"every speaker bit",
         fmt_extensible_body(1, 18, 8000, 16, 16, 0x3FFFF),
         18,
         1,
         {NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT, NB_CHANNEL_MAP_FRONT_CENTER, NB_CHANNEL_MAP_LFE,
          NB_CHANNEL_MAP_REAR_LEFT, NB_CHANNEL_MAP_REAR_RIGHT, NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
          NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, NB_CHANNEL_MAP_REAR_CENTER, NB_CHANNEL_MAP_SIDE_LEFT,
          NB_CHANNEL_MAP_SIDE_RIGHT, NB_CHANNEL_MAP_TOP_CENTER, NB_CHANNEL_MAP_TOP_FRONT_LEFT,
          NB_CHANNEL_MAP_TOP_FRONT_CENTER, NB_CHANNEL_MAP_TOP_FRONT_RIGHT, NB_CHANNEL_MAP_TOP_REAR_LEFT,
          NB_CHANNEL_MAP_TOP_REAR_CENTER, NB_CHANNEL_MAP_TOP_REAR_RIGHT},
         "Speakers : FL FR FC LFE BL BR FLC FRC BC SL SR TC TFL TFC TFR TBL TBC TBR\n"},
        {"sparse mask",
         fmt_extensible_body(1, 4, 8000, 16, 16, 0x603),  // FL FR SL SR
         4,
         1,
         {NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT, NB_CHANNEL_MAP_SIDE_LEFT, NB_CHANNEL_MAP_SIDE_RIGHT},
         "Speakers : FL FR SL SR\n"},
        {"fewer bits than channels",
         fmt_extensible_body(1, 4, 8000, 16, 16, 0x3),
         4,
         1,
         {NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT, NB_CHANNEL_MAP_INVALID, NB_CHANNEL_MAP_INVALID},
         "the channel mask names 2 speakers for 4 channels; channels 2 to 3 have no position"},
        {"more bits than channels",
         fmt_extensible_body(1, 2, 8000, 16, 16, 0x3F),
         2,
         1,
         {NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT},
         "Warning : the channel mask 0x0000003F names 6 speakers for 2 channels; the extra speakers are ignored"},
        {"reserved bit",
         fmt_extensible_body(1, 3, 8000, 16, 16, 0x80000003u),
         3,
         1,
         {NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT, NB_CHANNEL_MAP_INVALID},
         "Speakers : FL FR bit31\nWarning : the channel mask 0x80000003 sets bits above 17"},
        {"mask 0", fmt_extensible_body(1, 2, 8000, 16, 16, 0), 2, 0, {}, "Speakers : not given (the channel mask is 0)"},
        {"6-channel plain", fmt_body(1, 6, 8000, 16), 6, 0, {},
         "Speakers : not given (the plain format names no speakers for 6 channels)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(map_file(c.fmt, c.channels));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        ASSERT_EQ(f.info.channels, c.channels);
        // The fill value marks entries that the command has not written, which the check for
        // result 0 relies on.
        std::vector<int32_t> got(c.channels, -7);
        // The size argument counts bytes, not entries, hence the factor 4.
        EXPECT_EQ(nb_command(f.h, NB_CMD_GET_CHANNEL_MAP, got.data(), static_cast<int>(4 * got.size())), c.result);
        if (c.result) EXPECT_EQ(got, c.map);
        else EXPECT_EQ(got, std::vector<int32_t>(c.channels, -7));  // left as it was
        EXPECT_TRUE(contains(f.log(), c.log)) << f.log();
    }
}

TEST(ChannelMap, NeverWritesPastTheCallersArray) {
    temp_file t(map_file(fmt_extensible_body(1, 6, 48000, 16, 16, 0x3F), 6));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    // Only the first three entries are offered to the command. The last two belong to the array
    // but lie past the stated size, so a write of all six positions would change them.
    int32_t buf[5] = {0, 0, 0, 0x5A5A5A5A, 0x5A5A5A5A};
    // The file has six channels but 12 bytes hold three entries. A short array still counts as
    // success and receives the first positions.
    EXPECT_EQ(nb_command(f.h, NB_CMD_GET_CHANNEL_MAP, buf, 3 * sizeof(int32_t)), 1);
    EXPECT_EQ(buf[0], NB_CHANNEL_MAP_FRONT_LEFT);
    EXPECT_EQ(buf[1], NB_CHANNEL_MAP_FRONT_RIGHT);
    EXPECT_EQ(buf[2], NB_CHANNEL_MAP_FRONT_CENTER);
    EXPECT_EQ(buf[3], 0x5A5A5A5A);
    EXPECT_EQ(buf[4], 0x5A5A5A5A);
}

// ---------------------------------------------------------------------------
// Hostile records: each case opens, and gives exactly what the chunk holds.

struct hostile_case {
    const char* name;
    bytes file;
    // Chooses the record to fetch and with it the size passed to the library; check must cast to
    // the matching type.
    int cmd;
    int result;
    std::function<void(const void*)> check;  // on the record when result is 1
    const char* log;                          // part of the log
};

// A file whose last chunk is cut: the chunk states `declared` bytes, the
// file holds the first `kept` of body.
bytes cut_last_chunk(const char* id, const bytes& body, std::size_t kept, uint32_t declared) {
    // A complete file of 12 + 24 + 8 + 200 = 244 bytes, so the damaged chunk starts at offset 244,
    // the number in the expected log line. The audio comes before it and stays whole.
    const bytes head = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", bytes(200, 0))});
    bytes file = head;
    // kept must not exceed the size of body. The chunk header states declared instead of the real
    // length.
    const bytes c = chunk(id, bytes(body.begin(), body.begin() + static_cast<long>(kept)), false, declared, false);
    file.insert(file.end(), c.begin(), c.end());
    // The outer size is brought in line with the shortened file, so the false length of the last
    // chunk is the only thing wrong with it.
    const uint32_t riff = static_cast<uint32_t>(file.size() - 8);
    std::memcpy(file.data() + 4, &riff, 4);
    return file;
}

// n must not be larger than b, since the end iterator is computed without a check.
bytes first(const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

TEST(HostileRecords, FillOnlyWhatIsThere) {
    const bext_fields bext = full_bext(2);
    const bytes bext_b = bext_body(bext);
    const cart_fields cart = full_cart();
    const bytes cart_b = cart_body(cart);

    smpl_fields two_loops;
    two_loops.loops = loops_of_every_type(2);
    smpl_fields lying = two_loops;
    // The override changes the stated count only; the chunk still carries two loops.
    lying.loop_count_override = 1000;
    smpl_fields all_ones = two_loops;
    all_ones.loops.clear();
    // With this count, 36 + 24 * 4294967295 wraps around to 12 in 32 bits. A size check done in
    // 32-bit arithmetic would therefore accept a chunk that holds no loop at all.
    all_ones.loop_count_override = 0xFFFFFFFF;
    smpl_fields greedy_data = two_loops;
    greedy_data.sampler_data_override = 0x7FFFFFFF;
    smpl_fields huge_start;
    // 0x90000000 is 2415919104, above the 2147483647 that a signed 32-bit field can hold. A plain
    // conversion would make it negative, while the record is expected to hold the limit.
    huge_start.loops = {{0, 0x90000000u, 0x90000010u, 0, 0, 0}};
    const bytes smpl4 = smpl_body([] {
        smpl_fields s;
        s.loops = loops_of_every_type(4);
        return s;
    }());

    // These casts are unchecked, so each case must use the one that matches its cmd.
    auto broadcast = [](const void* p) { return static_cast<const nb_broadcast*>(p); };
    auto cart_of = [](const void* p) { return static_cast<const nb_cart*>(p); };
    auto inst_of = [](const void* p) { return static_cast<const nb_instrument*>(p); };

    // The cut points sit next to field borders. The broadcast texts take 256 + 32 + 32 + 10 + 8 =
    // 338 bytes, the time reference 8 and the version 2, together 348; 347 bytes are thus one too
    // few for any record. For the cart the same kind of border is 684, and 683 bytes are refused.
    const std::vector<hostile_case> cases = {
        {"bext shorter than its texts and version", wav_with({chunk("bext", first(bext_b, 347))}), NB_CMD_GET_BROADCAST, 0,
         nullptr, "Warning : the 'bext' chunk holds 347 bytes, fewer than the 348 of its texts, time reference and version; it is ignored"},
        {"bext cut inside the UMID", wav_with({chunk("bext", first(bext_b, 400))}), NB_CMD_GET_BROADCAST, 1,
         [&](const void* p) {
             bext_fields part = bext;
             // The UMID starts at byte 348, so a chunk of 400 bytes holds 52 of its 64. A text
             // that is cut keeps the part that is there, unlike a number.
             part.umid = bext.umid.substr(0, 52);
             std::memset(part.loudness, 0, sizeof part.loudness);
             const nb_broadcast want = expected_broadcast(part, 0);
             EXPECT_EQ(std::memcmp(broadcast(p), &want, sizeof want), 0);
         },
         "Warning : the 'bext' chunk holds 400 bytes, fewer than the 602 of its fixed part; the fields after byte 400 are left empty"},
        {"bext cut inside a loudness value", wav_with({chunk("bext", first(bext_b, 415))}), NB_CMD_GET_BROADCAST, 1,
         [&](const void* p) {
             // The first loudness value takes bytes 412 and 413 and is complete. The next one
             // starts at 414, and the chunk ends after 415 bytes.
             EXPECT_EQ(broadcast(p)->loudness_value, -2300);
             EXPECT_EQ(broadcast(p)->loudness_range, 0);  // one byte of two: not taken
             EXPECT_EQ(broadcast(p)->coding_history_size, 0u);
         },
         "fewer than the 602"},
        {"bext runs past the end of the file", cut_last_chunk("bext", bext_b, 500, 2000), NB_CMD_GET_BROADCAST, 1,
         [&](const void* p) {
             EXPECT_EQ(std::memcmp(broadcast(p)->description, bext.description.data(), 256), 0);
             EXPECT_EQ(broadcast(p)->time_ref_high, 1u);
             EXPECT_EQ(broadcast(p)->max_short_term_loudness, -32768);
             // The reserved bytes run from 422 to 601 and the file stops after 500 bytes of the
             // chunk, so the last of them is not in the file. The loudness values before them are
             // complete and must be kept.
             EXPECT_EQ(broadcast(p)->reserved[179], 0);
             EXPECT_EQ(broadcast(p)->coding_history_size, 0u);
         },
         "'bext' chunk at offset 244 claims 2000 bytes, only 500 are left in the file"},
        {"bext history runs past the end", cut_last_chunk("bext", bext_b, 620, 5000), NB_CMD_GET_BROADCAST, 1,
         [&](const void* p) {
             // 620 bytes present less the fixed 602 leave 18 of the history, whatever the chunk
             // header claims.
             EXPECT_EQ(broadcast(p)->coding_history_size, 18u);
             EXPECT_EQ(std::memcmp(broadcast(p)->coding_history, bext.coding_history.data(), 18), 0);
         },
         "claims 5000 bytes, only 620"},
        {"a second bext", wav_with({chunk("bext", bext_b), chunk("bext", bext_body(full_bext(0)))}), NB_CMD_GET_BROADCAST,
         1, [&](const void* p) { EXPECT_EQ(broadcast(p)->bwf_version, 2); },
         "Warning : a second 'bext' chunk; the first one is used"},
        {"cart shorter than its texts and level", wav_with({chunk("cart", first(cart_b, 683))}), NB_CMD_GET_CART, 0,
         nullptr, "Warning : the 'cart' chunk holds 683 bytes, fewer than the 684 of its texts and level reference; it is ignored"},
        {"cart cut inside a post timer", wav_with({chunk("cart", first(cart_b, 690))}), NB_CMD_GET_CART, 1,
         [&](const void* p) {
             EXPECT_EQ(cart_of(p)->level_ref, -12345);
             // The first timer takes bytes 684 to 691 and the chunk ends after 690. Its usage is
             // complete but its value is not, so the timer is left out as a whole.
             EXPECT_EQ(cart_of(p)->post_timers[0].usage[0], '\0');  // half a timer: not taken
             EXPECT_EQ(cart_of(p)->post_timers[0].value, 0);
             EXPECT_EQ(std::memcmp(cart_of(p)->user_defined, cart.user_defined.data(), 64), 0);
         },
         "fewer than the 2048 of its fixed part"},
        {"cart cut inside the URL", wav_with({chunk("cart", first(cart_b, 1030))}), NB_CMD_GET_CART, 1,
         [&](const void* p) {
             cart_fields part = cart;
             // The URL starts at byte 1024, so 1030 bytes leave its first 6 characters. The tag
             // text would follow the fixed part and is expected to be empty.
             part.url = cart.url.substr(0, 6);
             const nb_cart want = expected_cart(part, 0);
             EXPECT_EQ(std::memcmp(cart_of(p), &want, sizeof want), 0);
         },
         "the fields after byte 1030 are left empty"},
        {"cart runs past the end of the file", cut_last_chunk("cart", cart_b, 2060, 9000), NB_CMD_GET_CART, 1,
         [&](const void* p) {
             // 2060 bytes present less the fixed 2048 leave 12 of the tag text.
             EXPECT_EQ(cart_of(p)->tag_text_size, 12u);
             EXPECT_EQ(std::memcmp(cart_of(p)->tag_text, cart.tag_text.data(), 12), 0);
         },
         "claims 9000 bytes, only 2060"},
        {"smpl shorter than its header", wav_with({chunk("smpl", first(smpl_body(two_loops), 35))}), NB_CMD_GET_INSTRUMENT,
         0, nullptr, "Warning : the 'smpl' chunk holds 35 bytes, fewer than the 36 of its header; it is ignored"},
        {"smpl count larger than its loops", wav_with({chunk("smpl", smpl_body(lying))}), NB_CMD_GET_INSTRUMENT, 1,
         [&](const void* p) { EXPECT_EQ(inst_of(p)->loop_count, 2); },
         "Warning : the 'smpl' chunk lists 1000 loops, but its 48 bytes after the header hold only 2"},
        {"smpl count of 2^32 - 1 and no loops", wav_with({chunk("smpl", smpl_body(all_ones))}), NB_CMD_GET_INSTRUMENT, 1,
         [&](const void* p) {
             EXPECT_EQ(inst_of(p)->loop_count, 0);
             // A false loop count costs only the loops; the note from the header is still
             // reported.
             EXPECT_EQ(inst_of(p)->base_note, 60);
         },
         "lists 4294967295 loops, but its 0 bytes after the header hold only 0"},
        {"smpl with half a loop", wav_with({chunk("smpl", first(smpl_body(two_loops), 36 + 24 + 12))}),
         NB_CMD_GET_INSTRUMENT, 1, [&](const void* p) { EXPECT_EQ(inst_of(p)->loop_count, 1); },
         "lists 2 loops, but its 36 bytes after the header hold only 1"},
        {"smpl runs past the end of the file", cut_last_chunk("smpl", smpl4, 36 + 2 * 24, 36 + 4 * 24),
         NB_CMD_GET_INSTRUMENT, 1,
         [&](const void* p) {
             // The file holds 84 bytes of the chunk, the 36 of the header and two loops of 24. The
             // count is limited by what is present, not by the 132 bytes declared.
             EXPECT_EQ(inst_of(p)->loop_count, 2);
             EXPECT_EQ(inst_of(p)->loops[1].mode, NB_LOOP_ALTERNATING);
         },
         "lists 4 loops, but its 48 bytes after the header hold only 2"},
        {"smpl sampler data past the chunk", wav_with({chunk("smpl", smpl_body(greedy_data))}), NB_CMD_GET_INSTRUMENT, 1,
         [&](const void* p) { EXPECT_EQ(inst_of(p)->loop_count, 2); },
         "Warning : the 'smpl' chunk gives 2147483647 bytes of sampler data, but only 0 follow the loops"},
        {"smpl frames beyond the record's range", wav_with({chunk("smpl", smpl_body(huge_start))}), NB_CMD_GET_INSTRUMENT,
         1,
         [&](const void* p) {
             // Both ends lie beyond the signed range and are held at its upper limit, which leaves
             // a loop whose start equals its end.
             EXPECT_EQ(inst_of(p)->loops[0].start, INT32_MAX);
             EXPECT_EQ(inst_of(p)->loops[0].end, INT32_MAX);
         },
         "Warning : the start of loop 0, 2415919104, is too large for the record; it is kept as 2147483647"},
        {"smpl unity note out of range", wav_with({chunk("smpl", smpl_body([] {
                                                       smpl_fields s;
                                                       // A note outside 0 to 127 is dropped and base_note
                                                       // stays 0, but the instrument itself is still
                                                       // returned.
                                                       s.unity_note = 300;
                                                       return s;
                                                   }()))}),
         NB_CMD_GET_INSTRUMENT, 1, [&](const void* p) { EXPECT_EQ(inst_of(p)->base_note, 0); },
         "Warning : the unity note 300 is not a MIDI note (0 to 127); it is not used"},
        {"inst of three bytes", wav_with({chunk("inst", bytes{60, 0, 0})}), NB_CMD_GET_INSTRUMENT, 0, nullptr,
         "Warning : the 'inst' chunk holds 3 bytes, fewer than the 7 of an instrument; it is ignored"},
        {"inst with backward ranges", wav_with({chunk("inst", inst_body(60, 0, 0, 100, 10, 127, 1))}),
         NB_CMD_GET_INSTRUMENT, 1,
         [&](const void* p) {
             // The limits are passed on in the order the file gives them, without swapping; the
             // warning is the only reaction.
             EXPECT_EQ(inst_of(p)->key_lo, 100);
             EXPECT_EQ(inst_of(p)->key_hi, 10);
         },
         "Warning : the key range of 'inst' runs backwards, from 100 to 10"},
        {"short inst beside a good smpl", wav_with({chunk("inst", bytes{60}), chunk("smpl", smpl_body(two_loops))}),
         NB_CMD_GET_INSTRUMENT, 1,
         [&](const void* p) {
             EXPECT_EQ(inst_of(p)->loop_count, 2);
             // The one-byte 'inst' is ignored entirely, so the velocity range is the default while
             // the loops still come from 'smpl'.
             EXPECT_EQ(inst_of(p)->velocity_lo, 1);
         },
         "fewer than the 7 of an instrument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        // A damaged record must not affect the audio: every case has 100 frames, whether it was
        // built by wav_with() or cut_last_chunk().
        EXPECT_EQ(f.info.frames, 100);
        // One piece of storage serves all three record types. It is filled with the same pattern
        // as in get(), so that bytes left unwritten differ from the zeros a check expects.
        union {
            nb_broadcast b;
            nb_cart c;
            nb_instrument i;
        } rec;
        std::memset(&rec, 0xA5, sizeof rec);
        // The size has to be that of the record asked for, not of the union. Any cmd other than
        // broadcast or cart is taken as instrument, so a new kind of record needs its own branch
        // here.
        const int size = c.cmd == NB_CMD_GET_BROADCAST ? sizeof(nb_broadcast)
                         : c.cmd == NB_CMD_GET_CART    ? sizeof(nb_cart)
                                                       : sizeof(nb_instrument);
        // ASSERT ends the test on a wrong result, so check is not run on storage that was never
        // filled.
        ASSERT_EQ(nb_command(f.h, c.cmd, &rec, size), c.result);
        if (c.result && c.check) c.check(&rec);
        EXPECT_TRUE(contains(f.log(), c.log)) << f.log();
    }
}

TEST(HostileRecords, CutAtEveryByteOfTheRecords) {
    smpl_fields s;
    // 20 loops and, below, a history of 2100 bytes exceed the room of the records, so the limits
    // checked in the loop are really reached.
    s.loops = loops_of_every_type(20);
    bext_fields b = full_bext(2);
    b.coding_history = pattern('H', 2100);
    const bytes fmt = chunk("fmt ", fmt_extensible_body(1, 6, 8000, 16, 16, 0x3F));
    const bytes data = chunk("data", bytes(12 * 10, 0));
    const bytes head = riff_wave({fmt, data});
    const bytes whole = riff_wave({fmt, data, chunk("bext", bext_body(b)), chunk("cart", cart_body(full_cart())),
                                   chunk("smpl", smpl_body(s)), chunk("inst", inst_body(60, 1, 2, 3, 4, 5, 6))});
    // Starts at the bare audio file and adds one byte at a time up to the complete file, so each
    // chunk header and field is cut at each position. The RIFF size always states the full length,
    // which makes it too large for all but the last file.
    for (std::size_t n = head.size(); n <= whole.size(); ++n) {
        temp_file t(first(whole, n));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << n << "\n" << failed_open_log();
        nb_broadcast br;
        // Whether a record exists depends on the cut, so both results are accepted. What must hold
        // at each length is that a returned count stays within the room of the record.
        if (get(f.h, NB_CMD_GET_BROADCAST, br)) {
            EXPECT_LE(br.coding_history_size, 2048u) << n;
        }
        nb_cart ca;
        if (get(f.h, NB_CMD_GET_CART, ca)) {
            EXPECT_LE(ca.tag_text_size, 1024u) << n;
        }
        nb_instrument in;
        if (get(f.h, NB_CMD_GET_INSTRUMENT, in)) {
            // The lower bound matters as much as the upper one: loop_count is signed, and a huge
            // count taken over unchecked could turn negative.
            EXPECT_GE(in.loop_count, 0) << n;
            EXPECT_LE(in.loop_count, 16) << n;
        }
        int32_t map[6] = {};
        // The map comes from 'fmt ', which lies before each cut, so it must be available at each
        // length.
        EXPECT_EQ(nb_command(f.h, NB_CMD_GET_CHANNEL_MAP, map, sizeof map), 1) << n;
    }
}

}  // namespace
