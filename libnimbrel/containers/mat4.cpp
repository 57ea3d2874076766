// MATLAB 4 MAT-files (also written by GNU Octave as "-v4").
//
// The file is a sequence of variables, each a 20-byte header of five
// 32-bit integers, the name, and the numbers column by column:
//   type    M*1000 + O*100 + P*10 + T: M byte order (0 little-endian IEEE,
//           1 big-endian IEEE; 2 to 4 older machines), O 0, P number type
//           (0 double, 1 single, 2 int32, 3 int16, 4 uint16, 5 uint8),
//           T 0 numeric, 1 text, 2 sparse
//   mrows, ncols, imagf (1: an imaginary part follows the real one),
//   namlen  bytes of the name, its NUL included.
// The header itself is in the byte order that M states. Little-endian
// files are the usual ones and carry no endianness bits in the format
// code; big-endian files carry NB_ENDIAN_BIG.
//
// Written: "samplerate" (1x1 double) and "wavedata" (frames x channels of
// double, single, int32, int16 or uint8), IEEE in either byte order.
#include <algorithm>
#include <cstring>

#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "mat_common.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

constexpr std::size_t k_mat4_header = 20;
constexpr uint32_t k_mat4_max_name = 4096;
constexpr int k_mat4_max_vars = 10000;

struct mat4_type {
    unsigned machine, zero, precision, kind;
};

mat4_type mat4_split(uint32_t type) {
    return {type / 1000, type / 100 % 10, type / 10 % 10, type % 10};
}

bool mat4_type_ok(uint32_t type, unsigned machine) {
    if (type >= 5000) return false;
    const mat4_type t = mat4_split(type);
    return t.machine == machine && t.zero == 0 && t.precision <= 5 && t.kind <= 2;
}

mat_num mat4_num(unsigned precision) {
    static constexpr mat_num k_nums[] = {mat_num::f64, mat_num::f32, mat_num::i32, mat_num::i16, mat_num::u16, mat_num::u8};
    return precision < 6 ? k_nums[precision] : mat_num::none;
}

