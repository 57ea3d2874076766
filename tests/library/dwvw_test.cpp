// DWVW: the worked examples of the format's description, bit for bit in
// both directions, and AIFC files of every resolution read back.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "codecs/dwvw.hpp"
#include "containers.hpp"
#include "fixture.hpp"
#include "opened.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// Writes the most significant bit of each byte first, the order in which the stream is read: 0x53
// gives "01010011".
std::string bit_string(const std::vector<uint8_t>& b) {
    std::string s;
    for (uint8_t x : b)
        for (int i = 7; i >= 0; --i) s += (x >> i) & 1 ? '1' : '0';
    return s;
}

// The expected strings have spaces between their fields for the reader; they must go before the
// strings are compared with real bits.
std::string without_spaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The samples are plain integers in the range of res bits, not shifted up. finish() has to come
// last: it completes the stream and pads it to a 16-bit word.
bytes dwvw_bits(int res, const std::vector<int32_t>& samples) {
    nb::dwvw_encoder e(res);
    bytes out;
    e.encode(samples.data(), samples.size(), out);
    e.finish(out);
    return out;
}

// A sample takes at least one bit, as the repeated zero below shows, so eight per byte is the most
// a stream can give and sets the buffer's size. Anything beyond n is cut, since pad bits are no
// samples; a result that is too short stays short and fails the caller's comparison.
std::vector<int32_t> dwvw_samples(int res, const bytes& b, std::size_t n) {
    nb::dwvw_decoder d(res);
    std::vector<int32_t> out(b.size() * 8 + 8);
    out.resize(d.decode(b.data(), b.size(), out.data()));
    if (out.size() > n) out.resize(n);
    return out;
}

}  // namespace

