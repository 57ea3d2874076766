// Small valid files of every container and codec the library reads or is
// meant to read, built field by field: the fuzzers' seeds and the inputs of
// the truncation sweep.
#include "seeds.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "containers.hpp"

using namespace fixture;

namespace nb_seeds {

namespace {

// Builds each seed in memory and collects it here. all() points g_out at its own local vector,
// runs the *_seeds() functions one after another, and sets it back to null before returning. Those
// functions return nothing; they hand their files to put(), so they may run only while all() has
// g_out set. encoded() stays outside this path and fills a vector of its own. Because the pointer
// is shared, two calls of all() must not overlap.
std::vector<seed>* g_out = nullptr;

// Appends through g_out without testing it, so a call outside all() would dereference null. The
// order of the calls is the order of the seeds that all() returns.
void put(const std::string& name, const bytes& b) { g_out->push_back({name, b}); }

// The product is taken in 64 bits because it can leave the 32-bit range even when the sum fits:
// ramp(8, 500000000, -2000000000) ends at i = 7 with 3500000000 - 2000000000 = 1500000000. The
// final value itself must fit in int32_t.
std::vector<int32_t> ramp(std::size_t n, int32_t step, int32_t base = 0) {
    std::vector<int32_t> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<int32_t>(base + static_cast<int64_t>(i) * step));
    return v;
}

// The subtraction wraps in size_t and the cast keeps the low 16 bits, which gives the two's
// complement of the negative samples: i = 0 yields 0xE0C0, that is -8000. The byte order chosen by
// be must match the container and codec the samples are put in.
bytes samples16(std::size_t n, bool be = false) {
    builder d(be);
    for (std::size_t i = 0; i < n; ++i) d.u16(static_cast<uint16_t>(i * 1000 - 8000));
    return d.b;
}

// The fields have fixed widths and sit at fixed offsets, so a changed width shifts all that
// follow. The texts take 338 bytes, and the time reference, version and UMID another 74.
bytes bext_body() {
    builder b;
    b.text("A description", 256).text("nimbrel", 32).text("REF-0001", 32).text("2024-01-31", 10).text("12-30-00", 8);
    b.u32(48000).u32(0).u16(2).zeros(64);
    // Five signed loudness words, present because the version above is 2. Negative values go in as
    // two's complement, so -2300 is stored as 63236.
    b.u16(static_cast<uint16_t>(-2300)).u16(500).u16(static_cast<uint16_t>(-100)).u16(static_cast<uint16_t>(-1800))
        .u16(static_cast<uint16_t>(-2000));
    // The reserved bytes bring the fixed part to 602 bytes (412 + 10 + 180). The coding history
    // has no length of its own: it is whatever the chunk holds after them.
    b.zeros(180);
    const std::string history = "A=PCM,F=8000,W=16,M=mono\r\n";
    b.b.insert(b.b.end(), history.begin(), history.end());
    return b.b;
}

// The fixed part is 2048 bytes: 684 up to the reference level, eight timers of 8 bytes, 276
// reserved bytes and a 1024-byte URL. The tag text after it runs to the end of the chunk.
bytes cart_body() {
    builder b;
    b.text("0101", 4).text("Title", 64).text("Artist", 64).text("CUT1", 64).text("Client", 64).text("Category", 64);
    b.text("Class", 64).text("Out cue", 64).text("2024/01/01", 10).text("00:00:00", 8).text("2024/12/31", 10);
    b.text("23:59:59", 8).text("app", 64).text("1.0", 64).text("user", 64);
    b.u32(32768);
    // Two timers are set; the first six times eight zero bytes below are the unused remaining
    // ones.
    b.id("MRK ").u32(100).id("SEG1").u32(200);
    b.zeros(6 * 8).zeros(276).text("http://example.org/", 1024);
    const std::string tag = "<tag>text</tag>";
    b.b.insert(b.b.end(), tag.begin(), tag.end());
    return b.b;
}

// Nine words of header, then 24 bytes a loop, so two loops make 36 + 48 = 84 bytes. The eighth
// header word must equal the number of loops that follow. The period of 125000 ns is one sample at
// 8000 Hz.
bytes smpl_body(uint32_t loops) {
    builder b;
    b.u32(0).u32(0).u32(125000).u32(60).u32(0).u32(0).u32(0).u32(loops).u32(0);
    // The loop type i % 3 walks through forward, alternating and backward, so two loops cover the
    // first two types.
    for (uint32_t i = 0; i < loops; ++i) b.u32(i).u32(i % 3).u32(2 + i).u32(10 + i).u32(0).u32(i);
    return b.b;
}

// Seven single bytes, an odd length, so a reader has to step over a pad byte after this chunk.
// Detune and gain are signed: -5 is stored as 0xFB.
bytes inst_body() {
    builder b;
    b.u8(60).u8(static_cast<uint8_t>(-5)).u8(static_cast<uint8_t>(-3)).u8(0).u8(127).u8(1).u8(127);
    return b.b;
}

// The items end in different ways on purpose of coverage: INAM and IART carry one terminating
// zero, ICMT has none and an odd length of 3, and ISFT has two. A reader must cope with text that
// is not terminated and with the padding between items.
bytes info_list() {
    builder l;
    l.id("INFO");
    l.data(chunk("INAM", {'T', 'i', 't', 'l', 'e', 0}));
    l.data(chunk("IART", {'A', 'r', 't', 0}));
    l.data(chunk("ICMT", {'o', 'd', 'd'}));
    l.data(chunk("ISFT", {'n', 'b', 0, 0}));
    return chunk("LIST", l.b);
}

// Builds the long form of the fmt body: 16 common bytes, the 16-bit length of the extra part, then
// that part. Two extra bytes give a body of 20 bytes, the 32 bytes of MS ADPCM coefficients one of
// 50.
bytes fmt_with_extra(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block, uint16_t bits,
                     const bytes& extra) {
    builder f;
    f.u16(tag).u16(channels).u32(rate).u32(rate * block / 256u).u16(block).u16(bits);
    f.u16(static_cast<uint16_t>(extra.size())).data(extra);
    return f.b;
}

// Sample counts in these seeds are totals over the channels: 16 values in the stereo file are 8
// frames. The ramps stay inside the range of each width, for instance 0 to 225 for unsigned 8-bit
// and -3000000 to 3600000 for 24-bit.
void wav_seeds() {
    put("wav_u8.wav", pcm_wav(1, 8000, 8, ramp(16, 15)));
    put("wav_s16_stereo.wav", pcm_wav(2, 44100, 16, ramp(16, 2000, -16000)));
    put("wav_s24.wav", pcm_wav(1, 48000, 24, ramp(12, 600000, -3000000)));
    put("wav_s32.wav", pcm_wav(1, 96000, 32, ramp(8, 500000000, -2000000000)));
    {
        builder d;
        for (int i = 0; i < 8; ++i) d.f32(0.25f * static_cast<float>(i - 4));
        put("wav_float.wav", riff_wave({chunk("fmt ", fmt_body(3, 1, 8000, 32)), chunk("fact", builder().u32(8).b),
                                        chunk("data", d.b)}));
    }
    {
        builder d;
        for (int i = 0; i < 8; ++i) d.f64(-0.125 * i);
        put("wav_double.wav", riff_wave({chunk("fmt ", fmt_body(3, 2, 8000, 64)), chunk("data", d.b)}));
    }
    put("wav_alaw.wav", riff_wave({chunk("fmt ", fmt_body(6, 1, 8000, 8)), chunk("fact", builder().u32(6).b),
                                   chunk("data", {0xD5, 0xAA, 0x2A, 0x55, 0x80, 0x01})}));
    // Five data bytes make an odd chunk length, and with no fact chunk the frame count has to come
    // from the data size.
    put("wav_ulaw.wav", riff_wave({chunk("fmt ", fmt_body(7, 1, 8000, 8)), chunk("data", {0xFF, 0x80, 0x00, 0x7F, 0x10})}));
    // Dialogic/OKI ADPCM: any bytes are codes.
    put("wav_vox.wav", riff_wave({chunk("fmt ", fmt_body(0x17, 1, 8000, 4, false, 1)), chunk("fact", builder().u32(9).b),
                                  chunk("data", {0x7F, 0x08, 0x91, 0xE3, 0x5A})}));
    // RIFX is big-endian throughout, so the flag has to be given for the fmt fields, the samples,
    // both chunk headers and the outer form. Leaving one out would mix byte orders within the
    // file.
    put("rifx_s16.wav", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, true), true), chunk("data", samples16(8, true), true)},
                                  true));
    {
        builder d;
        // The value sits in the top byte of each 32-bit word, which leaves the low 8 bits zero as
        // 24 valid bits require. Twelve words are two frames of six channels, matching the six
        // bits of the mask 0x3F. The float seed below reuses the same bytes as six stereo frames;
        // read as floats they are zero or tiny finite numbers.
        for (int i = 0; i < 12; ++i) d.u32(static_cast<uint32_t>(i) << 24);
        put("wav_extensible_51.wav",
            riff_wave({chunk("fmt ", fmt_extensible_body(1, 6, 48000, 32, 24, 0x3F)), chunk("data", d.b)}));
        put("wav_extensible_float.wav",
            riff_wave({chunk("fmt ", fmt_extensible_body(3, 2, 48000, 32, 32, 0x3)), chunk("data", d.b)}));
    }
    // A block of 6 bytes for two 16-bit channels leaves 2 bytes of padding in each frame. The 9
    // words are thus 3 frames, and a reader that computes the frame size from channels and bits
    // would take padding for samples.
    put("wav_padded_frames.wav", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000, 16, false, 6)), chunk("data", samples16(9))}));
    // All the metadata comes before the samples, together with a JUNK chunk of odd length that a
    // reader must skip, pad byte included, to find the data.
    put("wav_metadata.wav", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("bext", bext_body()),
                                       chunk("cart", cart_body()), chunk("smpl", smpl_body(2)), chunk("inst", inst_body()),
                                       info_list(), chunk("JUNK", {0, 0, 0}), chunk("data", samples16(8))}));
    // The list follows the samples here, so its tags are found only by a reader that goes on past
    // the data chunk.
    put("wav_info_after_data.wav",
        riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", samples16(5)), info_list()}));
    // ADPCM and GSM blocks: headers the way encoders write them, silent data.
    {
        bytes block(256, 0);
        // A mono block of 256 bytes has a 4-byte header that carries the first sample, then 252
        // bytes of two codes each: 1 + 504 = 505 samples, the number given both in the fmt extra
        // and in the fact chunk.
        put("wav_ima_adpcm.wav", riff_wave({chunk("fmt ", fmt_with_extra(0x11, 1, 8000, 256, 4, builder().u16(505).b)),
                                            chunk("fact", builder().u32(505).b), chunk("data", block)}));
        builder coef;
        // The extra part starts with the samples per block and the number of coefficient pairs. A
        // mono header takes 7 bytes and holds two samples, so a block has 2 + (256 - 7) * 2 = 500.
        // The 7 must agree with the 14 values below.
        coef.u16(500).u16(7);
        const int16_t c[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
        for (int16_t v : c) coef.u16(static_cast<uint16_t>(v));
        put("wav_ms_adpcm.wav", riff_wave({chunk("fmt ", fmt_with_extra(0x02, 1, 8000, 256, 4, coef.b)),
                                           chunk("fact", builder().u32(500).b), chunk("data", block)}));
        // One 65-byte block packs two GSM frames of 160 samples, hence 320. The bits per sample
        // are 0 because the codec has no whole number of them.
        put("wav_gsm610.wav", riff_wave({chunk("fmt ", fmt_with_extra(0x31, 1, 8000, 65, 0, builder().u16(320).b)),
                                         chunk("fact", builder().u32(320).b), chunk("data", bytes(65, 0))}));
    }
}

// The same file under both magics. The data chunk's 32-bit size is 0xFFFFFFFF, which sends the
// reader to the ds64 chunk for the real one, here 16 bytes and 8 frames.
void rf64_seeds() {
    for (const char* magic : {"RF64", "BW64"}) {
        const bytes fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
        const bytes data = samples16(8);
        // A ds64 RIFF size of 0 becomes the file's own.
        put(std::string(magic) == "RF64" ? "rf64_s16.wav" : "bw64_s16.wav",
            rf64_file(ds64_body(0, data.size(), 8), {fmt, chunk("data", data, false, 0xFFFFFFFF)}, magic));
    }
}

// Five stereo frames are 20 bytes, not a multiple of the 8 to which Wave64 aligns its chunks.
void w64_seeds() {
    put("w64_s16.w64", w64_file({w64_chunk("fmt ", fmt_body(1, 2, 8000, 16)), w64_chunk("data", samples16(10))}));
}

void aiff_seeds() {
    // The type is compared as a std::string because comparing two char pointers would compare
    // addresses. Chunk headers in AIFF are big-endian, so every chunk() call in this function
    // passes true.
    auto form = [](const char* type, std::vector<bytes> chunks) { return aiff_form(chunks, std::string(type) == "AIFC"); };
    auto ssnd = [](const bytes& samples) { return chunk("SSND", aiff_ssnd(samples), true); };
    put("aiff_s16.aiff", form("AIFF", {chunk("COMM", aiff_comm(1, 8, 16, 44100), true), ssnd(samples16(8, true))}));
    put("aiff_s8_stereo.aiff",
        form("AIFF", {chunk("COMM", aiff_comm(2, 4, 8, 22050), true), chunk("NAME", {'n', 'a', 'm', 'e'}, true),
                      ssnd({1, 2, 3, 4, 0x80, 0x7F, 0, 9})}));
    {
        builder inst(true);
        inst.u8(60).u8(0).u8(0).u8(127).u8(1).u8(127).u16(0);
        // The sustain loop plays forward from marker 1 to marker 2 and the release loop is off.
        // The numbers are marker ids, not frame positions, so they must match the ids in the MARK
        // chunk below.
        inst.u16(1).u16(1).u16(2).u16(0).u16(0).u16(0);
        builder mark(true);
        // Marker 1 is at frame 0 and marker 2 at frame 6. Each name is a length byte and one
        // letter, an even total, so no pad byte is needed between the markers.
        mark.u16(2).u16(1).u32(0).u8(1).u8('a').u16(2).u32(6).u8(1).u8('b');
        put("aiff_markers.aiff", form("AIFF", {chunk("COMM", aiff_comm(1, 8, 16, 8000), true), chunk("MARK", mark.b, true),
                                               chunk("INST", inst.b, true), ssnd(samples16(8, true))}));
    }
    // The version stamp that AIFC defines for its format; the AIFC seeds of this function share
    // the chunk.
    const bytes fver = chunk("FVER", builder(true).u32(0xA2805140).b, true);
    put("aifc_none.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 8, 16, 8000, "NONE", "not compressed"), true),
                                        ssnd(samples16(8, true))}));
    // sowt means little-endian samples inside the big-endian form, so samples16() is called
    // without the flag here.
    put("aifc_sowt.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 8, 16, 8000, "sowt", ""), true),
                                        ssnd(samples16(8))}));
    {
        builder d(true);
        for (int i = 0; i < 4; ++i) d.f32(0.2f * static_cast<float>(i));
        put("aifc_fl32.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 4, 32, 8000, "fl32", "32-bit float"), true),
                                            ssnd(d.b)}));
    }
    // The COMM chunk gives 16 bits, the width after decoding, while the data holds one byte a
    // sample: four bytes for four frames.
    put("aifc_ulaw.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 4, 16, 8000, "ulaw", ""), true),
                                        ssnd({0xFF, 0x80, 0x00, 0x7F})}));
    // DWVW: any bits decode, so a pattern serves (12 samples in 16 bits).
    bytes dwvw(24);
    // The multiplier is odd, so the 24 bytes all differ: 0x41, 0xD4 and so on. DWVW codes vary in
    // length, so the reader takes the number of samples from COMM, not from the size of the data.
    for (std::size_t i = 0; i < dwvw.size(); ++i) dwvw[i] = static_cast<uint8_t>(0x93 * i + 0x41);
    put("aifc_dwvw16.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 12, 16, 8000, "DWVW", "DWVW"), true), ssnd(dwvw)}));
    put("aifc_dwvw12.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 9, 12, 8000, "DWVW", "DWVW"), true), ssnd(dwvw)}));
    // Two channels: channel 1's stream follows channel 0's.
    put("aifc_dwvw16_stereo.aifc",
        form("AIFC", {fver, chunk("COMM", aiff_comm(2, 5, 16, 8000, "DWVW", "DWVW"), true), ssnd(dwvw)}));
}

void au_seeds() {
    // The size is a parameter apart from the samples so that a seed can declare something other
    // than their real length.
    auto au = [](uint32_t encoding, uint32_t channels, const bytes& samples, uint32_t size) {
        au_header h;
        h.encoding = encoding;
        h.channels = channels;
        h.data_size = size;
        return au_file(h, samples);
    };
    const bytes s = samples16(8, true);
    put("au_s16.au", au(3, 1, s, static_cast<uint32_t>(s.size())));
    // 0xFFFFFFFF is the header's way of saying that the size is not known; the samples then run to
    // the end of the file, here 4 stereo frames.
    put("au_unknown_size.au", au(3, 2, s, 0xFFFFFFFF));
    put("au_ulaw.au", au(1, 1, {0xFF, 0x80, 0x00, 0x7F}, 4));
    put("au_alaw.au", au(27, 1, {0xD5, 0xAA}, 2));
    put("au_s8.au", au(2, 1, {1, 0x80, 0x7F, 0}, 4));
    builder d(true);
    d.f32(0.5f).f32(-0.5f);
    put("au_float.au", au(6, 1, d.b, 8));
    // ADPCM codes: any bytes are valid codes, so a pattern serves.
    bytes codes(60);
    // 60 bytes are 480 bits, which divide evenly into codes of each width used below: 120 of 4
    // bits, 160 of 3 bits and 96 of 5 bits. Another length could leave a partial code at the end.
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i * 37 + 11);
    put("au_g721.au", au(23, 1, codes, 60));
    put("au_g723_24.au", au(25, 2, codes, 60));
    put("au_g723_40.au", au(26, 1, codes, 0xFFFFFFFF));
}

