// Libraries loaded on first use: a missing one fails the open of the file
// that needs it (or, for the XML parser and MD5, what needs them of that
// file), with a clear error, and no other file.
#include <gtest/gtest.h>

#include <cstring>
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

// Without expat a file's XML chunk is not decoded (a warning says why) and
// the file is read as usual; without libmd a checksum cannot be checked or
// stored, and the command says why.
TEST(Loader, WithoutTheXmlParserOrMd5OnlyWhatNeedsThemFails) {
    const std::string xml = "<BWFXML><IXML_VERSION>1.5</IXML_VERSION></BWFXML>";
    temp_file with_xml(pcm_wav(1, 8000, 16, {5, -700, 9}, {chunk("iXML", bytes(xml.begin(), xml.end()))}));
    temp_file with_md5(pcm_wav(1, 8000, 16, {5, -700, 9}, {chunk("MD5 ", bytes(16, 0))}));
    int on = 1;
    {
        absent_library gone(nb::lib_expat, "libnimbrel-absent-xml.so.0");
        opened f(with_xml);
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        EXPECT_NE(f.log().find("Warning : the iXML chunk is not well-formed XML (the XML parser cannot be loaded: "
                               "expat (libnimbrel-absent-xml.so.0"),
                  std::string::npos)
            << f.log();
        EXPECT_EQ(f.peak(), 700.0);
    }
    {
        absent_library gone(nb::lib_md, "libnimbrel-absent-md5.so.0");
        opened f(with_md5);
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(nb_command(f.h, NB_CMD_SET_VERIFY_CHECKSUMS, &on, sizeof on), 0);
        EXPECT_NE(std::string(nb_strerror(f.h)).find("cannot be loaded: libmd (libnimbrel-absent-md5.so.0"),
                  std::string::npos)
            << nb_strerror(f.h);
        EXPECT_EQ(f.peak(), 700.0);
        nb_checksum k;
        std::memset(&k, 0, sizeof k);
        ASSERT_EQ(nb_command(f.h, NB_CMD_GET_CHECKSUM, &k, sizeof k), 1);
        EXPECT_EQ(k.status, NB_CHECKSUM_NOT_CHECKED);
    }
    opened x(with_xml);
    EXPECT_EQ(x.log().find("Warning"), std::string::npos) << x.log();
    opened m(with_md5);
    EXPECT_EQ(nb_command(m.h, NB_CMD_SET_VERIFY_CHECKSUMS, &on, sizeof on), 1);
    EXPECT_EQ(m.peak(), 700.0);
    nb_checksum k;
    std::memset(&k, 0, sizeof k);
    ASSERT_EQ(nb_command(m.h, NB_CMD_GET_CHECKSUM, &k, sizeof k), 1);
    EXPECT_EQ(k.status, NB_CHECKSUM_MISMATCH);
}

TEST(Loader, EveryListedFunctionIsInTheInstalledLibraries) {
    for (nb::lazy_library* lib : {&nb::lib_flac, &nb::lib_vorbisfile, &nb::lib_opusfile, &nb::lib_gsm, &nb::lib_expat,
                                  &nb::lib_md}) {
        std::string why;
        EXPECT_TRUE(lib->require(why)) << lib->name() << ": " << why;
    }
}
