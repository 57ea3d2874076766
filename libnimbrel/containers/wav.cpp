// RIFF/WAVE files: little-endian RIFF and big-endian RIFX are read;
// little-endian RIFF, plain or WAVE_FORMAT_EXTENSIBLE, is written.
//
// A written file is laid out as
//   RIFF WAVE, 'fmt ', 'fact' (codecs other than PCM), the records known
//   when the first samples come ('bext', 'cart', 'smpl', 'inst', and the
//   chunks taken from another file), 'data', the records set or changed
//   only later, LIST/INFO (riff_records_write.hpp).
// The header is written with the first samples, so a broadcast record set
// right after the open lands before the data, where broadcast tools look
// first; text items can be set until the close and always follow the data.
// The sizes in the header are filled in at the close.
#include <algorithm>
#include <cstring>

#include "../io/reader.hpp"
#include "../format_names.hpp"
#include "../codecs/coder.hpp"
#include "../io/sink.hpp"
#include "chunk_update.hpp"
#include "riff_common.hpp"
#include "riff_update.hpp"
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
    f.log.line("RIFF/WAVE (%s), RIFF size %llu", be ? "RIFX, big-endian" : "little-endian",
               static_cast<unsigned long long>(riff_size));
    uint64_t end = riff_size + 8;
    if (end > file_size) {
        f.log.warning("the RIFF size says the file has %llu bytes, but it has %llu",
                      static_cast<unsigned long long>(end), static_cast<unsigned long long>(file_size));
        end = file_size;
    } else if (end < file_size) {
        f.log.warning("the RIFF size covers %llu bytes of the file's %llu; chunks after it are read as well",
                      static_cast<unsigned long long>(end), static_cast<unsigned long long>(file_size));
        end = file_size;
    }

    chunk_walker w(*f.src, f.log, 12, end, be);
    w.take_unsized("data");
    chunk_info c;
    riff_scan scan;
    while (w.next(c)) {
        f.log.chunk(c.id, c.header_offset, c.declared);
        if (status st = riff_scan_chunk(f, c, be, scan); st != status::ok) return st;
    }
    return riff_finish_scan(f, scan, be, NB_FORMAT_WAV);
}

// ---- writing

constexpr std::size_t k_write_block = 64 * 1024;  // bytes converted at a time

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
};

class wav_writer final : public file_writer {
public:
    // codec: the codec of plain samples, or null with enc the coder of
    // ADPCM ones.
    wav_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops* codec, std::unique_ptr<sample_encoder> enc,
               const wave_write_format& fmt)
        : f_(f), out_(std::move(out)), codec_(codec), enc_(std::move(enc)), fmt_(fmt) {}

    int64_t write_int(const int32_t* in, int64_t frames) override {
        if (enc_) return write_coded(in, frames);
        return write_frames(frames, [&](int64_t done, std::size_t samples, uint8_t* raw) {
            codec_->from_int(in + done * fmt_.channels, samples, false, raw);
        });
    }
    int64_t write_double(const double* in, int64_t frames) override {
        if (enc_) {
            std::vector<int32_t> ints;
            const int64_t step = std::max<int64_t>(1, 16384 / fmt_.channels);
            for (int64_t done = 0; done < frames; done += step) {
                const int64_t n = std::min(step, frames - done);
                ints.resize(static_cast<std::size_t>(n) * fmt_.channels);
                doubles_to_ints(in + done * fmt_.channels, ints.size(), ints.data());
                if (write_coded(ints.data(), n) != n) return done;
            }
            return frames;
        }
        return write_frames(frames, [&](int64_t done, std::size_t samples, uint8_t* raw) {
            codec_->from_double(in + done * fmt_.channels, samples, false, raw);
        });
    }
    status finish() override;

private:
    template <class Convert>
    int64_t write_frames(int64_t frames, Convert convert);
    int64_t write_coded(const int32_t* in, int64_t frames);
    bool put_coded(const byte_vector& bytes);
    bool start();
    status write_error();
    status too_large();

    nb_file& f_;
    std::unique_ptr<sink> out_;
    const codec_ops* codec_;
    std::unique_ptr<sample_encoder> enc_;
    wave_write_format fmt_;
    bool started_ = false;
    bool failed_ = false;
    uint64_t fact_at_ = 0;        // offset of the 'fact' frame count, 0: none
    uint64_t data_size_at_ = 0;   // offset of the 'data' size field
    riff_records_writer records_;  // the metadata chunks around the data
    uint64_t data_bytes_ = 0;
    uint64_t frames_ = 0;
    byte_vector scratch_;
    bool md5_data_ = false;  // the data's MD5 is being taken for an 'MD5 ' chunk
    md5_accumulator md5_;
};