void caf_seeds() {
    // data_size is passed by the caller and has to count the 4-byte edit count before the samples:
    // 16 bytes of samples give 20. A size of -1 means up to the end of the file, which CAF allows
    // for the last chunk only, so data must stay last in the list. In flags, 1 stands for float
    // and 2 for little-endian.
    auto caf = [](const char* format, uint32_t flags, uint32_t bytes_per_packet, uint32_t channels, uint32_t bits,
                  const bytes& samples, int64_t data_size) {
        return caf_file({caf_chunk("desc", caf_desc(8000, format, flags, bytes_per_packet, 1, channels, bits)),
                         caf_chunk("info", {0, 0, 0, 1, 't', 'i', 't', 'l', 'e', 0, 'a', ' ', 't', 'i', 't', 'l', 'e', 0, 0, 0}),
                         caf_chunk("data", caf_data(samples), data_size)});
    };
    const bytes s = samples16(8, true);
    put("caf_s16.caf", caf("lpcm", 0, 2, 1, 16, s, static_cast<int64_t>(s.size() + 4)));
    put("caf_s16_open_data.caf", caf("lpcm", 0, 4, 2, 16, s, -1));
    put("caf_s16_le.caf", caf("lpcm", 2, 2, 1, 16, samples16(8), static_cast<int64_t>(s.size() + 4)));
    builder d(true);
    d.f32(0.5f).f32(-0.25f);
    put("caf_float.caf", caf("lpcm", 1, 4, 1, 32, d.b, 12));
    put("caf_ulaw.caf", caf("ulaw", 0, 1, 1, 8, {0xFF, 0x80, 0x00}, 7));

    // Apple Lossless: one stereo packet stored without compression (a
    // channel pair element with the escape flag, 8 frames), then the end
    // element. Mutations of its flags reach the compressed paths.
    struct bit_writer {
        bytes b;
        int n = 0;
        // Writes the low bits of v, highest first. A new zero byte is added whenever n reaches a
        // multiple of 8, so the last byte is filled up with zero bits. The first two calls below
        // and one bit of the third give 001 0000 0, that is 0x20.
        void put(uint32_t v, int bits) {
            for (int i = bits - 1; i >= 0; --i) {
                if (n % 8 == 0) b.push_back(0);
                if ((v >> i) & 1) b.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
                ++n;
            }
        }
    } pw;
    pw.put(1, 3);       // channel pair
    pw.put(0, 4);       // instance
    pw.put(0, 12);      // unused
    pw.put(0b1001, 4);  // partial, no shift, escape
    pw.put(8, 32);      // frames
    // Left and right alternate, so the 16 values are the 8 frames announced above. The cast cuts
    // negative values to 16 bits before put() takes them bit by bit.
    for (int i = 0; i < 16; ++i) pw.put(static_cast<uint16_t>(i * 3001 - 20000), 16);
    // The end element. The packet is now 314 bits (3 + 4 + 12 + 4 + 32 + 256 + 3), stored in 40
    // bytes.
    pw.put(7, 3);
    builder a(true);
    a.id("caff").u16(1).u16(0);
    // The desc sizes of 0 bytes per packet and 0 bits mean a variable packet size and a compressed
    // format. The 4096 frames per packet must agree with the first field of the kuki chunk.
    a.id("desc").u64(32).f64(44100).id("alac").u32(1).u32(0).u32(4096).u32(2).u32(0);
    a.id("kuki").u64(24).u32(4096).u8(0).u8(16).u8(40).u8(10).u8(14).u8(2).u16(255).u32(0).u32(0).u32(44100);
    // The table is a 24-byte header and one entry. Entries are variable-length numbers of 7 bits a
    // byte, so a single byte serves only while the packet is shorter than 128 bytes; a longer one
    // needs a second byte and a chunk size of 26. The 8 valid frames tell the reader that the
    // packet is not full.
    a.id("pakt").u64(25).u64(1).u64(8).u32(0).u32(0).u8(static_cast<uint8_t>(pw.b.size()));
    a.id("data").u64(4 + pw.b.size()).u32(1).data(pw.b);
    put("caf_alac.caf", a.b);
}


