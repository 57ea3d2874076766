/*
 * Gives the Xiph decoders a movable read position over a source, turns Vorbis comments into
 * metadata and back, assigns speakers to channels, and finishes or fails an encoder's file. When
 * reading, the comments have to be handled before the channel map, because a mask found in a
 * comment is kept in f.meta.speaker_mask and overrides the fixed speaker tables. One table of
 * field names serves both directions of the comments. When writing, a failed flag passed in by the
 * caller links the last two functions, so that only the first failure is reported.
 */
#include "xiph_io.hpp"
#include "xiph_write.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "../io/text.hpp"
#include "riff_common.hpp"

namespace nb {

namespace {
// Upper bound of a single view request, 1 MiB. A longer read takes several turns of the loop in
// byte_cursor::read.
constexpr std::size_t k_view = 1 << 20;

// Vorbis-comment field names of the text items (case does not matter).
struct comment_field {
    const char* name;
    int string_id;
};
// Where two names share a text item, the first is the one written: a text read from DESCRIPTION
// goes out as COMMENT.
constexpr comment_field k_comment_fields[] = {
    {"TITLE", NB_STR_TITLE},     {"COPYRIGHT", NB_STR_COPYRIGHT}, {"ENCODER", NB_STR_SOFTWARE},
    {"ARTIST", NB_STR_ARTIST},   {"COMMENT", NB_STR_COMMENT},     {"DESCRIPTION", NB_STR_COMMENT},
    {"DATE", NB_STR_DATE},       {"ALBUM", NB_STR_ALBUM},         {"GENRE", NB_STR_GENRE},
};
}  // namespace

std::size_t byte_cursor::read(void* dst, std::size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    std::size_t done = 0;
    while (done < n && pos_ < len_) {
        std::size_t got = 0;
        // A view may hold fewer bytes than asked for, so the loop goes on until n are copied. The
        // bound len_ - pos_ keeps the read inside the cursor's range, which can end before the
        // source does. A failed view only ends the loop, and the caller sees a short count, as at
        // the end of the data.
        const uint8_t* p = src_.view(base_ + pos_, static_cast<std::size_t>(std::min<uint64_t>({n - done, k_view, len_ - pos_})), got);
        if (p == nullptr || got == 0) break;
        std::memcpy(out + done, p, got);
        done += got;
        pos_ += got;
    }
    return done;
}

// The end itself is a valid position. With 100 bytes and the position at 40, SEEK_CUR takes
// offsets from -40 to 60 and refuses -41 and 61.
bool byte_cursor::seek(int64_t offset, int whence) {
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(pos_);
    else if (whence == SEEK_END)
        base = static_cast<int64_t>(len_);
    else if (whence != SEEK_SET)
        return false;
    // Checked by subtraction so that no sum can overflow.
    if (offset < -base || offset > static_cast<int64_t>(len_) - base) return false;
    pos_ = static_cast<uint64_t>(base + offset);
    return true;
}

std::vector<std::string> vorbis_comments_of(const metadata& m) {
    std::vector<std::string> out;
    for (int id = 1; id <= 8; ++id) {
        const char* name = nullptr;
        for (const auto& c : k_comment_fields)
            if (c.string_id == id && name == nullptr) name = c.name;
        // Going through c_str() ends the text at its first zero byte.
        std::string text = m.has_string[id] ? m.strings[id].c_str() : "";
        // A file made from nothing names this library; a copy keeps the
        // other file's software item, or has none.
        if (text.empty() && id == NB_STR_SOFTWARE && !m.copied) text = nb_version_string();
        if (name != nullptr && !text.empty()) out.push_back(std::string(name) + "=" + text);
    }
    return out;
}

void vorbis_comment_item(const parse_context& f, std::string_view comment) {
    // Only the first '=' separates, so "TITLE=a=b" has the value "a=b". Without one the whole
    // comment counts as the name.
    const std::size_t eq = comment.find('=');
    const std::string_view name = comment.substr(0, eq == std::string_view::npos ? comment.size() : eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : comment.substr(eq + 1);
    const std::string shown_name = printable_text(name.data(), name.size(), 64);
    // Comments are UTF-8; the log shows them with control characters escaped.
    const std::string shown_value = printable_text(value.data(), value.size(), 200);
    if (eq == std::string_view::npos) {
        f.log.warning("a comment without '=' (\"%s\") is not a NAME=value pair", shown_name.c_str());
        return;
    }
    char label[80];
    std::snprintf(label, sizeof label, "%s", shown_name.c_str());
    f.log.field(label, "%s", shown_value.c_str());
    // Encoders keep the speaker mask of a WAVE source whose layout is not
    // the format's own order in this comment, as hexadecimal.
    constexpr std::string_view k_mask = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";
    // The sizes are compared first because a string_view has no closing zero, and strncasecmp
    // alone would accept a longer name's beginning.
    if (name.size() == k_mask.size() && strncasecmp(name.data(), k_mask.data(), name.size()) == 0) {
        // strtoul needs a closing zero, which the view lacks, hence the copy. Base 16 also accepts
        // a prefix, so "0x3F" gives 63. Zero is refused below, as a speaker_mask of 0 stands for
        // no mask in xiph_channel_map.
        const std::string text(value.substr(0, 16));
        char* end = nullptr;
        const unsigned long mask = std::strtoul(text.c_str(), &end, 16);
        if (end != text.c_str() && *end == '\0' && mask != 0 && mask <= 0xFFFFFFFFul)
            f.meta.speaker_mask = static_cast<uint32_t>(mask);
        else
            f.log.warning("the channel mask \"%s\" is not a hexadecimal number; it is ignored", shown_value.c_str());
    }
    bool taken = name.size() == k_mask.size() && strncasecmp(name.data(), k_mask.data(), name.size()) == 0;
    for (const auto& c : k_comment_fields) {
        // The first comment for an item wins. A DESCRIPTION after a COMMENT finds has_string set,
        // is not taken, and is listed as left behind.
        if (name.size() == std::strlen(c.name) && strncasecmp(name.data(), c.name, name.size()) == 0 &&
            !f.meta.has_string[c.string_id]) {
            taken = true;
            f.meta.strings[c.string_id].assign(value.data(), std::min(value.size(), k_max_text_item));
            if (value.size() > k_max_text_item)
                f.log.warning("the %s comment holds %zu bytes; only the first %zu are kept", c.name, value.size(),
                              k_max_text_item);
            f.meta.has_string[c.string_id] = true;
        }
    }
    // A comment that is none of the text items (or a second of one) stays
    // behind in a copy.
    if (!taken) f.meta.leave_behind("the comment " + shown_name);
}

namespace {

// Speakers of one channel count, with the names for the log. Entries of positions past that count
// are zero and not meant to be read.
struct layout {
    const char* names;
    int32_t positions[8];
};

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
    BC = NB_CHANNEL_MAP_REAR_CENTER,
    SL = NB_CHANNEL_MAP_SIDE_LEFT,
    SR = NB_CHANNEL_MAP_SIDE_RIGHT,
};

// Indexed by the channel count less one.
constexpr layout k_wave_order[8] = {
    {"mono", {M}},
    {"L R", {L, R}},
    {"FL FR FC", {FL, FR, FC}},
    {"FL FR BL BR", {FL, FR, BL, BR}},
    {"FL FR FC BL BR", {FL, FR, FC, BL, BR}},
    {"FL FR FC LFE BL BR", {FL, FR, FC, LFE, BL, BR}},
    {"FL FR FC LFE BC SL SR", {FL, FR, FC, LFE, BC, SL, SR}},
    {"FL FR FC LFE BL BR SL SR", {FL, FR, FC, LFE, BL, BR, SL, SR}},
};
// Indexed in the same way as k_wave_order. The two agree for 1, 2 and 4 channels and differ for
// the rest.
constexpr layout k_vorbis_order[8] = {
    {"mono", {M}},
    {"L R", {L, R}},
    {"FL FC FR", {FL, FC, FR}},
    {"FL FR BL BR", {FL, FR, BL, BR}},
    {"FL FC FR BL BR", {FL, FC, FR, BL, BR}},
    {"FL FC FR BL BR LFE", {FL, FC, FR, BL, BR, LFE}},
    {"FL FC FR SL SR BC LFE", {FL, FC, FR, SL, SR, BC, LFE}},
    {"FL FC FR SL SR BL BR LFE", {FL, FC, FR, SL, SR, BL, BR, LFE}},
};

}  // namespace

const int32_t* vorbis_speakers(int channels) {
    return channels >= 1 && channels <= 8 ? k_vorbis_order[channels - 1].positions : nullptr;
}

void xiph_channel_map(nb_file& f, int channels, bool vorbis_order) {
    // A mask from the file goes before the tables. It is passed on as an extensible WAVE format,
    // whose 16-bit channel field is the reason for the limit of 0xFFFF.
    if (f.meta.speaker_mask != 0 && channels > 0 && channels <= 0xFFFF) {
        wave_format fmt;
        fmt.channels = static_cast<uint16_t>(channels);
        fmt.extensible = true;
        fmt.channel_mask = f.meta.speaker_mask;
        riff_channel_map(f, fmt);
        return;
    }
    if (channels < 1 || channels > 8) {
        f.log.line("Speakers : not given (the format fixes no order for %d channels)", channels);
        return;
    }
    const layout& l = (vorbis_order ? k_vorbis_order : k_wave_order)[channels - 1];
    f.meta.channel_map.assign(l.positions, l.positions + channels);
    f.log.line("Speakers : %s", l.names);
}

status encoder_failed(nb_file& f, const sink& out, bool& failed, const char* what, ...) {
    // Later failures usually follow from the first, so they return the same status without
    // replacing its message.
    if (failed) return status::write_failed;
    failed = true;
    if (out.failed()) return fail(f, status::write_failed, "%s", out.error().c_str());
    char text[512];
    va_list ap;
    va_start(ap, what);
    std::vsnprintf(text, sizeof text, what, ap);
    va_end(ap);
    return fail(f, status::write_failed, "%s", text);
}

status commit_encoded(nb_file& f, sink& out, bool& failed, uint64_t frames) {
    // A file already marked as failed is not committed. In that case encoder_failed adds no second
    // message and only returns the status.
    if (failed || !out.commit()) {
        out.abandon();
        return encoder_failed(f, out, failed, "the file could not be completed");
    }
    f.log.line("Wrote %llu frames, %llu bytes in all", static_cast<unsigned long long>(frames),
               static_cast<unsigned long long>(out.size()));
    return status::ok;
}

}  // namespace nb
