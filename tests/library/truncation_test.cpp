// Every container, cut at every byte: the open fails with a clear error or
// succeeds with what is there; reading, seeking and the peak stay bounded.
#include <gtest/gtest.h>

#include "adpcm_reference.hpp"
#include "codecs/dwvw.hpp"
#include "containers.hpp"
#include "cases.hpp"

using namespace fixture;

namespace {

// frames is both what the uncut file must report and the ceiling for each of its cuts.
struct whole_file {
    const char* name;
    bytes file;
    int64_t frames;
};

// Each file is kept tiny because the test opens it once for every byte of its length. Only the
// reference encoders' bytes are used; the samples they decode are ignored here.
std::vector<whole_file> small_files() {
    std::vector<whole_file> v;
    builder pcm;
    // 32 values make 16 stereo frames, and the largest, 31000, still fits in 16 signed bits.
    for (int i = 0; i < 32; ++i) pcm.u16(static_cast<uint16_t>(i * 1000));
    builder pcm_be(true);
    for (int i = 0; i < 32; ++i) pcm_be.u16(static_cast<uint16_t>(i * 1000));
    const bytes fmt = fmt_body(1, 2, 8000, 16);

    builder mark(true);
    // Two markers, id 1 at frame 1 and id 2 at frame 9, both within the 16 frames of sound.
    mark.u16(2).u16(1).u32(1).data(pstring("a")).u16(2).u32(9).data(pstring("b"));
    builder inst(true);
    // The sustain loop refers to the markers by id: play mode 1, from marker 1 to marker 2. The
    // release loop is all zero.
    inst.u8(60).u8(0).u8(0).u8(127).u8(0).u8(127).u16(0).u16(1).u16(1).u16(2).u16(0).u16(0).u16(0);
    builder chan(true);
    chan.u32(101u << 16 | 2).u32(0).u32(0);
    v.push_back({"AIFF", aiff_form({chunk("COMM", aiff_comm(2, 16, 16, 8000), true), chunk("NAME", bytes(3, 'n'), true),
                                    chunk("MARK", mark.b, true), chunk("INST", inst.b, true), chunk("CHAN", chan.b, true),
                                    chunk("SSND", aiff_ssnd(pcm_be.b), true)}),
                 16});
    std::vector<ref_adpcm::ima> st(2);
    std::vector<int16_t> dec;
    // For ima4 the COMM count is in packets of 64 samples a channel, so its 1 stands for the 64
    // frames expected.
    v.push_back({"AIFC ima4", aiff_form({chunk("COMM", aiff_comm(2, 1, 16, 8000, "ima4", "IMA 4:1"), true),
                                         chunk("SSND", aiff_ssnd(ref_adpcm::ima4_packets(ref_adpcm::signal(64, 2), 2, st, dec)), true)},
                                        true),
                 64});
    au_header h;
    h.channels = 2;
    h.annotation = "note";
    v.push_back({"AU", au_file(h, pcm_be.b), 16});
    builder info(true);
    // One entry of two zero-terminated strings: the four letters of the id and the 'e' after it
    // spell the key "title", and its value is "x".
    info.u32(1).id("titl").u8('e').u8(0).u8('x').u8(0);
    v.push_back({"CAF", caf_file({caf_chunk("desc", caf_desc(8000, "lpcm", 0, 4, 1, 2, 16)), caf_chunk("info", info.b),
                                  caf_chunk("chan", chan.b), caf_chunk("data", caf_data(pcm_be.b))}),
                 16});
    v.push_back({"W64", w64_file({w64_chunk("fmt ", fmt), w64_chunk("fact", builder().u64(16).b), w64_chunk("data", pcm.b)}), 16});
    // The 32-bit sizes of all ones send the reader to ds64, which holds the real ones: 64 bytes of
    // data, 16 frames, and 2 bytes for JUNK from its table.
    v.push_back({"RF64", rf64_file(ds64_body(0, pcm.b.size(), 16, {{"JUNK", 2}}),
                                   {chunk("fmt ", fmt), chunk("JUNK", bytes(2, 0), false, 0xFFFFFFFF),
                                    chunk("data", pcm.b, false, 0xFFFFFFFF)}),
                 16});
    std::vector<ref_adpcm::ima> wst(1);
    std::vector<int16_t> wdec;
    builder extra;
    extra.u16(2).u16(17);
    // A 12-byte mono block is a 4-byte header carrying the first sample and 8 bytes of two codes
    // each: 1 + 16 = 17 samples. The byte rate is 8000 * 12 / 17, about 5647.
    bytes ifmt = fmt_body(0x11, 1, 8000, 4, false, 12, 5647);
    ifmt.insert(ifmt.end(), extra.b.begin(), extra.b.end());
    bytes blocks;
    for (int b = 0; b < 3; ++b) {
        // The signal goes on at sample 17 * b and the coder state in wst is carried from block to
        // block, so the three blocks form one 51-frame sound.
        bytes blk = ref_adpcm::ima_wave_block(ref_adpcm::signal(17, 1, 17 * b), 1, wst, wdec);
        blocks.insert(blocks.end(), blk.begin(), blk.end());
    }
    v.push_back({"WAV IMA ADPCM", riff_wave({chunk("fmt ", ifmt), chunk("data", blocks)}), 51});
    std::vector<int16_t> mdec;
    builder mextra;
    // The first 32 is the size of the extension: two bytes of samples per block, two of the pair
    // count and 7 * 4 of coefficients. The second is the samples in a block: two in the 7-byte
    // header and 30 in the other 15 bytes.
    mextra.u16(32).u16(32).u16(7);
    for (int k = 0; k < 7; ++k) mextra.u16(static_cast<uint16_t>(ref_adpcm::k_ms_coef1[k])).u16(static_cast<uint16_t>(ref_adpcm::k_ms_coef2[k]));
    bytes mfmt = fmt_body(0x02, 1, 8000, 4, false, 22, 5500);
    mfmt.insert(mfmt.end(), mextra.b.begin(), mextra.b.end());
    bytes mblocks;
    for (int b = 0; b < 2; ++b) {
        bytes blk = ref_adpcm::ms_block(ref_adpcm::signal(32, 1, 32 * b), 1, b, mdec);
        mblocks.insert(mblocks.end(), blk.begin(), blk.end());
    }
    v.push_back({"WAV MS ADPCM", riff_wave({chunk("fmt ", mfmt), chunk("data", mblocks)}), 64});
    // Sample-by-sample codes: Dialogic/OKI in WAVE (two codes a byte), and
    // DWVW of two channels in AIFC, one stream after the other.
    bytes vox(40);
    // Any byte is two valid codes, so a fixed pattern will do: 80 codes over two channels are 40
    // frames.
    for (std::size_t i = 0; i < vox.size(); ++i) vox[i] = static_cast<uint8_t>(i * 53 + 7);
    v.push_back({"WAV Vox", riff_wave({chunk("fmt ", fmt_body(0x17, 2, 8000, 4, false, 1)), chunk("data", vox)}), 40});
    bytes dwvw;
    for (int c = 0; c < 2; ++c) {
        std::vector<int32_t> x(12);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int32_t>((i * 2311 + c * 977) % 4000) - 2000;
        // A fresh encoder for each channel, finished before the next one starts, since the second
        // stream follows the first in the same buffer.
        nb::dwvw_encoder e(16);
        e.encode(x.data(), x.size(), dwvw);
        e.finish(dwvw);
    }
    v.push_back({"AIFC DWVW stereo", aiff_form({chunk("COMM", aiff_comm(2, 12, 16, 8000, "DWVW", "DWVW"), true),
                                                chunk("SSND", aiff_ssnd(dwvw), true)},
                                               true),
                 12});
    return v;
}

}  // namespace