// IMA ADPCM packets of 'ima4' (AIFC, CAF): per channel a 2-byte header
// (predictor's high 9 bits, step index) and 32 bytes of nibbles.
bytes ima4_packets(int packets, int channels) {
    builder b(true);
    for (int p = 0; p < packets; ++p)
        for (int c = 0; c < channels; ++c) {
            // The mask clears the low 7 bits of the predictor to make room for the step index.
            // Packet 1 of channel 1 gives 0x1280 + 0x300 = 0x1580, and with index 22 the header is
            // 0x1596. The index has to stay at 88 or below, the end of the IMA step table.
            b.u16(static_cast<uint16_t>(((p * 0x1280 + c * 0x300) & 0xFF80) | (20 + p + c)));
            // 32 bytes hold 64 codes, so each packet decodes to 64 samples of one channel; the
            // channels take turns packet by packet.
            for (int i = 0; i < 32; ++i) b.u8(static_cast<uint8_t>(i * 37 + p * 11 + c));
        }
    return b.b;
}

void adpcm_apple_seeds() {
    builder form(true);
    const bytes fver = chunk("FVER", builder(true).u32(0xA2805140).b, true);
    const bytes packets = ima4_packets(2, 2);
    builder ssnd(true);
    ssnd.u32(0).u32(0).data(packets);
    bytes body;
    // The COMM count of 2 is in packets, not samples: 2 packets of 64 frames make 128 frames.
    for (const bytes& c : {fver, chunk("COMM", aiff_comm(2, 2, 16, 22050, "ima4", "IMA 4:1"), true),
                           chunk("SSND", ssnd.b, true)})
        body.insert(body.end(), c.begin(), c.end());
    // The size counts the 4 bytes of the form type and the chunks, but not the 8 bytes of FORM and
    // the size field itself.
    form.id("FORM").u32(static_cast<uint32_t>(4 + body.size())).id("AIFC").data(body);
    put("aifc_ima4.aifc", form.b);

    builder c(true);
    c.id("caff").u16(1).u16(0);
    c.id("desc").u64(32).f64(22050).id("ima4").u32(0).u32(34).u32(64).u32(1).u32(0);
    // 120 valid frames and 8 trailing ones fill the 2 packets of 64, so a reader that honours the
    // table drops the last 8. The chunk holds 24 bytes of header and two one-byte packet sizes of
    // 34.
    c.id("pakt").u64(24 + 2).u64(2).u64(120).u32(0).u32(8).u8(34).u8(34);
    const bytes mono = ima4_packets(2, 1);
    c.id("data").u64(4 + mono.size()).u32(0).data(mono);
    put("caf_ima4.caf", c.b);
}

