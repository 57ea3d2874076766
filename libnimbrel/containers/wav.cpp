// RIFF/WAVE files: little-endian RIFF and big-endian RIFX are read;
// little-endian RIFF, plain or WAVE_FORMAT_EXTENSIBLE, is written, and
// RIFX with a plain format chunk for the samples of fixed width.
//
// A written file is laid out as
//   RIFF WAVE, JUNK (room for 'ds64'), 'fmt ', 'fact' (codecs other than
//   PCM), the records known when the first samples come ('bext', 'cart',
//   'smpl', 'inst', and the chunks taken from another file), 'data', the
//   records set or changed only later, LIST/INFO (riff_records_write.hpp).
// The header is written with the first samples, so a broadcast record set
// right after the open lands before the data, where broadcast tools look
// first; text items can be set until the close and always follow the data.
// The sizes in the header are filled in at the close, and a file whose
// sizes pass 32 bits becomes RF64 then.
#include <algorithm>
#include <cstring>

#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../format_names.hpp"
#include "../codecs/adpcm.hpp"
#include "../codecs/block_coder.hpp"
#include "../codecs/coder.hpp"
#include "../loader.hpp"
#include "../io/sink.hpp"
#include "chunk_update.hpp"
#include "riff_common.hpp"
#include "riff_update.hpp"
#include "frame_writer.hpp"
#include "riff_records_write.hpp"
#include "riff_write.hpp"

namespace nb {

namespace {

int wav_probe(const uint8_t* head, std::size_t len) {
    if (len < 12) return 0;
    if ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0) && std::memcmp(head + 8, "WAVE", 4) == 0)
        return 100;
    return 0;
}

status wav_open_read(nb_file& f) {
    uint8_t h[12];
    if (!f.src->read_exact(0, h, 12)) return fail(f, status::truncated, "the file is too short for a RIFF header");
    const bool be = h[3] == 'X';
    const uint64_t riff_size = be ? load_u32be(h + 4) : load_u32le(h + 4);
    const uint64_t file_size = f.src->size();
    f.log.put("RIFF/WAVE (", be ? "RIFX, big-endian" : "little-endian", "), RIFF size ", riff_size);
    // The chunks are read to the end of the file, whatever the RIFF size.
    const outer_size outer{"RIFF", riff_size, riff_size + 8, file_size, riff_size == 0 || riff_size == 0xFFFFFFFFu};
    check_outer_size(f.log, outer);

    chunk_walker w(*f.src, f.log, 12, file_size, be);
    w.take_unsized("data");
    chunk_info c;
    riff_scan scan;
    bool data_unsized = false;
    while (w.next(c)) {
        f.log.chunk(c.id, c.header_offset, c.declared);
        data_unsized |= c.unsized;
        if (status st = riff_scan_chunk(f, c, be, scan); st != status::ok) return st;
    }
    finish_outer_size(f.log, outer, data_unsized);
    return riff_finish_scan(f, scan, be, NB_FORMAT_WAV);
}

// ---- writing

// How each codec that RIFF/WAVE can hold is stored.
struct wav_codec_row {
    uint16_t codec;
    uint16_t tag;
    uint16_t bits;
    uint16_t stored_codec;  // the codec whose bytes go to the file
};
constexpr wav_codec_row k_wav_write_codecs[] = {
    // 8-bit WAVE PCM is unsigned by definition, so signed 8-bit samples are
    // stored as unsigned ones; the file reads back as unsigned 8-bit.
    {NB_FORMAT_PCM_S8, k_tag_pcm, 8, NB_FORMAT_PCM_U8},
    {NB_FORMAT_PCM_U8, k_tag_pcm, 8, NB_FORMAT_PCM_U8},
    {NB_FORMAT_PCM_16, k_tag_pcm, 16, NB_FORMAT_PCM_16},
    {NB_FORMAT_PCM_24, k_tag_pcm, 24, NB_FORMAT_PCM_24},
    {NB_FORMAT_PCM_32, k_tag_pcm, 32, NB_FORMAT_PCM_32},
    {NB_FORMAT_FLOAT, k_tag_float, 32, NB_FORMAT_FLOAT},
    {NB_FORMAT_DOUBLE, k_tag_float, 64, NB_FORMAT_DOUBLE},
    {NB_FORMAT_ULAW, k_tag_mulaw, 8, NB_FORMAT_ULAW},
    {NB_FORMAT_ALAW, k_tag_alaw, 8, NB_FORMAT_ALAW},
    // ADPCM coded sample by sample: bits is the code's width.
    {NB_FORMAT_G721_32, k_tag_g721, 4, NB_FORMAT_G721_32},
    {NB_FORMAT_G723_24, k_tag_g723, 3, NB_FORMAT_G723_24},
    {NB_FORMAT_G723_40, k_tag_g723, 5, NB_FORMAT_G723_40},
    {NB_FORMAT_VOX_ADPCM, k_tag_dialogic_oki, 4, NB_FORMAT_VOX_ADPCM},
};

