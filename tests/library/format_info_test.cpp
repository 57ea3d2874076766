// NB_CMD_GET_FORMAT_INFO: a name for every container and codec of the
// format codes, null for codes the library does not know.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "nimbrel.h"

namespace {

// Asks without an open file, hence the null handle. The name is preset to "untouched" so that
// callers can tell a field the library left alone from one it set to null.
const char* name_of(int32_t format, int* result = nullptr) {
    nb_format_info fi{};
    fi.format = format;
    fi.name = "untouched";
    const int r = nb_command(nullptr, NB_CMD_GET_FORMAT_INFO, &fi, sizeof fi);
    if (result) *result = r;
    return fi.name;
}

// Container codes sit in the bits above the low 16 and codec codes within them, so the two lists
// cannot collide.
constexpr int32_t k_containers[] = {
    0x010000, 0x020000, 0x030000, 0x040000, 0x050000, 0x060000, 0x070000, 0x080000, 0x0A0000,
    0x0B0000, 0x0C0000, 0x0D0000, 0x0E0000, 0x0F0000, 0x100000, 0x110000, 0x120000, 0x130000,
    0x160000, 0x170000, 0x180000, 0x190000, 0x200000, 0x210000, 0x220000,
};
constexpr int32_t k_codecs[] = {
    0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0010, 0x0011, 0x0012,
    0x0013, 0x0020, 0x0021, 0x0030, 0x0031, 0x0032, 0x0040, 0x0041, 0x0042, 0x0043,
    0x0050, 0x0051, 0x0060, 0x0064, 0x0070, 0x0071, 0x0072, 0x0073,
};

TEST(FormatInfo, EveryContainerAndCodecHasItsOwnName) {
    std::set<std::string> seen;
    // A failed ASSERT returns from the lambda only, so the loops below go on to the next code. It
    // also keeps a null name away from the string comparisons and the set.
    auto check = [&](int32_t code) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << code);
        int result = 0;
        const char* n = name_of(code, &result);
        ASSERT_NE(n, nullptr);
        EXPECT_NE(result, 0);
        EXPECT_STRNE(n, "");
        EXPECT_STRNE(n, "untouched");
        EXPECT_TRUE(seen.insert(n).second) << "the name " << n << " is given twice";
    };
    for (int32_t c : k_containers) check(c);
    for (int32_t c : k_codecs) check(c);
    // The set holds one entry per distinct name, so a missing or repeated name in either list
    // brings the total below 53. A code added to a list needs its count changed here too.
    EXPECT_EQ(seen.size(), 25u + 28u);
}

TEST(FormatInfo, UnknownCodesAndGapsHaveNoName) {
    const int32_t unknown[] = {
        0,          0x090000,   0x140000, 0x150000, 0x1A0000, 0x1F0000, 0x230000, 0x0FFF0000,
        0x0008,     0x000F,     0x0014,   0x0022,   0x0033,   0x0044,   0x0052,   0x0061,
        0x0065,     0x0074,     0xFFFF,   0x10000000, 0x30000000,
        0x090002,  // a known codec does not name an unknown container
    };
    for (int32_t code : unknown) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << code);
        // Starts at 1 so that the 0 expected below must come from the call. The name must turn
        // null, not stay "untouched": an unknown code clears the field.
        int result = 1;
        EXPECT_EQ(name_of(code, &result), nullptr);
        EXPECT_EQ(result, 0);
    }
}

TEST(FormatInfo, ACodeWithContainerAndCodecIsNamedByItsContainer) {
    const char* wav = name_of(0x010000);
    ASSERT_NE(wav, nullptr);
    EXPECT_STREQ(name_of(0x010002), wav);
    // Splits into 0x30000000 for byte order, container 0x010000 and codec 0x0011; only the
    // container decides the name.
    EXPECT_STREQ(name_of(0x30010011), wav);  // endianness bits change nothing
    EXPECT_STREQ(name_of(0x20050000), name_of(0x050000));
    EXPECT_STREQ(name_of(0x00200064), name_of(0x200000));
    EXPECT_STREQ(name_of(0x00040020), name_of(0x040000));
    // Without a container the codec names the code, whatever the byte order.
    EXPECT_STREQ(name_of(0x10000002), name_of(0x0002));
}

TEST(FormatInfo, TooSmallARecordIsLeftAlone) {
    nb_format_info fi{};
    fi.format = 0x010000;
    fi.name = "untouched";
    // One byte short of the record is already refused, and unlike an unknown code this must not
    // clear the name.
    EXPECT_EQ(nb_command(nullptr, NB_CMD_GET_FORMAT_INFO, &fi, sizeof fi - 1), 0);
    EXPECT_STREQ(fi.name, "untouched");
    EXPECT_EQ(nb_command(nullptr, NB_CMD_GET_FORMAT_INFO, nullptr, sizeof fi), 0);
}

}  // namespace

namespace {

// The listing says which containers are only read.
TEST(FormatInfo, ReadOnlyContainersSaySo) {
    for (const int32_t written : {0x010000, 0x020000, 0x030000, 0x0B0000, 0x0C0000, 0x0D0000, 0x0E0000, 0x0F0000, 0x100000,
                                  0x110000, 0x170000, 0x180000, 0x200000, 0x220000}) {
        SCOPED_TRACE(written);
        // Building a std::string needs a non-null name, so both loops may list only codes the
        // library knows.
        EXPECT_EQ(std::string(name_of(written)).find("read only"), std::string::npos) << name_of(written);
    }
    for (const int32_t read_only : {0x160000, 0x190000, 0x210000}) {
        SCOPED_TRACE(read_only);
        // Here the phrase must follow a comma, as a note added to the name, while the loop above
        // rejects it in any position.
        EXPECT_NE(std::string(name_of(read_only)).find(", read only"), std::string::npos) << name_of(read_only);
    }
}

}  // namespace