// Nibbles and block headers of an IMA and an MS ADPCM WAV block that are
// not silent, so that the decoders' steps are all reached.
void adpcm_wav_seeds() {
    builder ima;
    // Each header is the first sample, the step index and a zero byte. The two take 8 of the 256
    // bytes; the other 248 hold 248 codes a channel, which with the header's sample makes the 249
    // given in fmt and fact.
    ima.u16(static_cast<uint16_t>(-1200)).u8(30).u8(0).u16(900).u8(10).u8(0);  // two channel headers
    for (int i = 0; i < 248; ++i) ima.u8(static_cast<uint8_t>(i * 53 + 7));
    put("wav_ima_adpcm_stereo.wav",
        riff_wave({chunk("fmt ", fmt_with_extra(0x11, 2, 22050, 256, 4, builder().u16(249).b)),
                   chunk("fact", builder().u32(249).b), chunk("data", ima.b)}));
    builder coef;
    coef.u16(244).u16(7);
    const int16_t k[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    for (int16_t v : k) coef.u16(static_cast<uint16_t>(v));
    builder ms;
    ms.u8(1).u8(5).u16(16).u16(300).u16(static_cast<uint16_t>(-500)).u16(100).u16(static_cast<uint16_t>(-200));
    for (int i = 0; i < 242; ++i) ms.u8(static_cast<uint8_t>(i * 29 + 3));
    put("wav_ms_adpcm_stereo.wav", riff_wave({chunk("fmt ", fmt_with_extra(0x02, 2, 22050, 256, 4, coef.b)),
                                              chunk("fact", builder().u32(244).b), chunk("data", ms.b)}));
}

// ---- the older and rarer containers

void nist_seeds() {
    // The header's second line states its size, so the text is filled up with spaces to exactly
    // 1024 bytes before the samples. The fields must fit in that: the subtraction is unsigned and
    // would wrap for a longer text.
    auto sphere = [](const std::string& fields, const bytes& samples) {
        std::string h = "NIST_1A\n   1024\n" + fields + "end_head\n";
        h.append(1024 - h.size(), ' ');
        bytes out(h.begin(), h.end());
        out.insert(out.end(), samples.begin(), samples.end());
        return out;
    };
    // The number after -s is the length of the string that follows, so it has to change with the
    // value. Byte format 01 is little-endian and must match the samples; the next seed uses 10 for
    // big-endian.
    put("nist_s16.nist", sphere("database_id -s5 TIMIT\nsample_count -i 8\nsample_rate -i 16000\nchannel_count -i 1\n"
                                "sample_n_bytes -i 2\nsample_byte_format -s2 01\nsample_sig_bits -i 16\n",
                                samples16(8)));
    put("nist_s16_be_stereo.nist", sphere("sample_count -i 4\nsample_rate -i 8000\nchannel_count -i 2\n"
                                          "sample_n_bytes -i 2\nsample_byte_format -s2 10\n",
                                          samples16(8, true)));
    put("nist_ulaw.nist", sphere("sample_count -i 4\nsample_rate -i 8000\nchannel_count -i 1\nsample_n_bytes -i 1\n"
                                 "sample_coding -s4 ulaw\n",
                                 {0xFF, 0x80, 0x00, 0x7F}));
}

void ircam_seeds() {
    auto ircam = [](bool be, uint8_t machine, uint32_t channels, uint32_t encoding, const bytes& codes,
                    const bytes& samples) {
        builder b(be);
        // The magic reads the same as a number in both orders, so its four bytes are mirrored: 64
        // A3 machine 00 or 00 machine A3 64. A reader learns the byte order from them.
        if (be) b.u8(0x64).u8(0xA3).u8(machine).u8(0);
        else b.u8(0).u8(machine).u8(0xA3).u8(0x64);
        b.f32(8000).u32(channels).u32(encoding).data(codes);
        // The samples start at byte 1024 whatever the codes take up, so 16 bytes of header and the
        // codes must not exceed that.
        b.zeros(1024 - b.b.size()).data(samples);
        return b.b;
    };
    builder comment(true);
    // The size of a code block includes its own 4 bytes of type and size, hence 4 + 8. It is built
    // big-endian and so suits the big-endian file only.
    comment.u16(2).u16(4 + 8).text("comment", 8);
    put("ircam_s16_be.sf", ircam(true, 2, 1, 0x00002, comment.b, samples16(8, true)));
    put("ircam_s16_le.sf", ircam(false, 1, 2, 0x00002, {}, samples16(8)));
    builder f;
    f.f32(0.5f).f32(-0.25f);
    put("ircam_float_le.sf", ircam(false, 3, 1, 0x00004, {}, f.b));
    put("ircam_alaw.sf", ircam(true, 4, 1, 0x10001, {}, {0xD5, 0xAA, 0x2A}));
    put("ircam_s32.sf", ircam(true, 2, 1, 0x40004, {}, builder(true).u32(0x7FFFFFFF).u32(0x80000000).b));
}

void voc_seeds() {
    auto header = [] {
        builder b;
        b.text("Creative Voice File", 19).u8(0x1A);
        // After 20 bytes of signature come the offset of the first block (26), the version 1.20
        // and its check word: ~0x0114 + 0x1234 gives 0x111F in 16 bits, which readers compare.
        b.u16(26).u16(0x0114).u16(static_cast<uint16_t>(~0x0114 + 0x1234));
        return b;
    };
    // The 24-bit length counts the body without the type and length bytes. The terminator is a
    // lone zero byte with no length, which is why it is written with u8(0) and not through this
    // helper.
    auto block = [](builder& b, uint8_t type, const bytes& body) {
        b.u8(type).u24(static_cast<uint32_t>(body.size())).data(body);
    };
    {
        builder b = header();
        // The rate byte is 256 - 1000000 / rate: 0x83 is 131, and 1000000 / 125 = 8000. The next
        // byte, 0, is the codec; the five after it are samples.
        block(b, 1, {0x83, 0, 0x80, 0x90, 0x70, 0xFF, 0x00});  // 8000 Hz, 8-bit unsigned
        block(b, 3, {0x10, 0x00, 0x83});                       // silence
        block(b, 2, {0x81, 0x7F});                             // continuation
        block(b, 5, {'t', 'e', 'x', 't', 0});
        block(b, 6, {2, 0});
        block(b, 7, {});
        b.u8(0);
        put("voc_u8.voc", b.b);
    }
    {
        builder b = header();
        // Here the rate word is 65536 - 256000000 / (channels * rate) = 65536 - 11609 = 53927, and
        // the final 1 selects stereo. The block overrides the rate and channels of the sound block
        // after it, so it has to come first.
        block(b, 8, builder().u16(static_cast<uint16_t>(65536 - 256000000 / (2 * 11025))).u8(0).u8(1).b);
        block(b, 1, {0xD3, 0, 0x80, 0x81, 0x7F, 0x80});
        b.u8(0);
        put("voc_extended_stereo.voc", b.b);
    }
    for (uint16_t codec : {uint16_t{4}, uint16_t{6}, uint16_t{7}}) {
        builder b = header();
        builder s;
        const uint8_t bits = codec == 4 ? 16 : 8;
        // Block 9 carries the full rate, width, channels and a 16-bit codec, then 4 reserved
        // bytes: 12 bytes before the samples. Codec 4 is signed 16-bit, 6 A-law and 7 mu-law.
        s.u32(8000).u8(bits).u8(1).u16(codec).u32(0);
        s.data(codec == 4 ? samples16(6) : bytes{0xD5, 0xAA, 0x2A, 0x55});
        block(b, 9, s.b);
        b.u8(0);
        put(codec == 4 ? "voc_s16.voc" : codec == 6 ? "voc_alaw.voc" : "voc_ulaw.voc", b.b);
    }
}

void svx_seeds() {
    auto vhdr = [](uint32_t frames, uint8_t compression) {
        builder b(true);
        // The frame count is per channel. 8363 is the rate, followed by one octave, the
        // compression (1 for Fibonacci delta) and the volume, where 0x10000 is 1.0 in 16.16 fixed
        // point.
        b.u32(frames).u32(0).u32(0).u16(8363).u8(1).u8(compression).u32(0x10000);
        return chunk("VHDR", b.b, true);
    };
    auto form = [](const char* type, std::initializer_list<bytes> chunks) {
        bytes inner;
        for (const auto& c : chunks) inner.insert(inner.end(), c.begin(), c.end());
        builder b(true);
        b.id("FORM").u32(static_cast<uint32_t>(inner.size() + 4)).id(type).data(inner);
        return b.b;
    };
    // 6 is the left bit (2) and the right bit (4) together, so the file is stereo. The BODY then
    // holds all of the left channel followed by all of the right.
    const bytes chan = chunk("CHAN", builder(true).u32(6).b, true);
    put("svx_s8.8svx", form("8SVX", {vhdr(6, 0), chunk("NAME", {'B', 'e', 'l', 'l'}, true),
                                     chunk("AUTH", {'m', 'e'}, true), chunk("ANNO", {'a', 'n', 'n'}, true),
                                     chunk("(c) ", {'1', '9', '8', '9'}, true),
                                     chunk("BODY", {0, 10, 0x80, 0x7F, 0xF0, 5}, true)}));
    // A Fibonacci body begins with a pad byte and the start value, 10 here; the three bytes after
    // them are six 4-bit codes, one for each of the 6 frames.
    put("svx_fibonacci.8svx", form("8SVX", {vhdr(6, 1), chunk("BODY", {0, 10, 0x9A, 0x70, 0xF8}, true)}));
    // Each channel has its own pad byte and start value: 0, 1, 0x9A for the left and 0, 0xFF, 0x70
    // for the right. One code byte each gives the 2 frames.
    put("svx_fibonacci_stereo.8svx", form("8SVX", {vhdr(2, 1), chan, chunk("BODY", {0, 1, 0x9A, 0, 0xFF, 0x70}, true)}));
    put("svx_s16.16sv", form("16SV", {vhdr(4, 0), chunk("BODY", samples16(4, true), true)}));
    put("svx_s16_stereo.16sv", form("16SV", {vhdr(2, 0), chan, chunk("BODY", samples16(4, true), true)}));
}

void avr_seeds() {
    auto avr = [](uint16_t stereo, uint16_t rez, uint16_t sign, uint32_t frames, const bytes& samples) {
        builder b(true);
        // The stereo and sign flags are 0 or 0xFFFF, not 0 or 1. The rate sits in the low 24 bits
        // of its word: 0x00AC44 is 44100, so the top byte has to be masked off.
        b.id("2BIT").text("snare", 8).u16(stereo).u16(rez).u16(sign).u16(1).u16(0xFFFF).u32(0xFF00AC44);
        // The loop end falls back to 0 for a file of one frame or none, where frames - 1 would
        // make no loop or wrap. With the two texts below the header comes to 128 bytes.
        b.u32(frames).u32(1).u32(frames > 1 ? frames - 1 : 0).u16(0).u16(0).u16(0);
        b.text("", 20).text("user", 64).data(samples);
        return b.b;
    };
    put("avr_s16.avr", avr(0, 16, 0xFFFF, 8, samples16(8, true)));
    put("avr_u8_stereo.avr", avr(0xFFFF, 8, 0, 3, {0x80, 0x81, 0x7F, 0, 0xFF, 0x10}));
    put("avr_s8.avr", avr(0, 8, 0xFFFF, 4, {0x80, 0x7F, 0, 1}));
}

void paf_seeds() {
    auto paf = [](bool be, uint32_t format, uint32_t channels, const bytes& samples) {
        builder b(be);
        // The magic and the third word both tell the byte order, and the remaining fields follow
        // it. Format 0 is 16-bit, 1 is 24-bit and 2 is 8-bit. These 28 bytes are padded to 2048,
        // where the samples begin.
        b.id(be ? " paf" : "fap ").u32(0).u32(be ? 0 : 1).u32(48000).u32(format).u32(channels).u32(3);
        b.zeros(2048 - b.b.size()).data(samples);
        return b.b;
    };
    put("paf_s16_be.paf", paf(true, 0, 1, samples16(8, true)));
    put("paf_s16_le_stereo.paf", paf(false, 0, 2, samples16(8)));
    put("paf_s8.paf", paf(true, 2, 1, {1, 0x80, 0x7F, 0}));
    // 24-bit: blocks of ten frames, 32 bytes a channel; the stereo one ends
    // within the second block's second channel.
    bytes blocks;
    // A stereo block is 64 bytes, so 104 bytes are one whole block, the 32 bytes of the second
    // block's first channel and 8 of its second. The mono seed takes the first 32 bytes, one whole
    // block.
    for (int i = 0; i < 104; ++i) blocks.push_back(static_cast<uint8_t>(i * 37 + 11));
    put("paf_s24_be_stereo_cut.paf", paf(true, 1, 2, blocks));
    put("paf_s24_le.paf", paf(false, 1, 1, bytes(blocks.begin(), blocks.begin() + 32)));
}

void misc_seeds() {
    {
        builder b(true);
        // The second field is the sample period in units of 100 ns: 10000000 / 625 = 16000. The
        // third is the bytes per sample and the last, 0, the waveform kind.
        b.u32(8).u32(625).u16(2).u16(0).data(samples16(8, true));  // 16000 Hz waveform samples
        put("htk_s16.htk", b.b);
    }
    {
        auto pvf = [](const std::string& head, int bits, const std::vector<int32_t>& v) {
            builder b(true);
            for (char c : head) b.u8(static_cast<uint8_t>(c));
            // The header is plain text, but the samples are big-endian binary of the width it
            // names; raw_be() gets that width in bytes, so bits must be 8, 16 or 32 and agree with
            // the text.
            for (int32_t s : v) b.raw_be(static_cast<uint32_t>(s), bits / 8);
            return b.b;
        };
        put("pvf_s16.pvf", pvf("PVF1\n1 8000 16\n", 16, ramp(8, 3000, -12000)));
        put("pvf_s8_stereo.pvf", pvf("PVF1\n2 11025 8\n", 8, {1, -1, 127, -128}));
        put("pvf_s32.pvf", pvf("PVF1\n1 8000 32\n", 32, {0x7FFFFFFF, -5}));
    }
    {
        const bytes alaw = {0xD5, 0xAA, 0x2A, 0x55, 0x80, 0x01};
        builder b(true);
        b.text("ALawSoundFile**", 16).u16(0x0F10).u32(static_cast<uint32_t>(alaw.size())).u16(16).u16(2).zeros(6);
        put("wve_alaw.wve", b.data(alaw).b);
    }
    for (bool stereo : {false, true}) {
        builder b;
        const uint32_t frames = 6;
        b.u8(1).u8(4).text("KICK 1", 17).u8(100).u8(0).u8(stereo ? 1 : 0);
        b.u32(0).u32(frames).u32(frames).u32(3).u8(1).u8(4).u16(44100);
        // Stereo doubles the words written but not the frame count in the header, which is per
        // channel. The highest value is 11 * 2500 - 9000 = 18500, inside 16 bits.
        for (uint32_t i = 0; i < frames * (stereo ? 2 : 1); ++i) b.u16(static_cast<uint16_t>(i * 2500 - 9000));
        put(stereo ? "mpc2k_stereo.snd" : "mpc2k_mono.snd", b.b);
    }
}

// MIDI sample dump: a header message and data packets of 120 bytes of
// 7-bit groups, each with its checksum.
void sds_seeds() {
    // Header numbers go out with the lowest 7 bits first: the period 22676 ns, about 44100 Hz,
    // becomes 0x14, 0x31, 0x01. Sample words below use the opposite order.
    auto put7 = [](builder& b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.u8(static_cast<uint8_t>(v >> (7 * i) & 0x7F));
    };
    for (unsigned bits : {8u, 16u, 24u}) {
        // Bytes needed per sample at 7 bits each, rounded up: 2 for 8 bits, 3 for 16 and 4 for 24.
        // A packet of 120 bytes then holds 60, 40 or 30 samples, and five more always open a
        // second, partly filled packet.
        const int wb = static_cast<int>((bits + 6) / 7);
        const std::size_t per = 120 / static_cast<std::size_t>(wb);
        const std::vector<int32_t> v = ramp(per + 5, 3, -20);  // two packets
        builder b;
        b.u8(0xF0).u8(0x7E).u8(0x00).u8(0x01);
        put7(b, 3, 2);
        b.u8(static_cast<uint8_t>(bits));
        put7(b, 22676, 3);
        put7(b, static_cast<uint32_t>(v.size()), 3);
        put7(b, 2, 3);
        put7(b, 10, 3);
        b.u8(0).u8(0xF7);
        for (std::size_t first = 0, n = 0; first < v.size(); first += per, ++n) {
            // The packet number has 7 bits and would start again at 0 after 127.
            bytes p = {0xF0, 0x7E, 0x00, 0x02, static_cast<uint8_t>(n & 0x7F)};
            for (std::size_t i = first; i < std::min(v.size(), first + per); ++i) {
                // Adding half the range turns the signed sample into the unsigned form of the
                // dump. At 16 bits -20 becomes 0x7FEC.
                uint32_t x = (static_cast<uint32_t>(v[i]) + (1u << (bits - 1))) & ((1u << bits) - 1);
                // Samples are left-justified in their 7-bit groups: 16 bits in 3 bytes shift by 21
                // - 16 = 5, so 0x7FEC goes out as 0x3F, 0x7B, 0x00, highest group first.
                x <<= 7 * wb - static_cast<int>(bits);
                for (int j = wb - 1; j >= 0; --j) p.push_back(static_cast<uint8_t>(x >> (7 * j) & 0x7F));
            }
            // Packets have a fixed size, so a short last one is filled with zeros; the sample
            // count in the header tells where the samples end. This must precede the checksum,
            // which covers the whole data area.
            p.resize(5 + 120, 0);
            uint8_t sum = 0;
            // The checksum is the XOR of everything after the opening 0xF0, from 0x7E to the last
            // data byte, and leaves out itself and the closing 0xF7.
            for (std::size_t i = 1; i < p.size(); ++i) sum ^= p[i];
            p.push_back(static_cast<uint8_t>(sum & 0x7F));
            p.push_back(0xF7);
            b.data(p);
        }
        put("sds_s" + std::to_string(bits) + ".sds", b.b);
    }
}

// FastTracker 2 instrument: the 298-byte instrument header, the sample
// headers, then delta-coded sample data.
void xi_seeds() {
    for (bool wide : {false, true}) {
        const std::vector<int32_t> values = wide ? std::vector<int32_t>{100, -200, 3000, -32768, 32767, 0}
                                                 : std::vector<int32_t>{1, -2, 100, -128, 127, 0};
        builder b;
        b.text("Extended Instrument: ", 21).text("Seed instrument", 22).u8(0x1A).text("FastTracker v2.00", 20);
        b.u16(0x0102).zeros(96 + 48 + 48);
        b.u8(3).u8(2).zeros(8).u8(1).u8(2).u8(3).u8(4).u16(0x100).zeros(22);
        b.u16(2);
        const uint32_t w = wide ? 2 : 1;
        for (int s = 0; s < 2; ++s) {
            // Length, loop start and loop length are in bytes, so the sample numbers are scaled by
            // the width: six 16-bit values have length 12 and a loop starting at byte 2.
            b.u32(static_cast<uint32_t>(values.size()) * w).u32(1 * w).u32(3 * w);
            // The low bits of the flags are the loop type, 1 for the first sample and 2 for the
            // second, and 0x10 marks 16-bit data.
            b.u8(64).u8(0).u8(static_cast<uint8_t>((1 + s) | (wide ? 0x10 : 0))).u8(128).u8(0).u8(0).text("smp", 22);
        }
        // The data of both samples follows both headers, and the running value starts at 0 again
        // for each sample.
        for (int s = 0; s < 2; ++s) {
            int32_t last = 0;
            for (int32_t v : values) {
                // Differences wrap to the sample width, and a decoder undoes this by adding with
                // the same wrap: from -32768 to 32767 the difference 65535 is stored as 0xFFFF,
                // and -32768 - 1 wraps to 32767.
                wide ? b.u16(static_cast<uint16_t>(v - last)) : b.u8(static_cast<uint8_t>(v - last));
                last = v;
            }
        }
        put(wide ? "xi_dpcm16.xi" : "xi_dpcm8.xi", b.b);
    }
}

// MATLAB 4 files: a "samplerate" scalar, then the samples as a matrix of
// one column per channel (P digit 0 double, 1 single, 2 int32, 3 int16,
// 5 uint8).
void mat4_seeds() {
    auto number = [](builder& b, unsigned precision, double v) {
        switch (precision) {
        case 0: b.f64(v); break;
        case 1: b.f32(static_cast<float>(v)); break;
        // Negative values pass through int32_t first, since converting a negative double straight
        // to an unsigned type is undefined. In the 16-bit case -200 becomes 0xFF38.
        case 2: b.u32(static_cast<uint32_t>(static_cast<int32_t>(v))); break;
        case 3: b.u16(static_cast<uint16_t>(static_cast<int32_t>(v))); break;
        default: b.u8(static_cast<uint8_t>(v)); break;
        }
    };
    auto var = [&](builder& b, bool be, const std::string& name, unsigned precision, uint32_t rows, uint32_t cols,
                   const std::vector<double>& values) {
        // The type word combines the byte order (1000 for big-endian) and the precision digit in
        // the tens: big-endian int16 is 1030. The fourth word, 0, says that there is no imaginary
        // part.
        b.u32((be ? 1000 : 0) + precision * 10).u32(rows).u32(cols).u32(0);
        // The stored name length includes the terminating zero, so both calls must use size() + 1.
        b.u32(static_cast<uint32_t>(name.size() + 1)).text(name, name.size() + 1);
        for (double x : values) number(b, precision, x);
    };
    const std::vector<double> scaled = {0.5, -0.25, 0.125, 0, -1, 0.75};
    const std::vector<double> ints = {100, -200, 3000, -4000, 5, 6};
    for (unsigned p : {0u, 1u, 2u, 3u, 5u}) {
        // Single and int16 are written big-endian, the others little-endian, so that both orders
        // are covered without a file for every pair.
        const bool be = p == 1 || p == 3;
        builder b(be);
        var(b, be, "samplerate", 0, 1, 1, {8000});
        // Three rows and two columns, stored column by column: the first three values are channel
        // 0, the next three channel 1. The value sets differ because the floating types hold
        // samples within -1 to 1 and uint8 cannot hold negative ones.
        var(b, be, "wavedata", p, 3, 2, p < 2 ? scaled : p == 5 ? std::vector<double>{0, 1, 128, 255, 7, 9} : ints);
        put("mat4_p" + std::to_string(p) + ".mat", b.b);
    }
}

// MATLAB 5 files: the 128-byte header, then miMATRIX elements.
void mat5_seeds() {
    enum : uint32_t { mi_int8 = 1, mi_uint8 = 2, mi_int16 = 3, mi_int32 = 5, mi_uint32 = 6, mi_single = 7,
                      mi_double = 9, mi_matrix = 14 };
    enum : uint32_t { mx_double = 6, mx_single = 7, mx_int16 = 10, mx_int32 = 12, mx_uint8 = 9 };
    auto element = [](builder& b, uint32_t type, const bytes& body) {
        if (body.size() <= 4 && type != mi_matrix) {
            b.u32(static_cast<uint32_t>(body.size()) << 16 | type).data(body).zeros(4 - body.size());
            return;
        }
        // The size in the tag leaves out the padding to 8 bytes. The outer remainder makes it 0
        // for a body that already fits: "samplerate" gets 6 bytes, "wavedata" none.
        b.u32(type).u32(static_cast<uint32_t>(body.size())).data(body).zeros((8 - body.size() % 8) % 8);
    };
    // The class is the type of the array and stored the type its numbers are written in; MATLAB
    // may store doubles in a smaller type, which the last seed below does. The parts are built in
    // their own builders because each tag needs the finished size, and their order (flags,
    // dimensions, name, data) is fixed by the format.
    auto matrix = [&](builder& file, bool be, const std::string& name, uint32_t cls, uint32_t stored, uint32_t rows,
                      uint32_t cols, const std::vector<double>& values) {
        builder m(be), flags(be), dims(be), data(be);
        flags.u32(cls).u32(0);
        element(m, mi_uint32, flags.b);
        dims.u32(rows).u32(cols);
        element(m, mi_int32, dims.b);
        element(m, mi_int8, bytes(name.begin(), name.end()));
        for (double x : values) {
            switch (stored) {
            case mi_double: data.f64(x); break;
            case mi_single: data.f32(static_cast<float>(x)); break;
            case mi_int32: data.u32(static_cast<uint32_t>(static_cast<int32_t>(x))); break;
            case mi_int16: data.u16(static_cast<uint16_t>(static_cast<int32_t>(x))); break;
            default: data.u8(static_cast<uint8_t>(static_cast<int32_t>(x))); break;
            }
        }
        element(m, stored, data.b);
        element(file, mi_matrix, m.b);
    };
    struct kind {
        const char* name;
        bool be;
        uint32_t cls, stored;
        std::vector<double> values;
    };
    const kind kinds[] = {
        {"mat5_double.mat", false, mx_double, mi_double, {0.5, -0.25, 0.125, 0, -1, 0.75}},
        {"mat5_single_be.mat", true, mx_single, mi_single, {0.5, -0.25, 0.125, 0, -1, 0.75}},
        {"mat5_int16.mat", false, mx_int16, mi_int16, {100, -200, 3000, -4000, 5, 6}},
        {"mat5_int32.mat", true, mx_int32, mi_int32, {100, -200, 3000, -4000, 5, 6}},
        {"mat5_double_as_uint8.mat", false, mx_double, mi_uint8, {0, 1, 128, 255, 7, 9}},
    };
    for (const auto& k : kinds) {
        builder b(k.be);
        // 116 bytes of text, 8 of subsystem offset, 2 of version and the 2 order letters make the
        // 128-byte header. The letters are a 16-bit "MI" in the file's order, so a little-endian
        // file shows "IM".
        b.text("MATLAB 5.0 MAT-file, written by the nimbrel seeds", 116).zeros(8).u16(0x0100);
        b.u8(k.be ? 'M' : 'I').u8(k.be ? 'I' : 'M');
        matrix(b, k.be, "samplerate", mx_double, mi_double, 1, 1, {8000});
        matrix(b, k.be, "wavedata", k.cls, k.stored, 3, 2, k.values);
        put(k.name, b.b);
    }
}

// Sound Designer II in MacBinary: the 128-byte header, the data fork (the
// samples), then the resource fork whose 'STR ' resources give the format.
void sd2_seeds() {
    // The three strings give the sample size in bytes, the rate and the channels. Eight big-endian
    // 16-bit samples are thus 4 stereo frames; the data fork itself has no header to say so.
    put("sd2_macbinary.sd2", macbinary(samples16(8, true), resource_fork(sd2_params("2", "44100.000000", "2"))));
}

}  // namespace

