// Writing FLAC streams, native ("fLaC" files) and in Ogg, through libFLAC's
// stream encoder, with the STREAMINFO MD5 of the samples.
//
// The metadata follows STREAMINFO: a VORBIS_COMMENT block with the text
// items, the RIFF records (broadcast extension, cart, sampler, chunks taken
// from another file) as 'riff' APPLICATION blocks the way flac's
// --keep-foreign-metadata stores them (the RIFF header, each chunk but the
// samples, and the header of 'data'), and a PADDING block. A native file's
// blocks are rewritten at the close within the room they and the padding
// took, so text items can be set until then and the foreign 'RIFF' and
// 'data' sizes are right; an Ogg stream's headers are written at the first
// samples and take the items set by then.
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../format_names.hpp"
#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../io/sink.hpp"
#include "../loader.hpp"
#include "frame_writer.hpp"
#include "riff_common.hpp"
#include "riff_records_write.hpp"
#include "riff_write.hpp"
#include "xiph_io.hpp"
#include "xiph_write.hpp"

namespace nb {

// The libFLAC functions are found at run time; flac_open_write() calls lib_flac.require() before
// it makes a writer, so the calls below have them.
NB_LAZY_FUNCTIONS(NB_LIBFLAC_FUNCTIONS)

namespace {

// This comes to 42: four bytes of marker, a four-byte block header and the 34-byte STREAMINFO
// body, which is first in a native file. rewrite_metadata() leaves everything below this offset to
// libFLAC.
constexpr uint64_t k_metadata_start = 4 + 4 + 34;  // "fLaC" and STREAMINFO
constexpr std::size_t k_spare = 8192;              // padding beyond the blocks known at the start
constexpr uint32_t k_max_block = (1u << 24) - 1;   // a metadata block's 24-bit length

// A metadata block: the header (last flag, type, 24-bit length), the body.
void append_block(std::vector<uint8_t>& out, int type, const std::vector<uint8_t>& body, bool last) {
    // The length is stored in three bytes, so the body must be no longer than k_max_block. A type
    // 2 body of 300 bytes that is not the last gives the header 02 00 01 2C; as the last block it
    // would begin with 82.
    const uint32_t n = static_cast<uint32_t>(body.size());
    out.push_back(static_cast<uint8_t>((last ? 0x80 : 0) | type));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), body.begin(), body.end());
}

// Lengths in a Vorbis comment are 32-bit little-endian, unlike the big-endian lengths of the FLAC
// block headers around it. The body is the vendor string, the count, then each item, every string
// preceded by its length; FLAC leaves out the framing bit that Vorbis itself puts at the end.
std::vector<uint8_t> vorbis_comment_body(const std::string& vendor, const std::vector<std::string>& comments) {
    std::string v;
    const auto le32 = [&v](std::size_t n) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<char>(n >> (8 * i)));
    };
    le32(vendor.size());
    v += vendor;
    le32(comments.size());
    for (const std::string& c : comments) {
        le32(c.size());
        v += c;
    }
    return std::vector<uint8_t>(v.begin(), v.end());
}

// One record of any kind is enough to bring in the whole foreign set, since the RIFF header, 'fmt
// ' and 'data' blocks are needed to place it.
bool has_riff_records(const metadata& m) {
    return m.has_broadcast || m.has_cart || m.has_instrument || !m.carried.empty();
}

