// NIST SPHERE files: a text header, then interleaved samples.
//
// The header starts with the lines "NIST_1A" and the header's size in bytes
// (usually "   1024"), then one field a line, "name -type value", where the
// type is -i (integer), -r (real) or -sN (a string of N characters), up to
// a line "end_head". The samples start right after the header.
//
// The byte order is the file's own sample_byte_format field ("01" little,
// "10" big, "1" for single bytes), and the format code states it: a file
// of multi-byte samples carries NB_ENDIAN_LITTLE or NB_ENDIAN_BIG, one of
// single-byte samples no byte order.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../io/text.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

constexpr char k_magic[] = "NIST_1A\n";
// The length leaves out the terminating zero, which sizeof would count: seven characters and the
// newline make 8.
constexpr std::size_t k_magic_len = 8;
constexpr std::size_t k_preamble = 16;               // the two fixed lines
// The size comes from the file and decides an allocation in nist_open_read, so it is bounded
// before the buffer is made.
constexpr uint64_t k_max_header = 1024 * 1024;       // larger headers are refused
constexpr int k_max_fields = 10000;
constexpr int64_t k_max_channels = 1024;

// Scores a file by its first 8 bytes alone, 0 also when fewer are at hand. The size line is not
// looked at, so a broken header is still claimed here and then refused with a precise message by
// nist_open_read.
int nist_probe(const uint8_t* head, std::size_t len) {
    if (len < k_magic_len) return 0;
    return std::memcmp(head, k_magic, k_magic_len) == 0 ? 100 : 0;
}

// Collects the fields as nist_field meets them. nist_open_read judges them only after the last
// line, because they may come in any order and depend on each other: the default for
// sample_n_bytes on sample_coding, the need for a byte order on sample_n_bytes.
struct nist_header {
    // These tell a missing number from one given as zero. A sample_count of 0 is an empty sound,
    // while a missing one means that the frames are counted from the file size.
    bool has_count = false, has_rate = false, has_channels = false, has_bytes = false, has_sig_bits = false;
    int64_t sample_count = 0;
    double rate = 0;
    int64_t channels = 0;
    int64_t n_bytes = 0;
    int64_t sig_bits = 0;
    std::string byte_format;  // empty: not given
    std::string coding;       // empty: not given
    std::string interleaved;  // empty: not given
};

// Parses the whole of s as a decimal number. Text left over ("16x"), an empty string and a value
// too large for 64 bits all give false. The caller strips blanks first, because from_chars does
// not skip them; it takes no plus sign either, so that is stepped over here.
bool nist_integer(std::string_view s, int64_t& out) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

// Works as nist_integer does, for reals such as 16000.0 or 1.6e4. from_chars also reads "inf" and
// "nan", which the last test turns away, so only finite rates reach nist_header.
bool nist_real(std::string_view s, double& out) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && std::isfinite(out);
}

// Returns a view into the same characters, so the result lives only as long as the text behind s.
// A carriage return goes only from the end, where a CR LF line leaves one.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Text from the file goes through here on its way to a message. The result is a temporary whose
// c_str() is good until the end of the full expression, long enough for the logging calls that use
// it.
std::string shown(std::string_view s) { return printable_text(s.data(), s.size()); }