TEST(Dwvw, WorkedExamplesBitForBit) {
    struct example {
        const char* name;
        int res;
        std::vector<int32_t> samples;
        const char* bits;  // the stream's first bits
    };
    // In the first case, 923 is 1110011011 in binary; its leading 1 is implied by the width, so
    // nine bits follow, then the sign. Going from width 1 to 10 by -7 works because widths wrap: 1
    // - 7 + 16 = 10. In the 8-bit case the modifier is 4, the largest possible, so no 1 ends its
    // run of zeros. In 12 bits, -2048 and -2047 share their magnitude bits and differ only in the
    // extra bit at the end.
    const std::vector<example> cases = {
        // First sample +1 (width 0 -> 1: "0 1 0", then its sign), then
        // +923 (width 1 -> 10, modifier -7).
        {"16-bit, width 1 to 10", 16, {1, 924}, "010 0  0000000 1 1 110011011 0"},
        {"12-bit, the most negative delta", 12, {-2048}, "0 1 1 1111111111 1 1"},
        {"8-bit, the largest modifier", 8, {-12}, "0000 0 100 1"},
        // -2047 in 12 bits: the largest negative magnitude, extra bit 0.
        {"12-bit, next to the most negative", 12, {-2047}, "0 1 1 1111111111 1 0"},
        {"repeated sample: delta 0 after width 0", 16, {0, 0}, "1 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes b = dwvw_bits(c.res, c.samples);
        const std::string want = without_spaces(c.bits);
        const std::string got = bit_string(b);
        // Only the beginning is compared, because the stream goes on with padding; the check for a
        // later '1' makes sure that the padding is all zeros.
        EXPECT_EQ(got.substr(0, want.size()), want);
        EXPECT_EQ(b.size() % 2, 0u);  // padded to a 16-bit word
        EXPECT_EQ(got.find('1', want.size()), std::string::npos);
        EXPECT_EQ(dwvw_samples(c.res, b, c.samples.size()), c.samples);
    }
}

TEST(Dwvw, AifcFilesOfEveryResolutionReadBack) {
    for (int res : {8, 12, 16, 20, 24}) {
        SCOPED_TRACE(res);
        std::vector<int32_t> s(5000);
        // The largest positive value, 127 for 8 bits. The sine below runs at full level for 350
        // samples and at a hundredth of it for the next 350, which makes the delta widths grow and
        // shrink again and again.
        const double full = std::ldexp(1.0, res - 1) - 1;
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<int32_t>(std::lround(full * std::sin(0.01 * i) * (i % 700 < 350 ? 1.0 : 0.01)));
        // In 16 bits the step from -32768 to 32767 is 65535, more than a signed 16-bit delta can
        // hold, so it comes back right only if the arithmetic wraps.
        s[1000] = -static_cast<int32_t>(full) - 1;  // the most negative value
        s[1001] = static_cast<int32_t>(full);       // and a full-scale jump
        const bytes data = dwvw_bits(res, s);
        temp_file t(aiff_form({chunk("COMM", aiff_comm(1, static_cast<uint32_t>(s.size()), static_cast<int16_t>(res), 22050,
                                                 "DWVW", "Delta With Variable Word Width"),
                                       true),
                                 chunk("SSND", aiff_ssnd(data), true)},
                                true),
                    ".aifc");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        // Only 12, 16 and 24 bits have a format code of their own; 8 and 20 both read as
        // NB_FORMAT_DWVW_N.
        const int codec = res == 12 ? NB_FORMAT_DWVW_12 : res == 16 ? NB_FORMAT_DWVW_16 : res == 24 ? NB_FORMAT_DWVW_24 : NB_FORMAT_DWVW_N;
        EXPECT_EQ(f.info.format, NB_FORMAT_AIFF | codec);
        EXPECT_EQ(f.info.frames, 5000);
        EXPECT_EQ(f.info.samplerate, 22050);
        std::vector<int32_t> got(5000);
        ASSERT_EQ(nb_readf_int(f.h, got.data(), 5000), 5000);
        // Samples are delivered in the top bits of 32, so a 12-bit one is moved down by 20 to
        // compare with what was encoded.
        for (auto& v : got) v >>= 32 - res;
        EXPECT_EQ(got, s);
        // The peak is in the file's own sample units and comes from the most negative value: 2048
        // for 12 bits, one more than the largest positive one.
        EXPECT_EQ(f.peak(), full + 1);
        EXPECT_FALSE(contains(f.log(), "Warning")) << f.log();
    }
}

TEST(Dwvw, AifcWriterRoundTrips) {
    temp_dir d;
    for (int32_t codec : {NB_FORMAT_DWVW_12, NB_FORMAT_DWVW_16, NB_FORMAT_DWVW_24}) {
        SCOPED_TRACE(codec);
        const int res = codec == NB_FORMAT_DWVW_12 ? 12 : codec == NB_FORMAT_DWVW_16 ? 16 : 24;
        // Each value is rounded to res bits before it is shifted to the top, so the bits that the
        // file cannot hold are zero and the samples read back must be equal, not just close. The
        // shift is done unsigned because the values may be negative.
        std::vector<int32_t> in(3001);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int32_t>(static_cast<uint32_t>(std::lround(std::ldexp(0.7, res - 1) * std::sin(0.02 * i))) << (32 - res));
        const std::string path = d.file("out.aifc");
        nb_info w{};
        w.format = NB_FORMAT_AIFF | codec;
        w.channels = 1;
        w.samplerate = 16000;
        nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &w);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(nb_writef_int(h, in.data(), 3001), 3001);
        ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
        opened f(path);
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(f.info.format, NB_FORMAT_AIFF | codec);
        EXPECT_EQ(f.info.frames, 3001);
        std::vector<int32_t> got(3001);
        ASSERT_EQ(nb_readf_int(f.h, got.data(), 3001), 3001);
        EXPECT_EQ(got, in);
    }
    // Headerless DWVW of two channels is refused with a reason: nothing
    // in the file says where channel 1's stream begins.
    nb_info w{};
    w.format = NB_FORMAT_RAW | NB_FORMAT_DWVW_16;
    w.channels = 2;
    w.samplerate = 16000;
    EXPECT_EQ(nb_open(d.file("two.raw").c_str(), NB_MODE_WRITE, &w), nullptr);
    EXPECT_TRUE(contains(nb_strerror(nullptr), "mono only")) << nb_strerror(nullptr);
    const bytes some(100, 0x55);
    temp_file t(some, ".raw");
    // A headerless file cannot tell its own format, so reading needs the same description as
    // writing; the copy leaves w as it was.
    nb_info r = w;
    EXPECT_EQ(nb_open(t.c_str(), NB_MODE_READ, &r), nullptr);
    EXPECT_TRUE(contains(nb_strerror(nullptr), "one stream per channel")) << nb_strerror(nullptr);
}

