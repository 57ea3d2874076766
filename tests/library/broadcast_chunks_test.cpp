// The log's decoding of broadcast and production chunks of RIFF files: cue
// points with their LIST/adtl labels, iXML, axml and chna, 'MD5 ', 'PEAK',
// 'levl', ID3, XMP, 'DISP', 'acid' and the UMID of 'bext', on good files
// and on broken ones; each check is of exact log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"
#include "opened.hpp"

using namespace fixture;

namespace {

// Adds no terminating NUL; chunks that need one append it themselves.
bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct cue_in {
    uint32_t id, frame;
};

// Builds a 'cue ' body: the count, then 24 bytes a point. A `count_override` of 0 or more replaces
// the true count, so a test can claim 1000 points and supply one; the default -1 writes the real
// number.
bytes cue_body(const std::vector<cue_in>& points, int64_t count_override = -1) {
    builder b;
    b.u32(count_override >= 0 ? static_cast<uint32_t>(count_override) : static_cast<uint32_t>(points.size()));
    // The second field repeats the id, and the frame goes into the last field alone. A reader that
    // took the position from the wrong field would report frame 1 for the point {1, 48000}.
    for (const auto& p : points) b.u32(p.id).u32(p.id).id("data").u32(0).u32(0).u32(p.frame);
    return b.b;
}

// 'labl' and 'note' share one layout, the cue id followed by NUL-terminated text, so `kind` picks
// between them. The id is what ties the text to a point of the 'cue ' chunk.
bytes labl(const char* kind, uint32_t id, const std::string& text) {
    builder b;
    b.u32(id).data(text_bytes(text)).u8(0);
    return chunk(kind, b.b);
}

// The fixed part is 4 + 4 + 4 + 8 = 20 bytes, the least the reader accepts. The text follows
// without a NUL and ends with the chunk, so an empty text still gives a complete entry.
bytes ltxt(uint32_t id, uint32_t length, const char* purpose, const std::string& text) {
    builder b;
    b.u32(id).u32(length).id(purpose).u16(0).u16(0).u16(0).u16(0).data(text_bytes(text));
    return chunk("ltxt", b.b);
}

// The entries must already be whole chunks with their own id and size, as `labl` and `ltxt` return
// them; the list type goes in front of them, inside the LIST body.
bytes adtl(std::initializer_list<bytes> entries) {
    builder b;
    b.id("adtl");
    for (const auto& e : entries) b.data(e);
    return chunk("LIST", b.b);
}

// A mono 16-bit 48 kHz file of `frames` frames with the chunks after the data.
bytes wav48(std::vector<bytes> chunks, std::size_t frames = 96000, uint16_t channels = 1) {
    std::vector<int32_t> samples(frames * channels, 0);
    // One sample at half of full scale sits in the middle, in a mono file of 96000 frames at frame
    // 48000. The 'PEAK' and 'levl' chunks of the small-chunk test state that same place and, for
    // 'PEAK', the same level of 0.5. The guard keeps a file of no frames from being indexed.
    if (!samples.empty()) samples[samples.size() / 2] = 16384;
    return pcm_wav(channels, 48000, 16, samples, std::move(chunks));
}

std::string log_of(const bytes& file) {
    temp_file t(file);
    opened f(t);
    // ASSERT_NE cannot be used in a function that returns a value. A failed open is recorded here
    // and yields an empty log, so the caller goes on to report its missing lines instead of using
    // a null handle.
    EXPECT_NE(f.h, nullptr);
    return f.h ? f.log() : std::string();
}

// Each entry is searched as one substring. A literal that spans several lines therefore demands
// that they stand next to each other in that order, while separate entries may appear in any
// order. The closing newline keeps a count of 3 from matching 30.
void expect_lines(const std::string& log, std::initializer_list<const char*> lines) {
    for (const char* l : lines) EXPECT_NE(log.find(l), std::string::npos) << "missing: " << l << "\n--- log:\n" << log;
}

void expect_no_warning(const std::string& log) { EXPECT_EQ(log.find("Warning"), std::string::npos) << log; }

}  // namespace