// The codecs of whole blocks, with their frames per block in 'fmt '.
struct wav_block_row {
    uint16_t codec;
    uint16_t tag;
    block_coding coding;
    uint16_t bits;
};
constexpr wav_block_row k_wav_block_codecs[] = {
    {NB_FORMAT_IMA_ADPCM, k_tag_ima_adpcm, block_coding::ima_wave, 4},
    {NB_FORMAT_MS_ADPCM, k_tag_ms_adpcm, block_coding::ms_adpcm, 4},
    {NB_FORMAT_GSM610, k_tag_gsm610, block_coding::gsm_wav49, 0},
};

constexpr uint32_t k_rf64_sentinel = 0xFFFFFFFFu;
constexpr uint64_t k_ds64_at = 12;  // the first chunk: JUNK that may become 'ds64'

// Writes RIFF/WAVE, and RF64 when asked for it or when the file outgrows
// the 32-bit sizes of RIFF. Every file starts with a JUNK chunk the size of
// a 'ds64' chunk, so that the switch at the close only rewrites the header
// (EBU Tech 3306): "RIFF" becomes "RF64", the JUNK becomes 'ds64', and the
// 32-bit sizes become 0xFFFFFFFF.
class wav_writer final : public frame_writer {
public:
    wav_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, const wave_write_format& fmt, bool rf64)
        : frame_writer(f, std::move(out), codec, false, fmt.channels), fmt_(fmt), rf64_(rf64) {}
    wav_writer(nb_file& f, std::unique_ptr<sink> out, std::unique_ptr<sample_encoder> enc, const wave_write_format& fmt,
               bool rf64)
        : frame_writer(f, std::move(out), std::move(enc), fmt.channels), fmt_(fmt), rf64_(rf64) {}

private:
    bool begin() override;
    // RF64 sizes are 64 bits; the limit only keeps the sums from wrapping.
    uint64_t data_limit() const override { return UINT64_MAX / 4; }
    status complete() override;

    wave_write_format fmt_;
    bool rf64_;                   // RF64 asked for: written so whatever the size
    uint64_t fact_at_ = 0;        // offset of the 'fact' frame count, 0: none
    uint64_t data_size_at_ = 0;   // offset of the 'data' size field
    riff_records_writer records_;  // the metadata chunks around the data
};

