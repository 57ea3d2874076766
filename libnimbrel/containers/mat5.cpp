// MATLAB 5 MAT-files (also MATLAB 6 and 7 files saved uncompressed, and
// GNU Octave's "-v6").
//
// A 128-byte header: 116 bytes of text ("MATLAB 5.0 MAT-file, ..."), 8
// bytes of subsystem data offset, the version 0x0100 and the endian
// indicator "IM" (little-endian) or "MI" (big-endian). Then data elements,
// each an 8-byte tag (32-bit type, 32-bit size; or, for a small element,
// 16-bit size and 16-bit type in one word with the data in the next four
// bytes) and a body padded to a multiple of 8 bytes.
//
// A variable is an miMATRIX element whose sub-elements are the array flags
// (class in the low byte, 0x0800 complex), the dimensions, the name and the
// real part; the real part may be stored in a smaller type than the class
// (MATLAB saves whole numbers compactly), and the stored type decides the
// codec. miCOMPRESSED elements (zlib, MATLAB 7 "-v7") are not read.
//
// Little-endian files carry no endianness bits in the format code;
// big-endian files carry NB_ENDIAN_BIG.
//
// Written: "samplerate" (1x1 double) and "wavedata" (frames x channels of
// double, single, int8, uint8, int16 or int32, stored in its own class),
// uncompressed, in either byte order.
#include <algorithm>
#include <cstring>

#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "mat_common.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

constexpr std::size_t k_mat5_header = 128;
constexpr std::size_t k_mat5_text = 116;
constexpr std::size_t k_mat5_version = 124;
constexpr std::size_t k_mat5_endian = 126;
constexpr int k_mat5_max_elements = 10000;
constexpr std::size_t k_mat5_max_name = 256;
constexpr std::size_t k_mat5_max_dims = 32;

// Data types of element tags.
constexpr uint32_t k_mi_int8 = 1, k_mi_uint8 = 2, k_mi_int16 = 3, k_mi_uint16 = 4, k_mi_int32 = 5, k_mi_uint32 = 6,
                   k_mi_single = 7, k_mi_double = 9, k_mi_int64 = 12, k_mi_uint64 = 13, k_mi_matrix = 14,
                   k_mi_compressed = 15;

mat_num mat5_num(uint32_t type) {
    switch (type) {
    case k_mi_int8: return mat_num::i8;
    case k_mi_uint8: return mat_num::u8;
    case k_mi_int16: return mat_num::i16;
    case k_mi_uint16: return mat_num::u16;
    case k_mi_int32: return mat_num::i32;
    case k_mi_uint32: return mat_num::u32;
    case k_mi_single: return mat_num::f32;
    case k_mi_double: return mat_num::f64;
    case k_mi_int64: return mat_num::i64;
    case k_mi_uint64: return mat_num::u64;
    default: return mat_num::none;
    }
}

const char* mat5_class_name(unsigned c) {
    static constexpr const char* k_names[] = {"unknown", "cell", "struct", "object", "char", "sparse", "double",
                                              "single", "int8", "uint8", "int16", "uint16", "int32", "uint32",
                                              "int64", "uint64"};
    return c < sizeof k_names / sizeof k_names[0] ? k_names[c] : "unknown";
}

int mat5_probe(const uint8_t* head, std::size_t len) {
    if (len < 10 || std::memcmp(head, "MATLAB 5.0", 10) != 0) return 0;
    return 100;
}

// One element tag within [pos, end).
struct mat5_element {
    uint32_t type = 0;
    uint64_t data = 0;   // first byte of the body
    uint64_t size = 0;   // bytes of the body as stated
    uint64_t next = 0;   // where the next element starts
};

