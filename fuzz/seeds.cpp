// Small valid files of every container and codec the library reads or is
// meant to read, built field by field: the fuzzers' seeds and the inputs of
// the truncation sweep.
#include "seeds.hpp"

using namespace fixture;

namespace nb_seeds {

namespace {

std::vector<seed>* g_out = nullptr;

void put(const std::string& name, const bytes& b) { g_out->push_back({name, b}); }

std::vector<int32_t> ramp(std::size_t n, int32_t step, int32_t base = 0) {
    std::vector<int32_t> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<int32_t>(base + static_cast<int64_t>(i) * step));
    return v;
}

bytes samples16(std::size_t n, bool be = false) {
    builder d(be);
    for (std::size_t i = 0; i < n; ++i) d.u16(static_cast<uint16_t>(i * 1000 - 8000));
    return d.b;
}

bytes bext_body() {
    builder b;
    b.text("A description", 256).text("nimbrel", 32).text("REF-0001", 32).text("2024-01-31", 10).text("12-30-00", 8);
    b.u32(48000).u32(0).u16(2).zeros(64);
    b.u16(static_cast<uint16_t>(-2300)).u16(500).u16(static_cast<uint16_t>(-100)).u16(static_cast<uint16_t>(-1800))
        .u16(static_cast<uint16_t>(-2000));
    b.zeros(180);
    const std::string history = "A=PCM,F=8000,W=16,M=mono\r\n";
    b.b.insert(b.b.end(), history.begin(), history.end());
    return b.b;
}

bytes cart_body() {
    builder b;
    b.text("0101", 4).text("Title", 64).text("Artist", 64).text("CUT1", 64).text("Client", 64).text("Category", 64);
    b.text("Class", 64).text("Out cue", 64).text("2024/01/01", 10).text("00:00:00", 8).text("2024/12/31", 10);
    b.text("23:59:59", 8).text("app", 64).text("1.0", 64).text("user", 64);
    b.u32(32768);
    b.id("MRK ").u32(100).id("SEG1").u32(200);
    b.zeros(6 * 8).zeros(276).text("http://example.org/", 1024);
    const std::string tag = "<tag>text</tag>";
    b.b.insert(b.b.end(), tag.begin(), tag.end());
    return b.b;
}

bytes smpl_body(uint32_t loops) {
    builder b;
    b.u32(0).u32(0).u32(125000).u32(60).u32(0).u32(0).u32(0).u32(loops).u32(0);
    for (uint32_t i = 0; i < loops; ++i) b.u32(i).u32(i % 3).u32(2 + i).u32(10 + i).u32(0).u32(i);
    return b.b;
}

bytes inst_body() {
    builder b;
    b.u8(60).u8(static_cast<uint8_t>(-5)).u8(static_cast<uint8_t>(-3)).u8(0).u8(127).u8(1).u8(127);
    return b.b;
}

bytes info_list() {
    builder l;
    l.id("INFO");
    l.data(chunk("INAM", {'T', 'i', 't', 'l', 'e', 0}));
    l.data(chunk("IART", {'A', 'r', 't', 0}));
    l.data(chunk("ICMT", {'o', 'd', 'd'}));
    l.data(chunk("ISFT", {'n', 'b', 0, 0}));
    return chunk("LIST", l.b);
}

bytes fmt_with_extra(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block, uint16_t bits,
                     const bytes& extra) {
    builder f;
    f.u16(tag).u16(channels).u32(rate).u32(rate * block / 256u).u16(block).u16(bits);
    f.u16(static_cast<uint16_t>(extra.size())).data(extra);
    return f.b;
}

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
    put("wav_ulaw.wav", riff_wave({chunk("fmt ", fmt_body(7, 1, 8000, 8)), chunk("data", {0xFF, 0x80, 0x00, 0x7F, 0x10})}));
    put("rifx_s16.wav", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, true), true), chunk("data", samples16(8, true), true)},
                                  true));
    {
        builder d;
        for (int i = 0; i < 12; ++i) d.u32(static_cast<uint32_t>(i) << 24);
        put("wav_extensible_51.wav",
            riff_wave({chunk("fmt ", fmt_extensible_body(1, 6, 48000, 32, 24, 0x3F)), chunk("data", d.b)}));
        put("wav_extensible_float.wav",
            riff_wave({chunk("fmt ", fmt_extensible_body(3, 2, 48000, 32, 32, 0x3)), chunk("data", d.b)}));
    }
    put("wav_padded_frames.wav", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000, 16, false, 6)), chunk("data", samples16(9))}));
    put("wav_metadata.wav", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("bext", bext_body()),
                                       chunk("cart", cart_body()), chunk("smpl", smpl_body(2)), chunk("inst", inst_body()),
                                       info_list(), chunk("JUNK", {0, 0, 0}), chunk("data", samples16(8))}));
    put("wav_info_after_data.wav",
        riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", samples16(5)), info_list()}));
    // ADPCM and GSM blocks: headers the way encoders write them, silent data.
    {
        bytes block(256, 0);
        put("wav_ima_adpcm.wav", riff_wave({chunk("fmt ", fmt_with_extra(0x11, 1, 8000, 256, 4, builder().u16(505).b)),
                                            chunk("fact", builder().u32(505).b), chunk("data", block)}));
        builder coef;
        coef.u16(500).u16(7);
        const int16_t c[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
        for (int16_t v : c) coef.u16(static_cast<uint16_t>(v));
        put("wav_ms_adpcm.wav", riff_wave({chunk("fmt ", fmt_with_extra(0x02, 1, 8000, 256, 4, coef.b)),
                                           chunk("fact", builder().u32(500).b), chunk("data", block)}));
        put("wav_gsm610.wav", riff_wave({chunk("fmt ", fmt_with_extra(0x31, 1, 8000, 65, 0, builder().u16(320).b)),
                                         chunk("fact", builder().u32(320).b), chunk("data", bytes(65, 0))}));
    }
}

void rf64_seeds() {
    for (const char* magic : {"RF64", "BW64"}) {
        const bytes fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
        const bytes data = samples16(8);
        builder ds;
        ds.u64(4 + 36 + fmt.size() + 8 + data.size()).u64(data.size()).u64(8).u32(0);
        builder r;
        r.id(magic).u32(0xFFFFFFFF).id("WAVE").data(chunk("ds64", ds.b)).data(fmt);
        r.data(chunk("data", data, false, 0xFFFFFFFF));
        put(std::string(magic) == "RF64" ? "rf64_s16.wav" : "bw64_s16.wav", r.b);
    }
}

void w64_seeds() {
    const uint8_t riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    const uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    auto guid = [&](builder& b, const char* four) { b.id(four); b.b.insert(b.b.end(), tail, tail + 12); };
    auto w64_chunk = [&](builder& b, const char* four, const bytes& body) {
        guid(b, four);
        b.u64(24 + body.size()).data(body);
        while (b.b.size() % 8) b.u8(0);
    };
    builder body;
    guid(body, "wave");
    w64_chunk(body, "fmt ", fmt_body(1, 2, 8000, 16));
    w64_chunk(body, "data", samples16(10));
    builder f;
    f.b.insert(f.b.end(), riff, riff + 16);
    f.u64(24 + body.b.size()).data(body.b);
    put("w64_s16.w64", f.b);
}

bytes aiff_comm(uint16_t channels, uint32_t frames, uint16_t bits, double rate, const char* compression = nullptr,
                const std::string& name = "") {
    builder c(true);
    c.u16(channels).u32(frames).u16(bits).extended(rate);
    if (compression) {
        c.id(compression).u8(static_cast<uint8_t>(name.size()));
        c.b.insert(c.b.end(), name.begin(), name.end());
        if ((name.size() + 1) & 1) c.u8(0);
    }
    return c.b;
}

void aiff_seeds() {
    auto form = [](const char* type, std::vector<bytes> chunks) {
        builder f(true);
        bytes body;
        for (auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
        f.id("FORM").u32(static_cast<uint32_t>(4 + body.size())).id(type).data(body);
        return f.b;
    };
    auto ssnd = [](const bytes& samples) {
        builder s(true);
        s.u32(0).u32(0).data(samples);
        return chunk("SSND", s.b, true);
    };
    put("aiff_s16.aiff", form("AIFF", {chunk("COMM", aiff_comm(1, 8, 16, 44100), true), ssnd(samples16(8, true))}));
    put("aiff_s8_stereo.aiff",
        form("AIFF", {chunk("COMM", aiff_comm(2, 4, 8, 22050), true), chunk("NAME", {'n', 'a', 'm', 'e'}, true),
                      ssnd({1, 2, 3, 4, 0x80, 0x7F, 0, 9})}));
    {
        builder inst(true);
        inst.u8(60).u8(0).u8(0).u8(127).u8(1).u8(127).u16(0);
        inst.u16(1).u16(1).u16(2).u16(0).u16(0).u16(0);
        builder mark(true);
        mark.u16(2).u16(1).u32(0).u8(1).u8('a').u16(2).u32(6).u8(1).u8('b');
        put("aiff_markers.aiff", form("AIFF", {chunk("COMM", aiff_comm(1, 8, 16, 8000), true), chunk("MARK", mark.b, true),
                                               chunk("INST", inst.b, true), ssnd(samples16(8, true))}));
    }
    const bytes fver = chunk("FVER", builder(true).u32(0xA2805140).b, true);
    put("aifc_none.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 8, 16, 8000, "NONE", "not compressed"), true),
                                        ssnd(samples16(8, true))}));
    put("aifc_sowt.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 8, 16, 8000, "sowt", ""), true),
                                        ssnd(samples16(8))}));
    {
        builder d(true);
        for (int i = 0; i < 4; ++i) d.f32(0.2f * static_cast<float>(i));
        put("aifc_fl32.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 4, 32, 8000, "fl32", "32-bit float"), true),
                                            ssnd(d.b)}));
    }
    put("aifc_ulaw.aifc", form("AIFC", {fver, chunk("COMM", aiff_comm(1, 4, 16, 8000, "ulaw", ""), true),
                                        ssnd({0xFF, 0x80, 0x00, 0x7F})}));
}