// RIFF, the JUNK reserve, 'fmt ', 'fact', the records set so far, and the
// header of 'data'.
bool wav_writer::begin() {
    riff_speaker_layout(f_.meta, fmt_);
    byte_vector h{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    append_chunk(h, "JUNK", byte_vector(k_ds64_body, 0));
    append_chunk(h, "fmt ", fmt_chunk_body(fmt_));
    if (fmt_.tag != k_tag_pcm) {
        // Codecs other than PCM state their frame count in 'fact'.
        append_chunk(h, "fact", byte_vector(4, 0));
        fact_at_ = h.size() - 4;
    }
    records_.before_data(f_, h);
    append_chunk(h, "data", {});
    data_size_at_ = h.size() - 4;
    f_.log.line("Writing %s%s: %u channels, %u Hz, %s; samples from offset %zu", rf64_ ? "RF64/WAVE" : "RIFF/WAVE",
                fmt_.extensible ? " (extensible)" : "", fmt_.channels, fmt_.rate, wave_tag_name(fmt_.tag), h.size());
    if (out_->write(h.data(), h.size())) return true;
    (void)write_error();
    return false;
}

status wav_writer::complete() {
    byte_vector tail;
    if (data_bytes_ & 1) tail.push_back(0);  // the pad byte of an odd 'data' chunk
    if (!records_.checksum_data(f_, *out_, data_offset_, data_bytes_)) return write_error();
    if (!records_.after_data(f_, *out_, tail)) return write_error();

    const uint64_t riff_size = out_->size() + tail.size() - 8;
    const bool rf64 = rf64_ || riff_size > riff_size_limit || data_bytes_ > riff_size_limit;
    uint8_t field[4];
    bool ok = out_->write(tail.data(), tail.size());
    if (rf64) {
        // Files that carry an ADM channel assignment ('chna') are BW64,
        // the form that defines it.
        bool adm = false;
        for (const auto& c : f_.meta.carried) adm = adm || std::memcmp(c.id, "chna", 4) == 0;
        const byte_vector ds64 = ds64_chunk_body(riff_size, data_bytes_, frames_);
        ok = ok && out_->write_at(0, adm ? "BW64" : "RF64", 4);
        store_u32le(field, k_rf64_sentinel);
        ok = ok && out_->write_at(4, field, 4);
        ok = ok && out_->write_at(k_ds64_at, "ds64", 4);
        ok = ok && out_->write_at(k_ds64_at + 8, ds64.data(), ds64.size());
        ok = ok && out_->write_at(data_size_at_, field, 4);
        if (fact_at_ != 0) {
            store_u32le(field, frames_ > 0xFFFFFFFEu ? k_rf64_sentinel : static_cast<uint32_t>(frames_));
            ok = ok && out_->write_at(fact_at_, field, 4);
        }
    } else {
        store_u32le(field, static_cast<uint32_t>(riff_size));
        ok = ok && out_->write_at(4, field, 4);
        store_u32le(field, static_cast<uint32_t>(data_bytes_));
        ok = ok && out_->write_at(data_size_at_, field, 4);
        if (fact_at_ != 0) {
            store_u32le(field, static_cast<uint32_t>(frames_));
            ok = ok && out_->write_at(fact_at_, field, 4);
        }
    }
    if (!ok) return write_error();
    if (rf64 && !rf64_)
        f_.log.line("The file passed the 4 GiB of RIFF sizes and was written as RF64");
    f_.log.line("Wrote %llu frames, %llu bytes in all", static_cast<unsigned long long>(frames_),
                static_cast<unsigned long long>(riff_size + 8));
    return status::ok;
}

// RIFX: RIFF with every number big-endian, samples included. Laid out as
//   RIFX WAVE, 'fmt ' (the plain form), 'fact' (codecs other than PCM),
//   'data', LIST/INFO.
// There is no big-endian RF64, so a file stays within the 32-bit sizes;
// the text items are its only records.
class rifx_writer final : public frame_writer {
public:
    rifx_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, const wave_write_format& fmt)
        : frame_writer(f, std::move(out), codec, true, fmt.channels), fmt_(fmt) {}

private:
    bool begin() override {
        builder h(true);
        h.id("RIFX").u32(0).id("WAVE");
        h.id("fmt ").u32(fmt_.tag == k_tag_pcm ? 16 : 18).u16(fmt_.tag).u16(fmt_.channels).u32(fmt_.rate);
        h.u32(fmt_.rate * fmt_.block_align).u16(fmt_.block_align).u16(fmt_.bits);
        if (fmt_.tag != k_tag_pcm) {
            h.u16(0);
            h.id("fact").u32(4).u32(0);
            fact_at_ = h.size() - 4;
        }
        h.id("data").u32(0);
        data_size_at_ = h.size() - 4;
        f_.log.line("Writing RIFX/WAVE (big-endian): %u channels, %u Hz, %s; samples from offset %zu", fmt_.channels,
                    fmt_.rate, wave_tag_name(fmt_.tag), h.size());
        if (out_->write(h.data().data(), h.size())) return true;
        (void)write_error();
        return false;
    }
    // The RIFF size counts everything after its field, a pad byte included.
    uint64_t data_limit() const override { return riff_size_limit - (data_size_at_ + 4 - 8) - 1; }
    status complete() override {
        byte_vector tail;
        if (data_bytes_ & 1) tail.push_back(0);
        // LIST/INFO as RIFF's writer makes it, with big-endian sizes.
        const byte_vector info = info_list_body(f_.meta);
        if (info.size() > 4) {
            builder list(true);
            list.id("LIST").u32(static_cast<uint32_t>(info.size())).bytes(info.data(), 4);
            for (std::size_t at = 4; at + 8 <= info.size();) {
                const uint32_t n = load_u32le(info.data() + at + 4);
                list.bytes(info.data() + at, 4).u32(n).bytes(info.data() + at + 8, n + (n & 1));
                at += 8 + n + (n & 1);
            }
            tail.insert(tail.end(), list.data().begin(), list.data().end());
        }
        const uint64_t riff_size = out_->size() + tail.size() - 8;
        if (riff_size > riff_size_limit)
            return fail(f_, status::too_large, "a RIFX file holds at most %llu bytes after its header, and the samples "
                        "and text items make %llu", static_cast<unsigned long long>(riff_size_limit),
                        static_cast<unsigned long long>(riff_size));
        uint8_t field[4];
        bool ok = out_->write(tail.data(), tail.size());
        store_u32be(field, static_cast<uint32_t>(riff_size));
        ok = ok && out_->write_at(4, field, 4);
        store_u32be(field, static_cast<uint32_t>(data_bytes_));
        ok = ok && out_->write_at(data_size_at_, field, 4);
        if (fact_at_ != 0) {
            store_u32be(field, static_cast<uint32_t>(frames_));
            ok = ok && out_->write_at(fact_at_, field, 4);
        }
        if (!ok) return write_error();
        f_.log.line("Wrote %llu frames, %llu bytes in all", static_cast<unsigned long long>(frames_),
                    static_cast<unsigned long long>(riff_size + 8));
        return status::ok;
    }

    wave_write_format fmt_;
    uint64_t fact_at_ = 0;
    uint64_t data_size_at_ = 0;
};

