// Codec libraries loaded on first use: a missing one fails the open of the
// file that needs it, with a clear error, and no other file.
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "loader.hpp"
#include "opened.hpp"

using namespace fixture;

namespace {

struct absent_library {
    nb::lazy_library& lib;
    absent_library(nb::lazy_library& l, const char* soname) : lib(l) { lib.reset_for_tests(soname); }
    ~absent_library() { lib.reset_for_tests(nullptr); }
};

// Enough of a FLAC file to reach the decoder: the magic and a STREAMINFO.
bytes flac_head() {
    builder b(true);
    b.id("fLaC").u8(0x80).u24(34).u16(4096).u16(4096).u24(0).u24(0);
    b.raw_be(static_cast<uint64_t>(44100) << 44 | 1ull << 41 | 15ull << 36 | 1000, 8).zeros(16);
    return b.b;
}

}  // namespace

TEST(Loader, AMissingCodecLibraryFailsOnlyTheFileThatNeedsIt) {
    temp_file flac(flac_head(), ".flac");
    temp_file wav(pcm_wav(1, 8000, 16, {5, -700, 9}));
    {
        absent_library gone(nb::lib_flac, "libnimbrel-absent-codec.so.0");
        opened f(flac);
        EXPECT_EQ(f.h, nullptr);
        const std::string why = nb_strerror(nullptr);
        EXPECT_NE(why.find("A codec library that the file needs cannot be loaded: libFLAC (libnimbrel-absent-codec.so.0"),
                  std::string::npos)
            << why;
        opened w(wav);
        ASSERT_NE(w.h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(w.peak(), 700.0);
        opened again(flac);  // the failure is remembered, and still reported
        EXPECT_EQ(again.h, nullptr);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find("libFLAC"), std::string::npos);
    }
    std::string why;
    EXPECT_TRUE(nb::lib_flac.require(why)) << why;
    opened f(flac);
    EXPECT_NE(f.h, nullptr) << nb_strerror(nullptr);
}

TEST(Loader, EveryListedFunctionIsInTheInstalledLibraries) {
    for (nb::lazy_library* lib : {&nb::lib_flac, &nb::lib_vorbisfile, &nb::lib_opusfile, &nb::lib_gsm}) {
        std::string why;
        EXPECT_TRUE(lib->require(why)) << lib->name() << ": " << why;
    }
}
