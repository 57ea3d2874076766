// Names of the endianness, container and codec fields of a format code.

#include "nbe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

// The keys are the field's bits in place, not shifted down, so the test can look up a masked code
// directly. Values missing here, such as 0x090000, have to come out as "unknown".
const std::map<std::uint32_t, std::string> k_container_names = {
    {0x010000, "WAV"},   {0x020000, "AIFF"},  {0x030000, "AU"},    {0x040000, "RAW"},
    {0x050000, "PAF"},   {0x060000, "SVX"},   {0x070000, "NIST"},  {0x080000, "VOC"},
    {0x0A0000, "IRCAM"}, {0x0B0000, "W64"},   {0x0C0000, "MAT4"},  {0x0D0000, "MAT5"},
    {0x0E0000, "PVF"},   {0x0F0000, "XI"},    {0x100000, "HTK"},   {0x110000, "SDS"},
    {0x120000, "AVR"},   {0x130000, "WAVEX"}, {0x160000, "SD2"},   {0x170000, "FLAC"},
    {0x180000, "CAF"},   {0x190000, "WVE"},   {0x200000, "OGG"},   {0x210000, "MPC2K"},
    {0x220000, "RF64"},
};

const std::map<std::uint32_t, std::string> k_codec_names = {
    {0x0001, "signed 8 bit PCM"}, {0x0002, "16 bit PCM"},  {0x0003, "24 bit PCM"},
    {0x0004, "32 bit PCM"},       {0x0005, "unsigned 8 bit PCM"},
    {0x0006, "32 bit float"},     {0x0007, "64 bit double"},
    {0x0010, "u-law"},            {0x0011, "a-law"},       {0x0012, "IMA ADPCM"},
    {0x0013, "MS ADPCM"},         {0x0020, "gsm610"},      {0x0021, "Vox ADPCM"},
    {0x0030, "g721 32kbps"},      {0x0031, "g723 24kbps"}, {0x0032, "g723 40kbps"},
    {0x0040, "12 bit DWVW"},      {0x0041, "16 bit DWVW"}, {0x0042, "14 bit DWVW"},
    {0x0043, "DWVW"},             {0x0050, "8 bit DPCM"},  {0x0051, "16 bit DPCM"},
    {0x0060, "Vorbis"},           {0x0064, "Opus"},
    {0x0070, "16 bit ALAC"},      {0x0071, "20 bit ALAC"}, {0x0072, "24 bit ALAC"},
    {0x0073, "32 bit ALAC"},
};

// Patterns with the top bit set, such as 0xF0010007, exceed the largest int and become negative
// with the same bits. The routines must therefore mask the field out and not compare the code as a
// number.
int code(std::uint32_t bits) { return static_cast<int>(bits); }

TEST(FormatNames, EndianNamesAllFourValues)
{
    EXPECT_STREQ(nbe_endian_name(0x00000000), "file");
    EXPECT_STREQ(nbe_endian_name(0x10000000), "little");
    EXPECT_STREQ(nbe_endian_name(0x20000000), "big");
    EXPECT_STREQ(nbe_endian_name(0x30000000), "cpu");
}

// Every value of the field, named or not, in steps of one field unit, with
// noise in the other fields that must not change the answer.
TEST(FormatNames, ContainerOverWholeField)
{
    // The field is 12 bits wide, which makes 4096 rounds.
    for (std::uint32_t value = 0; value <= 0x0FFF0000u; value += 0x10000u) {
        const auto found = k_container_names.find(value);
        const std::string expected = found == k_container_names.end() ? "unknown" : found->second;
        SCOPED_TRACE(value);
        // The std::string on the right makes this a comparison of text, not of pointers.
        EXPECT_EQ(nbe_container_name(code(value)), expected);
        // The noise sets every bit outside 0x0FFF0000, the endianness included.
        EXPECT_EQ(nbe_container_name(code(value | 0xF000FFFFu)), expected);
    }
    // A map drops a repeated key without a word, so the size shows whether an entry got lost
    // through a wrong key.
    EXPECT_EQ(k_container_names.size(), 25u);
}

TEST(FormatNames, CodecOverWholeField)
{
    // The counter is wider than the field: a 16-bit one would wrap at 0xFFFF to 0 and never end
    // the loop.
    for (std::uint32_t value = 0; value <= 0xFFFFu; ++value) {
        const auto found = k_codec_names.find(value);
        const std::string expected = found == k_codec_names.end() ? "unknown" : found->second;
        SCOPED_TRACE(value);
        EXPECT_EQ(nbe_codec_name(code(value)), expected);
        EXPECT_EQ(nbe_codec_name(code(value | 0xFFFF0000u)), expected);
    }
    EXPECT_EQ(k_codec_names.size(), 28u);
}

TEST(FormatNames, BitsOutsideTheFieldAreIgnored)
{
    struct {
        const char *(*routine)(int);
        // Endianness is the two bits 0x30000000: 0xEFFFFFFF leaves 0x20000000, big, and 0xCFFFFFFF
        // leaves nothing, which is file. A zero container or codec field has no name, so those
        // give "unknown".
        std::uint32_t format;
        const char *expected;
    } const cases[] = {
        {nbe_container_name, 0x20050000, "PAF"},
        {nbe_container_name, 0x00000002, "unknown"},
        {nbe_container_name, 0xF0010007, "WAV"},
        {nbe_codec_name, 0x00200064, "Opus"},
        {nbe_codec_name, 0x30130000, "unknown"},
        {nbe_endian_name, 0x00220000, "file"},
        {nbe_endian_name, 0x10050000, "little"},
        {nbe_endian_name, 0xEFFFFFFF, "big"},
        {nbe_endian_name, 0xCFFFFFFF, "file"},
        {nbe_endian_name, 0xFFFFFFFF, "cpu"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_STREQ(c.routine(code(c.format)), c.expected);
    }
}

} // namespace
