// Berkeley/IRCAM/CARL sound files: a 1024-byte header, then interleaved
// samples.
//
// The header holds a magic number, the sample rate as a 32-bit float, the
// channel count and the sample encoding (32-bit integers), then a list of
// "codes" (16-bit code, 16-bit size counting its own 4 bytes, data) ending
// at code 0. The magic's third byte names the machine that wrote the file
// (1 VAX, 2 Sun, 3 MIPS, 4 NeXT). Files come in both byte orders; the
// order is the one in which the header's fields make sense, and on a tie
// the writing machine's own (little-endian for VAX and MIPS, big-endian
// for Sun and NeXT). The format code always states the order found
// (NB_ENDIAN_LITTLE or NB_ENDIAN_BIG), as the header decides it.
#include <cmath>
#include <cstring>

#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

constexpr std::size_t k_header = 1024;
constexpr std::size_t k_codes_at = 16;
constexpr uint32_t k_max_channels = 1024;

// The machine of a magic number in either byte order, 0 for none.
int ircam_machine(const uint8_t* p) {
    if (p[0] == 0x64 && p[1] == 0xA3 && p[2] >= 1 && p[2] <= 4 && p[3] == 0) return p[2];
    if (p[3] == 0x64 && p[2] == 0xA3 && p[1] >= 1 && p[1] <= 4 && p[0] == 0) return p[1];
    return 0;
}

const char* ircam_machine_name(int m) {
    static const char* const names[] = {"", "VAX", "Sun", "MIPS", "NeXT"};
    return m >= 1 && m <= 4 ? names[m] : "unknown";
}

struct ircam_encoding {
    uint32_t code;
    uint16_t codec;
    const char* name;
};
constexpr ircam_encoding k_encodings[] = {
    {0x00001, NB_FORMAT_PCM_S8, "8-bit linear"},
    {0x00002, NB_FORMAT_PCM_16, "16-bit linear"},
    {0x00003, NB_FORMAT_PCM_24, "24-bit linear"},
    {0x40004, NB_FORMAT_PCM_32, "32-bit linear"},
    {0x00004, NB_FORMAT_FLOAT, "32-bit float"},
    {0x00008, NB_FORMAT_DOUBLE, "64-bit float"},
    {0x10001, NB_FORMAT_ALAW, "A-law"},
    {0x20001, NB_FORMAT_ULAW, "u-law"},
};

const ircam_encoding* ircam_find_encoding(uint32_t code) {
    for (const auto& e : k_encodings)
        if (e.code == code) return &e;
    return nullptr;
}

int ircam_probe(const uint8_t* head, std::size_t len) {
    if (len < 4) return 0;
    return ircam_machine(head) != 0 ? 80 : 0;
}

// Whether the channel count and encoding make sense in one byte order.
bool ircam_plausible(const uint8_t* h, bool be) {
    const uint32_t ch = be ? load_u32be(h + 8) : load_u32le(h + 8);
    const uint32_t enc = be ? load_u32be(h + 12) : load_u32le(h + 12);
    return ch >= 1 && ch <= k_max_channels && ircam_find_encoding(enc) != nullptr;
}

// The codes after the fixed fields: logged; a comment becomes text item 5.
void ircam_codes(nb_file& f, const uint8_t* h, bool be) {
    reader r(h + k_codes_at, k_header - k_codes_at, be);
    while (r.left() >= 4) {
        const std::size_t at = k_codes_at + r.pos();
        const uint16_t code = r.u16();
        const uint16_t size = r.u16();
        if (code == 0) return;  // the end of the list
        if (size < 4) {
            f.log.warning("header code %u at offset %zu has a size of %u, less than its own 4 bytes; the codes end here",
                          code, at, size);
            return;
        }
        const std::size_t body = size - 4u;
        if (body > r.left()) {
            f.log.warning("header code %u at offset %zu claims %u bytes, only %zu are left in the header; the codes end here",
                          code, at, size, r.left() + 4);
            return;
        }
        const char* text = reinterpret_cast<const char*>(r.here());
        switch (code) {
        case 1:
            f.log.field("Code", "maximum amplitudes at offset %zu, %u bytes", at, size);
            break;
        case 2: {
            const std::size_t n = field_length(text, body);
            f.log.field("Comment", "'%s'", printable_text(text, body).c_str());
            if (n > 0 && !f.meta.has_string[NB_STR_COMMENT]) {
                f.meta.strings[NB_STR_COMMENT].assign(text, n);
                f.meta.has_string[NB_STR_COMMENT] = true;
            }
            break;
        }
        case 3:
            f.log.field("Code", "link code at offset %zu, %u bytes", at, size);
            break;
        default:
            f.log.field("Code", "%u at offset %zu, %u bytes (not decoded)", code, at, size);
            break;
        }
        r.skip(body);
    }
}