// One "name -type value" line: logs it and keeps the fields the samples
// depend on.
void nist_field(nb_file& f, std::string_view line, nist_header& h) {
    std::size_t sp = line.find_first_of(" \t");
    const std::string name = shown(line.substr(0, sp));
    if (sp == std::string_view::npos) {
        f.log.warning("header line '%s' has no type and value; it is ignored", name.c_str());
        return;
    }
    std::string_view rest = trim(line.substr(sp));
    std::size_t sp2 = rest.find_first_of(" \t");
    std::string_view type = rest.substr(0, sp2);
    // Exactly one separator is dropped, so further leading blanks stay part of the value. That
    // matters to strings, whose declared length counts them; the number branches trim the value
    // themselves.
    std::string_view value = sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
    int64_t iv = 0;
    double rv = 0;
    std::string sv;
    char kind = 0;
    if (type == "-i") {
        value = trim(value);
        if (!nist_integer(value, iv)) {
            f.log.warning("field '%s' is declared an integer, but its value '%s' is not one; it is ignored", name.c_str(),
                          shown(value).c_str());
            return;
        }
        f.log.field(name.c_str(), "%lld", static_cast<long long>(iv));
        kind = 'i';
    } else if (type == "-r") {
        value = trim(value);
        if (!nist_real(value, rv)) {
            f.log.warning("field '%s' is declared a real number, but its value '%s' is not one; it is ignored",
                          name.c_str(), shown(value).c_str());
            return;
        }
        f.log.field(name.c_str(), "%g", rv);
        kind = 'r';
    } else if (type.size() > 2 && type.substr(0, 2) == "-s") {
        // A bare "-s" has gone to the unknown types, so there is at least one character to parse.
        // The sign is tested apart, because "-s-3" parses as the number -3.
        int64_t n = 0;
        if (!nist_integer(type.substr(2), n) || n < 0) {
            f.log.warning("field '%s' has the string type '%s' without a usable length; it is ignored", name.c_str(),
                          shown(type).c_str());
            return;
        }
        // The declared length counts the characters after the one space.
        std::string_view raw = value;
        while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        // A wrong length is only a warning. If it is too short, as in "-s2 pcm", the value is cut
        // to it and becomes "pc"; if it is too long, the characters that are there are used.
        if (static_cast<uint64_t>(n) != raw.size()) {
            f.log.warning("field '%s' declares %lld characters but has %zu", name.c_str(), static_cast<long long>(n),
                          raw.size());
            if (static_cast<uint64_t>(n) < raw.size()) raw = raw.substr(0, static_cast<std::size_t>(n));
        }
        sv = std::string(raw);
        f.log.field(name.c_str(), "'%s'", shown(sv).c_str());
        kind = 's';
    } else {
        f.log.warning("field '%s' has the unknown type '%s'; it is ignored", name.c_str(), shown(type).c_str());
        return;
    }

    // Asked only once a name is known to matter, so a field the reader has no use for causes no
    // warning about its type. On a wrong type the header keeps the value it had.
    auto want = [&](char k) {
        if (kind == k) return true;
        f.log.warning("field '%s' should be of type %s; it is ignored", name.c_str(),
                      k == 'i' ? "-i (integer)" : "-s (string)");
        return false;
    };
    // Of a field given more than once the last usable one wins, since each assignment overwrites
    // the one before. Other names were logged above and have no further effect.
    if (name == "sample_count") {
        if (want('i')) h.has_count = true, h.sample_count = iv;
    } else if (name == "sample_rate") {
        // Some writers store the rate as a real number.
        if (kind == 'i') h.has_rate = true, h.rate = static_cast<double>(iv);
        else if (kind == 'r') h.has_rate = true, h.rate = rv;
        else f.log.warning("field 'sample_rate' should be a number; it is ignored");
    } else if (name == "channel_count") {
        if (want('i')) h.has_channels = true, h.channels = iv;
    } else if (name == "sample_n_bytes") {
        if (want('i')) h.has_bytes = true, h.n_bytes = iv;
    } else if (name == "sample_sig_bits") {
        if (want('i')) h.has_sig_bits = true, h.sig_bits = iv;
    } else if (name == "sample_byte_format") {
        if (want('s')) h.byte_format = sv;
    } else if (name == "sample_coding") {
        if (want('s')) h.coding = sv;
    } else if (name == "channels_interleaved") {
        if (want('s')) h.interleaved = sv;
    }
}

