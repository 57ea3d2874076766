// The writers of Sony Wave64, Sun/NeXT AU (both byte orders) and Apple
// CAF: a header, the samples as one run of frames (or codes), and what
// follows them, on the shared frame writer. Which codecs each container
// stores, and how it names them, is a table per container.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "../codecs/adpcm.hpp"
#include "../codecs/block_coder.hpp"
#include "../format_names.hpp"
#include "../io/builder.hpp"
#include "../io/chunk.hpp"
#include "../io/reader.hpp"
#include "apple_common.hpp"
#include "frame_writer.hpp"
#include "riff_common.hpp"
#include "riff_records_write.hpp"
#include "riff_write.hpp"
#include "simple_writers.hpp"

namespace nb {

namespace {

// ---- Wave64: RIFF/WAVE's chunk bodies under GUIDs with 64-bit sizes that
// count the 24-byte header; chunks start at multiples of 8.

void w64_chunk(byte_vector& out, const char id[4], const uint8_t* body, std::size_t n) {
    // Picks which of two 12-byte tails ends the GUID: "riff" and "list" share one, and the other
    // ids here take the second. The match is on lower case, so a caller with a RIFF "LIST" id has
    // to lower it first.
    const bool riff_family = std::memcmp(id, "riff", 4) == 0 || std::memcmp(id, "list", 4) == 0;
    out.insert(out.end(), id, id + 4);
    const uint8_t* tail = riff_family ? k_w64_riff_tail : k_w64_wave_tail;
    out.insert(out.end(), tail, tail + 12);
    uint8_t size[8];
    // The size counts the 24-byte header and the body but not the padding. An 18-byte body states
    // 42 and takes up 48 bytes.
    store_u64le(size, n + k_w64_header);
    out.insert(out.end(), size, size + 8);
    out.insert(out.end(), body, body + n);
    // Rounds up the whole of out, not this chunk alone, so the padding is right only when out
    // itself starts at a multiple of 8 in the file.
    out.resize((out.size() + 7) & ~std::size_t{7}, 0);
}

// The codecs RIFF/WAVE writes as plain frames, and their tags.
struct wave_row {
    uint16_t codec;
    uint16_t tag;
    uint16_t bits;
    // The codec the sample bytes are encoded with. It differs from codec for signed 8-bit, which
    // goes out as unsigned because 8-bit WAVE PCM is unsigned.
    uint16_t stored;
};
constexpr wave_row k_w64_codecs[] = {
    {NB_FORMAT_PCM_S8, k_tag_pcm, 8, NB_FORMAT_PCM_U8},   {NB_FORMAT_PCM_U8, k_tag_pcm, 8, NB_FORMAT_PCM_U8},
    {NB_FORMAT_PCM_16, k_tag_pcm, 16, NB_FORMAT_PCM_16},  {NB_FORMAT_PCM_24, k_tag_pcm, 24, NB_FORMAT_PCM_24},
    {NB_FORMAT_PCM_32, k_tag_pcm, 32, NB_FORMAT_PCM_32},  {NB_FORMAT_FLOAT, k_tag_float, 32, NB_FORMAT_FLOAT},
    {NB_FORMAT_DOUBLE, k_tag_float, 64, NB_FORMAT_DOUBLE}, {NB_FORMAT_ULAW, k_tag_mulaw, 8, NB_FORMAT_ULAW},
    {NB_FORMAT_ALAW, k_tag_alaw, 8, NB_FORMAT_ALAW},
};

// Writes the headers with zero or provisional sizes in begin(), lets the base class append the
// samples, and fills in sizes and frame count in complete(). The offsets saved in begin() are what
// complete() patches.
class w64_writer final : public frame_writer {
public:
    w64_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, const wave_write_format& fmt)
        : frame_writer(f, std::move(out), codec, false, fmt.channels), fmt_(fmt) {}

private:
    // Builds the whole header in one buffer and writes it first, so positions in h are also file
    // offsets. The speaker layout is settled before the fmt chunk is built from fmt_.
    bool begin() override {
        riff_speaker_layout(f_.meta, fmt_);
        byte_vector h;
        w64_chunk(h, "riff", nullptr, 0);
        h.resize(24);  // its size is filled in at the close
        const uint8_t* wave_tail = k_w64_wave_tail;
        // The form type is a bare 16-byte GUID with no size. It brings h from 24 to 40 bytes,
        // still a multiple of 8, which the padding in w64_chunk relies on.
        h.insert(h.end(), {'w', 'a', 'v', 'e'});
        h.insert(h.end(), wave_tail, wave_tail + 12);
        const byte_vector fmt = fmt_chunk_body(fmt_);
        w64_chunk(h, "fmt ", fmt.data(), fmt.size());
        // Formats other than plain PCM carry a frame count. The 8-byte body makes a chunk of 32
        // bytes with no padding, so the count is the last 8 bytes of h.
        if (fmt_.tag != k_tag_pcm) {
            const uint8_t zero[8] = {};
            w64_chunk(h, "fact", zero, 8);
            fact_at_ = h.size() - 8;
        }
        data_at_ = h.size();
        // An empty body leaves just the 24-byte header, and the samples follow it directly.
        w64_chunk(h, "data", nullptr, 0);
        f_.log.line("Writing Wave64: %u channels, %u Hz, %s", fmt_.channels, fmt_.rate, wave_tag_name(fmt_.tag));
        if (out_->write(h.data(), h.size())) return true;
        (void)write_error();
        return false;
    }
    status complete() override {
        // The records follow the samples, as RIFF chunks re-wrapped.
        byte_vector head, tail, w;
        // The records are gathered in their 32-bit RIFF form, in head and tail, and converted
        // below. Both parts end up after the samples, including the one a RIFF file would have
        // before them.
        riff_records_writer records;
        records.before_data(f_, head);
        if (!records.checksum_data(f_, *out_, data_offset_, data_bytes_)) return write_error();
        if (!records.after_data(f_, *out_, tail)) return write_error();
        // Chunks start at multiples of 8 of the file: the samples are
        // padded first, and each chunk pads itself within w.
        const std::size_t pad = static_cast<std::size_t>((8 - out_->size() % 8) % 8);
        // With 1003 bytes written, 1003 % 8 is 3 and 5 zero bytes bring the file to 1008. The data
        // size below comes from data_bytes_, so it leaves these out.
        if (pad != 0 && !out_->write(std::string(pad, '\0').data(), pad)) return write_error();
        for (const byte_vector* part : {&head, &tail}) {
            for (std::size_t at = 0; at + 8 <= part->size();) {
                // Each part is a run of RIFF chunks: a 4-byte id, a 32-bit little-endian size,
                // then the body.
                const std::size_t n = load_u32le(part->data() + at + 4);
                char id[4];
                std::memcpy(id, part->data() + at, 4);
                // Lowered so that w64_chunk recognises it and gives it the tail of the list GUID.
                if (std::memcmp(id, "LIST", 4) == 0) std::memcpy(id, "list", 4);
                w64_chunk(w, id, part->data() + at + 8, n);
                // RIFF pads odd bodies to an even length without counting the pad byte: a body of
                // 5 bytes moves on by 8 + 5 + 1 = 14.
                at += 8 + n + (n & 1);
            }
        }
        uint8_t field[8];
        bool ok = out_->write(w.data(), w.size());
        // Taken after the records are written, since the riff size covers the whole file, its own
        // header included. It sits at offset 16, just behind the 16-byte GUID.
        store_u64le(field, out_->size());
        ok = ok && out_->write_at(16, field, 8);
        store_u64le(field, data_bytes_ + k_w64_header);
        ok = ok && out_->write_at(data_at_ + 16, field, 8);
        // Zero means that begin() wrote no fact chunk; a real one can't be at 0, where the riff
        // GUID is.
        if (fact_at_ != 0) {
            store_u64le(field, frames_);
            ok = ok && out_->write_at(fact_at_, field, 8);
        }
        if (!ok) return write_error();
        log_written();
        return status::ok;
    }

