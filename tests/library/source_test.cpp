// The byte source: small files read whole at open against the pread path,
// and a file that another process truncates while it is read.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "fixture.hpp"
#include "io/source.hpp"
#include "opened.hpp"

using namespace fixture;

namespace {

// An unsigned 8-bit mono WAV of exactly `size` bytes whose extremes are
// its first sample (-118) and its last (-128).
bytes u8_wav_of_size(std::size_t size) {
    bytes body(size - 44);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(40 + (i * 37) % 176);
    body.front() = 10;
    body.back() = 0;
    return riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 8)), chunk("data", body, false, -1, false)});
}

struct small_limit {
    std::size_t old;
    explicit small_limit(std::size_t bytes) : old(nb::source::set_small_file_limit(bytes)) {}
    ~small_limit() { nb::source::set_small_file_limit(old); }
};

struct result {
    double peak;
    int64_t frames;
    std::vector<int32_t> samples;
};

result read_through(const temp_file& t) {
    opened f(t);
    EXPECT_NE(f.h, nullptr) << nb_strerror(nullptr);
    if (f.h == nullptr) return {};
    result r{f.peak(), f.info.frames, {}};
    r.samples = f.read_all(777);
    return r;
}

}  // namespace

TEST(ByteSource, SmallFilesReadWholeGiveWhatThePreadPathGives) {
    const std::size_t limit = nb::source::k_small_file;
    for (std::size_t size : {limit - 1, limit, limit + 1}) {
        SCOPED_TRACE(size);
        const bytes file = u8_wav_of_size(size);
        ASSERT_EQ(file.size(), size);
        temp_file t(file);
        const result whole = read_through(t);
        result streamed;
        {
            small_limit none(0);
            streamed = read_through(t);
        }
        EXPECT_EQ(whole.frames, static_cast<int64_t>(size - 44));
        EXPECT_EQ(whole.peak, 128.0);
        EXPECT_EQ(whole.peak, streamed.peak);
        EXPECT_EQ(whole.frames, streamed.frames);
        ASSERT_EQ(whole.samples.size(), static_cast<std::size_t>(size - 44));
        EXPECT_EQ(whole.samples, streamed.samples);
        EXPECT_EQ(whole.samples.back(), INT32_MIN);
    }
}

TEST(ByteSource, ViewsAndReadsAgreeAcrossTheirBuffers) {
    bytes data(3 * nb::source::k_view + 12345);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    temp_file t(data, ".bin");
    nb::status st;
    std::string why;
    auto src = nb::source::open_file(t.c_str(), st, why);
    ASSERT_NE(src, nullptr) << why;
    // Sequential views of odd sizes, each checked against the bytes.
    for (uint64_t at = 0; at < data.size();) {
        std::size_t got = 0;
        const uint8_t* p = src->view(at, 100003, got, 6);
        ASSERT_NE(p, nullptr) << at;
        ASSERT_GE(got, std::min<std::size_t>(6, data.size() - at));
        ASSERT_EQ(std::memcmp(p, data.data() + at, got), 0) << at;
        at += got;
    }
    // A view is read from the start of its offset's cache line: whatever
    // that lead, a whole buffer's worth is served past it.
    for (uint64_t at = nb::source::k_view - 70; at < nb::source::k_view + 70; ++at) {
        std::size_t got = 0;
        const uint8_t* p = src->view(at, nb::source::k_view, got, nb::source::k_view);
        ASSERT_NE(p, nullptr) << at;
        ASSERT_EQ(got, nb::source::k_view) << at;
        ASSERT_EQ(std::memcmp(p, data.data() + at, got), 0) << at;
    }
    // A unit larger than the view buffer is served whole.
    std::size_t got = 0;
    const uint8_t* p = src->view(5, 2 * nb::source::k_view, got, 2 * nb::source::k_view);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(got, 2 * nb::source::k_view);
    EXPECT_EQ(std::memcmp(p, data.data() + 5, got), 0);
    uint8_t small[7];
    ASSERT_TRUE(src->read_exact(data.size() - 7, small, 7));
    EXPECT_EQ(std::memcmp(small, data.data() + data.size() - 7, 7), 0);
    EXPECT_FALSE(src->read_exact(data.size() - 6, small, 7));
    EXPECT_FALSE(src->failed());
}

// Another process truncating the file while it is scanned: the scan fails
// with a clear error, the process lives on and the next file opens.
TEST(ByteSource, AFileThatShrinksWhileReadFailsClearly) {
    std::vector<int32_t> samples(600000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>(i % 2000) - 1000;
    samples.back() = 32000;
    temp_file t(pcm_wav(2, 44100, 16, samples));
    temp_file next(pcm_wav(1, 8000, 16, {1, -300, 2}));
    {
        opened f(t);
        ASSERT_NE(f.h, nullptr);
        ASSERT_EQ(::truncate(t.c_str(), 400000), 0);
        double peak = -1;
        EXPECT_EQ(nb_command(f.h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak), 0);
        EXPECT_EQ(peak, -1);  // left unwritten
        EXPECT_STREQ(nb_strerror(f.h), "The file became shorter while it was read.");
        EXPECT_NE(f.log().find("Error : The file became shorter while it was read."), std::string::npos) << f.log();
        EXPECT_LT(f.read_all().size(), samples.size());
    }
    {
        opened f(t);
        ASSERT_NE(f.h, nullptr);  // what is left is read as it is now
        EXPECT_LT(f.info.frames, 300000);
    }
    opened g(next);
    ASSERT_NE(g.h, nullptr);
    EXPECT_EQ(g.peak(), 300.0);
}