// sample_byte_format: "1" a single byte, "01", "012", "0123" little-endian,
// "10", "210", "3210" big-endian. Returns false for any other order.
bool nist_byte_order(const std::string& s, int& width, bool& big) {
    if (s == "1") {
        width = 1;
        big = false;
        return true;
    }
    if (s.size() < 2 || s.size() > 4) return false;
    // Tests the rising and the falling pattern in one pass. For "210" the first character already
    // clears up, while down compares with 2, 1, 0 and holds. With two or more digits both cannot
    // be true, so down alone decides big.
    bool up = true, down = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        up = up && s[i] == static_cast<char>('0' + i);
        down = down && s[i] == static_cast<char>('0' + (s.size() - 1 - i));
    }
    if (!up && !down) return false;
    width = static_cast<int>(s.size());
    big = down;
    return true;
}

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Works in three stages: the two fixed lines give the header size, the loop over the header text
// fills nist_header, and the checks then settle codec, channels, rate, width, byte order and frame
// count for setup_plain_samples. A value with a workable substitute is replaced with a warning;
// the others end the open through fail.
status nist_open_read(nb_file& f) {
    const uint64_t file_size = f.src->size();
    char pre[k_preamble];
    if (!f.src->read_exact(0, pre, k_preamble))
        return fail(f, status::truncated, "the file ends within the first two lines of the SPHERE header");
    // Line 2: the header size in decimal, padded with spaces.
    std::string_view size_line(pre + k_magic_len, k_preamble - k_magic_len);
    if (size_line.back() != '\n')
        return fail(f, status::malformed, "the second header line '%s' does not end after 8 characters",
                    shown(size_line).c_str());
    int64_t header_size = 0;
    if (!nist_integer(trim(size_line.substr(0, size_line.size() - 1)), header_size))
        return fail(f, status::malformed, "the second header line '%s' is not a header size",
                    shown(size_line.substr(0, size_line.size() - 1)).c_str());
    f.log.line("NIST SPHERE header, %lld bytes", static_cast<long long>(header_size));
    // Also catches zero and negative sizes, so the cast to unsigned and the subtraction of
    // k_preamble below cannot wrap.
    if (header_size < static_cast<int64_t>(k_preamble))
        return fail(f, status::malformed, "a header of %lld bytes cannot hold its own first two lines",
                    static_cast<long long>(header_size));
    const uint64_t hsize = static_cast<uint64_t>(header_size);
    if (hsize > k_max_header)
        return fail(f, status::malformed, "the header claims %llu bytes, more than the %llu this library reads",
                    static_cast<unsigned long long>(hsize), static_cast<unsigned long long>(k_max_header));
    if (hsize > file_size)
        return fail(f, status::truncated, "the header claims %llu bytes, but the file has only %llu",
                    static_cast<unsigned long long>(hsize), static_cast<unsigned long long>(file_size));
    if (hsize % 1024 != 0) f.log.warning("the header size %llu is not a multiple of 1024", static_cast<unsigned long long>(hsize));

    // A header of exactly 16 bytes leaves nothing to read, so the read is skipped; the open then
    // fails further down for want of a sample_rate.
    std::vector<char> text(static_cast<std::size_t>(hsize - k_preamble));
    if (!text.empty() && !f.src->read_exact(k_preamble, text.data(), text.size()))
        return fail(f, status::truncated, "the header could not be read in full");

    nist_header h;
    bool ended = false;
    int fields = 0;
    std::string_view rest(text.data(), text.size());
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) break;  // a last line without newline is the padding
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view t = trim(line);
        if (t.empty()) continue;
        if (t == "end_head") {
            ended = true;
            break;
        }
        if (t.front() == ';') {
            f.log.line("    comment: %s", shown(t.substr(1)).c_str());
            continue;
        }
        if (++fields > k_max_fields) {
            f.log.warning("more than %d header fields; the rest of the header is not examined", k_max_fields);
            break;
        }
        nist_field(f, t, h);
    }
    if (!ended) f.log.warning("the header has no end_head line; the fields up to its end are used");

    // Compressed samples: the coding names its compressor, or the byte
    // format a packing.
    if (contains(h.coding, "shorten") || contains(h.coding, "wavpack") || contains(h.coding, "shortpack") ||
        contains(h.byte_format, "shortpack"))
        return fail(f, status::unsupported,
                    "the samples are compressed (sample_coding '%s', sample_byte_format '%s'); this library reads only "
                    "uncompressed SPHERE files",
                    shown(h.coding).c_str(), shown(h.byte_format).c_str());

    // The compressed codings must be gone by now: cutting "pcm,embedded-shorten-v2.00" at its
    // comma would leave "pcm", and the compressed bytes would be taken for plain samples.
    std::string coding = h.coding;
    if (const std::size_t comma = coding.find(','); comma != std::string::npos) {
        f.log.warning("sample_coding '%s' names more than one coding; only '%s' is used", shown(coding).c_str(),
                      shown(coding.substr(0, comma)).c_str());
        coding = coding.substr(0, comma);
    }
    // 0 stands for PCM whose width is not settled yet; by_width fills it in once n_bytes is known
    // to be 1 to 4.
    uint16_t codec = 0;
    int64_t default_bytes = 2;
    if (coding.empty() || coding == "pcm") {
        if (coding.empty()) f.log.line("    no sample_coding: the samples are taken as PCM");
    } else if (coding == "ulaw" || coding == "mu-law" || coding == "mulaw") {
        codec = NB_FORMAT_ULAW;
        default_bytes = 1;
    } else if (coding == "alaw") {
        codec = NB_FORMAT_ALAW;
        default_bytes = 1;
    } else {
        return fail(f, status::unsupported, "sample_coding '%s' is a coding this library cannot read",
                    shown(coding).c_str());
    }

    if (!h.has_channels) {
        f.log.warning("the header gives no channel_count; 1 channel is assumed");
        h.channels = 1;
    }
    if (h.channels < 1) return fail(f, status::bad_channels, "channel_count is %lld", static_cast<long long>(h.channels));
    if (h.channels > k_max_channels)
        return fail(f, status::bad_channels, "channel_count is %lld, more than the %lld this library reads",
                    static_cast<long long>(h.channels), static_cast<long long>(k_max_channels));
    if (!h.has_rate) return fail(f, status::bad_rate, "the header gives no sample_rate");
    // The lower bound is the smallest rate that rounds to 1 and not to 0, the upper one the
    // largest 32-bit signed integer, so the cast of rounded at the end cannot overflow. Halves
    // round up: 22050.5 becomes 22051.
    if (!(h.rate >= 0.5) || h.rate > 2147483647.0)
        return fail(f, status::bad_rate, "sample_rate %g is not a usable rate", h.rate);
    const double rounded = std::floor(h.rate + 0.5);
    if (rounded != h.rate) f.log.warning("sample_rate %g is not a whole number; %.0f is used", h.rate, rounded);

    if (!h.has_bytes) {
        f.log.warning("the header gives no sample_n_bytes; %lld is assumed", static_cast<long long>(default_bytes));
        h.n_bytes = default_bytes;
    }
    if (codec != 0 && h.n_bytes != 1)
        return fail(f, status::unsupported, "%s samples of %lld bytes cannot be read; they are 1 byte each",
                    codec == NB_FORMAT_ULAW ? "u-law" : "A-law", static_cast<long long>(h.n_bytes));
    if (codec == 0) {
        if (h.n_bytes < 1 || h.n_bytes > 4)
            return fail(f, status::unsupported, "PCM samples of %lld bytes are not supported", static_cast<long long>(h.n_bytes));
        // 8-bit SPHERE PCM is signed, like the wider sizes.
        const uint16_t by_width[] = {0, NB_FORMAT_PCM_S8, NB_FORMAT_PCM_16, NB_FORMAT_PCM_24, NB_FORMAT_PCM_32};
        codec = by_width[h.n_bytes];
    }
    // Checked for the log only; the value does not affect decoding. For 2-byte samples the range
    // is 1 to 16.
    if (h.has_sig_bits && (h.sig_bits < 1 || h.sig_bits > 8 * h.n_bytes))
        f.log.warning("sample_sig_bits %lld does not fit samples of %lld bytes", static_cast<long long>(h.sig_bits),
                      static_cast<long long>(h.n_bytes));

    bool big = false;
    if (h.n_bytes > 1) {
        int width = 0;
        if (h.byte_format.empty()) {
            f.log.warning("the header gives no sample_byte_format; little-endian samples are assumed");
        } else if (!nist_byte_order(h.byte_format, width, big)) {
            return fail(f, status::unsupported, "sample_byte_format '%s' is a byte order this library cannot read",
                        shown(h.byte_format).c_str());
        } else if (width != h.n_bytes) {
            // sample_n_bytes decides the width and this field only the direction: "10" with 3-byte
            // samples is read as 3 bytes, most significant first.
            f.log.warning("sample_byte_format '%s' is for %d-byte samples, but sample_n_bytes is %lld; the order is used",
                          shown(h.byte_format).c_str(), width, static_cast<long long>(h.n_bytes));
        }
    } else if (!h.byte_format.empty() && h.byte_format != "1") {
        f.log.warning("sample_byte_format '%s' given for single-byte samples is ignored", shown(h.byte_format).c_str());
    }
    // One channel has nothing to interleave, so any value passes for it. With more channels a
    // missing field counts as interleaved.
    if (!h.interleaved.empty() && h.interleaved != "TRUE" && h.channels > 1)
        return fail(f, status::unsupported, "channels_interleaved is '%s'; only interleaved channels can be read",
                    shown(h.interleaved).c_str());

    // With 2 channels of 2 bytes a block is 4, so 10 bytes of data hold 2 whole frames and 2 bytes
    // over. The earlier checks keep the block between 1 and 4096, so the division is never by
    // zero.
    const uint64_t block = static_cast<uint64_t>(h.channels) * static_cast<uint64_t>(h.n_bytes);
    const uint64_t data_bytes = file_size - hsize;
    const uint64_t in_file = data_bytes / block;
    // The whole frames present are both the default and the ceiling. Only a sample_count from 0 up
    // to that number replaces it, so no frame beyond the end of the file is announced.
    uint64_t frames = in_file;
    if (!h.has_count) {
        f.log.warning("the header gives no sample_count; the %llu frames in the file are read",
                      static_cast<unsigned long long>(in_file));
    } else if (h.sample_count < 0) {
        f.log.warning("sample_count is %lld; the %llu frames in the file are read", static_cast<long long>(h.sample_count),
                      static_cast<unsigned long long>(in_file));
    } else if (static_cast<uint64_t>(h.sample_count) > in_file) {
        f.log.warning("sample_count is %lld, but the file holds %llu frames; reading %llu",
                      static_cast<long long>(h.sample_count), static_cast<unsigned long long>(in_file),
                      static_cast<unsigned long long>(in_file));
    } else {
        frames = static_cast<uint64_t>(h.sample_count);
        if (frames < in_file)
            f.log.line("    %llu bytes after the last frame are not samples",
                       static_cast<unsigned long long>(data_bytes - frames * block));
    }
    // With a smaller sample_count the line above has already counted the odd bytes among those
    // after the last frame, so they are reported just once.
    if (frames == in_file && data_bytes % block != 0)
        f.log.warning("the last %llu bytes are not a whole frame; they are ignored",
                      static_cast<unsigned long long>(data_bytes % block));

    const uint32_t endian = h.n_bytes > 1 ? (big ? NB_ENDIAN_BIG : NB_ENDIAN_LITTLE) : 0;
    f.log.line("Samples from offset %llu", static_cast<unsigned long long>(hsize));
    return setup_plain_samples(f, NB_FORMAT_NIST | codec | endian, big, static_cast<int>(h.channels),
                               static_cast<int32_t>(rounded), hsize, data_bytes, static_cast<int64_t>(frames));
}