bool mat5_tag(source& src, bool be, uint64_t pos, uint64_t end, mat5_element& e) {
    if (end - pos < 8) return false;
    uint8_t t[8];
    if (!src.read_exact(pos, t, 8)) return false;
    const uint32_t a = be ? load_u32be(t) : load_u32le(t);
    const uint32_t b = be ? load_u32be(t + 4) : load_u32le(t + 4);
    if ((a >> 16) != 0) {
        // Small element: size and type in one word, up to 4 bytes of data.
        e.type = a & 0xFFFF;
        e.size = a >> 16;
        e.data = pos + 4;
        e.next = pos + 8;
        return e.size <= 4;
    }
    e.type = a;
    e.size = b;
    e.data = pos + 8;
    const uint64_t padded = (e.size + 7) / 8 * 8;
    e.next = padded > end - e.data ? end : e.data + padded;
    return true;
}

// Reads an miMATRIX body in [e.data, e.data + usable).
void mat5_matrix(nb_file& f, bool be, const mat5_element& e, uint64_t usable, std::vector<mat_matrix>& vars) {
    const uint64_t end = e.data + usable;
    mat5_element flags, dims, name, real;
    if (!mat5_tag(*f.src, be, e.data, end, flags) || flags.size < 8 || end - flags.data < 8) {
        f.log.warning("the matrix at offset %llu is too short for its array flags; it is skipped",
                      static_cast<ull>(e.data - 8));
        return;
    }
    uint8_t fl[8];
    if (!f.src->read_exact(flags.data, fl, 8)) return;
    const uint32_t word = be ? load_u32be(fl) : load_u32le(fl);
    const unsigned cls = word & 0xFF;
    const bool complex = (word & 0x0800) != 0;
    if (!mat5_tag(*f.src, be, flags.next, end, dims) || dims.size < 8 || dims.size % 4 != 0 || dims.size > end - dims.data) {
        f.log.warning("the matrix at offset %llu has no usable dimensions; it is skipped", static_cast<ull>(e.data - 8));
        return;
    }
    const std::size_t ndims = static_cast<std::size_t>(std::min<uint64_t>(dims.size / 4, k_mat5_max_dims));
    uint8_t db[4 * k_mat5_max_dims];
    if (!f.src->read_exact(dims.data, db, 4 * ndims)) return;
    uint64_t d[k_mat5_max_dims];
    for (std::size_t i = 0; i < ndims; ++i) {
        const int32_t v = static_cast<int32_t>(be ? load_u32be(db + 4 * i) : load_u32le(db + 4 * i));
        d[i] = v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    std::string nm;
    if (mat5_tag(*f.src, be, dims.next, end, name)) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>({name.size, uint64_t{k_mat5_max_name}, end - name.data}));
        char buf[k_mat5_max_name];
        if (n && f.src->read_exact(name.data, buf, n)) nm.assign(buf, field_length(buf, n));
    }
    mat_matrix m;
    m.name = nm;
    m.rows = d[0];
    m.cols = d[1];
    m.complex = complex;
    bool higher = false;
    for (std::size_t i = 2; i < ndims; ++i) higher = higher || d[i] != 1;
    const std::string shown = printable_text(nm.data(), nm.size());
    f.log.line("Variable '%s' at offset %llu", shown.c_str(), static_cast<ull>(e.data - 8));
    f.log.field("Class", "%s%s", mat5_class_name(cls), complex ? ", complex" : "");
    f.log.field("Size", "%llu x %llu%s", static_cast<ull>(d[0]), static_cast<ull>(d[1]), ndims > 2 ? " x ..." : "");
    if (cls < 6 || cls > 15 || higher) {
        if (higher) f.log.line("    it has more than two dimensions; it is not read as sound");
        m.num = mat_num::none;
        vars.push_back(m);
        return;
    }
    if (!mat5_tag(*f.src, be, name.next, end, real)) {
        f.log.warning("the matrix '%s' has no real part; it is skipped", shown.c_str());
        return;
    }
    m.num = mat5_num(real.type);
    m.offset = real.data;
    m.bytes = std::min<uint64_t>(real.size, end - real.data);
    f.log.field("Stored as", "%s, %llu bytes", mat_num_name(m.num), static_cast<ull>(real.size));
    if (real.size > end - real.data)
        f.log.warning("the data of '%s' claims %llu bytes, only %llu are left", shown.c_str(),
                      static_cast<ull>(real.size), static_cast<ull>(end - real.data));
    if (m.num != mat_num::none && std::strcmp(mat_num_name(m.num), mat5_class_name(cls)) != 0)
        f.log.line("    stored in a smaller type than its class; the stored numbers are read as they are");
    vars.push_back(m);
}