namespace {

// Level and frequency both depend on the channel: channel 0 has 0.3 of full scale and a step of
// 0.01, channel 1 has 0.5 and 0.017. Swapped or mixed channels therefore cannot pass for right
// ones.
std::vector<int32_t> channel_signal(int res, std::size_t n, int c) {
    std::vector<int32_t> s(n);
    const double full = std::ldexp(1.0, res - 1) - 1;
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<int32_t>(std::lround(full * (0.3 + 0.2 * c) * std::sin((0.01 + 0.007 * c) * i)));
    return s;
}

// The frame count goes into the header as given and is not checked against the data, so a test can
// announce more frames than the streams hold.
bytes aifc_dwvw(int channels, uint32_t frames, int res, const bytes& data) {
    return aiff_form({chunk("COMM", aiff_comm(static_cast<int16_t>(channels), frames, static_cast<int16_t>(res), 22050,
                                             "DWVW", "Delta With Variable Word Width"),
                            true),
                      chunk("SSND", aiff_ssnd(data), true)},
                     true);
}

}  // namespace

TEST(Dwvw, ChannelsAreStoredOneStreamAfterAnother) {
    // Each channel's stream from the encoder of one channel, each starting
    // on an even byte (the encoder pads to a 16-bit word), one after another.
    for (int channels : {2, 3}) {
        for (int res : {12, 16, 24}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(res) + " bits");
            const std::size_t n = 20011;
            bytes data;
            std::vector<std::vector<int32_t>> ch;
            for (int c = 0; c < channels; ++c) {
                ch.push_back(channel_signal(res, n, c));
                // A new encoder for each channel, so each stream begins afresh and carries nothing
                // over from the channel before it.
                const bytes one = dwvw_bits(res, ch.back());
                ASSERT_EQ(one.size() % 2, 0u);
                data.insert(data.end(), one.begin(), one.end());
            }
            temp_file t(aifc_dwvw(channels, static_cast<uint32_t>(n), res, data), ".aifc");
            opened f(t);
            ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
            EXPECT_EQ(f.info.channels, channels);
            EXPECT_EQ(f.info.frames, static_cast<int64_t>(n));
            std::vector<int32_t> got(n * channels);
            ASSERT_EQ(nb_readf_int(f.h, got.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
            // Differences are counted and tested once, so a decoder that goes wrong gives one
            // failure and not up to 60033 (3 channels of 20011 frames).
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    if ((got[i * channels + c] >> (32 - res)) != ch[c][i]) ++wrong;
            EXPECT_EQ(wrong, 0u);
            EXPECT_FALSE(contains(f.log(), "Warning")) << f.log();
            // A seek lands on the same frame in every channel.
            ASSERT_EQ(nb_seek(f.h, 12345), 12345);
            std::vector<int32_t> frame(channels);
            ASSERT_EQ(nb_readf_int(f.h, frame.data(), 1), 1);
            for (int c = 0; c < channels; ++c) EXPECT_EQ(frame[c] >> (32 - res), ch[c][12345]);
        }
    }
}

TEST(Dwvw, AShortStreamOfSeveralChannelsReadsWhatAllHold) {
    const int res = 16;
    const std::size_t n = 5000;
    const std::vector<int32_t> a = channel_signal(res, n, 0), b = channel_signal(res, n, 1);
    bytes data = dwvw_bits(res, a);
    const bytes second = dwvw_bits(res, b);
    // The second channel's stream cut after about half of it.
    data.insert(data.end(), second.begin(), second.begin() + static_cast<long>(second.size() / 2));
    temp_file t(aifc_dwvw(2, static_cast<uint32_t>(n), res, data), ".aifc");
    opened f(t);
    ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
    // Half of the bytes need not be half of the frames, so the bounds are wide. The lower one also
    // makes sure that frame 999, compared below, exists.
    EXPECT_GT(f.info.frames, 1000);
    EXPECT_LT(f.info.frames, static_cast<int64_t>(n));
    EXPECT_TRUE(contains(f.log(), "channel 2's DWVW stream ends after")) << f.log();
    std::vector<int32_t> got(static_cast<std::size_t>(f.info.frames) * 2);
    ASSERT_EQ(nb_readf_int(f.h, got.data(), f.info.frames), f.info.frames);
    // Frames are interleaved, so frame 999 is at 1998 for the first channel and 1999 for the
    // second. Both must be right although only one stream was cut.
    EXPECT_EQ(got[2 * 999] >> 16, a[999]);
    EXPECT_EQ(got[2 * 999 + 1] >> 16, b[999]);
    // The reduced frame count is the real end: nothing more is read, even though the first
    // channel's stream goes on.
    EXPECT_EQ(nb_readf_int(f.h, got.data(), 1), 0);
}

TEST(Dwvw, AifcWriterStoresChannelsOneStreamAfterAnother) {
    temp_dir d;
    const int res = 16;
    const std::size_t n = 30001;
    const std::vector<int32_t> a = channel_signal(res, n, 0), b = channel_signal(res, n, 1);
    std::vector<int32_t> in(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        in[2 * i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) << 16);
        in[2 * i + 1] = static_cast<int32_t>(static_cast<uint32_t>(b[i]) << 16);
    }
    const std::string path = d.file("two.aifc");
    nb_info w{};
    w.format = NB_FORMAT_AIFF | NB_FORMAT_DWVW_16;
    w.channels = 2;
    w.samplerate = 16000;
    nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &w);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    // Four blocks of 7000 frames and a last one of 2001 make 30001. The streams must run on across
    // the calls as if all had been written at once.
    for (std::size_t at = 0; at < n; at += 7000) {
        const int64_t k = static_cast<int64_t>(std::min<std::size_t>(7000, n - at));
        ASSERT_EQ(nb_writef_int(h, in.data() + at * 2, k), k);
    }
    ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
    // The sound data is channel 0's stream, then channel 1's, bit for bit.
    bytes want = dwvw_bits(res, a);
    const bytes second = dwvw_bits(res, b);
    want.insert(want.end(), second.begin(), second.end());
    const bytes file = read_file(path);
    // The first 64 bytes are enough to find where the sound data begins; the whole of it is
    // compared further down.
    const auto pos = std::search(file.begin(), file.end(), want.begin(), want.begin() + 64);
    ASSERT_NE(pos, file.end());
    // Needed before std::equal, which reads as many bytes from pos as want has and does not know
    // where the file ends.
    ASSERT_GE(static_cast<std::size_t>(file.end() - pos), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), pos));
    // No scratch file is left beside it.
    std::size_t entries = 0;
    if (DIR* dir = opendir(d.path().c_str())) {
        // readdir also returns "." and "..", which the test for a leading dot leaves out, so the
        // finished file should be the one entry counted.
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++entries;
        closedir(dir);
    }
    EXPECT_EQ(entries, 1u);
    opened f(path);
    ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(f.info.channels, 2);
    EXPECT_EQ(f.info.frames, static_cast<int64_t>(n));
    std::vector<int32_t> got(n * 2);
    ASSERT_EQ(nb_readf_int(f.h, got.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
    EXPECT_EQ(got, in);
}