// ---- writing: a 1024-byte header of the fields the samples need, filled
// with spaces after "end_head"; it is written again at the close with the
// true sample_count (frames, as SPHERE counts them). The samples run to
// the end of the file.

struct nist_write_row {
    uint16_t codec;
    const char* coding;
    int bytes;
};
constexpr nist_write_row k_nist_codecs[] = {
    {NB_FORMAT_PCM_S8, "pcm", 1}, {NB_FORMAT_PCM_16, "pcm", 2},  {NB_FORMAT_PCM_24, "pcm", 3},
    {NB_FORMAT_PCM_32, "pcm", 4}, {NB_FORMAT_ULAW, "ulaw", 1}, {NB_FORMAT_ALAW, "alaw", 1},
};
// Must agree with the "   1024" spelled out in header(), because readers find the samples by that
// number.
constexpr std::size_t k_write_header = 1024;

// The samples are left to frame_writer; this class adds the header. begin puts it in front and
// complete writes it over again. Both take it from header(), which returns k_write_header bytes
// whatever the count, so the second one covers the first exactly and leaves the samples alone.
class nist_writer final : public frame_writer {
public:
    nist_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, bool be, const nist_write_row& row)
        : frame_writer(f, std::move(out), codec, be, f.info.channels), row_(row) {}