status mat5_open_read(nb_file& f) {
    uint8_t h[k_mat5_header];
    if (!f.src->read_exact(0, h, sizeof h))
        return fail(f, status::truncated, "the file is shorter than the 128 bytes of a MATLAB 5 header");
    bool be;
    if (h[k_mat5_endian] == 'I' && h[k_mat5_endian + 1] == 'M')
        be = false;
    else if (h[k_mat5_endian] == 'M' && h[k_mat5_endian + 1] == 'I')
        be = true;
    else
        return fail(f, status::malformed, "the endian indicator is neither \"IM\" nor \"MI\"");
    const uint16_t version = be ? load_u16be(h + k_mat5_version) : load_u16le(h + k_mat5_version);
    const std::string text = printable_text(reinterpret_cast<const char*>(h), k_mat5_text);
    f.log.line("MATLAB 5 MAT-file, %s", be ? "big-endian" : "little-endian");
    f.log.field("Text", "%s", text.c_str());
    f.log.field("Version", "0x%04X", version);
    if (version != 0x0100) f.log.warning("the version is 0x%04X, not 0x0100", version);

    std::vector<mat_matrix> vars;
    const uint64_t size = f.src->size();
    uint64_t pos = k_mat5_header;
    int compressed = 0;
    for (int n = 0; pos < size; ++n) {
        if (n == k_mat5_max_elements) {
            f.log.warning("more than %d data elements; the rest of the file is not read", k_mat5_max_elements);
            break;
        }
        mat5_element e;
        if (!mat5_tag(*f.src, be, pos, size, e)) {
            f.log.warning("the %llu bytes at offset %llu are not a data element; they are ignored",
                          static_cast<ull>(size - pos), static_cast<ull>(pos));
            break;
        }
        const uint64_t usable = std::min<uint64_t>(e.size, size - e.data);
        if (e.size > usable)
            f.log.warning("the element at offset %llu claims %llu bytes, only %llu are left", static_cast<ull>(pos),
                          static_cast<ull>(e.size), static_cast<ull>(usable));
        if (e.type == k_mi_matrix) {
            mat5_matrix(f, be, e, usable, vars);
        } else if (e.type == k_mi_compressed) {
            ++compressed;
            f.log.line("Compressed element at offset %llu, %llu bytes (not read)", static_cast<ull>(pos),
                       static_cast<ull>(e.size));
        } else {
            f.log.line("Element of type %u at offset %llu, %llu bytes (skipped)", e.type, static_cast<ull>(pos),
                       static_cast<ull>(e.size));
        }
        pos = e.next;  // strictly after pos: a tag is 8 bytes
    }
    return mat_setup(f, vars, be, NB_FORMAT_MAT5, be ? NB_ENDIAN_BIG : 0,
                     compressed ? "; the file holds compressed variables (saved with -v7), which this library does not "
                                  "read: save with -v6 or -v4"
                                : nullptr);
}

// ---- writing

// The class and the stored type of each codec written.
struct mat5_row {
    uint16_t codec;
    uint32_t cls;
    uint32_t type;
};
constexpr uint32_t k_mx_double = 6, k_mx_single = 7, k_mx_int8 = 8, k_mx_uint8 = 9, k_mx_int16 = 10, k_mx_int32 = 12;
constexpr mat5_row k_mat5_codecs[] = {
    {NB_FORMAT_DOUBLE, k_mx_double, k_mi_double}, {NB_FORMAT_FLOAT, k_mx_single, k_mi_single},
    {NB_FORMAT_PCM_S8, k_mx_int8, k_mi_int8},     {NB_FORMAT_PCM_U8, k_mx_uint8, k_mi_uint8},
    {NB_FORMAT_PCM_16, k_mx_int16, k_mi_int16},   {NB_FORMAT_PCM_32, k_mx_int32, k_mi_int32},
};