void au_seeds() {
    auto au = [](uint32_t encoding, uint32_t channels, const bytes& samples, uint32_t size) {
        builder h(true);
        h.id(".snd").u32(28).u32(size).u32(encoding).u32(8000).u32(channels).zeros(4).data(samples);
        return h.b;
    };
    const bytes s = samples16(8, true);
    put("au_s16.au", au(3, 1, s, static_cast<uint32_t>(s.size())));
    put("au_unknown_size.au", au(3, 2, s, 0xFFFFFFFF));
    put("au_ulaw.au", au(1, 1, {0xFF, 0x80, 0x00, 0x7F}, 4));
    put("au_alaw.au", au(27, 1, {0xD5, 0xAA}, 2));
    put("au_s8.au", au(2, 1, {1, 0x80, 0x7F, 0}, 4));
    builder d(true);
    d.f32(0.5f).f32(-0.5f);
    put("au_float.au", au(6, 1, d.b, 8));
}

void caf_seeds() {
    auto caf = [](const char* format, uint32_t flags, uint32_t bytes_per_packet, uint32_t channels, uint32_t bits,
                  const bytes& samples, int64_t data_size) {
        builder c(true);
        c.id("caff").u16(1).u16(0);
        c.id("desc").u64(32).f64(8000).id(format).u32(flags).u32(bytes_per_packet).u32(1).u32(channels).u32(bits);
        c.id("info").u64(20).u32(1).data({'t', 'i', 't', 'l', 'e', 0, 'a', ' ', 't', 'i', 't', 'l', 'e', 0, 0, 0});
        c.id("data").u64(static_cast<uint64_t>(data_size)).u32(0).data(samples);
        return c.b;
    };
    const bytes s = samples16(8, true);
    put("caf_s16.caf", caf("lpcm", 0, 2, 1, 16, s, static_cast<int64_t>(s.size() + 4)));
    put("caf_s16_open_data.caf", caf("lpcm", 0, 4, 2, 16, s, -1));
    put("caf_s16_le.caf", caf("lpcm", 2, 2, 1, 16, samples16(8), static_cast<int64_t>(s.size() + 4)));
    builder d(true);
    d.f32(0.5f).f32(-0.25f);
    put("caf_float.caf", caf("lpcm", 1, 4, 1, 32, d.b, 12));
    put("caf_ulaw.caf", caf("ulaw", 0, 1, 1, 8, {0xFF, 0x80, 0x00}, 7));
}

}  // namespace

std::vector<seed> all() {
    std::vector<seed> out;
    g_out = &out;
    wav_seeds();
    rf64_seeds();
    w64_seeds();
    aiff_seeds();
    au_seeds();
    caf_seeds();
    g_out = nullptr;
    return out;
}

}  // namespace nb_seeds