    wave_write_format fmt_;
    // File offset of the frame count in the fact chunk, or 0 without one.
    uint64_t fact_at_ = 0;
    // File offset of the data chunk's GUID; its size field is 16 bytes further on.
    uint64_t data_at_ = 0;
};

// ---- AU: a 24-byte header, an annotation, the samples. "dns." and
// little-endian fields and samples for the little-endian variant.

struct au_row {
    uint16_t codec;
    // The number the header's encoding field gives for this codec.
    uint32_t encoding;
};
constexpr au_row k_au_codecs[] = {
    {NB_FORMAT_ULAW, 1},     {NB_FORMAT_PCM_S8, 2},   {NB_FORMAT_PCM_16, 3},   {NB_FORMAT_PCM_24, 4},
    {NB_FORMAT_PCM_32, 5},   {NB_FORMAT_FLOAT, 6},    {NB_FORMAT_DOUBLE, 7},   {NB_FORMAT_G721_32, 23},
    {NB_FORMAT_G723_24, 25}, {NB_FORMAT_G723_40, 26}, {NB_FORMAT_ALAW, 27},
};
// Stands in the header from begin() on, and complete() replaces it with the real size if that fits
// in 32 bits.
constexpr uint32_t k_au_unknown_size = 0xFFFFFFFFu;

// Writes header and annotation in begin(); after the samples only the data size has to be patched.
// One constructor takes a plain sample codec, the other an encoder for the ADPCM codes.
class au_writer final : public frame_writer {
public:
    // The base class takes a big-endian flag, hence the negation of little.
    au_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, bool little, uint32_t encoding)
        : frame_writer(f, std::move(out), codec, !little, f.info.channels), little_(little), encoding_(encoding) {}
    au_writer(nb_file& f, std::unique_ptr<sink> out, std::unique_ptr<sample_encoder> enc, bool little, uint32_t encoding)
        : frame_writer(f, std::move(out), std::move(enc), f.info.channels), little_(little), encoding_(encoding) {}

private:
    bool begin() override {
        // The annotation: the comment text item when it is set before the
        // first samples, NUL-padded to a multiple of 8 bytes (at least 4).
        std::string note = f_.meta.has_string[NB_STR_COMMENT] ? f_.meta.strings[NB_STR_COMMENT].c_str() : "";
        // The added 1 guarantees a terminating NUL: an empty note becomes 8 bytes, 7 characters
        // also give 8, and 8 characters give 16.
        note.resize(std::max<std::size_t>(4, (note.size() + 1 + 7) / 8 * 8), '\0');
        builder h(!little_);
        // The second field is the offset of the samples, 24 plus the padded note, so 32 with an
        // empty one. The note can't change length once this is written.
        h.id(little_ ? "dns." : ".snd").u32(static_cast<uint32_t>(24 + note.size())).u32(k_au_unknown_size);
        h.u32(encoding_).u32(static_cast<uint32_t>(f_.info.samplerate)).u32(static_cast<uint32_t>(channels_));
        h.bytes(note.data(), note.size());
        f_.log.line("Writing AU (%s): %d channels, %d Hz, encoding %u", little_ ? "little-endian" : "big-endian",
                    channels_, f_.info.samplerate, encoding_);
        if (out_->write(h.data().data(), h.size())) return true;
        (void)write_error();
        return false;
    }
    status complete() override {
        // Data past 4 GiB keeps the size "unknown": the samples run to the
        // end of the file.
        const uint32_t size = data_bytes_ >= k_au_unknown_size ? k_au_unknown_size : static_cast<uint32_t>(data_bytes_);
        uint8_t field[4];
        if (little_)
            store_u32le(field, size);
        else
            store_u32be(field, size);
        // Offset 8 is the data size, after the 4-byte magic and the 4-byte data offset.
        if (!out_->write_at(8, field, 4)) return write_error();
        log_written();
        return status::ok;
    }

