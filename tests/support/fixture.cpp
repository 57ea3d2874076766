/*
 * Assembles test files in memory and puts them on disk. The body functions lay out single chunk
 * bodies through a builder, chunk wraps a body in its id and size, and riff_wave joins finished
 * chunks behind a file header; pcm_wav runs that whole path for one call. Byte order is fixed when
 * a builder is made, so body, chunk and file must each be given the same big_endian flag. The
 * overrides change only stated numbers, not the bytes that follow. The temporary file and
 * directory classes own a path and remove what lies there on destruction.
 */
#include "fixture.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include <filesystem>

namespace fixture {

// Splits v with frexp and stores sign, biased exponent and a 64-bit mantissa whose top bit is
// explicit. For 48000, m is 0.732421875 and e is 16, so the exponent is 16398 (0x400E) and the
// bytes are 40 0E BB 80 and six zeros. The order is big-endian whatever be says; v must be finite.
builder& builder::extended(double v) {
    uint8_t out[10] = {};
    // Zero has no leading one bit to normalise, so it stays ten zero bytes.
    if (v != 0) {
        int sign = v < 0 ? 0x8000 : 0;
        if (v < 0) v = -v;
        int e;
        double m = std::frexp(v, &e);  // v = m * 2^e, 0.5 <= m < 1
        // As m is below 1 the product stays under 2^64, and as m is at least 0.5 the top bit is
        // set.
        uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 64));
        int exponent = e - 1 + 16383;
        out[0] = static_cast<uint8_t>((sign | exponent) >> 8);
        out[1] = static_cast<uint8_t>(exponent);
        for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(mant >> (56 - 8 * i));
    }
    b.insert(b.end(), out, out + 10);
    return *this;
}

bytes chunk(const char* id, const bytes& body, bool big_endian, int64_t size_override, bool pad) {
    builder c(big_endian);
    // The size counts neither the eight header bytes nor the pad: a 3-byte body states 3 and takes
    // 12 bytes in all. An override of 0 counts as given; only negative values mean the real size.
    c.id(id).u32(static_cast<uint32_t>(size_override >= 0 ? size_override : static_cast<int64_t>(body.size())));
    c.data(body);
    // Padding follows the real body length, not the stated one, so the next chunk starts on an
    // even offset even under a false size.
    if (pad && (body.size() & 1)) c.u8(0);
    return c.b;
}

bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool big_endian, int block_align,
               int byte_rate) {
    // Bits round up to whole bytes: 2 channels of 12 bits give 2 * 2 = 4. An overridden
    // block_align also feeds the derived byte rate below.
    const uint32_t ba = block_align >= 0 ? static_cast<uint32_t>(block_align) : channels * ((bits + 7u) / 8u);
    builder f(big_endian);
    f.u16(tag).u16(channels).u32(rate).u32(byte_rate >= 0 ? static_cast<uint32_t>(byte_rate) : ba * rate);
    f.u16(static_cast<uint16_t>(ba)).u16(bits);
    return f.b;
}

bytes fmt_extensible_body(uint16_t sub_tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t valid_bits,
                          uint32_t channel_mask) {
    builder f;
    const uint32_t ba = channels * ((bits + 7u) / 8u);
    f.u16(0xFFFE).u16(channels).u32(rate).u32(ba * rate).u16(static_cast<uint16_t>(ba)).u16(bits);
    // 22 is the length of what follows: 2 + 4 + 2 + 14 bytes. With the 18 before it the body has
    // 40.
    f.u16(22).u16(valid_bits).u32(channel_mask);
    f.u16(sub_tag);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.b.insert(f.b.end(), tail, tail + 14);
    return f.b;
}

bytes riff_wave(const std::vector<bytes>& chunks, bool big_endian, int64_t riff_size_override) {
    bytes body;
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    builder r(big_endian);
    r.id(big_endian ? "RIFX" : "RIFF");
    // The added 4 is the WAVE id, which the RIFF size includes, unlike the id and size field
    // before it.
    r.u32(static_cast<uint32_t>(riff_size_override >= 0 ? riff_size_override : static_cast<int64_t>(body.size() + 4)));
    r.id("WAVE").data(body);
    return r.b;
}

bytes riff_wave(std::initializer_list<bytes> chunks, bool big_endian, int64_t riff_size_override) {
    // The explicit vector selects the other overload; passing the list on would call this one
    // again.
    return riff_wave(std::vector<bytes>(chunks), big_endian, riff_size_override);
}

