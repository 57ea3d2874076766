// Creative Voice (VOC) files: a 26-byte header, then a chain of blocks.
//
// The header is "Creative Voice File\x1A", the offset of the first block
// (16-bit), the version (16-bit, 0x010A for 1.10, 0x0114 for 1.20) and a
// check word, 0x1234 plus the complement of the version. Every block but
// the terminator (type 0) starts with a type byte and a 24-bit size; all
// numbers are little-endian, so the format code carries no byte order.
//
// Samples may be spread over many sound blocks (1, 9) and continuations
// (2). They are read as one stream across the blocks' byte ranges, as long
// as every block has the coding and channel count of the first; a file
// whose blocks change them is refused. Silence (3) and repeats (6, 7) are
// logged but not played out.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../format_names.hpp"
#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "../streams/composite_stream.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

constexpr char k_magic[] = "Creative Voice File\x1A";
constexpr std::size_t k_magic_len = 20;
constexpr std::size_t k_header = 26;
constexpr int k_max_blocks = 50000;

int voc_probe(const uint8_t* head, std::size_t len) {
    if (len < k_magic_len) return 0;
    return std::memcmp(head, k_magic, k_magic_len) == 0 ? 100 : 0;
}

const char* voc_block_name(unsigned type) {
    static const char* const names[] = {"terminator", "sound data", "sound continuation", "silence", "marker",
                                        "text", "repeat start", "repeat end", "extended", "sound data (new format)"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

// The codings of blocks 1 and 9 ("pack" in block 1, the codec word in 9).
struct voc_coding {
    uint16_t id;
    uint16_t codec;    // 0: not readable
    const char* name;
};
constexpr voc_coding k_codings[] = {
    {0x0000, NB_FORMAT_PCM_U8, "8-bit unsigned PCM"},
    {0x0001, 0, "Creative 4-bit ADPCM"},
    {0x0002, 0, "Creative 2.6-bit ADPCM"},
    {0x0003, 0, "Creative 2-bit ADPCM"},
    {0x0004, NB_FORMAT_PCM_16, "16-bit signed PCM"},
    {0x0006, NB_FORMAT_ALAW, "A-law"},
    {0x0007, NB_FORMAT_ULAW, "u-law"},
    {0x0200, 0, "Creative 4-bit ADPCM (16-bit)"},
};

const voc_coding* voc_find_coding(uint16_t id) {
    for (const auto& c : k_codings)
        if (c.id == id) return &c;
    return nullptr;
}

// A run of sample bytes in one block.
struct voc_segment {
    uint64_t offset;
    int64_t frames;
};

struct voc_format {
    uint32_t rate = 0;
    int channels = 0;
    const voc_coding* coding = nullptr;
};

struct voc_walk {
    bool have_format = false;
    voc_format format;          // of the first sound block
    bool pending_extended = false;
    voc_format extended;        // from a block 8, for the block 1 after it
    std::vector<voc_segment> segments;
    int64_t frames = 0;
    bool have_last = false;     // a sound block came before (for continuations)
    voc_format last;
};

// Adds the sample bytes of one sound block. Fails when the block's coding
// or channel count differs from the first block's.
status voc_add_sound(nb_file& f, voc_walk& w, const voc_format& fm, uint64_t offset, uint64_t bytes, uint64_t at) {
    if (!w.have_format) {
        if (fm.coding->codec == 0)
            return fail(f, status::unsupported, "the block at offset %llu holds %s samples, which this library cannot decode",
                        static_cast<unsigned long long>(at), fm.coding->name);
        if (fm.channels < 1) return fail(f, status::bad_channels, "the block at offset %llu gives 0 channels",
                                         static_cast<unsigned long long>(at));
        if (fm.rate < 1) return fail(f, status::bad_rate, "the block at offset %llu gives a sample rate of 0",
                                     static_cast<unsigned long long>(at));
        if (fm.rate > 0x7FFFFFFFu)
            return fail(f, status::bad_rate, "the block at offset %llu gives the sample rate %u, which is out of range",
                        static_cast<unsigned long long>(at), fm.rate);
        w.have_format = true;
        w.format = fm;
    } else if (fm.coding != w.format.coding || fm.channels != w.format.channels) {
        return fail(f, status::unsupported,
                    "the block at offset %llu holds %d channel%s of %s, the first sound block %d of %s; files whose sound "
                    "blocks change coding or channels are not read",
                    static_cast<unsigned long long>(at), fm.channels, fm.channels == 1 ? "" : "s", fm.coding->name,
                    w.format.channels, w.format.coding->name);
    } else if (fm.rate != w.format.rate) {
        f.log.warning("the block at offset %llu is at %u Hz, the first sound block at %u Hz; all are read at %u Hz",
                      static_cast<unsigned long long>(at), fm.rate, w.format.rate, w.format.rate);
    }
    w.have_last = true;
    w.last = fm;
    const codec_ops* ops = find_codec(fm.coding->codec);
    const uint64_t block = static_cast<uint64_t>(ops->bytes_per_sample) * static_cast<uint64_t>(fm.channels);
    const uint64_t frames = bytes / block;
    if (bytes % block != 0)
        f.log.warning("the block at offset %llu ends with %llu bytes that are not a whole frame; they are skipped",
                      static_cast<unsigned long long>(at), static_cast<unsigned long long>(bytes % block));
    f.log.field("Frames", "%llu", static_cast<unsigned long long>(frames));
    if (frames > 0) {
        w.segments.push_back({offset, static_cast<int64_t>(frames)});
        w.frames += static_cast<int64_t>(frames);
    }
    return status::ok;
}

uint32_t rate_from_time_constant(uint8_t tc) {
    // The time constant is 256 - 1000000 / rate; 256 - tc is at least 1.
    return static_cast<uint32_t>(std::lround(1000000.0 / (256 - tc)));
}

status voc_block(nb_file& f, voc_walk& w, unsigned type, uint64_t at, uint64_t body, uint64_t size) {
    uint8_t b[16] = {};
    const std::size_t fixed = type == 1 ? 2 : type == 3 ? 3 : type == 4 ? 2 : type == 6 ? 2 : type == 8 ? 4 : type == 9 ? 12 : 0;
    if (size < fixed) {
        f.log.warning("the %s block at offset %llu has %llu bytes, fewer than the %zu of its fields; it is ignored",
                      voc_block_name(type), static_cast<unsigned long long>(at), static_cast<unsigned long long>(size), fixed);
        return status::ok;
    }
    if (fixed > 0 && !f.src->read_exact(body, b, fixed)) return fail(f, status::io_error);
    reader r(b, fixed);
    switch (type) {
    case 1: {
        const uint8_t tc = r.u8();
        const uint8_t pack = r.u8();
        voc_format fm;
        fm.rate = rate_from_time_constant(tc);
        fm.channels = 1;
        f.log.field("Time constant", "%u (%u Hz)", tc, fm.rate);
        if (w.pending_extended) {
            // A block 8 before this one states the real rate, channels and coding.
            fm = w.extended;
            f.log.line("    rate, channels and coding come from the extended block before it");
            if (pack != fm.coding->id)
                f.log.warning("the block's coding %u differs from the extended block's %u; the extended block's is used",
                              pack, fm.coding->id);
            w.pending_extended = false;
        } else {
            fm.coding = voc_find_coding(pack);
            if (fm.coding == nullptr || pack > 3)
                return fail(f, status::unsupported, "the sound block at offset %llu has the unknown coding %u",
                            static_cast<unsigned long long>(at), pack);
        }
        f.log.field("Coding", "%u (%s)", pack, voc_find_coding(pack) ? voc_find_coding(pack)->name : "unknown");
        return voc_add_sound(f, w, fm, body + 2, size - 2, at);
    }
    case 2:
        if (!w.have_last) {
            f.log.warning("a continuation block at offset %llu comes before any sound block; it is ignored",
                          static_cast<unsigned long long>(at));
            return status::ok;
        }
        return voc_add_sound(f, w, w.last, body, size, at);
    case 3: {
        const uint32_t length = r.u16() + 1u;
        const uint8_t tc = r.u8();
        f.log.field("Silence", "%u samples at %u Hz (not part of the samples read)", length, rate_from_time_constant(tc));
        return status::ok;
    }
    case 4:
        f.log.field("Marker", "%u", r.u16());
        return status::ok;
    case 5: {
        if (size == 0) {
            f.log.field("Text", "(empty)");
            return status::ok;
        }
        std::vector<char> text(static_cast<std::size_t>(std::min<uint64_t>(size, k_max_text_item)));
        if (!f.src->read_exact(body, text.data(), text.size())) return fail(f, status::io_error);
        const std::size_t n = field_length(text.data(), text.size());
        f.log.field("Text", "'%s'", printable_text(text.data(), text.size()).c_str());
        if (size > k_max_text_item)
            f.log.warning("the text block holds %llu bytes; only the first %zu are kept",
                          static_cast<unsigned long long>(size), k_max_text_item);
        if (n > 0) {
            // The blocks' texts join into the comment, as long as one item may be.
            std::string& s = f.meta.strings[NB_STR_COMMENT];
            const std::size_t room = k_max_text_item - std::min(s.size() + (s.empty() ? 0 : 1), k_max_text_item);
            if (room == 0) return status::ok;
            if (!s.empty()) s += '\n';
            s.append(text.data(), std::min(n, room));
            if (n > room)
                f.log.warning("the text blocks hold more than %zu bytes; the comment keeps the first %zu", k_max_text_item,
                              k_max_text_item);
            f.meta.has_string[NB_STR_COMMENT] = true;
        }
        return status::ok;
    }
    case 6: {
        const uint16_t count = r.u16();
        if (count == 0xFFFF)
            f.log.field("Repeat", "endlessly (played once)");
        else
            f.log.field("Repeat", "%u more times (played once)", count);
        return status::ok;
    }
    case 7:
        return status::ok;
    case 8: {
        const uint16_t tc = r.u16();
        const uint8_t pack = r.u8();
        const uint8_t mode = r.u8();
        voc_format fm;
        fm.channels = mode == 0 ? 1 : 2;
        // The time constant is 65536 - 256000000 / (rate * channels).
        fm.rate = static_cast<uint32_t>(std::lround(256000000.0 / ((65536.0 - tc) * fm.channels)));
        fm.coding = voc_find_coding(pack);
        f.log.field("Time constant", "%u (%u Hz)", tc, fm.rate);
        f.log.field("Coding", "%u (%s)", pack, fm.coding ? fm.coding->name : "unknown");
        f.log.field("Mode", "%u (%s)", mode, mode == 0 ? "mono" : mode == 1 ? "stereo" : "unknown, taken as stereo");
        if (fm.coding == nullptr || pack > 3)
            return fail(f, status::unsupported, "the extended block at offset %llu has the unknown coding %u",
                        static_cast<unsigned long long>(at), pack);
        w.pending_extended = true;
        w.extended = fm;
        return status::ok;
    }
    case 9: {
        voc_format fm;
        fm.rate = r.u32();
        const uint8_t bits = r.u8();
        fm.channels = r.u8();
        const uint16_t codec = r.u16();
        const uint32_t reserved = r.u32();
        fm.coding = voc_find_coding(codec);
        f.log.field("Sample rate", "%u", fm.rate);
        f.log.field("Bits", "%u", bits);
        f.log.field("Channels", "%d", fm.channels);
        f.log.field("Coding", "%u (%s)", codec, fm.coding ? fm.coding->name : "unknown");
        if (reserved != 0) f.log.field("Reserved", "0x%08X", reserved);
        if (fm.coding == nullptr)
            return fail(f, status::unsupported, "the sound block at offset %llu has the unknown coding %u",
                        static_cast<unsigned long long>(at), codec);
        if (fm.coding->codec != 0) {
            const unsigned want = fm.coding->codec == NB_FORMAT_PCM_16 ? 16 : 8;
            if (bits != want) f.log.warning("%s samples have %u bits, not the %u the block gives", fm.coding->name, want, bits);
        }
        if (w.pending_extended) {
            f.log.warning("an extended block is followed by a new-format sound block, which states its own format");
            w.pending_extended = false;
        }
        return voc_add_sound(f, w, fm, body + 12, size - 12, at);
    }
    default:
        f.log.warning("block type %u at offset %llu is not one this library knows; it is skipped", type,
                      static_cast<unsigned long long>(at));
        return status::ok;
    }
}

status voc_open_read(nb_file& f) {
    const uint64_t file_size = f.src->size();
    uint8_t h[k_header];
    if (!f.src->read_exact(0, h, k_header))
        return fail(f, status::truncated, "the file ends within its 26-byte VOC header");
    const uint16_t first = load_u16le(h + 20);
    const uint16_t version = load_u16le(h + 22);
    const uint16_t check = load_u16le(h + 24);
    const uint16_t expected = static_cast<uint16_t>(~version + 0x1234);
    f.log.line("Creative Voice file");
    f.log.field("First block", "%u", first);
    f.log.field("Version", "%u.%02u", version >> 8, version & 0xFF);
    f.log.field("Check word", "0x%04X", check);
    if (check != expected)
        f.log.warning("the check word is 0x%04X; version 0x%04X needs 0x%04X", check, version, expected);
    if (version != 0x010A && version != 0x0114) f.log.warning("version %u.%02u is not 1.10 or 1.20", version >> 8, version & 0xFF);
    if (first < k_header)
        return fail(f, status::malformed, "the first block would be at offset %u, inside the 26-byte header", first);
    if (first > file_size)
        return fail(f, status::truncated, "the first block would be at offset %u, but the file has %llu bytes", first,
                    static_cast<unsigned long long>(file_size));

    voc_walk w;
    uint64_t pos = first;
    int blocks = 0;
    bool terminated = false;
    while (pos < file_size) {
        if (++blocks > k_max_blocks) {
            f.log.warning("more than %d blocks; the rest of the file is not examined", k_max_blocks);
            break;
        }
        uint8_t bh[4] = {};
        const std::size_t got = f.src->read_at(pos, bh, 4);
        if (got >= 1 && bh[0] == 0) {
            f.log.line("Block 0 (terminator) at offset %llu", static_cast<unsigned long long>(pos));
            terminated = true;
            if (file_size - pos > 1)
                f.log.line("    %llu bytes after the terminator are ignored",
                           static_cast<unsigned long long>(file_size - pos - 1));
            break;
        }
        if (got < 4) {
            f.log.warning("%zu bytes at offset %llu are too few for a block header; ignored", got,
                          static_cast<unsigned long long>(pos));
            break;
        }
        const unsigned type = bh[0];
        const uint64_t declared = load_u24le(bh + 1);
        const uint64_t body = pos + 4;
        const uint64_t avail = file_size - body;
        const uint64_t size = std::min(declared, avail);
        f.log.line("Block %u (%s) at offset %llu, %llu bytes", type, voc_block_name(type),
                   static_cast<unsigned long long>(pos), static_cast<unsigned long long>(declared));
        if (declared > avail)
            f.log.warning("the block at offset %llu claims %llu bytes, the file has %llu; reading %llu",
                          static_cast<unsigned long long>(pos), static_cast<unsigned long long>(declared),
                          static_cast<unsigned long long>(avail), static_cast<unsigned long long>(avail));
        if (status st = voc_block(f, w, type, pos, body, size); st != status::ok) return st;
        if (declared >= avail) {
            pos = file_size;
            break;
        }
        pos = body + declared;  // moves forward by at least the 4-byte header
    }
    if (!terminated) f.log.warning("the block chain has no terminator block");
    if (w.pending_extended) f.log.warning("the last extended block is not followed by a sound block");
    if (!w.have_format) return fail(f, status::no_data, "the file has no sound data block");

    const codec_ops* ops = find_codec(w.format.coding->codec);
    if (ops == nullptr) return fail(f, status::unsupported);
    f.info.frames = w.frames;
    f.info.samplerate = static_cast<int32_t>(w.format.rate);
    f.info.channels = w.format.channels;
    f.info.sections = 1;
    f.info.seekable = 1;
    f.info.format = static_cast<int32_t>(NB_FORMAT_VOC | ops->codec);
    if (w.segments.size() > 1)
        f.log.line("The samples are read from %zu blocks", w.segments.size());
    // The samples of all sound blocks read as one stream.
    stream_parts parts;
    std::vector<int64_t> part_frames;
    for (const auto& s : w.segments) {
        parts.push_back(std::make_unique<pcm_stream>(*f.src, *ops, false, w.format.channels, s.offset, s.frames,
                                                     static_cast<uint32_t>(ops->bytes_per_sample * w.format.channels)));
        part_frames.push_back(s.frames);
    }
    f.stream = std::make_unique<concat_stream>(w.format.channels, std::move(parts), part_frames);
    return status::ok;
}

// ---- writing
//
// The header (version 1.10 when the file needs nothing newer, else 1.20),
// the comment text item as a text block, the samples in sound blocks of at
// most 16 MiB (a block's size is 24 bits; the first block states the
// format, the others are continuations), the terminator. The text comes
// first, since some readers take everything after the last sound block's
// header as samples: it is set before the first samples.
// 8-bit mono and stereo whose rate a time constant states exactly are
// written in the original blocks (1, and 8 before it for stereo), which
// every reader knows; any other rate or coding takes a new-format block 9,
// which states the rate in hertz.

constexpr uint32_t k_max_block = 0xFFFFFF;

struct voc_write_row {
    uint16_t codec;   // asked for
    uint16_t stored;  // as the file holds it
    uint16_t coding;  // of block 9, the pack byte of blocks 1 and 8
    uint8_t bits;
};
constexpr voc_write_row k_voc_codecs[] = {
    {NB_FORMAT_PCM_U8, NB_FORMAT_PCM_U8, 0, 8}, {NB_FORMAT_PCM_S8, NB_FORMAT_PCM_U8, 0, 8},
    {NB_FORMAT_PCM_16, NB_FORMAT_PCM_16, 4, 16}, {NB_FORMAT_ALAW, NB_FORMAT_ALAW, 6, 8},
    {NB_FORMAT_ULAW, NB_FORMAT_ULAW, 7, 8},
};

// The time constants of blocks 1 (mono: 256 - 1000000 / rate) and 8
// (65536 - 256000000 / (rate * channels)) when the division is exact, so
// that a reader gives the rate back whether it rounds or truncates; -1
// otherwise.
int voc_exact_time_constant(int32_t rate, int channels) {
    const int64_t base = channels == 1 ? 1000000 : 256000000;
    const int64_t range = channels == 1 ? 256 : 65536;
    const int64_t per = static_cast<int64_t>(rate) * channels;
    if (base % per != 0 || base / per > range) return -1;
    return static_cast<int>(range - base / per);
}

class voc_writer final : public frame_writer {
public:
    // tc: the time constant of the original blocks, or -1 for block 9.
    voc_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, const voc_write_row& row, int tc)
        : frame_writer(f, std::move(out), codec, false, f.info.channels), row_(row), tc_(tc), fixed_(tc >= 0 ? 2 : 12),
          capacity_((k_max_block - fixed_) / block_ * block_) {}

    int64_t write_int(const int32_t* in, int64_t frames) override {
        return in_blocks(in, frames, [this](const int32_t* p, int64_t n) { return frame_writer::write_int(p, n); });
    }
    int64_t write_double(const double* in, int64_t frames) override {
        return in_blocks(in, frames, [this](const double* p, int64_t n) { return frame_writer::write_double(p, n); });
    }
    bool strings_settable() const override { return !started(); }
    // Frames passed over are written as silence: a hole would not be
    // split into blocks.
    int64_t seek(int64_t frame) override {
        if (frame < 0 || static_cast<uint64_t>(frame) <= frames_) return frame_writer::seek(frame);
        const std::vector<int32_t> silence(16384 * static_cast<std::size_t>(channels_), 0);
        while (frames_ < static_cast<uint64_t>(frame)) {
            const int64_t n = std::min<int64_t>(16384, frame - static_cast<int64_t>(frames_));
            if (write_int(silence.data(), n) != n) return -1;
        }
        return frame;
    }

private:
    template <class Sample, class Write>
    int64_t in_blocks(const Sample* in, int64_t frames, Write write) {
        int64_t done = 0;
        while (done < frames) {
            if (in_block_ + block_ > capacity_ && !next_block()) break;
            const int64_t n = std::min<int64_t>(frames - done, (capacity_ - in_block_) / block_);
            const int64_t got = write(in + done * channels_, n);
            in_block_ += static_cast<uint64_t>(got) * block_;
            done += got;
            if (got != n) break;
        }
        return done;
    }
    bool put_block_size() {
        uint8_t size[3];
        const uint64_t n = fixed_ + in_block_;
        for (int i = 0; i < 3; ++i) size[i] = static_cast<uint8_t>(n >> (8 * i));
        if (out_->write_at(size_at_, size, 3)) return true;
        (void)write_error();
        return false;
    }
    // Closes the full block and opens a continuation.
    bool next_block() {
        if (!put_block_size()) return false;
        const uint8_t head[4] = {2, 0, 0, 0};
        size_at_ = out_->size() + 1;
        fixed_ = 0;
        in_block_ = 0;
        capacity_ = k_max_block / block_ * block_;
        ++continuations_;
        return put(head, 4);
    }
    bool begin() override {
        const uint16_t version = tc_ >= 0 ? 0x010A : 0x0114;
        builder h(false);
        h.bytes(k_magic, k_magic_len).u16(static_cast<uint16_t>(k_header)).u16(version);
        h.u16(static_cast<uint16_t>(~version + 0x1234));
        const std::string text = text_item_field(f_, NB_STR_COMMENT, k_max_block - 1, "VOC text block");
        if (!text.empty()) {
            const uint32_t n = static_cast<uint32_t>(text.size() + 1);
            h.u8(5).u8(static_cast<uint8_t>(n)).u8(static_cast<uint8_t>(n >> 8)).u8(static_cast<uint8_t>(n >> 16));
            h.bytes(text.c_str(), n);
        }
        const uint32_t rate = static_cast<uint32_t>(f_.info.samplerate);
        if (tc_ >= 0 && channels_ == 2) {
            // The extended block states rate and channels for the block 1 after it.
            h.u8(8).u8(4).u8(0).u8(0).u16(static_cast<uint16_t>(tc_)).u8(static_cast<uint8_t>(row_.coding)).u8(1);
        }
        size_at_ = h.size() + 1;
        if (tc_ >= 0) {
            const long mono_div = std::clamp<long>(std::lround(1000000.0 / (rate * channels_)), 1, 256);
            h.u8(1).zeros(3).u8(static_cast<uint8_t>(256 - mono_div)).u8(static_cast<uint8_t>(row_.coding));
            f_.log.line("Writing VOC 1.10: %d channel%s, %u Hz (time constant %d), %s", channels_,
                        channels_ == 1 ? "" : "s", rate, tc_, codec_long_name(row_.stored));
        } else {
            h.u8(9).zeros(3).u32(rate).u8(row_.bits).u8(static_cast<uint8_t>(channels_)).u16(row_.coding).u32(0);
            f_.log.line("Writing VOC 1.20: %d channel%s, %u Hz, %s", channels_, channels_ == 1 ? "" : "s", rate,
                        codec_long_name(row_.stored));
        }
        return put(h.data().data(), h.size());
    }
    status complete() override {
        if (!put_block_size()) return status::write_failed;
        const uint8_t terminator = 0;
        if (!out_->write(&terminator, 1)) return write_error();
        f_.log.line("Wrote %llu frames in %llu sound block%s, %llu bytes in all", static_cast<unsigned long long>(frames_),
                    static_cast<unsigned long long>(continuations_ + 1), continuations_ == 0 ? "" : "s",
                    static_cast<unsigned long long>(out_->size()));
        return status::ok;
    }

    voc_write_row row_;
    int tc_;
    uint64_t fixed_;          // bytes of the fields before the samples in the block being filled
    uint64_t capacity_;       // the whole frames it can take, in bytes
    uint64_t size_at_ = 0;    // its 24-bit size
    uint64_t in_block_ = 0;   // sample bytes in it
    uint64_t continuations_ = 0;
};

status voc_open_write(nb_file& f) {
    if (status st = check_shape(f, 255, "VOC"); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const voc_write_row* row = nullptr;
    for (const auto& r : k_voc_codecs)
        if (r.codec == codec) row = &r;
    const codec_ops* ops = row ? find_codec(row->stored) : nullptr;
    if (ops == nullptr) return refuse_codec(f, codec, "VOC");
    if (little_endian_asked(static_cast<uint32_t>(f.info.format), true) == false)
        return fail(f, status::cannot_write_format, "VOC files are little-endian only");
    const int tc = row->stored == NB_FORMAT_PCM_U8 && f.info.channels <= 2
                       ? voc_exact_time_constant(f.info.samplerate, f.info.channels)
                       : -1;
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = 1u << NB_STR_COMMENT;
    f.writer = std::make_unique<voc_writer>(f, std::move(out), *ops, *row, tc);
    return status::ok;
}

}  // namespace

extern const container_ops voc_ops = {
    .container = NB_FORMAT_VOC,
    .also_writes = 0,
    .name = "VOC",
    .probe = voc_probe,
    .open_read = voc_open_read,
    .open_write = voc_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