    bool little_;
    uint32_t encoding_;
};

// ---- CAF: "caff", 'desc', 'chan' for a channel map, 'info' with the text
// items, and 'data' (its size filled in at the close). Big-endian fields.

struct caf_row {
    uint16_t codec;
    // Part of the lookup key along with codec. Codecs without a byte order have a row for each
    // value, so either request finds one.
    bool little_endian;
    char format[4];
    uint32_t flags;  // lpcm: 1 float, 2 little-endian
    // Bits per sample as 'desc' states them; 0 for the compressed 'ima4'.
    uint32_t bits;
};
constexpr caf_row k_caf_codecs[] = {
    {NB_FORMAT_PCM_S8, false, {'l', 'p', 'c', 'm'}, 0, 8},  {NB_FORMAT_PCM_16, false, {'l', 'p', 'c', 'm'}, 0, 16},
    {NB_FORMAT_PCM_24, false, {'l', 'p', 'c', 'm'}, 0, 24}, {NB_FORMAT_PCM_32, false, {'l', 'p', 'c', 'm'}, 0, 32},
    {NB_FORMAT_FLOAT, false, {'l', 'p', 'c', 'm'}, 1, 32},  {NB_FORMAT_DOUBLE, false, {'l', 'p', 'c', 'm'}, 1, 64},
    {NB_FORMAT_PCM_S8, true, {'l', 'p', 'c', 'm'}, 2, 8},   {NB_FORMAT_PCM_16, true, {'l', 'p', 'c', 'm'}, 2, 16},
    {NB_FORMAT_PCM_24, true, {'l', 'p', 'c', 'm'}, 2, 24},  {NB_FORMAT_PCM_32, true, {'l', 'p', 'c', 'm'}, 2, 32},
    {NB_FORMAT_FLOAT, true, {'l', 'p', 'c', 'm'}, 3, 32},   {NB_FORMAT_DOUBLE, true, {'l', 'p', 'c', 'm'}, 3, 64},
    {NB_FORMAT_ULAW, false, {'u', 'l', 'a', 'w'}, 0, 8},    {NB_FORMAT_ULAW, true, {'u', 'l', 'a', 'w'}, 0, 8},
    {NB_FORMAT_ALAW, false, {'a', 'l', 'a', 'w'}, 0, 8},    {NB_FORMAT_ALAW, true, {'a', 'l', 'a', 'w'}, 0, 8},
    // Apple's IMA ADPCM: packets of 64 frames in 34 bytes a channel.
    {NB_FORMAT_IMA_ADPCM, false, {'i', 'm', 'a', '4'}, 0, 0}, {NB_FORMAT_IMA_ADPCM, true, {'i', 'm', 'a', '4'}, 0, 0},
};

