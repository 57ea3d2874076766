// Files written by another program: the Debian `flac` command decodes to
// AIFF, Wave64, RF64 and extensible WAVE, each a writer of its own. The
// library must report what the source held and give back its samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// The shell's `command -v` exits with 0 only if it finds the tool; its output is thrown away, so
// the exit status alone decides.
bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct foreign_case {
    const char* name;
    const char* flags;   // for `flac -d`
    const char* suffix;
    int32_t container;
};

// Gives interleaved samples, one per channel for each frame, spread over the whole signed range of
// the bit depth. At 16 bits `full` is 32768, so frame 0 of channel 0 is -32768 and of channel 1 is
// 104729 % 65536 - 32768 = 6425. The sum before the modulo is an int: with 4000 frames and 6
// channels it stays near 32 million, but a few hundred thousand frames would overflow it.
std::vector<int32_t> ramp(int channels, int frames, int bits) {
    std::vector<int32_t> s;
    const int64_t full = int64_t{1} << (bits - 1);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s.push_back(static_cast<int32_t>(((i * 7919 + c * 104729) % (2 * full)) - full));
    return s;
}

}  // namespace

TEST(ForeignWriters, FilesDecodedByFlacOpenAndAgree) {
    if (!have("flac")) GTEST_SKIP() << "flac is not installed";
    const std::vector<foreign_case> cases = {
        {"AIFF", "--force-aiff-format", ".aiff", NB_FORMAT_AIFF},
        {"Wave64", "--force-wave64-format", ".w64", NB_FORMAT_W64},
        {"RF64", "--force-rf64-format", ".rf64", NB_FORMAT_RF64},
        {"WAVE", "", ".wav", NB_FORMAT_WAV},
    };
    // Each round reuses the same file names in this directory, so the flac calls need -f to
    // overwrite what the round before left.
    temp_dir dir;
    for (int bits : {16, 24}) {
        for (int channels : {1, 2, 6}) {
            const int frames = 4000;
            const auto samples = ramp(channels, frames, bits);
            const std::string src = dir.file("src.wav");
            bytes wav = pcm_wav(static_cast<uint16_t>(channels), 44100, static_cast<uint16_t>(bits), samples);
            if (channels > 2) {
                // flac wants the extensible form for more than two channels.
                builder d;
                for (int32_t v : samples) bits == 16 ? d.u16(static_cast<uint16_t>(v)) : d.u24(static_cast<uint32_t>(v));
                // The mask 0x3F sets six bits, one per channel, and fits only because 6 is the
                // sole count above 2 in the loop. Its fourth bit is the low-frequency speaker,
                // which is why map[3] is checked below.
                wav = riff_wave({chunk("fmt ", fmt_extensible_body(1, static_cast<uint16_t>(channels), 44100,
                                                                   static_cast<uint16_t>(bits), static_cast<uint16_t>(bits), 0x3F)),
                                 chunk("data", d.b)});
            }
            write_file(src, wav);
            const std::string enc = dir.file("src.flac");
            ASSERT_EQ(std::system(("flac -s -f -o " + enc + " " + src).c_str()), 0);
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
                const std::string out = dir.file(std::string("out") + c.suffix);
                ASSERT_EQ(std::system(("flac -s -f -d " + std::string(c.flags) + " -o " + out + " " + enc).c_str()), 0);
                nb_info info{};
                nb_handle h = nb_open(out.c_str(), NB_MODE_READ, &info);
                // Must stop the test here, since the reads below need a valid handle.
                ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
                EXPECT_EQ(info.format & NB_FORMAT_CONTAINER_MASK, c.container);
                EXPECT_EQ(info.format & NB_FORMAT_CODEC_MASK, bits == 16 ? NB_FORMAT_PCM_16 : NB_FORMAT_PCM_24);
                EXPECT_EQ(info.samplerate, 44100);
                EXPECT_EQ(info.channels, channels);
                EXPECT_EQ(info.frames, frames);
                std::vector<int32_t> got(static_cast<std::size_t>(frames * channels));
                EXPECT_EQ(nb_readf_int(h, got.data(), frames), frames);
                for (std::size_t i = 0; i < got.size(); ++i) {
                    // Integer reads come back left-justified in 32 bits: a 16-bit sample moves up
                    // by 16, so -1 is expected as -65536, and a 24-bit one by 8. The shift is done
                    // unsigned to keep negative samples well defined.
                    if (got[i] != static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << (32 - bits))) {
                        ADD_FAILURE() << "sample " << i << " differs";
                        // One report is enough; a wrong shift would otherwise fail on up to 24000
                        // samples.
                        break;
                    }
                }
                if (channels == 6) {
                    std::vector<int32_t> map(6, -1);
                    // The size is in bytes, six entries of four. The map is checked only when the
                    // command reports one.
                    if (nb_command(h, NB_CMD_GET_CHANNEL_MAP, map.data(), 6 * 4)) {
                        EXPECT_EQ(map[3], NB_CHANNEL_MAP_LFE);
                    }
                }
                nb_close(h);
            }
        }
    }
}