bytes pcm_wav(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<int32_t>& samples,
              std::vector<bytes> extra_chunks) {
    builder d;
    for (int32_t s : samples) {
        switch (bits) {
        case 8: d.u8(static_cast<uint8_t>(s)); break;
        case 16: d.u16(static_cast<uint16_t>(s)); break;
        case 24: d.u24(static_cast<uint32_t>(s)); break;
        // Any width other than 8, 16 or 24 is written as four bytes, while fmt_body still states
        // the given bits.
        default: d.u32(static_cast<uint32_t>(s)); break;
        }
    }
    std::vector<bytes> chunks{chunk("fmt ", fmt_body(1, channels, rate, bits))};
    for (auto& c : extra_chunks) chunks.push_back(c);
    chunks.push_back(chunk("data", d.b));
    return riff_wave(chunks);
}

bytes bext_body(const bext_fields& f, bool big_endian) {
    builder b(big_endian);
    b.text(f.description, 256).text(f.originator, 32).text(f.originator_ref, 32).text(f.date, 10).text(f.time, 8);
    // The low half goes first in either byte order; 2^32 + 48000 is written as 48000, then 1.
    b.u32(static_cast<uint32_t>(f.time_ref)).u32(static_cast<uint32_t>(f.time_ref >> 32));
    b.u16(f.version).text(f.umid, 64);
    for (int16_t v : f.loudness) b.u16(static_cast<uint16_t>(v));
    b.text(f.reserved, 180);
    b.b.insert(b.b.end(), f.coding_history.begin(), f.coding_history.end());
    return b.b;
}

bytes cart_body(const cart_fields& f, bool big_endian) {
    builder b(big_endian);
    b.text(f.version, 4);
    for (const std::string* t : {&f.title, &f.artist, &f.cut_id, &f.client_id, &f.category, &f.classification, &f.out_cue})
        b.text(*t, 64);
    b.text(f.start_date, 10).text(f.start_time, 8).text(f.end_date, 10).text(f.end_time, 8);
    b.text(f.app_id, 64).text(f.app_version, 64).text(f.user_defined, 64);
    b.u32(static_cast<uint32_t>(f.level_ref));
    for (const auto& t : f.timers) b.text(t.usage, 4).u32(t.value);
    b.text(f.reserved, 276).text(f.url, 1024);
    b.b.insert(b.b.end(), f.tag_text.begin(), f.tag_text.end());
    return b.b;
}

bytes smpl_body(const smpl_fields& f, bool big_endian) {
    builder b(big_endian);
    b.u32(f.manufacturer).u32(f.product).u32(f.period).u32(f.unity_note).u32(f.pitch_fraction);
    b.u32(f.smpte_format).u32(f.smpte_offset);
    b.u32(static_cast<uint32_t>(f.loop_count_override >= 0 ? f.loop_count_override : static_cast<int64_t>(f.loops.size())));
    b.u32(static_cast<uint32_t>(f.sampler_data_override >= 0 ? f.sampler_data_override
                                                              : static_cast<int64_t>(f.sampler_data.size())));
    // The file order starts with cue_id, unlike the struct, and each loop takes 24 bytes. All
    // loops are written even when the count above is overridden.
    for (const auto& l : f.loops) b.u32(l.cue_id).u32(l.type).u32(l.start).u32(l.end).u32(l.fraction).u32(l.play_count);
    return b.data(f.sampler_data).b;
}

bytes inst_body(uint8_t unshifted_note, int8_t fine_tune, int8_t gain, uint8_t low_note, uint8_t high_note,
                uint8_t low_velocity, uint8_t high_velocity) {
    return bytes{unshifted_note, static_cast<uint8_t>(fine_tune), static_cast<uint8_t>(gain), low_note, high_note,
                 low_velocity, high_velocity};
}

namespace {
std::string make_temp_name(const std::string& suffix) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/nimbrel-test-XXXXXX" + suffix;
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkstemps needs the suffix length to find the X's before it, and it rewrites them in buf,
    // hence the writable copy. It also creates the file, which reserves the name.
    int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    ::close(fd);
    return std::string(buf.data());
}
}  // namespace

temp_file::temp_file(const bytes& content, const std::string& suffix) : path_(make_temp_name(suffix)) { write(content); }

// Drops the file that make_temp_name created, leaving only an unused name.
temp_file::temp_file(const std::string& suffix) : path_(make_temp_name(suffix)) { ::unlink(path_.c_str()); }

temp_file::~temp_file() { ::unlink(path_.c_str()); }

void temp_file::write(const bytes& content) const { write_file(path_, content); }

bytes temp_file::read() const { return read_file(path_); }

temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/nimbrel-dir-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

bytes read_file(const std::string& path) {
    // One read of the whole size: byte-by-byte iteration is slow for the
    // large files of some tests, above all under the sanitizers.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // A file that cannot be opened reads as empty, so callers can't tell it from a file of no
    // bytes.
    if (!in) return {};
    const std::streamoff size = in.tellg();
    bytes b(static_cast<std::size_t>(size > 0 ? size : 0));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // Keeps only the bytes that really arrived, should the read fall short of the size.
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
}

void write_file(const std::string& path, const bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace fixture