// ---------------------------------------------------------------------------
// Cue points

TEST(CueLog, PointsWithLabelsNotesAndRanges) {
    // Labels are joined to points by id, not by position in the list. Point 7 has no entry and
    // must still be printed, with its frame alone. The range of point 2 ends at 72000 + 4800 =
    // 76800, inside the 96000 frames, so it draws no warning.
    const std::string log = log_of(wav48({chunk("cue ", cue_body({{1, 48000}, {2, 72000}, {7, 0}})),
                                          adtl({labl("labl", 1, "Verse"), labl("note", 1, "check level"),
                                                labl("labl", 2, "Chorus"), ltxt(2, 4800, "rgn ", "fade")})}));
    // The first entry is the line printed for the chunk itself, the last the list made once the
    // labels are joined; the different spacing before the colon keeps one from matching the other.
    // Times are frames over 48000: 72000 gives 1.5 s and 4800 gives 0.1 s.
    expect_lines(log, {"    Cue points      : 3\n",
                       "    List type       : 'adtl' (cue point labels)\n",
                       "    Labels          : 2 'labl', 1 'note', 1 'ltxt'\n",
                       "Cue points : 3\n"
                       "    cue 1 at frame 48000 (00:00:01.000), label \"Verse\", note \"check level\"\n"
                       "    cue 2 at frame 72000 (00:00:01.500), label \"Chorus\", range 4800 frames (00:00:00.100) 'rgn ', text \"fade\"\n"
                       "    cue 7 at frame 0 (00:00:00.000)\n"});
    expect_no_warning(log);
}

TEST(CueLog, BrokenPointsAndLabelsAreWarned) {
    struct broken {
        const char* name;
        std::vector<bytes> chunks;
        const char* line;
    };
    // Most of the faults depend on numbers that must stay in step with `wav48`. Frame 96001 is
    // beyond its 96000 frames, and a range of 2000 from 95000 ends at 97000 although its start is
    // valid. In the oversized count, one point of 24 bytes is all that follows the count field.
    const std::vector<broken> cases = {
        {"point past the data", {chunk("cue ", cue_body({{3, 96001}}))},
         "Warning : cue point 3 at frame 96001 lies past the 96000 frames of the data\n"},
        {"range past the data", {chunk("cue ", cue_body({{3, 95000}})), adtl({ltxt(3, 2000, "rgn ", "")})},
         "Warning : the range of cue point 3 ends at frame 97000, past the 96000 frames of the data\n"},
        {"label for a missing point", {chunk("cue ", cue_body({{1, 10}})), adtl({labl("labl", 9, "lost")})},
         "Warning : a 'labl' for cue point 9, which the file does not have\n"},
        {"labels without a cue chunk", {adtl({labl("note", 4, "x")})},
         "Warning : a 'note' for cue point 4, which the file does not have (there is no 'cue ' chunk)\n"},
        {"count larger than the chunk", {chunk("cue ", cue_body({{1, 10}}, 1000))},
         "Warning : the 'cue ' chunk lists 1000 points, but its 24 bytes hold only 1\n"},
        {"same id twice", {chunk("cue ", cue_body({{5, 10}, {5, 20}}))},
         "Warning : two cue points have the id 5; labels go to the first\n"},
        {"cut header", {chunk("cue ", {1, 0})},
         "Warning : the 'cue ' chunk holds 2 bytes, too few for its count of points; it is ignored\n"},
        {"short ltxt", {chunk("cue ", cue_body({{1, 10}})), adtl({chunk("ltxt", bytes(8, 0))})},
         "Warning : a 'ltxt' in LIST/adtl holds 8 bytes, fewer than the 20 of its header; it is ignored\n"},
    };
    // Every case gets a file of its own, and the trace names the one that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_lines(log_of(wav48(c.chunks)), {c.line});
    }
}

// ---------------------------------------------------------------------------
// iXML