private:
    std::vector<uint8_t> header() const {
        // "1" for single bytes, else the bytes' significance in file order.
        std::string order(1, '1');
        if (row_.bytes > 1) {
            order.clear();
            // For 3-byte samples this gives "210" in big-endian files and "012" in little-endian
            // ones, the strings that nist_byte_order accepts.
            for (int i = 0; i < row_.bytes; ++i) order += static_cast<char>('0' + (be_ ? row_.bytes - 1 - i : i));
        }
        char text[k_write_header];
        // The -sN lengths are taken from the strings themselves, so "pcm" is written as "-s3 pcm"
        // and meets the length check in nist_field.
        const int n = std::snprintf(text, sizeof text,
                                    "NIST_1A\n   1024\n"
                                    "sample_count -i %llu\n"
                                    "channel_count -i %d\n"
                                    "sample_rate -i %d\n"
                                    "sample_n_bytes -i %d\n"
                                    "sample_byte_format -s%zu %s\n"
                                    "sample_coding -s%zu %s\n"
                                    "sample_sig_bits -i %d\n"
                                    "end_head\n",
                                    static_cast<unsigned long long>(frames_), channels_, f_.info.samplerate, row_.bytes,
                                    order.size(), order.c_str(), std::strlen(row_.coding), row_.coding, 8 * row_.bytes);
        // snprintf returns the length it wanted to write, or a negative number on an error. The
        // clamp keeps the copy within what text can hold, less the terminating zero, which does
        // not belong in the file.
        std::vector<uint8_t> h(text, text + std::clamp(n, 0, static_cast<int>(sizeof text) - 1));
        h.resize(k_write_header, ' ');
        return h;
    }
    bool begin() override {
        f_.log.line("Writing NIST SPHERE: %d channels, %d Hz, %d-byte %s", channels_, f_.info.samplerate, row_.bytes,
                    row_.coding);
        const std::vector<uint8_t> h = header();
        return put(h.data(), h.size());
    }
    status complete() override { return rewrite_front(header()); }

    nist_write_row row_;
};

// An unsuitable shape or codec is turned down before create_sink is called. Ownership of the sink
// then passes to the writer, and that of the writer to f.
status nist_open_write(nb_file& f) {
    if (status st = check_shape(f, static_cast<int>(k_max_channels), "NIST SPHERE"); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const nist_write_row* row = nullptr;
    for (const auto& r : k_nist_codecs)
        if (r.codec == codec) row = &r;
    const codec_ops* ops = row ? find_codec(codec) : nullptr;
    if (ops == nullptr) return refuse_codec(f, codec, "NIST SPHERE");
    const bool be = !little_endian_asked(static_cast<uint32_t>(f.info.format), true);
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = 0;
    f.writer = std::make_unique<nist_writer>(f, std::move(out), *ops, be, *row);
    return status::ok;
}

}  // namespace

// Without extern, a const object at namespace scope would be private to this source file.
extern const container_ops nist_ops = {
    .container = NB_FORMAT_NIST,
    .also_writes = 0,
    .name = "NIST SPHERE",
    .probe = nist_probe,
    .open_read = nist_open_read,
    .open_write = nist_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