// The 'info' keys of the text items.
constexpr const char* k_caf_info_keys[9] = {nullptr,    "title",         "copyright", "encoding application", "artist",
                                            "comments", "recorded date", "album",     "genre"};

}  // namespace

// The size counts the body only, and no padding follows. The builder must be big-endian, as the
// size is written in its byte order.
void caf_chunk(builder& b, const char* type, const byte_vector& body) {
    b.id(type).u64(body.size()).bytes(body);
}

// The body is a 32-bit count followed by key and value pairs, each string with its NUL. The count
// is known only after the loop, so the pairs are collected in a builder of their own. With no text
// at all, a chunk with a count of 0 is still written.
void caf_info_chunk(const nb_file& f, builder& out) {
    builder info(true);
    uint32_t items = 0;
    for (int id = 1; id <= 8; ++id) {
        std::string text = f.meta.has_string[id] ? f.meta.strings[id].c_str() : "";
        // The library names itself as the software only when no such text is set and the metadata
        // isn't marked as copied.
        if (text.empty() && id == NB_STR_SOFTWARE && !f.meta.copied) text = nb_version_string();  // as for RIFF
        if (text.empty()) continue;
        info.bytes(k_caf_info_keys[id], std::strlen(k_caf_info_keys[id]) + 1).bytes(text.c_str(), text.size() + 1);
        ++items;
    }
    builder body(true);
    body.u32(items).bytes(info.data());
    caf_chunk(out, "info", body.data());
}

