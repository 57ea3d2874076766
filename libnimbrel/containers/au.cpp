// Sun/NeXT AU files: a 24-byte header (magic ".snd", header size, data
// size, encoding, rate, channels), an annotation filling the rest of the
// header, then the samples. All fields are big-endian; some writers use a
// little-endian variant whose magic reads "dns.".
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "simple_writers.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "container.hpp"

namespace nb {

namespace {

// Ties the header's encoding number to a codec and a name for the log.
struct au_encoding {
    uint32_t id;
    uint16_t codec;  // 0: not readable
    const char* name;
};
// Encoding 24 is listed with codec 0 so that it can be named in the log and refused as unreadable;
// a number absent from the table, such as 8, is refused as unknown instead.
constexpr au_encoding k_encodings[] = {
    {1, NB_FORMAT_ULAW, "8-bit u-law"},
    {2, NB_FORMAT_PCM_S8, "8-bit PCM"},
    {3, NB_FORMAT_PCM_16, "16-bit PCM"},
    {4, NB_FORMAT_PCM_24, "24-bit PCM"},
    {5, NB_FORMAT_PCM_32, "32-bit PCM"},
    {6, NB_FORMAT_FLOAT, "32-bit float"},
    {7, NB_FORMAT_DOUBLE, "64-bit float"},
    {23, NB_FORMAT_G721_32, "G.721 4-bit ADPCM"},
    {24, 0, "G.722 ADPCM"},
    {25, NB_FORMAT_G723_24, "G.723 3-bit ADPCM"},
    {26, NB_FORMAT_G723_40, "G.723 5-bit ADPCM"},
    {27, NB_FORMAT_ALAW, "8-bit A-law"},
};

// Serves as the read size, the smallest header size accepted and the offset where the annotation
// begins.
constexpr uint32_t k_header_bytes = 24;
constexpr uint32_t k_unknown_size = 0xFFFFFFFFu;
// Checked before the unsigned header value is cast to int.
constexpr uint32_t k_max_channels = 1024;

// Either magic gives the full score of 100. The length test comes first because memcmp reads four
// bytes.
int au_probe(const uint8_t* head, std::size_t len) {
    if (len < 4) return 0;
    return std::memcmp(head, ".snd", 4) == 0 || std::memcmp(head, "dns.", 4) == 0 ? 100 : 0;
}

// Logs the header fields before judging them, so a refused file still shows what its header held.
// The size checks then come ahead of the annotation and the data length, which both subtract from
// those sizes.
status au_open_read(nb_file& f) {
    uint8_t h[k_header_bytes];
    if (!f.src->read_exact(0, h, sizeof h))
        return fail(f, status::truncated, "the file has %llu bytes, fewer than the 24 of an AU header",
                    static_cast<unsigned long long>(f.src->size()));
    // The first byte is enough to tell the two magics apart, '.' or 'd', and the byte order must
    // be known before the reader is made.
    const bool le = h[0] == 'd';
    reader r(h, sizeof h, !le);
    r.skip(4);
    const uint32_t header = r.u32();
    const uint32_t data_size = r.u32();
    const uint32_t encoding = r.u32();
    const uint32_t rate = r.u32();
    const uint32_t channels = r.u32();
    const uint64_t file_size = f.src->size();

    const au_encoding* enc = nullptr;
    for (const auto& e : k_encodings)
        if (e.id == encoding) enc = &e;
    f.log.put("AU (", le ? "little-endian, \"dns.\"" : "big-endian, \".snd\"", ")");
    f.log.put_field("Header size", header);
    if (data_size == k_unknown_size)
        f.log.field("Data size", "unknown (to the end of the file)");
    else
        f.log.put_field("Data size", data_size);
    f.log.put_field("Encoding", encoding, " (", enc ? enc->name : "unknown", ")");
    f.log.put_field("Sample rate", rate);
    f.log.put_field("Channels", channels);

    if (header < k_header_bytes)
        return fail(f, status::malformed, "the header size of %u bytes is less than the 24 of the fixed fields", header);
    // Keeps file_size - header from wrapping below zero further down. A header equal to the file
    // size passes and leaves 0 bytes of data.
    if (header > file_size)
        return fail(f, status::truncated, "the header size of %u bytes is more than the file's %llu", header,
                    static_cast<unsigned long long>(file_size));
    if (header % 8 != 0) f.log.line("    the header size is not a multiple of 8");
    if (header > k_header_bytes) {
        // The annotation: text, usually ended by a NUL.
        std::vector<char> note(std::min<std::size_t>(header - k_header_bytes, k_max_text_item));
        // Shrinks the buffer to the bytes that were read, so the text search does not run over
        // unread space.
        note.resize(f.src->read_at(k_header_bytes, note.data(), note.size()));
        const std::size_t n = field_length(note.data(), note.size());
        // Both conditions are needed: a text that fills the limit exactly is complete when the
        // header has no room for more.
        if (n == k_max_text_item && header - k_header_bytes > k_max_text_item)
            f.log.warning("the annotation holds more than %zu bytes; only the first %zu are kept", k_max_text_item,
                          k_max_text_item);
        // An empty annotation sets no comment, so the flag stays tied to real text.
        if (n > 0) {
            f.log.field("Annotation", "%s", printable_text(note.data(), n).c_str());
            f.meta.strings[NB_STR_COMMENT].assign(note.data(), n);
            f.meta.has_string[NB_STR_COMMENT] = true;
        }
    }

    // The pointer must be tested before the codec is looked at; both tests wait until the encoding
    // has been logged.
    if (enc == nullptr) return fail(f, status::unsupported, "AU encoding %u is not one this library knows", encoding);
    if (enc->codec == 0) return fail(f, status::unsupported, "AU encoding %u (%s) cannot be read", encoding, enc->name);
    if (channels == 0) return fail(f, status::bad_channels, "the header gives 0 channels");
    if (channels > k_max_channels)
        return fail(f, status::bad_channels, "the header gives %u channels, more than the %u this library reads", channels,
                    k_max_channels);
    if (rate == 0) return fail(f, status::bad_rate, "the header gives a sample rate of 0");
    // The rate is passed on as int32_t, so values above 0x7FFFFFFF would turn negative.
    if (rate > 0x7FFFFFFFu) return fail(f, status::bad_rate, "the sample rate %u is out of range", rate);

    const uint64_t avail = file_size - header;
    uint64_t bytes = avail;
    // The stated size is trimmed to what the file has. With a 24-byte header in a file of 1024
    // bytes, 1000 are available: a claim of 1200 reads 1000 with a warning, and a claim of 800
    // reads 800 and notes 200 left over. The unknown size takes the full 1000.
    if (data_size != k_unknown_size) {
        bytes = data_size;
        if (bytes > avail) {
            f.log.warning("the header claims %u bytes of data, the file has %llu after the header; reading %llu",
                          data_size, static_cast<unsigned long long>(avail), static_cast<unsigned long long>(avail));
            bytes = avail;
        } else if (bytes < avail) {
            f.log.line("    %llu bytes follow the data", static_cast<unsigned long long>(avail - bytes));
        }
    }
    // The little-endian flag goes into the reported format for "dns." files; the big-endian form
    // adds no flag.
    return setup_plain_samples(f, NB_FORMAT_AU | enc->codec | (le ? NB_ENDIAN_LITTLE : 0), !le,
                               static_cast<int>(channels), static_cast<int32_t>(rate), header, bytes);
}

}  // namespace

// A const object at namespace scope is local to its source file by default; extern lets other
// files link to it. The null open_rdwr means AU offers no read-write opening.
extern const container_ops au_ops = {
    .container = NB_FORMAT_AU,
    .name = "AU",
    .probe = au_probe,
    .open_read = au_open_read,
    .open_write = au_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