status ircam_open_read(nb_file& f) {
    uint8_t h[k_header];
    const std::size_t got = f.src->read_at(0, h, k_header);
    if (got < 16)
        return fail(f, status::truncated, "the file has %zu bytes, too few for the fields of an IRCAM header", got);
    const int machine = ircam_machine(h);
    const bool native_be = machine == 2 || machine == 4;
    const bool le_ok = ircam_plausible(h, false);
    const bool be_ok = ircam_plausible(h, true);
    const bool be = le_ok == be_ok ? native_be : be_ok;
    reader r(h, 16, be);
    const uint32_t magic = r.u32();
    const float rate = r.f32();
    const uint32_t channels = r.u32();
    const uint32_t encoding = r.u32();
    f.log.line("IRCAM header (%s), %s", ircam_machine_name(machine), be ? "big-endian" : "little-endian");
    f.log.field("Magic", "0x%08X", magic);
    f.log.field("Sample rate", "%g", static_cast<double>(rate));
    f.log.field("Channels", "%u", channels);
    const ircam_encoding* enc = ircam_find_encoding(encoding);
    f.log.field("Encoding", "0x%05X (%s)", encoding, enc ? enc->name : "unknown");
    if (le_ok == be_ok && !le_ok)
        f.log.warning("the header makes sense in neither byte order; the %s order of a %s file is used",
                      be ? "big-endian" : "little-endian", ircam_machine_name(machine));
    if (got < k_header)
        return fail(f, status::truncated, "the file has %zu bytes, fewer than the %zu of an IRCAM header", got, k_header);
    ircam_codes(f, h, be);

    if (channels == 0) return fail(f, status::bad_channels, "the header gives 0 channels");
    if (channels > k_max_channels)
        return fail(f, status::bad_channels, "the header gives %u channels, more than the %u this library reads", channels,
                    k_max_channels);
    if (!(rate >= 0.5f) || !std::isfinite(rate) || rate > 2147483647.0f)
        return fail(f, status::bad_rate, "the sample rate %g is not usable", static_cast<double>(rate));
    const double rounded = std::floor(static_cast<double>(rate) + 0.5);
    if (rounded != static_cast<double>(rate))
        f.log.warning("the sample rate %g is not a whole number; %.0f is used", static_cast<double>(rate), rounded);
    if (enc == nullptr)
        return fail(f, status::unsupported, "encoding 0x%X is not one this library can read", encoding);
    return setup_plain_samples(f, NB_FORMAT_IRCAM | enc->codec | (be ? NB_ENDIAN_BIG : NB_ENDIAN_LITTLE), be,
                               static_cast<int>(channels), static_cast<int32_t>(rounded), k_header,
                               f.src->size() - k_header);
}

// ---- writing
//
// A written file is big-endian with the Sun magic, or little-endian with
// the MIPS one, both as the bytes 64 A3 (machine) 00 that readers look
// for whatever the order: both machines use IEEE floats for the rate. The comment text item is a code 2 after the fixed
// fields; the header is written again at the close, so the comment can be
// set until then. The samples run to the end of the file, which has no
// size field to outgrow.

constexpr std::size_t k_max_comment = k_header - k_codes_at - 4 - 4;  // its code, and the end code
constexpr int32_t k_max_exact_rate = 1 << 24;                        // a float holds every integer up to here

class ircam_writer final : public frame_writer {
public:
    ircam_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, bool be, uint32_t encoding)
        : frame_writer(f, std::move(out), codec, be, f.info.channels), encoding_(encoding) {}

private:
    std::vector<uint8_t> header() {
        builder h(be_);
        const uint8_t magic[4] = {0x64, 0xA3, static_cast<uint8_t>(be_ ? 2 : 3), 0};
        h.bytes(magic, 4);
        const float rate = static_cast<float>(f_.info.samplerate);
        uint32_t bits;
        std::memcpy(&bits, &rate, 4);
        h.u32(bits).u32(static_cast<uint32_t>(channels_)).u32(encoding_);
        const std::string note = text_item_field(f_, NB_STR_COMMENT, k_max_comment - 1, "IRCAM comment code");
        if (!note.empty()) {
            // The code's size counts its own 4 bytes and a NUL, rounded to 4.
            const std::size_t body = (note.size() + 1 + 3) / 4 * 4;
            h.u16(2).u16(static_cast<uint16_t>(body + 4)).text(note, body);
        }
        h.u16(0).u16(0);
        h.zeros(k_header - h.size());
        return h.data();
    }
    bool begin() override {
        f_.log.line("Writing IRCAM (%s): %d channels, %d Hz, encoding 0x%05X", be_ ? "big-endian" : "little-endian",
                    channels_, f_.info.samplerate, encoding_);
        const std::vector<uint8_t> h = header();
        return put(h.data(), h.size());
    }
    status complete() override { return rewrite_front(header()); }

    uint32_t encoding_;
};

status ircam_open_write(nb_file& f) {
    // The format's own tools take 1, 2 or 4 channels (this library reads more).
    if (status st = check_shape(f, 4, "IRCAM", k_max_exact_rate); st != status::ok) return st;
    if (f.info.channels == 3)
        return fail(f, status::bad_channels, "3 channels were asked for; IRCAM files hold 1, 2 or 4");
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const ircam_encoding* enc = nullptr;
    for (const auto& e : k_encodings)
        if (e.codec == codec) enc = &e;
    const codec_ops* ops = enc ? find_codec(codec) : nullptr;
    if (ops == nullptr) return refuse_codec(f, codec, "IRCAM");
    const bool be = !little_endian_asked(static_cast<uint32_t>(f.info.format), false);
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = 1u << NB_STR_COMMENT;
    f.writer = std::make_unique<ircam_writer>(f, std::move(out), *ops, be, enc->code);
    return status::ok;
}

}  // namespace

extern const container_ops ircam_ops = {
    .container = NB_FORMAT_IRCAM,
    .also_writes = 0,
    .name = "IRCAM",
    .probe = ircam_probe,
    .open_read = ircam_open_read,
    .open_write = ircam_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