// The block size of IMA and Microsoft ADPCM, as common practice has it:
// 256 bytes a channel up to 11025 Hz, 512 up to 22050 Hz, 1024 above, less
// where the 16-bit block align would not hold that for every channel.
uint32_t adpcm_block_align(int channels, int32_t rate) {
    uint32_t per_channel = 256u << (rate > 11025 ? 1 : 0) << (rate > 22050 ? 1 : 0);
    per_channel = std::min<uint32_t>(per_channel, 0xFFFFu / static_cast<uint32_t>(channels) & ~3u);
    return per_channel * static_cast<uint32_t>(channels);
}

// RIFF/WAVE of a block codec: whole blocks, the frames per block (and the
// coefficient pairs) in 'fmt ', the true frame count in 'fact'.
status wave_open_block_codec(nb_file& f, const wav_block_row& r, uint32_t container, const char* kind, bool rf64) {
    const char* name = codec_long_name(r.codec);
    const int ch = f.info.channels;
    if (container == NB_FORMAT_WAVEX)
        return fail(f, status::cannot_write_format,
                    "%s is written in the plain WAVE format, whose 'fmt ' holds its block layout; ask for NB_FORMAT_WAV", name);
    const bool gsm = r.coding == block_coding::gsm_wav49;
    if (gsm && ch != 1)
        return fail(f, status::bad_channels, "GSM 6.10 is written in mono only, not with %d channels", ch);
    if (static_cast<std::size_t>(ch) > k_adpcm_max_channels)
        return fail(f, status::bad_channels, "%d channels were asked for; %s is written with 1 to %zu", ch, name,
                    k_adpcm_max_channels);
    std::string why;
    if (gsm && !lib_gsm.require(why)) return fail(f, status::library_missing, "%s", why.c_str());
    const uint32_t block = gsm ? block_coding_bytes(r.coding, ch, 0) : adpcm_block_align(ch, f.info.samplerate);
    const uint32_t per_block = block_coding_frames(r.coding, ch, block);
    std::unique_ptr<sample_encoder> enc = make_block_encoder(r.coding, ch, block);
    if (!enc) return fail(f, status::cannot_write_format);

    wave_write_format w;
    w.tag = r.tag;
    w.bits = r.bits;
    w.rate = static_cast<uint32_t>(f.info.samplerate);
    w.channels = static_cast<uint16_t>(ch);
    w.block_align = static_cast<uint16_t>(block);
    const uint64_t byte_rate = (static_cast<uint64_t>(w.rate) * block + per_block / 2) / per_block;
    if (byte_rate > 0xFFFFFFFFu)
        return fail(f, status::bad_rate, "%d frames a second of %s are more than a %s byte rate can state",
                    f.info.samplerate, name, kind);
    w.byte_rate = static_cast<uint32_t>(std::max<uint64_t>(1, byte_rate));
    w.extra = wave_block_extra(r.tag, per_block);

    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = k_all_text_items;
    f.update_broadcast = true;
    f.update_cart = f.update_cues = f.update_checksum = f.update_channel_map = true;
    f.writer = std::make_unique<wav_writer>(f, std::move(out), std::move(enc), w, rf64);
    return status::ok;
}

}  // namespace

