// Channel maps set on a file being written (NB_CMD_SET_CHANNEL_MAP) are
// stored the way each container keeps speakers, and read back equal:
// RIFF/WAVE, RF64 and Wave64 as the channel mask, FLAC as its mask
// comment, AIFF 'CHAN' and CAF 'chan' as a layout tag or a label per
// channel. Ogg Vorbis puts the channels into its own order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"
#include "opened.hpp"
#include "write_support.hpp"

using namespace fixture;
using namespace write_support;

namespace {

enum : int32_t {
    M = NB_CHANNEL_MAP_MONO,
    L = NB_CHANNEL_MAP_LEFT,
    R = NB_CHANNEL_MAP_RIGHT,
    FL = NB_CHANNEL_MAP_FRONT_LEFT,
    FR = NB_CHANNEL_MAP_FRONT_RIGHT,
    FC = NB_CHANNEL_MAP_FRONT_CENTER,
    LFE = NB_CHANNEL_MAP_LFE,
    BL = NB_CHANNEL_MAP_REAR_LEFT,
    BR = NB_CHANNEL_MAP_REAR_RIGHT,
    SL = NB_CHANNEL_MAP_SIDE_LEFT,
    SR = NB_CHANNEL_MAP_SIDE_RIGHT,
    TFC = NB_CHANNEL_MAP_TOP_FRONT_CENTER,
};

// Writes a file of format with map set before the samples; returns the
// map it reads back with (empty: none).
std::vector<int32_t> write_and_read_map(const std::string& path, int format, const std::vector<int32_t>& map) {
    const int channels = static_cast<int>(map.size());
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, channels, 320);
    const written w = write_file_of(path, format, channels, 48000, s, {}, [&](nb_handle h) {
        EXPECT_EQ(nb_command(h, NB_CMD_SET_CHANNEL_MAP, const_cast<int32_t*>(map.data()), static_cast<int>(4 * map.size())), 1);
    });
    EXPECT_EQ(w.closed, 0) << w.error;
    opened r(path);
    EXPECT_NE(r.h, nullptr) << nb_strerror(nullptr);
    if (r.h == nullptr) return {};
    EXPECT_EQ(r.info.frames, 320);
    return r.channel_map();
}

TEST(ChannelMapWrite, ReadsBackEqualInEveryContainerThatHoldsOne) {
    struct map_case {
        const char* name;
        std::vector<int32_t> map;
        std::vector<int> formats;
    };
    const int wav = NB_FORMAT_WAV | NB_FORMAT_PCM_16, rf64 = NB_FORMAT_RF64 | NB_FORMAT_PCM_16,
              w64 = NB_FORMAT_W64 | NB_FORMAT_PCM_16, flac = NB_FORMAT_FLAC | NB_FORMAT_PCM_16,
              aiff = NB_FORMAT_AIFF | NB_FORMAT_PCM_16, caf = NB_FORMAT_CAF | NB_FORMAT_PCM_16,
              caf_ima = NB_FORMAT_CAF | NB_FORMAT_IMA_ADPCM, aifc_ima = NB_FORMAT_AIFF | NB_FORMAT_IMA_ADPCM;
    const map_case cases[] = {
        {"5.1 in the WAVE order", {FL, FR, FC, LFE, BL, BR}, {wav, rf64, w64, flac, aiff, caf, caf_ima}},
        {"three of the WAVE speakers", {FC, SL, SR}, {wav, rf64, w64, flac, aiff, caf, aifc_ima}},
        {"front pair, swapped", {FR, FL}, {aiff, caf}},
        {"a speaker on top", {FL, FR, TFC}, {aiff, caf}},
        {"plain stereo", {L, R}, {aiff, caf}},
        {"mono", {M}, {aiff, caf}},
    };
    temp_dir dir;
    for (const auto& c : cases)
        for (const int format : c.formats) {
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(format));
            EXPECT_EQ(write_and_read_map(dir.file("x"), format, c.map), c.map);
        }
}

TEST(ChannelMapWrite, OggVorbisTakesTheMapIntoItsOrder) {
    temp_dir dir;
    EXPECT_EQ(write_and_read_map(dir.file("x.ogg"), NB_FORMAT_OGG | NB_FORMAT_VORBIS, {FL, FR, FC, LFE, BL, BR}),
              (std::vector<int32_t>{FL, FC, FR, BL, BR, LFE}));
}

// Maps that cannot be taken: a container without speakers, the wrong size,
// a position that names none, after the first samples, and on a file open
// for reading.
TEST(ChannelMapWrite, RefusedMaps) {
    temp_dir dir;
    int32_t map[2] = {FL, FR};
    auto open_write = [&](int format, int channels) {
        nb_info info{};
        info.format = format;
        info.channels = channels;
        info.samplerate = 8000;
        nb_handle h = nb_open(dir.file("x").c_str(), NB_MODE_WRITE, &info);
        EXPECT_NE(h, nullptr) << nb_strerror(nullptr);
        return h;
    };
    nb_handle h = open_write(NB_FORMAT_AU | NB_FORMAT_PCM_16, 2);
    EXPECT_EQ(nb_command(h, NB_CMD_SET_CHANNEL_MAP, map, sizeof map), 0);
    nb_abandon(h);

    h = open_write(NB_FORMAT_CAF | NB_FORMAT_PCM_16, 2);
    EXPECT_EQ(nb_command(h, NB_CMD_SET_CHANNEL_MAP, map, 4), 0);
    EXPECT_EQ(nb_command(h, NB_CMD_SET_CHANNEL_MAP, nullptr, sizeof map), 0);
    int32_t bad[2] = {FL, NB_CHANNEL_MAP_MAX};
    EXPECT_EQ(nb_command(h, NB_CMD_SET_CHANNEL_MAP, bad, sizeof bad), 0);
    const int32_t samples[4] = {};
    EXPECT_EQ(nb_writef_int(h, samples, 2), 2);
    EXPECT_EQ(nb_command(h, NB_CMD_SET_CHANNEL_MAP, map, sizeof map), 0);
    ASSERT_EQ(nb_close(h), 0);
    opened r(dir.file("x"));
    ASSERT_NE(r.h, nullptr);
    EXPECT_TRUE(r.channel_map().empty());
    EXPECT_EQ(nb_command(r.h, NB_CMD_SET_CHANNEL_MAP, map, sizeof map), 0);
}

}  // namespace