const char* k_ixml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<BWFXML><IXML_VERSION>2.10</IXML_VERSION><PROJECT>Night Shoot</PROJECT><SCENE>12A</SCENE>"
    "<TAKE>3</TAKE><TAPE>DAY04</TAPE><CIRCLED>TRUE</CIRCLED><NOTE>plane overhead</NOTE>"
    "<FILE_UID>RX0123456789</FILE_UID>"
    "<SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG>"
    "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
    "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>1728000000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
    "<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE></SPEED>"
    "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>"
    "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>Boom</NAME></TRACK>"
    "<TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>Lav &amp; Mix</NAME>"
    "<FUNCTION>M-S</FUNCTION></TRACK></TRACK_LIST>"
    "<BWF><BWF_ORIGINATOR>Recorder X</BWF_ORIGINATOR>"
    "<BWF_TIME_REFERENCE_LOW>1728000000</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BWF>"
    "<SYNC_POINT_LIST><SYNC_POINT><SYNC_POINT_TYPE>RELATIVE</SYNC_POINT_TYPE><SYNC_POINT_FUNCTION>SLATE_GENERIC</SYNC_POINT_FUNCTION>"
    "<SYNC_POINT_LOW>24000</SYNC_POINT_LOW><SYNC_POINT_HIGH>0</SYNC_POINT_HIGH></SYNC_POINT></SYNC_POINT_LIST>"
    "</BWFXML>";

// Sets the two 'bext' fields that iXML can repeat, the originator and the time reference, so that
// a test can make the two chunks agree or differ.
bytes bext_at(uint64_t time_ref, const std::string& originator) {
    bext_fields b;
    b.originator = originator;
    b.time_ref = time_ref;
    b.version = 1;
    return chunk("bext", bext_body(b));
}

TEST(IxmlLog, FieldsPeopleUse) {
    // The 'bext' values equal those in the XML, since a difference would be warned about. The file
    // has two channels because the second iXML track names channel 2, which a mono file lacks.
    const std::string log =
        log_of(wav48({bext_at(1728000000, "Recorder X"), chunk("iXML", text_bytes(k_ixml))}, 96000, 2));
    // The time 1728000000 / 48000 is 36000 seconds, or 10:00:00. The high words are 0, so the low
    // word is the whole value. The sync point at 24000 lies half a second in, and the name of
    // track 2 shows that &amp; has been resolved.
    expect_lines(log, {"    iXML version    : 2.10\n"
                       "    Project         : Night Shoot\n"
                       "    Scene           : 12A\n"
                       "    Take            : 3\n"
                       "    Tape            : DAY04\n"
                       "    Circled         : TRUE\n"
                       "    Note            : plane overhead\n"
                       "    File UID        : RX0123456789\n"
                       "    Timecode rate   : 25/1, NDF\n"
                       "    Timestamp       : 1728000000 frames (10:00:00.000 at 48000 Hz)\n"
                       "    Tracks          : 2 listed, count 2\n"
                       "    Track 1         : channel 1, interleave 1, name \"Boom\"\n"
                       "    Track 2         : channel 2, interleave 2, name \"Lav & Mix\", function \"M-S\"\n"
                       "    BWF originator  : Recorder X\n"
                       "    BWF time ref    : 1728000000 frames\n"
                       "    Sync points     : 1\n"
                       "    Sync point 1    : RELATIVE, SLATE_GENERIC, at 24000 frames (00:00:00.500)\n",
                       "    Time reference  : 1728000000 frames (10:00:00.000 at 48000 Hz)\n"});
    expect_no_warning(log);
}

