// format_map.cpp - file-name extensions and the format codes they stand for.

#include "nbe.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

struct format_map_row {
    const char *extension;  // lower case, without the dot
    int prefix_length;      // > 0: also matches extensions sharing this many
                            // leading characters; 0: exact match only
    int format;             // container, plus codec or byte order where fixed
};

// The first matching row wins, and the listing follows this order.
constexpr format_map_row format_map[] = {
    {"wav", 0, 0x00010000},
    {"aif", 3, 0x00020000},  // aif, aiff, aifc, ...
    {"au", 0, 0x00030000},
    {"snd", 0, 0x00030000},
    {"raw", 0, 0x00040000},
    {"gsm", 0, 0x00040020},  // headerless GSM 6.10
    {"vox", 0, 0x00040021},  // headerless Dialogic ADPCM
    {"paf", 0, 0x20050000},  // big-endian PARIS
    {"fap", 0, 0x10050000},  // little-endian PARIS
    {"svx", 0, 0x00060000},
    {"nist", 0, 0x00070000},
    {"sph", 0, 0x00070000},
    {"voc", 0, 0x00080000},
    {"ircam", 0, 0x000A0000},
    {"sf", 0, 0x000A0000},
    {"w64", 0, 0x000B0000},
    {"mat", 0, 0x000C0000},
    {"mat4", 0, 0x000C0000},
    {"mat5", 0, 0x000D0000},
    {"pvf", 0, 0x000E0000},
    {"xi", 0, 0x000F0000},
    {"htk", 0, 0x00100000},
    {"sds", 0, 0x00110000},
    {"avr", 0, 0x00120000},
    {"wavex", 0, 0x00130000},
    {"sd2", 0, 0x00160000},
    {"flac", 0, 0x00170000},
    {"caf", 0, 0x00180000},
    {"wve", 0, 0x00190000},
    {"prc", 0, 0x00190000},
    {"ogg", 0, 0x00200000},
    {"oga", 0, 0x00200000},
    {"opus", 0, 0x00200064},  // Ogg Opus
    {"mpc", 0, 0x00210000},
    {"rf64", 0, 0x00220000},
};

constexpr int k_codec_mask = 0x0000FFFF;

// WAV with 24-bit PCM, for extensions the map does not know.
constexpr int k_unknown_extension_format = 0x00010003;

bool row_matches(const format_map_row &row, const char *ext)
{
    if (std::strcmp(ext, row.extension) == 0)
        return true;
    // strncmp stops at the copy's NUL, so a copy shorter than the prefix
    // differs from the row's extension there and does not match.
    return row.prefix_length > 0
           && std::strncmp(ext, row.extension, static_cast<std::size_t>(row.prefix_length)) == 0;
}

const char *format_name(nb_format_info *info, int format)
{
    info->format = format;
    info->name = nullptr;  // a library with no name for the code may leave it unset
    nb_command(nullptr, NB_CMD_GET_FORMAT_INFO, info, static_cast<int>(sizeof *info));
    return info->name != nullptr ? info->name : "????";
}

} // namespace

extern "C" int nbe_file_type_of_ext(const char *path, int format)
{
    const char *dot = std::strrchr(path, '.');
    if (dot == nullptr)
        return 0;

    // Only the first 15 characters of a longer extension are looked at.
    char ext[16];
    std::size_t n = 0;
    for (const char *p = dot + 1; *p != '\0' && n < sizeof ext - 1; ++p)
        ext[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    ext[n] = '\0';

    for (const format_map_row &row : format_map) {
        if (!row_matches(row, ext))
            continue;
        if ((row.format & k_codec_mask) == 0)
            return row.format | (format & k_codec_mask);
        return row.format;
    }
    return k_unknown_extension_format;
}

extern "C" void nbe_dump_format_map(void)
{
    nb_format_info info{};
    for (const format_map_row &row : format_map) {
        std::printf("        %-10s : %s", row.extension, format_name(&info, row.format));
        if ((row.format & k_codec_mask) != 0)
            std::printf(" %s", format_name(&info, row.format & k_codec_mask));
        std::putchar('\n');
    }
}