// The bodies of the 'riff' APPLICATION blocks for the records of f, for a
// RIFF/WAVE file of frames frames of the stream's format.
std::vector<std::vector<uint8_t>> foreign_blocks(nb_file& f, sink& out, int bits, uint64_t frames) {
    std::vector<std::vector<uint8_t>> blocks;
    if (!has_riff_records(f.meta)) return blocks;
    const int channels = f.info.channels;
    wave_write_format w;
    w.tag = k_tag_pcm;
    // Rounds up to whole bytes, as WAVE stores samples: 20 bits would become 24, while the 8, 16,
    // 24 and 32 that flac_open_write() lets through stay as they are.
    w.bits = static_cast<uint16_t>((bits + 7) / 8 * 8);
    w.channels = static_cast<uint16_t>(channels);
    w.rate = static_cast<uint32_t>(f.info.samplerate);
    w.block_align = static_cast<uint16_t>(channels * (w.bits / 8));
    w.extensible = channels > 2 || w.bits > 16;
    // Mono is front centre and stereo front left and right. With more channels the mask begins at
    // 0, and riff_speaker_layout() then gets the chance to set it from the metadata.
    w.channel_mask = channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0;
    riff_speaker_layout(f.meta, w);
    const uint64_t data_bytes = frames * w.block_align;

    // The chunks before and after the samples, as the RIFF/WAVE writer
    // would write them. Nothing changes between the two calls, so no chunk
    // already placed is rewritten through out.
    riff_records_writer records;
    byte_vector head, tail;
    append_chunk(head, "fmt ", fmt_chunk_body(w));
    records.before_data(f, head);
    records.after_data(f, out, tail);
    // Cuts a run of chunks into one block per chunk, each beginning with the 'riff' application
    // id. An odd chunk is followed by a pad byte its size field does not count: a size of 5 takes
    // 8 + 5 + 1 = 14 bytes. Leaving the pad out would put every later cut one byte off.
    const auto split = [&](const byte_vector& bytes) {
        std::size_t at = 0;
        while (at + 8 <= bytes.size()) {
            const std::size_t n = load_u32le(bytes.data() + at + 4);
            const std::size_t whole = 8 + n + (n & 1);
            std::vector<uint8_t> b{'r', 'i', 'f', 'f'};
            b.insert(b.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + whole));
            blocks.push_back(std::move(b));
            at += whole;
        }
    };
    // What follows the RIFF size field: 'WAVE', the chunks before the samples, the 'data' header,
    // the samples with their pad byte, and the chunks after. With a 24-byte head, 3 bytes of
    // samples and no tail that is 4 + 24 + 8 + 3 + 1 = 40.
    const uint64_t riff_size = 4 + head.size() + 8 + data_bytes + (data_bytes & 1) + tail.size();
    std::vector<uint8_t> hdr{'r', 'i', 'f', 'f', 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    // RIFF sizes have 32 bits, so a longer file gets the largest value instead of one that has
    // wrapped round. The 'data' size below is treated the same way.
    store_u32le(hdr.data() + 8, static_cast<uint32_t>(std::min<uint64_t>(riff_size, 0xFFFFFFFFu)));
    blocks.push_back(std::move(hdr));
    split(head);
    // Only the header of 'data' is stored, since the samples are in the FLAC frames. Its place
    // between the head and tail blocks records which chunks came before the samples and which
    // after.
    std::vector<uint8_t> data{'r', 'i', 'f', 'f', 'd', 'a', 't', 'a', 0, 0, 0, 0};
    store_u32le(data.data() + 8, static_cast<uint32_t>(std::min<uint64_t>(data_bytes, 0xFFFFFFFFu)));
    blocks.push_back(std::move(data));
    split(tail);
    return blocks;
}

class flac_writer final : public file_writer {
public:
    flac_writer(nb_file& f, std::unique_ptr<sink> out, int bits, bool ogg)
        : f_(f), out_(std::move(out)), bits_(bits), ogg_(ogg) {}
    ~flac_writer() override {
        // The body of the destructor runs before the members are destroyed, so out_ still exists
        // while libFLAC shuts down.
        if (enc_ != nullptr) FLAC__stream_encoder_delete(enc_);
    }

    int64_t write_int(const int32_t* in, int64_t frames) override {
        // Input samples fill the top of the 32 bits, and the shift keeps the sign and drops the
        // low bits without rounding: for 16 bits, 0x12345678 becomes 0x1234.
        return encode(frames, [&](std::size_t i) { return in[i] >> (32 - bits_); });
    }
    int64_t write_double(const double* in, int64_t frames) override {
        // Full scale is 1.0. For 16 bits full is 32768, so 0.5 gives 16384, -1.0 gives -32768, and
        // 1.0, which would be one too many, is held at 32767.
        const double full = std::ldexp(1.0, bits_ - 1);
        return encode(frames, [&](std::size_t i) {
            const double v = std::nearbyint(in[i] * full);
            // This test must come first: a NaN fails every ordered comparison, so the next line
            // would turn it into the most negative sample.
            if (v != v) return FLAC__int32{0};  // NaN is silence
            if (!(v > -full)) return static_cast<FLAC__int32>(-full);
            if (v >= full) return static_cast<FLAC__int32>(full - 1);
            return static_cast<FLAC__int32>(v);
        });
    }
    // Frames already encoded are not revisited; a gap is filled by encoding silence through this
    // same writer, from frames_ to the frame asked for.
    int64_t seek(int64_t frame) override { return failed_ ? -1 : encode_silence(*this, frames_, frame, f_.info.channels); }
    bool strings_settable() const override { return !(ogg_ && started_); }
    bool started() const override { return started_; }
    bool takes_setting(int cmd) const override { return cmd == NB_CMD_SET_COMPRESSION_LEVEL; }
    status finish() override;

private:
    template <class Sample>
    int64_t encode(int64_t frames, Sample sample);
    bool start();
    std::vector<std::string> comments() const;
    status rewrite_metadata();
    status failed(const char* what);