status wave_open_write(nb_file& f, bool rf64) {
    const uint32_t format = static_cast<uint32_t>(f.info.format);
    const uint32_t container = format & NB_FORMAT_CONTAINER_MASK;
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    const uint32_t endian = format & NB_FORMAT_ENDIAN_MASK;
    const char* kind = rf64 ? "RF64" : "RIFF/WAVE";

    if (f.info.channels < 1)
        return fail(f, status::bad_channels, "%d channels were asked for; a file needs at least 1", f.info.channels);
    if (f.info.samplerate < 1)
        return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; it must be at least 1",
                    f.info.samplerate);
    const bool rifx = endian == NB_ENDIAN_BIG || (endian == NB_ENDIAN_CPU && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
    if (rifx && (rf64 || container == NB_FORMAT_WAVEX))
        return fail(f, status::cannot_write_format,
                    "%s files are written little-endian only (big-endian RIFX is written with the plain format chunk "
                    "as NB_FORMAT_WAV); ask for little-endian or the file's own byte order",
                    rf64 ? kind : "WAVE_FORMAT_EXTENSIBLE");
    for (const auto& r : k_wav_block_codecs) {
        if (r.codec != codec) continue;
        if (rifx)
            return fail(f, status::cannot_write_format, "this library does not write %s samples into RIFX files",
                        codec_long_name(codec));
        return wave_open_block_codec(f, r, container, kind, rf64);
    }
    const wav_codec_row* row = nullptr;
    for (const auto& r : k_wav_write_codecs)
        if (r.codec == codec) row = &r;
    if (row == nullptr) {
        const char* name = codec_long_name(codec);
        if (name == nullptr)
            return fail(f, status::cannot_write_format, "the codec field 0x%04X names no codec this library knows", codec);
        return fail(f, status::cannot_write_format, "this library does not write %s samples into %s files", name, kind);
    }
    const codec_ops* ops = find_codec(row->stored_codec);
    if (rifx && ops == nullptr)
        return fail(f, status::cannot_write_format, "this library does not write %s samples into RIFX files",
                    codec_long_name(codec));
    std::unique_ptr<sample_encoder> enc;
    if (ops == nullptr) {
        enc = make_encoder(row->stored_codec, f.info.channels);
        if (!enc) return fail(f, status::cannot_write_format);
    }

    wave_write_format w;
    w.tag = row->tag;
    w.bits = row->bits;
    w.rate = static_cast<uint32_t>(f.info.samplerate);
    // A frame's size and the byte rate must fit their 16- and 32-bit fields.
    // ADPCM frames are their codes, rounded up to whole bytes.
    const uint64_t block = ops ? static_cast<uint64_t>(f.info.channels) * ops->bytes_per_sample
                               : (static_cast<uint64_t>(f.info.channels) * row->bits + 7) / 8;
    if (block > 0xFFFF)
        return fail(f, status::bad_channels, "%d channels of %u bits make frames of %llu bytes; %s frames hold at most 65535",
                    f.info.channels, row->bits, static_cast<unsigned long long>(block), kind);
    if (block * w.rate > 0xFFFFFFFFu)
        return fail(f, status::bad_rate, "%d frames a second of %llu bytes are more than a %s byte rate can state",
                    f.info.samplerate, static_cast<unsigned long long>(block), kind);
    w.channels = static_cast<uint16_t>(f.info.channels);
    w.block_align = static_cast<uint16_t>(block);
    // The extensible form where common practice wants it: more than two
    // channels, PCM wider than 16 bits, or when asked for by name.
    w.extensible = container == NB_FORMAT_WAVEX || (ops && w.channels > 2) || (w.tag == k_tag_pcm && w.bits > 16);
    if (!ops) w.byte_rate = static_cast<uint32_t>((static_cast<uint64_t>(w.rate) * f.info.channels * row->bits + 7) / 8);
    // Mono and stereo have one obvious layout; for more channels no
    // speaker assignment is claimed (a channel map set for the writer, or
    // the records of another file, may say more: riff_speaker_layout).
    w.channel_mask = w.channels == 1 ? 0x4 : w.channels == 2 ? 0x3 : 0;

    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = k_all_text_items;
    if (rifx) {
        f.writer = std::make_unique<rifx_writer>(f, std::move(out), *ops, w);
        return status::ok;
    }
    f.update_broadcast = true;
    f.update_cart = f.update_cues = f.update_checksum = f.update_channel_map = true;
    f.holds_instrument = f.holds_riff_chunks = true;
    if (ops)
        f.writer = std::make_unique<wav_writer>(f, std::move(out), *ops, w, rf64);
    else
        f.writer = std::make_unique<wav_writer>(f, std::move(out), std::move(enc), w, rf64);
    return status::ok;
}