std::vector<seed> all() {
    std::vector<seed> out;
    // Must come before the first seed function, since put() writes through it. A new seed function
    // has to be called between this line and the reset, or its files never reach the result.
    g_out = &out;
    wav_seeds();
    rf64_seeds();
    w64_seeds();
    aiff_seeds();
    au_seeds();
    caf_seeds();
    adpcm_wav_seeds();
    adpcm_apple_seeds();
    nist_seeds();
    ircam_seeds();
    voc_seeds();
    svx_seeds();
    avr_seeds();
    paf_seeds();
    misc_seeds();
    sds_seeds();
    xi_seeds();
    mat4_seeds();
    mat5_seeds();
    sd2_seeds();
    // The vector is local to this call, so the pointer is cleared and not left pointing at it.
    g_out = nullptr;
    return out;
}

// Compressed seeds come from the Debian encoders, when present, and files
// of other writers from sfconvert: a short mono source, and a stereo one
// whose length is no multiple of any block size, so that the streams end
// in a partial block and the counts of the headers are put to the test.
std::vector<seed> encoded(const std::string& work_dir) {
    std::vector<seed> out;
    const std::string mono = work_dir + "/.source-mono.wav";
    const std::string stereo = work_dir + "/.source-stereo.wav";
    std::vector<int32_t> tone;
    // Values run from -8000 to 7920. 960 samples at 8000 Hz last 120 ms.
    for (int i = 0; i < 960; ++i) tone.push_back(static_cast<int32_t>(((i * 37) % 200 - 100) * 80));
    write_file(mono, pcm_wav(1, 8000, 16, tone));
    std::vector<int32_t> two;
    // 10007 is prime, so no block size divides it: FLAC blocks of 1152 leave 10007 - 8 * 1152 =
    // 791 frames for the last one. The two channels differ, which would show swapped channels.
    for (int i = 0; i < 10007; ++i) {
        two.push_back(static_cast<int32_t>(((i * 53) % 400 - 200) * 120));
        two.push_back(static_cast<int32_t>(((i * 11) % 300 - 150) * 90));
    }
    write_file(stereo, pcm_wav(2, 44100, 16, two));
    struct encoder {
        const char* probe;
        const char* command;  // %1$s the output, %2$s the source
        const char* output;
        bool stereo;
    };
    // The numbered arguments let a command name the source before the output or use either more
    // than once. The chained seed does so: it encodes the source twice at different qualities and
    // joins the two streams into one file.
    const encoder k_encoders[] = {
        {"flac", "flac --silent --force --best -o '%1$s' '%2$s'", "flac_s16.flac", false},
        {"flac", "flac --silent --force --ogg -o '%1$s' '%2$s'", "ogg_flac_s16.oga", false},
        {"flac", "flac --silent --force -b 1152 -o '%1$s' '%2$s'", "flac_stereo_odd_total.flac", true},
        {"flac", "flac --silent --force --ogg -o '%1$s' '%2$s'", "ogg_flac_stereo_odd_total.oga", true},
        {"oggenc", "oggenc --quiet -q 0 -o '%1$s' '%2$s'", "ogg_vorbis.ogg", false},
        {"oggenc", "oggenc --quiet -q 3 -o '%1$s' '%2$s'", "ogg_vorbis_stereo_odd_total.ogg", true},
        {"oggenc",
         "oggenc --quiet -q 0 -o '%1$s.a' '%2$s' && oggenc --quiet -q 4 -o '%1$s.b' '%2$s' && cat '%1$s.a' '%1$s.b' > "
         "'%1$s'; rm -f '%1$s.a' '%1$s.b'",
         "ogg_vorbis_chain.ogg", false},
        {"opusenc", "opusenc --quiet --bitrate 16 '%2$s' '%1$s'", "ogg_opus.opus", false},
        {"opusenc", "opusenc --quiet --bitrate 48 '%2$s' '%1$s'", "ogg_opus_stereo_odd_total.opus", true},
        {"sfconvert", "sfconvert '%2$s' '%1$s' format wave compression ulaw", "other_wav_ulaw.wav", false},
        {"sfconvert", "sfconvert '%2$s' '%1$s' format wave compression alaw", "other_wav_alaw.wav", false},
        {"sfconvert", "sfconvert '%2$s' '%1$s' format wave compression ima", "other_wav_ima_adpcm.wav", true},
        {"sfconvert", "sfconvert '%2$s' '%1$s' format wave compression msadpcm", "other_wav_ms_adpcm.wav", true},
        {"sfconvert", "sfconvert '%2$s' '%1$s' format aifc compression ulaw", "other_aifc_ulaw.aifc", false},
        {"sfconvert", "sfconvert '%2$s' '%1$s' format aifc compression ima", "other_aifc_ima4.aifc", true},
        {"sfconvert", "sfconvert '%2$s' '%1$s' format next compression alaw", "other_au_alaw.au", false},
        {"sfconvert", "sfconvert '%2$s' '%1$s' format caf compression ima", "other_caf_ima4.caf", true},
        {"sfconvert", "sfconvert '%2$s' '%1$s' format caf compression alac", "other_caf_alac.caf", true},
    };
    for (const auto& e : k_encoders) {
        const std::string check = std::string("command -v ") + e.probe + " >/dev/null 2>&1";
        // A missing encoder is passed over without a message, so the number of seeds depends on
        // what is installed; a command that is found but fails is reported below.
        if (std::system(check.c_str()) != 0) continue;
        const std::string file = work_dir + "/.encoded-" + e.output;
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd, e.command, file.c_str(), (e.stereo ? stereo : mono).c_str());
        const std::string quiet = std::string(cmd) + " >/dev/null 2>&1";
        if (std::system(quiet.c_str()) == 0) {
            // This push has to come before the Vorbis case, which takes the stream back from
            // out.back(). The wrapped seed is complete before the vector grows, so the reference
            // it reads is still valid.
            out.push_back({e.output, read_file(file)});
            // The same Vorbis stream inside RIFF/WAVE, as format tag 0x6750 holds it.
            if (std::strcmp(e.output, "ogg_vorbis.ogg") == 0)
                out.push_back({"wav_vorbis.wav", riff_wave({chunk("fmt ", fmt_body(0x6750, 1, 8000, 0)), chunk("data", out.back().content)})});
        } else {
            std::fprintf(stderr, "seeds: %s for %s failed; seed left out\n", e.probe, e.output);
        }
        // Runs after a failure too, since an encoder may leave a partial file behind.
        std::remove(file.c_str());
    }
    std::remove(mono.c_str());
    std::remove(stereo.c_str());
    return out;
}

}  // namespace nb_seeds