status wav_writer::write_error() {
    if (!failed_) {
        failed_ = true;
        (void)fail(f_, status::write_failed, "%s", out_->error().c_str());
    }
    return status::write_failed;
}

status wav_writer::too_large() {
    failed_ = true;
    return fail(f_, status::too_large,
                "a RIFF/WAVE file holds at most %llu bytes, and these samples and records need more",
                static_cast<unsigned long long>(riff_size_limit) + 8);
}

// RIFF, 'fmt ', 'fact', the records known so far, and the header of 'data'.
bool wav_writer::start() {
    started_ = true;
    riff_speaker_layout(f_.meta, fmt_);
    byte_vector h{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    append_chunk(h, "fmt ", fmt_chunk_body(fmt_));
    if (fmt_.tag != k_tag_pcm) {
        // Codecs other than PCM state their frame count in 'fact'.
        append_chunk(h, "fact", byte_vector(4, 0));
        fact_at_ = h.size() - 4;
    }
    records_.before_data(f_, h);
    append_chunk(h, "data", {});
    data_size_at_ = h.size() - 4;
    // The MD5 of the data is taken as it is written, so it must be asked
    // for before the first samples.
    md5_data_ = f_.meta.checksum.embed;
    f_.log.line("Writing RIFF/WAVE%s: %u channels, %u Hz, %s; samples from offset %zu",
                fmt_.extensible ? " (extensible)" : "", fmt_.channels, fmt_.rate, wave_tag_name(fmt_.tag), h.size());
    if (out_->write(h.data(), h.size())) return true;
    (void)write_error();
    return false;
}

template <class Convert>
int64_t wav_writer::write_frames(int64_t frames, Convert convert) {
    if (failed_ || frames <= 0) return 0;
    if (!started_ && !start()) return 0;
    const uint64_t block = fmt_.block_align;
    // Bytes the RIFF size can still cover (the size counts from offset 8).
    const uint64_t used = out_->size() - 8;
    const uint64_t room = riff_size_limit > used ? riff_size_limit - used : 0;
    if (static_cast<uint64_t>(frames) > room / block) {
        (void)too_large();
        return 0;
    }
    const int64_t per_block = static_cast<int64_t>(std::max<uint64_t>(1, k_write_block / block));
    int64_t done = 0;
    while (done < frames) {
        const int64_t n = std::min(per_block, frames - done);
        const std::size_t bytes = static_cast<std::size_t>(n) * block;
        scratch_.resize(bytes);
        convert(done, static_cast<std::size_t>(n) * fmt_.channels, scratch_.data());
        if (!out_->write(scratch_.data(), bytes)) {
            (void)write_error();
            break;
        }
        if (md5_data_) md5_.add(scratch_.data(), bytes);
        done += n;
    }
    frames_ += static_cast<uint64_t>(done);
    data_bytes_ += static_cast<uint64_t>(done) * block;
    return done;
}

bool wav_writer::put_coded(const byte_vector& bytes) {
    const uint64_t used = out_->size() - 8;
    if (used + bytes.size() > riff_size_limit) {
        (void)too_large();
        return false;
    }
    if (!bytes.empty() && !out_->write(bytes.data(), bytes.size())) {
        (void)write_error();
        return false;
    }
    data_bytes_ += bytes.size();
    return true;
}

int64_t wav_writer::write_coded(const int32_t* in, int64_t frames) {
    if (failed_ || frames <= 0) return 0;
    if (!started_ && !start()) return 0;
    const int64_t step = std::max<int64_t>(1, 16384 / fmt_.channels);
    int64_t done = 0;
    while (done < frames) {
        const int64_t n = std::min(step, frames - done);
        scratch_.clear();
        enc_->encode(in + done * fmt_.channels, static_cast<std::size_t>(n), scratch_);
        if (!put_coded(scratch_)) break;
        done += n;
    }
    frames_ += static_cast<uint64_t>(done);
    return done;
}

status wav_writer::finish() {
    if (!failed_ && !started_) (void)start();
    if (!failed_ && enc_) {
        scratch_.clear();
        enc_->finish(scratch_);
        (void)put_coded(scratch_);
    }
    if (failed_) {
        out_->abandon();
        return status::write_failed;
    }
    byte_vector tail;
    if (data_bytes_ & 1) tail.push_back(0);  // the pad byte of an odd 'data' chunk
    records_.set_data_md5(md5_data_ ? &md5_ : nullptr);
    if (f_.meta.checksum.embed && !md5_data_)
        f_.log.line("An 'MD5 ' chunk was asked for after the first samples; none is written");
    if (!records_.after_data(f_, *out_, tail)) return write_error();

    const uint64_t riff_size = out_->size() + tail.size() - 8;
    if (riff_size > riff_size_limit) {
        out_->abandon();
        return too_large();
    }
    uint8_t field[4];
    bool ok = out_->write(tail.data(), tail.size());
    store_u32le(field, static_cast<uint32_t>(riff_size));
    ok = ok && out_->write_at(4, field, 4);
    store_u32le(field, static_cast<uint32_t>(data_bytes_));
    ok = ok && out_->write_at(data_size_at_, field, 4);
    if (fact_at_ != 0) {
        store_u32le(field, static_cast<uint32_t>(frames_));
        ok = ok && out_->write_at(fact_at_, field, 4);
    }
    ok = ok && out_->commit();
    if (!ok) {
        out_->abandon();
        return write_error();
    }
    f_.log.line("Wrote %llu frames, %llu bytes in all", static_cast<unsigned long long>(frames_),
                static_cast<unsigned long long>(riff_size + 8));
    return status::ok;
}

status wav_open_write(nb_file& f) {
    const uint32_t format = static_cast<uint32_t>(f.info.format);
    const uint32_t container = format & NB_FORMAT_CONTAINER_MASK;
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    const uint32_t endian = format & NB_FORMAT_ENDIAN_MASK;

    if (f.info.channels < 1)
        return fail(f, status::bad_channels, "%d channels were asked for; a file needs at least 1", f.info.channels);
    if (f.info.samplerate < 1)
        return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; it must be at least 1",
                    f.info.samplerate);
    if (endian == NB_ENDIAN_BIG || (endian == NB_ENDIAN_CPU && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__))
        return fail(f, status::cannot_write_format,
                    "RIFF/WAVE files are written little-endian only; ask for little-endian or the file's own byte order");
    const wav_codec_row* row = nullptr;
    for (const auto& r : k_wav_write_codecs)
        if (r.codec == codec) row = &r;
    if (row == nullptr) {
        const char* name = codec_long_name(codec);
        if (name == nullptr)
            return fail(f, status::cannot_write_format, "the codec field 0x%04X names no codec this library knows", codec);
        return fail(f, status::cannot_write_format, "this library does not write %s samples into RIFF/WAVE files", name);
    }
    const codec_ops* ops = find_codec(row->stored_codec);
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
        return fail(f, status::bad_channels, "%d channels of %u bits make frames of %llu bytes; RIFF/WAVE frames hold at most 65535",
                    f.info.channels, row->bits, static_cast<unsigned long long>(block));
    if (block * w.rate > 0xFFFFFFFFu)
        return fail(f, status::bad_rate, "%d frames a second of %llu bytes are more than a RIFF/WAVE byte rate can state",
                    f.info.samplerate, static_cast<unsigned long long>(block));
    w.channels = static_cast<uint16_t>(f.info.channels);
    w.block_align = static_cast<uint16_t>(block);
    // The extensible form where common practice wants it: more than two
    // channels, PCM wider than 16 bits, or when asked for by name.
    w.extensible = container == NB_FORMAT_WAVEX || (ops && w.channels > 2) || (w.tag == k_tag_pcm && w.bits > 16);
    if (!ops) w.byte_rate = static_cast<uint32_t>((static_cast<uint64_t>(w.rate) * f.info.channels * row->bits + 7) / 8);
    // Mono and stereo have one obvious layout; for more channels no
    // speaker assignment is claimed.
    w.channel_mask = w.channels == 1 ? 0x4 : w.channels == 2 ? 0x3 : 0;

    status st = status::ok;
    std::string why;
    std::unique_ptr<sink> out = sink::create(f.path.c_str(), st, why);
    if (!out) {
        if (why == status_text(st)) return fail(f, st);
        return fail(f, st, "%s", why.c_str());
    }
    f.update_cart = f.update_cues = f.update_checksum = true;
    f.writer = std::make_unique<wav_writer>(f, std::move(out), ops, std::move(enc), w);
    return status::ok;
}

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