TEST(IxmlLog, BrokenXmlAndDisagreementsAreWarned) {
    const std::string xml = k_ixml;
    struct broken {
        const char* name;
        std::vector<bytes> chunks;
        std::vector<const char*> lines;
    };
    const std::vector<broken> cases = {
        {"cut short",
         {chunk("iXML", text_bytes(xml.substr(0, xml.find("<SPEED>") + 20)))},
         {"    Project         : Night Shoot\n",
          "Warning : the iXML chunk is not well-formed XML (line 2: unclosed token); only the fields before the fault are shown\n"}},
        {"not XML", {chunk("iXML", text_bytes("just text"))},
         {"Warning : the iXML chunk is not well-formed XML (line 1: syntax error); only the fields before the fault are shown\n"}},
        {"document type",
         {chunk("iXML", text_bytes("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"y\">]><BWFXML/>"))},
         {"Warning : the iXML chunk is not well-formed XML (it declares a document type, which is not read); only the fields before the fault are shown\n"}},
        {"disagrees with bext",
         {bext_at(48000, "Other Recorder"), chunk("iXML", text_bytes(xml))},
         {"Warning : the iXML originator \"Recorder X\" differs from the 'bext' originator \"Other Recorder\"\n",
          "Warning : the iXML time reference, 1728000000 frames, differs from the 'bext' one, 48000\n",
          "Warning : the iXML timestamp, 1728000000 frames, differs from the 'bext' time reference, 48000\n"}},
        {"track for a missing channel", {chunk("iXML", text_bytes(xml))},
         {"Warning : iXML track 2 names channel 2; the file has 1 channels\n"}},
        {"other root", {chunk("iXML", text_bytes("<other/>"))},
         {"Warning : the iXML chunk's root element is <other>, not <BWFXML>\n"}},
        {"padded with NULs", {chunk("iXML", cat({text_bytes("<BWFXML><TAKE>9</TAKE></BWFXML>"), bytes(100, 0)}))},
         {"    Take            : 9\n"}},
    };
    // These files are mono, so the cases using the full XML also draw the warning about channel 2.
    // For that reason a case checks that its lines are present, not that they are the only
    // warnings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = log_of(wav48(c.chunks));
        for (const char* l : c.lines) expect_lines(log, {l});
        // NUL padding after the root element must be dropped before parsing, so this case alone
        // has to stay free of warnings. It is chosen by its name: renaming it in the table without
        // changing this string would skip the check.
        if (std::string(c.name) == "padded with NULs") expect_no_warning(log);
    }
}

// ---------------------------------------------------------------------------
// axml and chna

TEST(AdmLog, SummaryOfAxmlAndChna) {
    // One of the two objects carries the adm: prefix and the other has none. Both must be counted,
    // so elements are matched by their name without the prefix.
    const std::string axml =
        "<?xml version=\"1.0\"?><ebuCoreMain xmlns:adm=\"urn:x\"><coreMetadata><format><audioFormatExtended>"
        "<audioProgramme audioProgrammeID=\"APR_1001\" audioProgrammeName=\"Main Mix\"/>"
        "<audioContent audioContentName=\"Dialogue\"/><audioContent audioContentName=\"Music\"/>"
        "<audioObject audioObjectName=\"Dialogue\"/><adm:audioObject audioObjectName=\"Music\"/>"
        "<audioTrackUID UID=\"ATU_00000001\"/><audioTrackUID UID=\"ATU_00000002\"/>"
        "</audioFormatExtended></format></coreMetadata></ebuCoreMain>";
    builder chna;
    // The first number is the count of tracks, the second the count of UID entries. An entry takes
    // 2 + 12 + 14 + 11 + 1 = 40 bytes, the last being a pad byte.
    chna.u16(2).u16(2);
    chna.u16(1).text("ATU_00000001", 12).text("AT_00010001_01", 14).text("AP_00010002", 11).u8(0);
    chna.u16(2).text("ATU_00000002", 12).text("AT_00010002_01", 14).text("AP_00010002", 11).u8(0);
    const std::string log =
        log_of(wav48({chunk("chna", chna.b), chunk("axml", text_bytes(axml))}, 1000, 2));
    expect_lines(log, {"    Tracks          : 2\n"
                       "    Track UIDs      : 2\n"
                       "    track 1 : ATU_00000001, AT_00010001_01, AP_00010002\n"
                       "    track 2 : ATU_00000002, AT_00010002_01, AP_00010002\n",
                       "    XML root        : <ebuCoreMain>\n"
                       "    Programmes      : 1: \"Main Mix\"\n"
                       "    Contents        : 2: \"Dialogue\", \"Music\"\n"
                       "    Objects         : 2: \"Dialogue\", \"Music\"\n",
                       "    Track UIDs      : 2\n"});
    expect_no_warning(log);
}