namespace {

status wav_open_write(nb_file& f) { return wave_open_write(f, false); }

// ---- changing the metadata of an existing file

// The 'bext' chunk and the LIST/INFO chunk are rewritten at the close; every
// other chunk keeps its bytes. In LIST/INFO, the items of the changed text
// ids are replaced (an empty text removes its item, and a list left with no
// items is removed), new ones are appended, and every other item (ISFT,
// items the library does not map, unknown ones) is kept byte for byte.

status wav_open_rdwr(nb_file& f) {
    uint8_t h[12];
    if (!f.src->read_exact(0, h, 12)) return fail(f, status::io_error);
    if (h[3] == 'X')
        return fail(f, status::not_writable,
                    "changing the metadata of big-endian RIFX files is not supported; copy the file into a new one instead");
    if (status st = check_writable(f); st != status::ok) return st;

    chunk_layout l;
    l.big_endian = false;
    l.size_field = 4;
    l.first = 12;
    l.file_size = f.src->size();
    l.chunks_end = l.file_size;
    l.container_end = static_cast<uint64_t>(load_u32le(h + 4)) + 8;
    collect_chunks(*f.src, l);

    for (std::size_t i = 0; i < l.chunks.size(); ++i)
        if (std::memcmp(l.chunks[i].id, "data", 4) == 0 && l.sound < 0) l.sound = static_cast<int>(i);
    return riff_record_updater(f, std::move(l), "LIST");
}

}  // namespace

extern const container_ops wav_ops = {
    .container = NB_FORMAT_WAV,
    .also_writes = NB_FORMAT_WAVEX,
    .name = "RIFF/WAVE",
    .probe = wav_probe,
    .open_read = wav_open_read,
    .open_write = wav_open_write,
    .open_rdwr = wav_open_rdwr,
};

}  // namespace nb
