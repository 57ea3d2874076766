// Vorbis inside RIFF/WAVE: an Ogg Vorbis stream (made by oggenc) in the
// 'data' chunk under each of the Vorbis format tags decodes as the Ogg
// file does.
#include <gtest/gtest.h>

#include "encoded.hpp"

using namespace fixture;

TEST(WaveVorbis, EveryTagReadsTheOggStreamInTheDataChunk) {
    NB_REQUIRE_TOOL("oggenc");
    temp_dir d;
    const std::vector<int32_t> s = encoded::test_signal(2, 4000, 16, 0.5);
    write_file(d.file("in.wav"), pcm_wav(2, 22050, 16, s));
    ASSERT_TRUE(encoded::run("oggenc -Q -o '" + d.file("a.ogg") + "' '" + d.file("in.wav") + "'"));
    const bytes ogg = read_file(d.file("a.ogg"));
    opened ref(d.file("a.ogg"));
    ASSERT_NE(ref.h, nullptr);
    std::vector<int32_t> want(8000);
    ASSERT_EQ(nb_readf_int(ref.h, want.data(), 4000), 4000);
    for (uint16_t tag : {0x674F, 0x6750, 0x6751, 0x676F, 0x6770, 0x6771}) {
        SCOPED_TRACE(tag);
        temp_file t(riff_wave({chunk("fmt ", fmt_body(tag, 2, 22050, 0, false, 1, 16000)), chunk("data", ogg)}), ".ogg");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(f.info.format, NB_FORMAT_WAV | NB_FORMAT_VORBIS);
        EXPECT_EQ(f.info.frames, 4000);
        EXPECT_EQ(f.info.channels, 2);
        EXPECT_EQ(f.info.samplerate, 22050);
        std::vector<int32_t> got(8000);
        ASSERT_EQ(nb_readf_int(f.h, got.data(), 4000), 4000);
        EXPECT_EQ(got, want);
        EXPECT_EQ(f.peak(), ref.peak());
        EXPECT_TRUE(contains(f.log(), "holds an Ogg Vorbis stream")) << f.log();
    }
    // Raw Vorbis packets without Ogg pages are refused with a reason.
    temp_file raw(riff_wave({chunk("fmt ", fmt_body(0x6750, 2, 22050, 0)), chunk("data", bytes(64, 1))}), ".wav");
    opened f(raw);
    EXPECT_EQ(f.h, nullptr);
    EXPECT_TRUE(contains(nb_strerror(nullptr), "without Ogg pages")) << nb_strerror(nullptr);
}