TEST(AdmLog, BrokenAxmlAndChnaAreWarned) {
    builder chna;
    // The chunk claims 1 track and 3 UIDs but carries one entry, for track 4. That breaks the
    // entry count, the chunk's own track count and the two channels of the file.
    chna.u16(1).u16(3);
    chna.u16(4).text("ATU_00000001", 12).text("AT_00010001_01", 14).text("AP_00010002", 11).u8(0);
    const std::string log = log_of(wav48({chunk("chna", chna.b), chunk("axml", text_bytes("<ebuCoreMain><a>"))}, 1000, 2));
    // All four faults come from a single file, so finding one must not end the checks of the
    // others. The comparison with the channels of the file is a separate warning from the one
    // about the chunk's own count.
    expect_lines(log, {"Warning : the 'chna' chunk lists 3 UIDs, but its 40 bytes hold only 1\n",
                       "Warning : the 'chna' chunk assigns track 4, but gives a track count of 1\n",
                       "Warning : the axml chunk is not well-formed XML (line 1: no element found); only the elements before the fault are counted\n",
                       "Warning : the 'chna' chunk assigns track 4, but the file has 2 channels\n"});
}

// ---------------------------------------------------------------------------
// The small chunks

TEST(ChunkLog, SmallChunksAreDecoded) {
    builder peak;
    // The level 0.5 is 20 * log10(0.5) = -6.02 dBFS, and frame 48000 is where `wav48` puts its one
    // nonzero sample.
    peak.u32(1).u32(1700000000).f32(0.5f).u32(48000);
    builder levl;
    // The offset 128 counts from the start of the chunk: 8 bytes of id and size plus the 120
    // written here. The 375 peak frames are 96000 / 256, one for each block of the file.
    levl.u32(1).u32(2).u32(2).u32(256).u32(1).u32(375).u32(48000).u32(128).text("2024:05:01:12:00:00:00", 28).zeros(60);  // 120 bytes
    // The peak values fill 375 frames * 2 points * 2 bytes = 1500 bytes for the one channel. With
    // fewer, the reader would warn that peaks are missing.
    levl.zeros(375 * 2 * 2);
    builder acid;
    acid.u32(0x5).u16(60).u16(0x8000).f32(0).u32(8).u16(4).u16(4).f32(120);
    builder disp;
    disp.u32(1).data(text_bytes("Station ID")).u8(0);
    // A 10-byte tag header whose size field says 10, followed by exactly 10 bytes of frames, so
    // the claimed size just fits the chunk.
    const bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // An arbitrary pattern, not the digest of the samples. Opening the file only prints it, as the
    // log line says, which is why the test can still expect no warning.
    const bytes md5 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::string xmp = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"urn:example:x/\"/><?xpacket end=\"w\"?>";
    const std::string log = log_of(wav48({chunk("PEAK", peak.b), chunk("levl", levl.b), chunk("acid", acid.b),
                                          chunk("DISP", disp.b), chunk("id3 ", id3), chunk("MD5 ", md5),
                                          chunk("_PMX", text_bytes(xmp))}));
    // One entry stands for each chunk, so the chunks may be logged in any order while the lines
    // within a chunk must stay together. The XMP root is shown without its x: prefix.
    expect_lines(log, {"    Version         : 1\n"
                       "    Time stamp      : 1700000000 (2023-11-14 22:13:20 UTC)\n"
                       "    Channel 1       : 0.5 (-6.02 dBFS) at frame 48000\n",
                       "    Format          : 2 (16-bit)\n"
                       "    Points a value  : 2 (positive and negative)\n"
                       "    Block size      : 256 frames\n"
                       "    Channels        : 1\n"
                       "    Peak frames     : 375\n"
                       "    Peak of peaks   : at frame 48000\n"
                       "    Peaks at        : byte 128\n"
                       "    Time stamp      : 2024:05:01:12:00:00:00\n",
                       "    Flags           : 0x00000005 (one-shot, stretch)\n"
                       "    Beats           : 8\n"
                       "    Meter           : 4/4\n"
                       "    Tempo           : 120.000 BPM\n",
                       "    Display text    : \"Station ID\"\n",
                       "    ID3 tag         : version 2.3.0, 10 bytes of frames\n",
                       "    MD5             : 00112233445566778899aabbccddeeff (of the data; checked on request)\n",
                       "    XMP packet      : 76 bytes, root <xmpmeta>\n"});
    expect_no_warning(log);
}