bool mat4_identifier(const uint8_t* p, std::size_t n) {
    if (n == 0 || !((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return false;
    for (std::size_t i = 1; i < n; ++i) {
        const uint8_t c = p[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// The file has no magic: the first header must be a plausible variable
// whose name, a valid identifier, ends in its NUL within the probed bytes.
int mat4_probe(const uint8_t* head, std::size_t len) {
    if (len < k_mat4_header + 2) return 0;
    for (int be = 0; be < 2; ++be) {
        reader r(head, len, be != 0);
        const uint32_t type = r.u32(), rows = r.u32(), cols = r.u32(), imagf = r.u32(), namlen = r.u32();
        if (!mat4_type_ok(type, static_cast<unsigned>(be))) continue;
        if (rows > 0x7FFFFFFF || cols > 0x7FFFFFFF || imagf > 1 || namlen < 2 || namlen > len - k_mat4_header) continue;
        const uint8_t* name = head + k_mat4_header;
        if (name[namlen - 1] != 0 || !mat4_identifier(name, namlen - 1)) continue;
        const bool sound = (namlen == 11 && std::memcmp(name, "samplerate", 10) == 0) ||
                           (namlen == 9 && std::memcmp(name, "wavedata", 8) == 0);
        return sound ? 80 : 40;
    }
    return 0;
}

status mat4_open_read(nb_file& f) {
    uint8_t first[k_mat4_header];
    if (!f.src->read_exact(0, first, sizeof first))
        return fail(f, status::truncated, "the file is shorter than one 20-byte MATLAB 4 variable header");
    bool be = false;
    if (mat4_type_ok(load_u32le(first), 0)) {
        be = false;
    } else if (mat4_type_ok(load_u32be(first), 1)) {
        be = true;
    } else {
        const uint32_t t = load_u32le(first) < 5000 ? load_u32le(first) : load_u32be(first);
        if (t < 5000 && t / 1000 >= 2)
            return fail(f, status::unsupported, "the variables are stored in the number format of machine type %u (VAX "
                        "or Cray); only IEEE files are read", t / 1000);
        return fail(f, status::malformed, "the first variable's type is not a MATLAB 4 type");
    }
    f.log.line("MATLAB 4 MAT-file, %s", be ? "big-endian" : "little-endian");

    std::vector<mat_matrix> vars;
    const uint64_t size = f.src->size();
    uint64_t pos = 0;
    for (int n = 0; pos < size; ++n) {
        if (n == k_mat4_max_vars) {
            f.log.warning("more than %d variables; the rest of the file is not read", k_mat4_max_vars);
            break;
        }
        uint8_t h[k_mat4_header];
        if (!f.src->read_exact(pos, h, sizeof h)) {
            f.log.warning("%llu bytes at offset %llu are too few for a variable header; they are ignored",
                          static_cast<ull>(size - pos), static_cast<ull>(pos));
            break;
        }
        reader r(h, sizeof h, be);
        const uint32_t type = r.u32(), rows = r.u32(), cols = r.u32(), imagf = r.u32(), namlen = r.u32();
        if (!mat4_type_ok(type, be ? 1 : 0)) {
            f.log.warning("the variable at offset %llu has type %u, not a MATLAB 4 type of this byte order; the walk stops",
                          static_cast<ull>(pos), type);
            break;
        }
        if (rows > 0x7FFFFFFF || cols > 0x7FFFFFFF) {
            f.log.warning("the variable at offset %llu gives %u rows and %u columns; the walk stops",
                          static_cast<ull>(pos), rows, cols);
            break;
        }
        const uint64_t after_header = size - pos - k_mat4_header;
        if (namlen == 0 || namlen > k_mat4_max_name || namlen > after_header) {
            f.log.warning("the variable at offset %llu gives a name of %u bytes, %llu are left; the walk stops",
                          static_cast<ull>(pos), namlen, static_cast<ull>(after_header));
            break;
        }
        char name_buf[k_mat4_max_name];
        if (!f.src->read_exact(pos + k_mat4_header, name_buf, namlen)) break;
        const std::string name(name_buf, field_length(name_buf, namlen));
        const mat4_type t = mat4_split(type);
        mat_matrix m;
        m.name = name;
        m.rows = rows;
        m.cols = cols;
        m.complex = imagf != 0;
        m.offset = pos + k_mat4_header + namlen;
        m.num = t.kind == 0 ? mat4_num(t.precision) : mat_num::none;
        const uint64_t el = mat_num_bytes(mat4_num(t.precision));
        const uint64_t left = size - m.offset;
        const char* kind = t.kind == 0 ? mat_num_name(mat4_num(t.precision)) : t.kind == 1 ? "text" : "sparse";
        f.log.line("Variable '%s' at offset %llu", printable_text(name.data(), name.size()).c_str(), static_cast<ull>(pos));
        f.log.field("Type", "%u (%s%s)", type, kind, imagf ? ", complex" : "");
        f.log.field("Size", "%u x %u", rows, cols);
        // Bytes of the numbers, computed by division so huge counts cannot wrap.
        const uint64_t parts = imagf ? 2 : 1;
        const uint64_t count = static_cast<uint64_t>(rows) * cols;  // < 2^62
        if (count > left / el / parts) {
            m.bytes = count > left / el ? left : count * el;
            f.log.warning("'%s' needs %llu numbers of %llu bytes, only %llu bytes are left in the file",
                          printable_text(name.data(), name.size()).c_str(), static_cast<ull>(count * parts),
                          static_cast<ull>(el), static_cast<ull>(left));
            vars.push_back(m);
            break;
        }
        m.bytes = count * el;
        vars.push_back(m);
        pos = m.offset + count * el * parts;
    }
    return mat_setup(f, vars, be, NB_FORMAT_MAT4, be ? NB_ENDIAN_BIG : 0, nullptr);
}

// ---- writing

// The precision digit of each codec written.
struct mat4_row {
    uint16_t codec;
    unsigned precision;
};
constexpr mat4_row k_mat4_codecs[] = {
    {NB_FORMAT_DOUBLE, 0}, {NB_FORMAT_FLOAT, 1}, {NB_FORMAT_PCM_32, 2}, {NB_FORMAT_PCM_16, 3}, {NB_FORMAT_PCM_U8, 5},
};

class mat4_writer final : public mat_writer {
public:
    mat4_writer(nb_file& f, std::unique_ptr<sink> file, std::unique_ptr<sink> scratch, const codec_ops& codec, bool be,
                unsigned precision)
        : mat_writer(f, std::move(file), std::move(scratch), codec, be), precision_(precision) {}

private:
    std::vector<uint8_t> head(uint64_t frames, uint64_t) const override {
        const uint32_t machine = be_ ? 1000 : 0;
        builder h(be_);
        h.u32(machine).u32(1).u32(1).u32(0).u32(11).bytes("samplerate", 11).f64(f_.info.samplerate);
        h.u32(machine + 10 * precision_).u32(static_cast<uint32_t>(frames)).u32(static_cast<uint32_t>(channels_));
        h.u32(0).u32(9).bytes("wavedata", 9);
        return std::move(h.data());
    }
    // The row count is a 32-bit field that readers take as signed.
    uint64_t data_limit() const override { return uint64_t{0x7FFFFFFF} * block_; }

    unsigned precision_;
};

status mat4_open_write(nb_file& f) {
    if (status st = check_shape(f, k_mat_write_max_channels, "MATLAB 4"); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const mat4_row* row = nullptr;
    for (const auto& r : k_mat4_codecs)
        if (r.codec == codec) row = &r;
    if (row == nullptr) return refuse_codec(f, codec, "MATLAB 4");
    const bool be = !little_endian_asked(static_cast<uint32_t>(f.info.format), true);
    std::unique_ptr<sink> file, scratch;
    if (!mat_sinks(f, file, scratch)) return status::cannot_create;
    f.writer = std::make_unique<mat4_writer>(f, std::move(file), std::move(scratch), *find_codec(codec), be,
                                             row->precision);
    return status::ok;
}

}  // namespace

extern const container_ops mat4_ops = {
    .container = NB_FORMAT_MAT4,
    .also_writes = 0,
    .name = "MATLAB 4",
    .probe = mat4_probe,
    .open_read = mat4_open_read,
    .open_write = mat4_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