    static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                   uint32_t samples, uint32_t, void* self);
    static FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 to, void* self);
    static FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* at, void* self);
    static FLAC__StreamEncoderReadStatus on_read(const FLAC__StreamEncoder*, FLAC__byte buffer[], size_t* bytes, void* self);

    // The file owns this writer through f.writer, so the reference holds for as long as the writer
    // does.
    nb_file& f_;
    std::unique_ptr<sink> out_;
    int bits_;
    bool ogg_;
    FLAC__StreamEncoder* enc_ = nullptr;
    bool started_ = false;
    bool failed_ = false;
    // The sink has no position that libFLAC can move, so the callbacks keep one here: on_seek()
    // sets it, on_write() and on_read() advance it and on_tell() reports it.
    uint64_t pos_ = 0;             // where libFLAC writes next
    uint64_t first_frame_at_ = 0;  // offset of the first audio frame, 0: none yet
    // Frames libFLAC has accepted, silence from seek() included. The foreign sizes at the close
    // are worked out from it.
    uint64_t frames_ = 0;
    // Holds the converted samples, kept between calls so that its memory can be used again.
    std::vector<FLAC__int32> buf_;
};

status flac_writer::failed(const char* what) { return encoder_failed(f_, *out_, failed_, "%s", what); }

FLAC__StreamEncoderWriteStatus flac_writer::on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                     uint32_t samples, uint32_t, void* self) {
    auto* w = static_cast<flac_writer*>(self);
    // libFLAC passes 0 samples for metadata and a positive count for audio, so the first positive
    // count marks where the metadata ends. It has to be noted before pos_ moves on.
    if (samples > 0 && w->first_frame_at_ == 0) w->first_frame_at_ = w->pos_;
    sink& out = *w->out_;
    // libFLAC goes back only to rewrite headers it wrote; a write may run
    // on past the end.
    const uint64_t end = out.size();
    // The write is divided at the end of the sink: the part inside replaces bytes already there
    // and the rest is appended. With pos_ 10, an end of 12 and 5 bytes, 2 are replaced and 3
    // appended.
    std::size_t inside = 0;
    if (w->pos_ < end) {
        inside = static_cast<std::size_t>(std::min<uint64_t>(bytes, end - w->pos_));
        if (!out.write_at(w->pos_, buffer, inside)) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    if (bytes > inside && !out.write(buffer + inside, bytes - inside)) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    w->pos_ += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus flac_writer::on_seek(const FLAC__StreamEncoder*, FLAC__uint64 to, void* self) {
    auto* w = static_cast<flac_writer*>(self);
    // The end itself is allowed, since libFLAC returns there to carry on; a position past it would
    // leave a gap that on_write() could not fill.
    if (to > w->out_->size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    w->pos_ = to;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus flac_writer::on_tell(const FLAC__StreamEncoder*, FLAC__uint64* at, void* self) {
    *at = static_cast<flac_writer*>(self)->pos_;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// On entry bytes holds the room in the buffer, on return the number read. Near the end a read is
// cut short: with 30 bytes left, a request for 100 gives 30, and the next one reports the end of
// the stream.
FLAC__StreamEncoderReadStatus flac_writer::on_read(const FLAC__StreamEncoder*, FLAC__byte buffer[], size_t* bytes, void* self) {
    auto* w = static_cast<flac_writer*>(self);
    const uint64_t end = w->out_->size();
    if (w->pos_ >= end) {
        *bytes = 0;
        return FLAC__STREAM_ENCODER_READ_STATUS_END_OF_STREAM;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(*bytes, end - w->pos_));
    if (!w->out_->read_at(w->pos_, buffer, n)) return FLAC__STREAM_ENCODER_READ_STATUS_ABORT;
    *bytes = n;
    w->pos_ += n;
    return FLAC__STREAM_ENCODER_READ_STATUS_CONTINUE;
}

// Built from the metadata as it stands at each call. start() and rewrite_metadata() both use it,
// so an item changed in between reaches a native file at the close.
std::vector<std::string> flac_writer::comments() const {
    std::vector<std::string> c = vorbis_comments_of(f_.meta);
    if (f_.meta.speaker_mask != 0 || !f_.meta.channel_map.empty()) {
        wave_write_format w;
        w.channels = static_cast<uint16_t>(f_.info.channels);
        riff_speaker_layout(f_.meta, w);
        // A mask given outright wins over the one worked out from the channel map. If both are 0
        // no item is written; a mask of 0x3F is written as 0x003F.
        const uint32_t mask = f_.meta.speaker_mask != 0 ? f_.meta.speaker_mask : w.channel_mask;
        if (mask != 0) {
            char t[64];
            std::snprintf(t, sizeof t, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x%04X", mask);
            c.push_back(t);
        }
    }
    return c;
}

bool flac_writer::start() {
    // Set before anything can fail, so a set-up that went wrong still counts as started and
    // finish() does not try it again.
    started_ = true;
    enc_ = FLAC__stream_encoder_new();
    if (enc_ == nullptr) {
        (void)failed("the FLAC encoder could not be created");
        return false;
    }
    // A negative setting means none was chosen and gives level 5. Otherwise 0 to 1 is spread over
    // levels 0 to 8, so 0.5 gives 4.
    const int level = f_.settings.compression < 0 ? 5 : static_cast<int>(std::lround(f_.settings.compression * 8));
    // These settings are only accepted before the encoder is initialised. Once one is refused, ok
    // stays false and the remaining calls are skipped, so a single test further down covers them
    // all.
    bool ok = FLAC__stream_encoder_set_channels(enc_, static_cast<uint32_t>(f_.info.channels));
    ok = ok && FLAC__stream_encoder_set_bits_per_sample(enc_, static_cast<uint32_t>(bits_));
    ok = ok && FLAC__stream_encoder_set_sample_rate(enc_, static_cast<uint32_t>(f_.info.samplerate));
    ok = ok && FLAC__stream_encoder_set_compression_level(enc_, static_cast<uint32_t>(level));
    // The subset every player decodes, unless the format asked for needs more.
    ok = ok && FLAC__stream_encoder_set_streamable_subset(enc_, bits_ <= 24 && f_.info.samplerate <= 655350);
    if (ogg_) ok = ok && FLAC__stream_encoder_set_ogg_serial_number(enc_, 0x6E62666Cu);  // "nbfl"

    // The blocks go to libFLAC as plain structures over these buffers,
    // which live until the encoder is set up (it writes them at once).
    const std::vector<std::string> texts = comments();
    std::vector<FLAC__StreamMetadata_VorbisComment_Entry> entries;
    for (const std::string& t : texts)
        entries.push_back({static_cast<FLAC__uint32>(t.size()), reinterpret_cast<FLAC__byte*>(const_cast<char*>(t.data()))});
    // The vendor string is left empty here because libFLAC puts in its own, which
    // rewrite_metadata() later reads back from the file.
    FLAC__StreamMetadata vc{};
    vc.type = FLAC__METADATA_TYPE_VORBIS_COMMENT;
    vc.data.vorbis_comment.num_comments = static_cast<FLAC__uint32>(entries.size());
    vc.data.vorbis_comment.comments = entries.data();
    // The 8 bytes are the vendor length and the item count, and each item adds its own length
    // field: one item of 9 bytes makes 8 + 4 + 9 = 21.
    vc.length = 8;
    for (const auto& e : entries) vc.length += 4 + e.length;
    std::vector<std::vector<uint8_t>> apps = ogg_ ? std::vector<std::vector<uint8_t>>{} : foreign_blocks(f_, *out_, bits_, 0);
    // Sized once and never grown, because pointers to its elements go into blocks below.
    std::vector<FLAC__StreamMetadata> app_blocks(apps.size());
    uint64_t known = vc.length + 4 + 64;  // the vendor string libFLAC adds
    for (std::size_t i = 0; i < apps.size(); ++i) {
        FLAC__StreamMetadata& a = app_blocks[i];
        a.type = FLAC__METADATA_TYPE_APPLICATION;
        // The length covers the four id bytes as well as the data, although libFLAC takes the two
        // separately.
        a.length = static_cast<uint32_t>(apps[i].size());
        std::memcpy(a.data.application.id, apps[i].data(), 4);
        a.data.application.data = apps[i].data() + 4;
        known += 4 + apps[i].size();
    }
    FLAC__StreamMetadata padding{};
    padding.type = FLAC__METADATA_TYPE_PADDING;
    // The padding is as large as the blocks known now plus k_spare, so later items have room to
    // grow: 200 known bytes give 8392. The cap keeps it within a block's 24-bit length.
    padding.length = static_cast<uint32_t>(std::min<uint64_t>(known + k_spare, k_max_block));
    std::vector<FLAC__StreamMetadata*> blocks{&vc};
    for (auto& a : app_blocks) blocks.push_back(&a);
    if (!ogg_) blocks.push_back(&padding);
    ok = ok && FLAC__stream_encoder_set_metadata(enc_, blocks.data(), static_cast<uint32_t>(blocks.size()));
    if (!ok) {
        (void)failed("the FLAC encoder did not take the stream's settings");
        return false;
    }
    // Initialising already writes the headers through the callbacks, so out_ and pos_ must be
    // ready by now. Only Ogg needs on_read, since libFLAC reads back the pages it has to change.
    const FLAC__StreamEncoderInitStatus init =
        ogg_ ? FLAC__stream_encoder_init_ogg_stream(enc_, on_read, on_write, on_seek, on_tell, nullptr, this)
             : FLAC__stream_encoder_init_stream(enc_, on_write, on_seek, on_tell, nullptr, this);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        char why[96];
        std::snprintf(why, sizeof why, "the FLAC encoder could not be set up (status %d)", static_cast<int>(init));
        (void)failed(why);
        return false;
    }
    f_.log.line("Writing %s: %d channels, %d Hz, %d bits, compression level %d", ogg_ ? "Ogg FLAC" : "FLAC",
                f_.info.channels, f_.info.samplerate, bits_, level);
    return true;
}

// Both write methods come through here with a function that converts the sample at index i of the
// interleaved input. The encoder is started by the first call that has frames, so metadata set
// before then is in the first headers.
template <class Sample>
int64_t flac_writer::encode(int64_t frames, Sample sample) {
    if (failed_ || frames <= 0) return 0;
    if (!started_ && !start()) return 0;
    const int64_t done = encode_in_chunks(frames, f_.info.channels, buf_, sample, [&](std::vector<FLAC__int32>& b, int64_t n) {
        // The count is in frames, not single samples: n frames of stereo are 2 * n values in b.
        if (FLAC__stream_encoder_process_interleaved(enc_, b.data(), static_cast<uint32_t>(n))) return true;
        (void)failed("the FLAC encoder stopped");
        return false;
    });
    // Only the frames that were taken are counted, so after a failure part way frames_ does not
    // include the rest.
    frames_ += static_cast<uint64_t>(done);
    return done;
}

// The blocks after STREAMINFO, built again for what the file holds at the
// close, in the room the first ones and the padding took.
status flac_writer::rewrite_metadata() {
    // With no audio written the metadata reaches to the end of the sink.
    const uint64_t end = first_frame_at_ != 0 ? first_frame_at_ : out_->size();
    // There must be room for at least one block header, and the upper bound of 64 MiB keeps a
    // wrong offset from leading to a huge read.
    if (end < k_metadata_start + 4 || end - k_metadata_start > (64u << 20)) return failed("the FLAC header is not where it was written");
    std::vector<uint8_t> old(static_cast<std::size_t>(end - k_metadata_start));
    if (!out_->read_at(k_metadata_start, old.data(), old.size())) return failed("the FLAC header could not be read back");
    // The vendor string libFLAC put in its comment block.
    std::string vendor;
    // Steps from header to header until the comment block: a block with a body of 40 bytes at 0
    // puts the next one at 44. If no vendor string is found it stays empty and the block is still
    // written.
    for (std::size_t at = 0; at + 4 <= old.size();) {
        const uint32_t n = static_cast<uint32_t>(old[at + 1]) << 16 | old[at + 2] << 8 | old[at + 3];
        if ((old[at] & 0x7F) == FLAC__METADATA_TYPE_VORBIS_COMMENT && at + 8 <= old.size()) {
            const uint32_t len = load_u32le(old.data() + at + 4);
            if (len <= n - 4 && at + 8 + len <= old.size())
                vendor.assign(reinterpret_cast<const char*>(old.data() + at + 8), len);
            break;
        }
        at += 4 + n;
    }
    std::vector<uint8_t> blocks;
    append_block(blocks, FLAC__METADATA_TYPE_VORBIS_COMMENT, vorbis_comment_body(vendor, comments()), false);
    for (const auto& b : foreign_blocks(f_, *out_, bits_, frames_)) append_block(blocks, FLAC__METADATA_TYPE_APPLICATION, b, false);
    // The 4 bytes are the header of the closing padding block, which is always written. If the
    // blocks leave exactly 4, the padding has an empty body.
    if (blocks.size() + 4 > old.size()) {
        failed_ = true;
        return fail(f_, status::too_large,
                    "the text items and records set after the first samples need %zu bytes of FLAC metadata, and "
                    "%zu were kept for them; set them before the first samples",
                    blocks.size() + 4, old.size());
    }
    // Takes up all the room that is left and carries the last flag, so a decoder finds the first
    // audio frame straight after it.
    append_block(blocks, FLAC__METADATA_TYPE_PADDING, std::vector<uint8_t>(old.size() - blocks.size() - 4, 0), true);
    if (blocks != old && !out_->write_at(k_metadata_start, blocks.data(), blocks.size())) return failed("");
    return status::ok;
}

status flac_writer::finish() {
    // A file closed without any samples still gets its headers, as the encoder is started here.
    if (!failed_ && !started_) (void)start();
    // This encodes the samples libFLAC still holds and completes STREAMINFO, so it has to come
    // before the other blocks are rewritten.
    if (!failed_ && !FLAC__stream_encoder_finish(enc_)) (void)failed("the FLAC encoder could not complete the stream");
    if (!failed_ && !ogg_ && rewrite_metadata() != status::ok) failed_ = true;
    // Reached after a failure too, with failed_ telling commit_encoded() which way it went.
    return commit_encoded(f_, *out_, failed_, frames_);
}

}  // namespace

// Everything that can be refused is checked before create_sink(), so a bad format or a missing
// library fails without a sink having been made.
status flac_open_write(nb_file& f, bool ogg) {
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const char* kind = ogg ? "Ogg FLAC" : "FLAC";
    int bits = 0;
    switch (codec) {
    case NB_FORMAT_PCM_S8: bits = 8; break;
    case NB_FORMAT_PCM_16: bits = 16; break;
    case NB_FORMAT_PCM_24: bits = 24; break;
    case NB_FORMAT_PCM_32: bits = 32; break;
    default: {
        // A codec without a long name simply ends the message after "bits".
        const char* name = codec_long_name(codec);
        return fail(f, status::cannot_write_format, "%s holds PCM of 8, 16, 24 or 32 bits%s%s%s", kind,
                    name ? ", not " : "", name ? name : "", name ? " samples" : "");
    }
    }
    if (f.info.channels < 1 || f.info.channels > 8)
        return fail(f, status::bad_channels, "%d channels were asked for; %s holds 1 to 8", f.info.channels, kind);
    // The largest rate is 2^20 - 1, as STREAMINFO holds the rate in 20 bits.
    if (f.info.samplerate < 1 || f.info.samplerate > 1048575)
        return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; %s holds 1 to 1048575", f.info.samplerate,
                    kind);
    std::string why;
    if (!lib_flac.require(why)) return fail(f, status::library_missing, "%s", why.c_str());
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = k_all_text_items;
    f.update_channel_map = true;
    // An Ogg stream gets no foreign blocks, so the broadcast extension, the sampler record and
    // carried chunks are offered for native files only.
    f.update_broadcast = !ogg;
    // Native FLAC keeps the RIFF records as foreign metadata.
    f.holds_instrument = f.holds_riff_chunks = !ogg;
    f.writer = std::make_unique<flac_writer>(f, std::move(out), bits, ogg);
    return status::ok;
}

}  // namespace nb