namespace {

// Writes 'desc', an optional 'chan' and the 'data' header before the samples, then 'info' and, for
// 'ima4', 'pakt' after them. The size of 'data' is patched last.
class caf_writer final : public frame_writer {
public:
    // Single-byte samples have no byte order, so 8-bit rows are passed as big-endian even when the
    // row says little.
    caf_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, const caf_row& row)
        : frame_writer(f, std::move(out), codec, !row.little_endian || row.bits == 8, f.info.channels), row_(row) {}
    // Packets of 'ima4'.
    caf_writer(nb_file& f, std::unique_ptr<sink> out, std::unique_ptr<sample_encoder> enc, const caf_row& row)
        : frame_writer(f, std::move(out), std::move(enc), f.info.channels), row_(row) {}

private:
    bool ima4() const { return row_.codec == NB_FORMAT_IMA_ADPCM; }
    // A plain codec has one frame to a packet, so the base's block size serves. For 'ima4' a
    // packet covers all channels: stereo gives 2 * 34 = 68 bytes.
    uint32_t packet_bytes() const { return ima4() ? static_cast<uint32_t>(k_ima4_packet_bytes) * channels_ : block_; }
    bool begin() override {
        builder h(true);
        h.id("caff").u16(1).u16(0);
        builder desc(true);
        desc.f64(f_.info.samplerate).bytes(row_.format, 4).u32(row_.flags).u32(packet_bytes());
        desc.u32(ima4() ? static_cast<uint32_t>(k_ima4_packet_frames) : 1).u32(static_cast<uint32_t>(channels_)).u32(row_.bits);
        caf_chunk(h, "desc", desc.data());
        // A map is written only when it has one entry per channel; an empty or mismatched one is
        // left out.
        if (f_.meta.channel_map.size() == static_cast<std::size_t>(channels_))
            caf_chunk(h, "chan", apple_channel_layout(f_.meta.channel_map));
        // Offset of the 'data' type code, where complete() finds the size field 4 bytes on.
        data_at_ = h.size();
        h.id("data").u64(0).u32(0);  // size, edit count
        f_.log.line("Writing CAF: %d channels, %d Hz, '%.4s'", channels_, f_.info.samplerate, row_.format);
        if (out_->write(h.data().data(), h.size())) return true;
        (void)write_error();
        return false;
    }
    status complete() override {
        builder tail(true);
        // Built from the metadata as it stands at the close, so text set while samples were being
        // written is included.
        caf_info_chunk(f_, tail);
        if (ima4()) {
            // The packets are of one size, so 'pakt' has no table: it
            // gives the true frame count, the last packet's padding being
            // its remainder.
            const uint64_t packets = data_bytes_ / packet_bytes();
            builder pakt(true);
            // The fields are packets, valid frames, priming frames and remainder frames. For 100
            // mono frames, 68 data bytes make 2 packets, and 2 * 64 - 100 leaves a remainder of
            // 28.
            pakt.u64(packets).u64(frames_).u32(0).u32(static_cast<uint32_t>(packets * k_ima4_packet_frames - frames_));
            caf_chunk(tail, "pakt", pakt.data());
        }
        uint8_t field[8];
        bool ok = out_->write(tail.data().data(), tail.size());
        // Stores the size big-endian, highest byte first. The 4 added bytes are the edit count,
        // which belongs to the chunk's body: 1000 bytes of samples give 1004.
        for (int i = 0; i < 8; ++i) field[i] = static_cast<uint8_t>((data_bytes_ + 4) >> (56 - 8 * i));
        ok = ok && out_->write_at(data_at_ + 4, field, 8);
        if (!ok) return write_error();
        log_written();
        return status::ok;
    }

    caf_row row_;
    uint64_t data_at_ = 0;
};

}  // namespace