TEST(ChunkLog, BrokenSmallChunksAreWarned) {
    builder peak2;
    // Two peaks for a mono file, the first at frame 100000 of 96000. This one chunk serves two
    // cases, since both faults must be reported.
    peak2.u32(1).u32(0).f32(0.5f).u32(100000).f32(0.25f).u32(3);
    builder levl;
    // Carries four faults at once: format 3, a block size of 0, two channels in a mono file, and
    // no peaks after the header. The size wanted is the 120 bytes of header plus 10 frames * 2
    // channels * 1 point * 2 bytes, 160 in all.
    levl.u32(1).u32(3).u32(1).u32(0).u32(2).u32(10).u32(0).u32(128).zeros(28 + 60);
    struct broken {
        const char* name;
        bytes chunk;
        const char* line;
    };
    // The size of an ID3v2 tag has seven bits in each byte, so the bytes 0, 0, 1, 0 mean 1 * 128 =
    // 128, not 256. That chunk ends right after the 10-byte header, leaving 0 bytes for the
    // frames.
    const std::vector<broken> cases = {
        {"MD5 too short", chunk("MD5 ", bytes(8, 1)),
         "Warning : the 'MD5 ' chunk holds 8 bytes, not the 16 of an MD5; it is ignored\n"},
        {"PEAK for two channels of one", chunk("PEAK", peak2.b), "Warning : the 'PEAK' chunk gives 2 peaks for 1 channels\n"},
        {"PEAK position past the data", chunk("PEAK", peak2.b),
         "Warning : the 'PEAK' chunk places the peak of channel 1 at frame 100000, past the 96000 frames of the data\n"},
        {"levl format", chunk("levl", levl.b), "Warning : the 'levl' format 3 is neither 1 (8-bit) nor 2 (16-bit)\n"},
        {"levl block size", chunk("levl", levl.b), "Warning : the 'levl' chunk gives a block size of 0 frames\n"},
        {"levl peaks missing", chunk("levl", levl.b), "Warning : the 'levl' peaks need 160 bytes, the chunk holds 120\n"},
        {"levl channels", chunk("levl", levl.b), "Warning : the 'levl' chunk has peaks for 2 channels, the file has 1\n"},
        {"ID3 without its header", chunk("ID3 ", text_bytes("TAG....")),
         "Warning : the 'ID3 ' chunk does not begin with an ID3v2 header\n"},
        {"ID3 size past the chunk", chunk("id3 ", {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0}),
         "Warning : the ID3v2 tag claims 128 bytes, the chunk holds 0 after the header\n"},
        {"acid short", chunk("acid", bytes(10, 0)), "Warning : the 'acid' chunk holds 10 bytes, fewer than its 24; it is ignored\n"},
        {"XMP broken", chunk("_PMX", text_bytes("<x:xmpmeta>")),
         "Warning : the XMP packet is not well-formed XML (line 1: no element found)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_lines(log_of(wav48({c.chunk})), {c.line});
    }
}

// ---------------------------------------------------------------------------
// The UMID of 'bext'

TEST(UmidLog, BasicAndExtendedUmidsAreDecoded) {
    // Byte 10 is the material type, 0x08, byte 11 the numbering methods, byte 12 the length, and
    // the last three the instance, which the log prints as 000001.
    bytes basic = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x08, 0x10, 0x13, 0x00, 0x00, 0x01};
    // Appends the material number, A0 to AF, to reach the 32 bytes of a basic UMID.
    for (int i = 0; i < 16; ++i) basic.push_back(static_cast<uint8_t>(0xA0 + i));
    bytes extended = basic;
    // The length byte counts what follows it. In a basic UMID 0x13 is 19, and 13 + 19 = 32; an
    // extended one needs 0x33, or 51, and 13 + 51 = 64. Left unchanged, it would contradict the 32
    // bytes added below.
    extended[12] = 0x33;
    // The time code is stored with the frames first, so 00 22 03 10 reads backwards as
    // 10:03:22:00. The NULs that fill up the country code do not appear in the log.
    const bytes pack = {0x00, 0x22, 0x03, 0x10, 0x01, 0x02, 0x03, 0x04,   // time code 10:03:22:00, date
                        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,   // altitude, longitude
                        0x00, 0x00, 0x00, 0x03, 'D', 'E', 0, 0,           // latitude, country
                        'O', 'R', 'G', '1', 'U', 'S', 'E', 'R'};
    extended.insert(extended.end(), pack.begin(), pack.end());
    struct umid_case {
        const char* name;
        bytes umid;
        std::vector<const char*> lines;
    };
    const std::vector<umid_case> cases = {
        {"basic", basic,
         {"    UMID            : basic 060A2B340101010101010810130000"
          "01A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n"
          "      material type : 0x08 (single audio component)\n"
          "      numbering     : material by UUID/UL, instance by local registration\n"
          "      instance      : 000001\n"
          "      material      : A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n"}},
        {"extended", extended,
         {"    UMID            : extended 060A2B340101010101010810330000",
          "      time/date     : 0022031001020304 (time code 10:03:22:00)\n"
          "      spatial       : altitude 00000001, longitude 00000002, latitude 00000003\n"
          "      country/org   : DE / ORG1 / USER\n"}},
        {"no label", bytes(32, 0x80),
         {"Warning : the UMID does not begin with the SMPTE UMID label and length of a basic or extended UMID\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bext_fields b;
        b.version = 1;
        // Built from a range because a UMID contains zero bytes; a C string would end at the first
        // of them, byte 13 of the basic one.
        b.umid = std::string(c.umid.begin(), c.umid.end());
        const std::string log = log_of(wav48({chunk("bext", bext_body(b))}));
        for (const char* l : c.lines) expect_lines(log, {l});
    }
}

// ---------------------------------------------------------------------------
// The same chunks kept by a FLAC encoder from the RIFF file it encoded.

TEST(ChunkLog, FlacKeepsTheChunksOfItsWaveFile) {
    // The test needs the external encoder, so a machine without it skips the test instead of
    // failing.
    if (std::system("command -v flac >/dev/null 2>&1") != 0) GTEST_SKIP() << "no flac encoder";
    temp_dir d;
    const std::string wav = d.file("in.wav"), flac = d.file("out.flac");
    // The file has 9600 frames while the cue stays at 48000. The warning about it shows that the
    // restored chunks are checked against the length of the FLAC audio, and the point is still
    // listed with its label.
    write_file(wav, wav48({chunk("cue ", cue_body({{1, 48000}})), adtl({labl("labl", 1, "Verse")}),
                           chunk("iXML", text_bytes(k_ixml))}, 9600, 2));
    // Without --keep-foreign-metadata the encoder would drop the RIFF chunks and nothing would be
    // left to decode. The quotes keep a path with spaces in one piece.
    const std::string cmd = "flac -s --keep-foreign-metadata -o '" + flac + "' '" + wav + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    opened f(flac);
    ASSERT_NE(f.h, nullptr);
    const std::string log = f.log();
    expect_lines(log, {"    Scene           : 12A\n", "Cue points : 1\n",
                       "    cue 1 at frame 48000 (00:00:01.000), label \"Verse\"\n",
                       "Warning : cue point 1 at frame 48000 lies past the 9600 frames of the data\n"});
}