// The sub-elements of a matrix before its numbers: array flags,
// dimensions, name (padded to 8 bytes).
void mat5_matrix_start(builder& b, uint32_t cls, uint64_t rows, uint64_t cols, const char* name) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(name));
    b.u32(k_mi_uint32).u32(8).u32(cls).u32(0);
    b.u32(k_mi_int32).u32(8).u32(static_cast<uint32_t>(rows)).u32(static_cast<uint32_t>(cols));
    b.u32(k_mi_int8).u32(n).bytes(name, n).zeros((8 - n % 8) % 8);
}

constexpr uint64_t k_mat5_wave_before_data = 56;  // flags, dimensions, name, the tag of the numbers

class mat5_writer final : public mat_writer {
public:
    mat5_writer(nb_file& f, std::unique_ptr<sink> file, std::unique_ptr<sink> scratch, const codec_ops& codec, bool be,
                const mat5_row& row)
        : mat_writer(f, std::move(file), std::move(scratch), codec, be), row_(row) {}

private:
    std::vector<uint8_t> head(uint64_t frames, uint64_t data_bytes) const override {
        builder h(be_);
        std::string text = std::string("MATLAB 5.0 MAT-file, written by ") + nb_version_string();
        text.resize(k_mat5_text, ' ');
        h.bytes(text.data(), text.size()).zeros(8).u16(0x0100).u16(('M' << 8) | 'I');
        builder rate(be_);
        mat5_matrix_start(rate, k_mx_double, 1, 1, "samplerate");
        rate.u32(k_mi_double).u32(8).f64(f_.info.samplerate);
        h.u32(k_mi_matrix).u32(static_cast<uint32_t>(rate.size())).bytes(rate.data());
        builder wave(be_);
        mat5_matrix_start(wave, row_.cls, frames, static_cast<uint64_t>(channels_), "wavedata");
        wave.u32(row_.type).u32(static_cast<uint32_t>(data_bytes));
        h.u32(k_mi_matrix).u32(static_cast<uint32_t>(k_mat5_wave_before_data + padded(data_bytes))).bytes(wave.data());
        return std::move(h.data());
    }
    std::vector<uint8_t> tail(uint64_t data_bytes) const override {
        return std::vector<uint8_t>(static_cast<std::size_t>(padded(data_bytes) - data_bytes), 0);
    }
    // The matrix's size is a 32-bit field, and its row count a signed one.
    uint64_t data_limit() const override {
        return std::min<uint64_t>(uint64_t{0x7FFFFFFF} * block_, (0xFFFFFFFFu - k_mat5_wave_before_data) / 8 * 8);
    }
    static uint64_t padded(uint64_t n) { return (n + 7) / 8 * 8; }

    mat5_row row_;
};

status mat5_open_write(nb_file& f) {
    if (status st = check_shape(f, k_mat_write_max_channels, "MATLAB 5"); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const mat5_row* row = nullptr;
    for (const auto& r : k_mat5_codecs)
        if (r.codec == codec) row = &r;
    if (row == nullptr) return refuse_codec(f, codec, "MATLAB 5");
    const bool be = !little_endian_asked(static_cast<uint32_t>(f.info.format), true);
    std::unique_ptr<sink> file, scratch;
    if (!mat_sinks(f, file, scratch)) return status::cannot_create;
    f.writer = std::make_unique<mat5_writer>(f, std::move(file), std::move(scratch), *find_codec(codec), be, *row);
    return status::ok;
}

}  // namespace

extern const container_ops mat5_ops = {
    .container = NB_FORMAT_MAT5,
    .also_writes = 0,
    .name = "MATLAB 5",
    .probe = mat5_probe,
    .open_read = mat5_open_read,
    .open_write = mat5_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