TEST(Truncation, EveryContainerCutAtEveryByte) {
    for (const auto& w : small_files()) {
        SCOPED_TRACE(w.name);
        {
            // The whole file must open without a warning first; otherwise failures among the cuts
            // would say nothing about the cutting.
            temp_file whole(w.file);
            opened f(whole);
            ASSERT_NE(f.h, nullptr) << failed_open_log();
            EXPECT_EQ(f.info.frames, w.frames) << f.log();
            EXPECT_EQ(f.log().find("Warning"), std::string::npos) << f.log();
        }
        // Runs from the empty file to the file lacking only its last byte.
        for (std::size_t n = 0; n < w.file.size(); ++n) {
            SCOPED_TRACE(n);
            temp_file t(bytes(w.file.begin(), w.file.begin() + static_cast<long>(n)));
            opened f(t);
            if (f.h == nullptr) {
                EXPECT_STRNE(nb_strerror(nullptr), "");
                // A cut inside a header names what was cut ("Error : " and
                // the detail); an empty file is explained by the error text.
                if (n > 0) {
                    EXPECT_TRUE(contains(failed_open_log(), "Error : ")) << failed_open_log();
                }
                EXPECT_FALSE(failed_open_log_repeats_error()) << failed_open_log();
                continue;
            }
            ASSERT_GE(f.info.frames, 0);
            ASSERT_LE(f.info.frames, w.frames);
            // Whatever count the cut file reports must really be readable, not merely taken over
            // from a header.
            EXPECT_EQ(static_cast<int64_t>(f.read_all().size()), f.info.frames * f.info.channels);
            EXPECT_GE(f.peak(), 0.0);
            // Seeking to the frame count itself is valid and lands at the end.
            EXPECT_EQ(nb_seek(f.h, f.info.frames), f.info.frames);
            nb_instrument in;
            // The result is ignored, since many of these files have no instrument and a cut may
            // have removed it. The call is there to run over partial metadata, as is the channel
            // map below.
            nb_command(f.h, NB_CMD_GET_INSTRUMENT, &in, sizeof in);
            f.channel_map();
        }
    }
}
