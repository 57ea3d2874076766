// format_names.cpp - names of the three fields of a format code.
//
// A field is compared in place, masked but not shifted: the WAV container
// is 0x010000. The texts are string literals and so live as long as the
// program.

#include "nbe.h"

#include <cstdint>

namespace {

struct field_name {
    std::uint32_t value;
    const char *name;
};

// The three masks share no bits, so each field is read independently of the others; the top two
// bits of a code belong to none of them and are ignored.
constexpr std::uint32_t k_endian_mask = 0x30000000u;
constexpr std::uint32_t k_container_mask = 0x0FFF0000u;
constexpr std::uint32_t k_codec_mask = 0x0000FFFFu;

// Values are written with the low 16 bits zero, as the container mask leaves them; a shifted value
// such as 0x01 would never match.
constexpr field_name k_containers[] = {
    {0x010000, "WAV"},   {0x020000, "AIFF"},  {0x030000, "AU"},
    {0x040000, "RAW"},   {0x050000, "PAF"},   {0x060000, "SVX"},
    {0x070000, "NIST"},  {0x080000, "VOC"},   {0x0A0000, "IRCAM"},
    {0x0B0000, "W64"},   {0x0C0000, "MAT4"},  {0x0D0000, "MAT5"},
    {0x0E0000, "PVF"},   {0x0F0000, "XI"},    {0x100000, "HTK"},
    {0x110000, "SDS"},   {0x120000, "AVR"},   {0x130000, "WAVEX"},
    {0x160000, "SD2"},   {0x170000, "FLAC"},  {0x180000, "CAF"},
    {0x190000, "WVE"},   {0x200000, "OGG"},   {0x210000, "MPC2K"},
    {0x220000, "RF64"},
};

// There is no row for 0, so a code with an empty codec field is named "unknown".
constexpr field_name k_codecs[] = {
    {0x0001, "signed 8 bit PCM"},
    {0x0002, "16 bit PCM"},
    {0x0003, "24 bit PCM"},
    {0x0004, "32 bit PCM"},
    {0x0005, "unsigned 8 bit PCM"},
    {0x0006, "32 bit float"},
    {0x0007, "64 bit double"},
    {0x0010, "u-law"},
    {0x0011, "a-law"},
    {0x0012, "IMA ADPCM"},
    {0x0013, "MS ADPCM"},
    {0x0020, "gsm610"},
    {0x0021, "Vox ADPCM"},
    {0x0030, "g721 32kbps"},
    {0x0031, "g723 24kbps"},
    {0x0032, "g723 40kbps"},
    {0x0040, "12 bit DWVW"},
    {0x0041, "16 bit DWVW"},
    {0x0042, "14 bit DWVW"},
    {0x0043, "DWVW"},
    {0x0050, "8 bit DPCM"},
    {0x0051, "16 bit DPCM"},
    {0x0060, "Vorbis"},
    {0x0064, "Opus"},
    {0x0070, "16 bit ALAC"},
    {0x0071, "20 bit ALAC"},
    {0x0072, "24 bit ALAC"},
    {0x0073, "32 bit ALAC"},
};

// The table is taken by reference so that its length n is deduced, and rows can be added without a
// count to update.
template <std::size_t n>
const char *lookup(const field_name (&table)[n], std::uint32_t value)
{
    for (const field_name &row : table)
        if (row.value == value)
            return row.name;
    // A value without a row still gets a printable text, so callers never receive a null pointer.
    return "unknown";
}

} // namespace

extern "C" const char *nbe_endian_name(int format)
{
    // The mask leaves two bits, hence four possible values: 0x20050000 gives 0x20000000, "big".
    switch (static_cast<std::uint32_t>(format) & k_endian_mask) {
    case 0x00000000u: return "file";
    case 0x10000000u: return "little";
    case 0x20000000u: return "big";
    default:          return "cpu";  // 0x30000000, the only value left
    }
}

extern "C" const char *nbe_container_name(int format)
{
    // Byte order is masked off first, so 0x10050000 and 0x20050000 both become 0x050000, "PAF".
    return lookup(k_containers, static_cast<std::uint32_t>(format) & k_container_mask);
}

extern "C" const char *nbe_codec_name(int format)
{
    // For 0x00200064 the mask leaves 0x0064, "Opus", whatever the container.
    return lookup(k_codecs, static_cast<std::uint32_t>(format) & k_codec_mask);
}