// Makes every refusal before create_sink is called, so a format that can't be written never gets
// as far as an output.
status w64_open_write(nb_file& f) {
    if (status st = check_shape(f, 0xFFFF, "Wave64"); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    if (little_endian_asked(static_cast<uint32_t>(f.info.format), true) == false)
        return fail(f, status::cannot_write_format, "Wave64 files are written little-endian only");
    const wave_row* row = nullptr;
    for (const auto& r : k_w64_codecs)
        if (r.codec == codec) row = &r;
    if (row == nullptr) return refuse_codec(f, codec, "Wave64");
    // Looked up by the stored codec, so signed 8-bit input gets the unsigned coder.
    const codec_ops* ops = find_codec(row->stored);
    if (ops == nullptr) return refuse_codec(f, codec, "Wave64");
    wave_write_format w;
    w.tag = row->tag;
    w.bits = row->bits;
    w.rate = static_cast<uint32_t>(f.info.samplerate);
    const uint64_t block = static_cast<uint64_t>(f.info.channels) * ops->bytes_per_sample;
    // The block size must fit the 16-bit field and the bytes per second the 32-bit one. 8192
    // channels of doubles make 65536 and are refused. The narrowing casts below depend on this
    // check.
    if (block > 0xFFFF || block * w.rate > 0xFFFFFFFFu)
        return fail(f, status::bad_rate, "%d channels at %d frames a second are more than a Wave64 format can state",
                    f.info.channels, f.info.samplerate);
    w.channels = static_cast<uint16_t>(f.info.channels);
    w.block_align = static_cast<uint16_t>(block);
    // The extensible form is used for more than two channels or for integer PCM above 16 bits;
    // stereo float keeps the plain form.
    w.extensible = w.channels > 2 || (w.tag == k_tag_pcm && w.bits > 16);
    // Mono is front centre and stereo is front left and right. Other counts start at 0, and
    // begin() passes the format through riff_speaker_layout before it is written.
    w.channel_mask = w.channels == 1 ? 0x4 : w.channels == 2 ? 0x3 : 0;
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = k_all_text_items;
    f.update_channel_map = true;
    f.update_broadcast = true;
    f.update_cart = f.update_cues = f.update_checksum = true;
    f.holds_instrument = f.holds_riff_chunks = true;
    f.writer = std::make_unique<w64_writer>(f, std::move(out), *ops, w);
    return status::ok;
}

status au_open_write(nb_file& f) {
    if (status st = check_shape(f, 1024, "AU"); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const bool little = little_endian_asked(static_cast<uint32_t>(f.info.format), false);
    const au_row* row = nullptr;
    for (const auto& r : k_au_codecs)
        if (r.codec == codec) row = &r;
    if (row == nullptr) return refuse_codec(f, codec, "AU");
    const codec_ops* ops = find_codec(codec);
    std::unique_ptr<sample_encoder> enc;
    // No plain sample codec exists for this one, so an encoder that keeps state takes its place.
    // From here on exactly one of ops and enc is set, and that picks the constructor below.
    if (ops == nullptr) {
        // The ADPCM codes of AU are packed the same in either byte order.
        enc = make_encoder(codec, f.info.channels);
        if (!enc) return refuse_codec(f, codec, "AU");
    }
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    // The comment is the one text item the AU header has room for.
    f.update_strings = 1u << NB_STR_COMMENT;
    if (ops)
        f.writer = std::make_unique<au_writer>(f, std::move(out), *ops, little, row->encoding);
    else
        f.writer = std::make_unique<au_writer>(f, std::move(out), std::move(enc), little, row->encoding);
    return status::ok;
}

status caf_open_write(nb_file& f) {
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    // ALAC has a writer of its own and leaves before the checks below. The range test needs the
    // ALAC codes to be numbered consecutively.
    if (codec >= NB_FORMAT_ALAC_16 && codec <= NB_FORMAT_ALAC_32) return caf_alac_open_write(f);
    if (status st = check_shape(f, 1024, "CAF"); st != status::ok) return st;
    const bool little = little_endian_asked(static_cast<uint32_t>(f.info.format), false);
    const caf_row* row = nullptr;
    for (const auto& r : k_caf_codecs)
        if (r.codec == codec && r.little_endian == little) row = &r;
    if (row == nullptr) return refuse_codec(f, codec, "CAF");
    std::unique_ptr<sample_encoder> enc;
    const codec_ops* ops = find_codec(codec);
    if (codec == NB_FORMAT_IMA_ADPCM) {
        // An empty result is reported as a bad channel count, not as an unknown codec, since the
        // codec itself is in the table.
        enc = make_block_encoder(block_coding::ima4, f.info.channels, 0);
        if (!enc)
            return fail(f, status::bad_channels, "%d channels were asked for; IMA ADPCM is written with 1 to %zu",
                        f.info.channels, k_adpcm_max_channels);
    } else if (ops == nullptr) {
        return refuse_codec(f, codec, "CAF");
    }
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = k_all_text_items;
    f.update_channel_map = true;
    // The row is copied into the writer, and ownership of the sink and of the encoder, if there is
    // one, moves with it.
    if (enc)
        f.writer = std::make_unique<caf_writer>(f, std::move(out), std::move(enc), *row);
    else
        f.writer = std::make_unique<caf_writer>(f, std::move(out), *ops, *row);
    return status::ok;
}

}  // namespace nb
