// FLAC streams, native ("fLaC" files) and in Ogg, decoded by libFLAC's
// stream decoder over our own byte source.
//
// libFLAC reports trouble on three channels, which map onto ours: an init
// status that is not OK fails the open; the error callback (lost sync, bad
// header, CRC mismatch) is a logged warning and decoding goes on; a fatal
// decoder state is a read error, after which reads give what was decoded
// and then 0.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>

#include "../io/reader.hpp"
#include "../loader.hpp"
#include "../io/text.hpp"
#include "ogg.hpp"
#include "riff_common.hpp"
#include "xiph_io.hpp"
#include "xiph_write.hpp"

namespace nb {

NB_LAZY_FUNCTIONS(NB_LIBFLAC_FUNCTIONS)

namespace {

constexpr FLAC__uint64 k_seekpoint_placeholder = 0xFFFFFFFFFFFFFFFFull;  // a seek point kept free
constexpr int k_max_logged_errors = 20;     // decoder warnings shown before they are only counted
constexpr int k_max_stalls = 16;            // process calls in a row that give nothing and read nothing
constexpr std::size_t k_max_foreign = 4 << 20;  // bytes of foreign RIFF chunks decoded per file
constexpr uint64_t k_max_gap = 1 << 20;         // frames of silence put in for lost frames at once
constexpr int64_t k_mark_interval = 1 << 16;    // frames between resume marks of a decode from the start
constexpr std::size_t k_max_marks = 1 << 20;

const char* flac_block_name(FLAC__MetadataType t) {
    switch (t) {
    case FLAC__METADATA_TYPE_STREAMINFO: return "STREAMINFO";
    case FLAC__METADATA_TYPE_PADDING: return "PADDING";
    case FLAC__METADATA_TYPE_APPLICATION: return "APPLICATION";
    case FLAC__METADATA_TYPE_SEEKTABLE: return "SEEKTABLE";
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: return "VORBIS_COMMENT";
    case FLAC__METADATA_TYPE_CUESHEET: return "CUESHEET";
    case FLAC__METADATA_TYPE_PICTURE: return "PICTURE";
    default: return "reserved type";
    }
}

const char* flac_picture_type(uint32_t t) {
    static constexpr const char* k_names[] = {
        "other",          "32x32 file icon",   "file icon",          "front cover",     "back cover",
        "leaflet page",   "media",             "lead artist",        "artist",          "conductor",
        "band",           "composer",          "lyricist",           "recording location", "during recording",
        "during performance", "video screen capture", "bright coloured fish", "illustration", "band logo",
        "publisher logo",
    };
    return t < std::size(k_names) ? k_names[t] : "unknown type";
}

const char* flac_error_text(FLAC__StreamDecoderErrorStatus e) {
    switch (e) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost synchronisation; skipping to the next frame";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "a frame header is corrupt";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a frame fails its CRC check; it is decoded as silence";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "a frame uses coding this decoder does not know";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "a metadata block is corrupt";
    default: return "a decoding error";
    }
}

const char* flac_state_text(FLAC__StreamDecoderState s) {
    switch (s) {
    case FLAC__STREAM_DECODER_OGG_ERROR: return "the Ogg layer failed";
    case FLAC__STREAM_DECODER_SEEK_ERROR: return "a seek failed";
    case FLAC__STREAM_DECODER_ABORTED: return "reading the file failed";
    case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR: return "memory ran out";
    default: return "the decoder stopped";
    }
}

const char* flac_init_text(FLAC__StreamDecoderInitStatus s) {
    switch (s) {
    case FLAC__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER: return "libFLAC was built without Ogg support";
    case FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR: return "memory ran out";
    default: return "libFLAC refused the set-up";
    }
}

bool fatal_state(FLAC__StreamDecoderState s) {
    return s == FLAC__STREAM_DECODER_OGG_ERROR || s == FLAC__STREAM_DECODER_SEEK_ERROR ||
           s == FLAC__STREAM_DECODER_ABORTED || s == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR ||
           s == FLAC__STREAM_DECODER_UNINITIALIZED;
}

// The PCM codec that holds samples of a FLAC stream's width: the next
// wider whole-byte width for 12- or 20-bit streams.
uint16_t flac_pcm_codec(unsigned bits) {
    return bits <= 8 ? NB_FORMAT_PCM_S8 : bits <= 16 ? NB_FORMAT_PCM_16 : bits <= 24 ? NB_FORMAT_PCM_24 : NB_FORMAT_PCM_32;
}

// CRC-8 (polynomial 0x07) of a frame header and CRC-16 (polynomial 0x8005)
// of a whole frame, both from a zero start.
uint8_t flac_crc8(const uint8_t* p, std::size_t n) {
    uint8_t c = 0;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}

// The CRC-16 goes four bytes at a time through tables of each byte's own
// CRC followed by 0 to 3 zero bytes (the CRC is linear in the bytes): the
// end of the stream is found by one over most of a small file.
constexpr auto k_crc16_tables = [] {
    std::array<std::array<uint16_t, 256>, 4> t{};
    for (unsigned i = 0; i < 256; ++i) {
        auto c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 4; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<uint16_t>(t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 8]);
    return t;
}();

uint16_t flac_crc16(const uint8_t* p, std::size_t n) {
    const auto& t = k_crc16_tables;
    uint16_t c = 0;
    std::size_t i = 0;
    for (; n - i >= 4; i += 4) {
        const unsigned x = c ^ (unsigned{p[i]} << 8 | p[i + 1]);
        c = static_cast<uint16_t>(t[3][x >> 8] ^ t[2][x & 0xFF] ^ t[1][p[i + 2]] ^ t[0][p[i + 3]]);
    }
    for (; i < n; ++i) c = static_cast<uint16_t>(c << 8 ^ t[0][(c >> 8 ^ p[i]) & 0xFF]);
    return c;
}

// A frame header: the blocking strategy, the frame number (fixed-blocksize
// streams) or first sample (variable), and the block size.
struct flac_frame_head {
    bool variable = false;
    uint64_t number = 0;
    uint32_t block = 0;
};

// Parses the frame header at h (left bytes there); false unless it is
// well formed and its CRC-8 holds.
bool flac_parse_frame_header(const uint8_t* h, std::size_t left, flac_frame_head& out) {
    if (left < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return false;
    const bool variable = h[1] & 1;
    const unsigned bs_code = h[2] >> 4, rate_code = h[2] & 0xF;
    if (bs_code == 0 || rate_code == 0xF || (h[3] & 1) || (h[3] >> 4) > 10 || ((h[3] >> 1) & 7) == 3) return false;
    // The frame or sample number, UTF-8 coded.
    std::size_t i = 4;
    uint64_t num = h[i];
    int extra = 0;
    if (num < 0x80) {
    } else if ((num & 0xE0) == 0xC0) { num &= 0x1F; extra = 1; }
    else if ((num & 0xF0) == 0xE0) { num &= 0x0F; extra = 2; }
    else if ((num & 0xF8) == 0xF0) { num &= 0x07; extra = 3; }
    else if ((num & 0xFC) == 0xF8) { num &= 0x03; extra = 4; }
    else if ((num & 0xFE) == 0xFC) { num &= 0x01; extra = 5; }
    else if (num == 0xFE && variable) { num = 0; extra = 6; }
    else return false;
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
        if (i >= left || (h[i] & 0xC0) != 0x80) return false;
        num = num << 6 | (h[i] & 0x3F);
    }
    uint32_t block = 0;
    if (bs_code == 1) block = 192;
    else if (bs_code <= 5) block = 576u << (bs_code - 2);
    else if (bs_code >= 8) block = 256u << (bs_code - 8);
    else {
        const std::size_t w = bs_code == 6 ? 1 : 2;
        if (i + w > left) return false;
        block = (w == 1 ? h[i] : (uint32_t{h[i]} << 8 | h[i + 1])) + 1u;
        i += w;
    }
    if (rate_code >= 12 && rate_code <= 14) i += rate_code == 12 ? 1 : 2;
    if (i + 1 > left || flac_crc8(h, i) != h[i]) return false;
    out.variable = variable;
    out.number = num;
    out.block = block;
    return true;
}

// Where the stream ends, from its last frame: the frame header nearest the
// end of p[0, n) whose own CRC holds and whose frame CRC over the rest of
// the bytes holds, so that it is the whole last frame. fixed_block: the
// block size of a fixed-blocksize stream (frame numbers count blocks of
// it). Returns the frame's first sample plus its block size, or -1.
int64_t flac_end_from_last_frame(const uint8_t* p, std::size_t n, unsigned fixed_block) {
    if (n < 8) return -1;
    // Every frame header begins with a byte 0xFF: the candidates are found
    // with memrchr, from the last one back.
    for (std::size_t left = n - 8 + 1; left > 0;) {
        const void* sync = memrchr(p, 0xFF, left);
        if (sync == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const uint8_t*>(sync) - p);
        left = at;
        flac_frame_head fh;
        if (!flac_parse_frame_header(p + at, n - at, fh)) continue;
        // The whole frame runs to the end of the bytes and carries its CRC there.
        if (flac_crc16(p + at, n - at - 2) != (uint16_t{p[n - 2]} << 8 | p[n - 1])) continue;
        if (!fh.variable && fixed_block == 0) return -1;
        const uint64_t first = fh.variable ? fh.number : fh.number * fixed_block;
        return static_cast<int64_t>(first + fh.block);
    }
    return -1;
}

class flac_stream final : public block_stream {
public:
    flac_stream(nb_file& f, bool ogg) : block_stream(1, 16), f_(f), cur_(*f.src), ogg_(ogg) {}
    ~flac_stream() override {
        if (dec_ != nullptr) FLAC__stream_decoder_delete(dec_);
    }

    // Reads and logs the metadata; first_block is the file offset of the
    // first block header (native files), or -1 when offsets mean nothing.
    // pages: the Ogg file's pages (Ogg FLAC).
    status open(uint32_t serial, int64_t first_block, const ogg_pages* pages);

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;
    bool seek_to(int64_t frame) override;

private:
    static FLAC__StreamDecoderReadStatus cb_read(const FLAC__StreamDecoder*, FLAC__byte buf[], size_t* bytes, void* me);
    static FLAC__StreamDecoderSeekStatus cb_seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* me);
    static FLAC__StreamDecoderTellStatus cb_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* me);
    static FLAC__StreamDecoderLengthStatus cb_length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* me);
    static FLAC__bool cb_eof(const FLAC__StreamDecoder*, void* me);
    static FLAC__StreamDecoderWriteStatus cb_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* me);
    static void cb_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* me);
    static void cb_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus e, void* me);

    void log_block(const FLAC__StreamMetadata& m);
    void log_application(const FLAC__StreamMetadata_Application& a, uint32_t length);
    void log_foreign_chunk(const uint8_t* p, std::size_t n);
    void stop(const char* why);
    // libFLAC is C code: no exception may pass through it. A callback whose
    // work throws (out of memory) stops the decoding instead and gives
    // libFLAC `failed`.
    template <class R, class Body>
    static R guarded(void* me, R failed, Body body) noexcept;
    template <class Body>
    static void guarded(void* me, Body body) noexcept;
    void callback_failed() noexcept;
    FLAC__StreamDecoderInitStatus init_decoder();
    void finish();
    // After the last frame reads may give: lets the decoder find the end of
    // the stream, for the MD5 verdict, unless more frames follow.
    void check_end();
    // The frame count the last frame gives, or -1.
    int64_t stream_end();
    // Checks STREAMINFO's block sizes against the first frame (pages: the
    // Ogg file's); false when the decoder could not start again.
    bool check_block_sizes(const ogg_pages* pages);
    bool ogg_first_frame(const ogg_pages& pages, uint8_t* h, std::size_t& n, int64_t& field, uint64_t& page_at,
                         uint64_t& page_len);
    // The same in Ogg: the last frame is the last packet of the stream.
    int64_t ogg_stream_end(const ogg_pages& pages);
    // Hands n frames of the block (null: silence) to the caller's buffer,
    // and what does not fit to pending_.
    void emit(const FLAC__int32* const buffer[], std::size_t n);
    // A seek that decodes up to the frame: on from where the decoder is
    // when the frame is ahead, else from the last resume mark before it,
    // else from the start.
    bool seek_by_decoding(int64_t frame);
    // Decodes and drops n frames.
    bool skip(int64_t n);
    // After a frame a decode from the start gave: notes where the next one
    // begins, every k_mark_interval frames (native streams).
    void mark_after_frame(int64_t frames);

    // Where a decode from the start stood between two frames: the byte the
    // next frame begins at, the frames given before it and the sample
    // number expected next. Resuming there gives what going on would.
    struct resume_mark {
        uint64_t byte;
        int64_t frames;
        uint64_t next_sample;
    };
    std::vector<resume_mark> marks_;
    // The decoder's frames count from the start, as a read from the start
    // gives them (no libFLAC seek since the last restart or resume).
    bool linear_ = true;
    std::vector<int32_t> skip_buf_;

    nb_file& f_;
    byte_cursor cur_;
    bool ogg_;
    uint32_t serial_ = 0;
    FLAC__StreamDecoder* dec_ = nullptr;
    bool finished_ = false;  // the decoder was finished at the end of the stream
    bool md5_warned_ = false;
    bool md5_whole_ = true;  // the decode runs from the first frame without a seek
    bool md5_on_ = false;  // the decoder checks the MD5 (the file's verify_checksums at its init)

    // STREAMINFO
    bool have_info_ = false;
    unsigned rate_ = 0, bits_ = 0;
    unsigned fixed_block_ = 0;  // min = max block size in STREAMINFO, else 0
    unsigned min_block_ = 0, max_block_ = 0;
    // When STREAMINFO's block sizes disagree with the frames of a
    // fixed-blocksize stream, libFLAC places the frames by the wrong size
    // (and fills the room between them with silence) and seeks wrong; it is
    // given the frames' size instead, the bytes of patches_ read in place of
    // the file's.
    // (In Ogg the CRC of the page that holds them is made again too.)
    struct byte_patch {
        int64_t at = -1;
        uint8_t bytes[4] = {};
    };
    byte_patch patches_[2];
    int64_t first_block_ = -1;  // the offset of the first metadata block (native streams)
    uint64_t total_ = 0;
    int shift_ = 16;

    // Metadata walk (logged on the first pass only; a restart reads it again).
    bool logging_ = true;
    int64_t block_offset_ = -1;
    bool foreign_be_ = false;
    bool foreign_after_data_ = false;  // the foreign 'data' chunk has been seen
    std::size_t foreign_bytes_ = 0;
    riff_extras foreign_extras_;  // cue points, iXML, ... of the foreign chunks

    // Decoding: the write callback fills the caller's buffer first and
    // keeps the rest of a frame in pending_.
    int32_t* target_ = nullptr;
    int64_t target_room_ = 0;
    int64_t target_done_ = 0;
    std::vector<int32_t> pending_;
    std::size_t pending_pos_ = 0;  // frames of pending_ already handed out
    std::size_t pending_frames_ = 0;
    int64_t decoded_ = 0;        // frames handed out since the start or the last seek
    uint64_t next_sample_ = 0;  // where the next frame should start
    bool stopped_ = false;
    bool short_warned_ = false;
    int errors_ = 0;
    bool gaps_ = false;  // frames were lost and read as silence

    // Ogg: where pages of the stream fail their CRC check, libFLAC drops
    // the packets on them and gives silent frames for them, without a
    // word, and silence for the first intact frame after them too. Each
    // such gap is known from the page walk: its lost frames run from the
    // granule position of the intact page before it (the end of that
    // page's last whole packet) to `resume`, the first frame that begins in
    // a whole packet on the intact pages after it. A decode that reaches a
    // gap reads silence up to `resume` and goes on with a seek there.
    struct lost_span {
        uint64_t from, resume;
    };
    std::vector<lost_span> lost_spans_;
    bool ogg_damaged_ = false;     // pages of the stream are lost
    bool resume_pending_ = false;  // the decoder is to seek to next_sample_
    bool resuming_ = false;        // in that seek
    uint64_t resumed_to_ = UINT64_MAX;  // where the last such seek went
    uint64_t lost_warned_to_ = 0;  // the gaps before this were warned about
    // In the write callback: true when the frame at start falls in a gap
    // (it is then read as silence, up to the gap's end).
    bool in_lost_span(uint64_t start, unsigned block);
    // After a frame in a gap: the seek to the first frame after it; false
    // when it fails.
    bool resume_after_loss();
    // The first sample of the first frame that begins in a whole packet on
    // pages[i] or the pages that follow it without a gap, or -1.
    int64_t first_whole_frame(const ogg_pages& pages, std::size_t i);
    void find_lost_spans(const ogg_pages& pages);
};

void flac_stream::callback_failed() noexcept {
    try {
        stop("out of memory");
    } catch (...) {
        stopped_ = true;
    }
}

template <class R, class Body>
R flac_stream::guarded(void* me, R failed, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        static_cast<flac_stream*>(me)->callback_failed();
        return failed;
    }
}

template <class Body>
void flac_stream::guarded(void* me, Body body) noexcept {
    try {
        body();
    } catch (...) {
        static_cast<flac_stream*>(me)->callback_failed();
    }
}

FLAC__StreamDecoderReadStatus flac_stream::cb_read(const FLAC__StreamDecoder*, FLAC__byte buf[], size_t* bytes, void* me) {
    return guarded(me, FLAC__STREAM_DECODER_READ_STATUS_ABORT, [&]() -> FLAC__StreamDecoderReadStatus {
        auto* s = static_cast<flac_stream*>(me);
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const int64_t at = static_cast<int64_t>(s->cur_.tell());
        *bytes = s->cur_.read(buf, *bytes);
        for (const byte_patch& p : s->patches_)
            for (int i = 0; p.at >= 0 && i < 4; ++i)
                if (const int64_t k = p.at + i - at; k >= 0 && k < static_cast<int64_t>(*bytes)) buf[k] = p.bytes[i];
        if (s->cur_.src().failed()) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    });
}

FLAC__StreamDecoderSeekStatus flac_stream::cb_seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* me) {
    return guarded(me, FLAC__STREAM_DECODER_SEEK_STATUS_ERROR, [&]() -> FLAC__StreamDecoderSeekStatus {
        auto* s = static_cast<flac_stream*>(me);
        if (offset > s->cur_.size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        return s->cur_.seek(static_cast<int64_t>(offset), SEEK_SET) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                     : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    });
}

FLAC__StreamDecoderTellStatus flac_stream::cb_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* me) {
    return guarded(me, FLAC__STREAM_DECODER_TELL_STATUS_ERROR, [&]() -> FLAC__StreamDecoderTellStatus {
        *offset = static_cast<flac_stream*>(me)->cur_.tell();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    });
}

FLAC__StreamDecoderLengthStatus flac_stream::cb_length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* me) {
    return guarded(me, FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR, [&]() -> FLAC__StreamDecoderLengthStatus {
        *length = static_cast<flac_stream*>(me)->cur_.size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    });
}

FLAC__bool flac_stream::cb_eof(const FLAC__StreamDecoder*, void* me) {
    return guarded(me, FLAC__bool{true}, [&] { return static_cast<flac_stream*>(me)->cur_.at_end(); });
}

FLAC__StreamDecoderWriteStatus flac_stream::cb_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[], void* me) {
    return guarded(me, FLAC__STREAM_DECODER_WRITE_STATUS_ABORT, [&]() -> FLAC__StreamDecoderWriteStatus {
        auto* s = static_cast<flac_stream*>(me);
        const int ch = s->channels_;
        if (static_cast<int>(frame->header.channels) != ch) {
            s->stop("a frame has a different number of channels than STREAMINFO");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (!s->lost_spans_.empty() && frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER &&
            s->in_lost_span(frame->header.number.sample_number, frame->header.blocksize))
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        // libFLAC drops a frame whose header is damaged. The next frame's header
        // says where it starts, so the lost frames become silence and the
        // samples after them keep their place.
        if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER) {
            const uint64_t start = frame->header.number.sample_number;
            if (start > s->next_sample_) {
                uint64_t gap = start - s->next_sample_;
                if (s->total_ != 0 && s->next_sample_ < s->total_) gap = std::min(gap, s->total_ - s->next_sample_);
                gap = std::min<uint64_t>(gap, k_max_gap);
                s->gaps_ = true;
            s->f_.log.warning("FLAC frames %" PRIu64 " to %" PRIu64 " are lost; they are read as silence", s->next_sample_,
                                  s->next_sample_ + gap - 1);
                s->emit(nullptr, static_cast<std::size_t>(gap));
            }
            s->next_sample_ = start;
        }
        s->emit(buffer, frame->header.blocksize);
        s->next_sample_ += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    });
}

bool flac_stream::in_lost_span(uint64_t start, unsigned block) {
    if (resuming_ || next_sample_ == resumed_to_) return false;
    for (const lost_span& g : lost_spans_) {
        if (next_sample_ < g.from || next_sample_ > g.resume || start < g.from) continue;
        if (g.from >= lost_warned_to_ && g.resume > g.from) {
            lost_warned_to_ = g.resume;
            f_.log.warning("FLAC frames %" PRIu64 " to %" PRIu64 " are lost with the Ogg pages that held them; they are read as silence",
                           g.from, g.resume - 1);
        }
        const uint64_t end = std::min<uint64_t>(start + block, g.resume);
        if (end > next_sample_) {
            emit(nullptr, static_cast<std::size_t>(std::min<uint64_t>(end - next_sample_, k_max_gap)));
            next_sample_ = end;
        }
        // A frame that reaches the first one after the gap: that one is decoded anew.
        if (start + block > g.resume) resume_pending_ = true;
        return true;
    }
    return false;
}

bool flac_stream::resume_after_loss() {
    resume_pending_ = false;
    resuming_ = true;
    const bool ok = FLAC__stream_decoder_seek_absolute(dec_, static_cast<FLAC__uint64>(next_sample_));
    resuming_ = false;
    resumed_to_ = next_sample_;
    md5_whole_ = false;  // libFLAC stops checking the MD5 at any seek
    if (!ok) {
        FLAC__stream_decoder_flush(dec_);
        stop("the decoder could not go on after the lost Ogg pages");
    }
    return ok;
}

int64_t flac_stream::first_whole_frame(const ogg_pages& pages, std::size_t i) {
    constexpr std::size_t k_max_pages = 16;
    bool skipping = true;  // the packet the first page goes on with is lost
    std::size_t seen = 0;
    std::size_t prev = i;
    for (; i < pages.pages.size() && seen < k_max_pages; ++i) {
        const ogg_page_info& p = pages.pages[i];
        if (p.serial != serial_) continue;
        if (seen++ == 0) {
            skipping = p.flags & 1;
        } else if (p.sequence != pages.pages[prev].sequence + 1) {
            return -1;
        }
        prev = i;
        uint8_t lacing[255];
        const std::size_t segs = p.header - 27;
        if (!f_.src->read_exact(p.offset + 27, lacing, segs)) return -1;
        uint64_t at = p.offset + p.header;
        for (std::size_t k = 0; k < segs; at += lacing[k], ++k) {
            const bool starts = !skipping && (k == 0 ? !(p.flags & 1) : lacing[k - 1] < 255);
            if (skipping && lacing[k] < 255) skipping = false;
            if (!starts || lacing[k] == 0) continue;
            uint8_t h[16];
            const std::size_t n = f_.src->read_at(at, h, std::min<uint64_t>(sizeof h, p.offset + p.header + p.body - at));
            flac_frame_head fh;
            if (!flac_parse_frame_header(h, n, fh)) return -1;
            if (!fh.variable && fixed_block_ == 0) return -1;
            return static_cast<int64_t>(fh.variable ? fh.number : fh.number * fixed_block_);
        }
    }
    return -1;
}

void flac_stream::find_lost_spans(const ogg_pages& pages) {
    ogg_damaged_ = true;
    // Between two intact pages of the stream whose sequence numbers leave a gap.
    std::size_t prev = pages.pages.size();
    uint64_t granule = 0;  // of the last intact page that gives one
    for (std::size_t i = 0; i < pages.pages.size(); ++i) {
        const ogg_page_info& p = pages.pages[i];
        if (p.serial != serial_) continue;
        if (prev < pages.pages.size() && p.sequence != pages.pages[prev].sequence + 1 && lost_spans_.size() < k_max_marks) {
            const int64_t resume = first_whole_frame(pages, i);
            if (resume >= 0 && static_cast<uint64_t>(resume) >= granule) lost_spans_.push_back({granule, static_cast<uint64_t>(resume)});
        }
        prev = i;
        if (p.granule >= 0) granule = std::max(granule, static_cast<uint64_t>(p.granule));
    }
}

void flac_stream::emit(const FLAC__int32* const buffer[], std::size_t n) {
    const int ch = channels_;
    const int sh = shift_;
    // Interleaves frames [from, to) of the block into out, left-justified;
    // no buffer means silence.
    auto put = [&](int32_t* out, std::size_t from, std::size_t to) {
        if (buffer == nullptr) {
            std::fill(out, out + (to - from) * ch, 0);
        } else if (ch == 2) {
            const FLAC__int32* l = buffer[0];
            const FLAC__int32* r = buffer[1];
            for (std::size_t i = from; i < to; ++i) {
                out[0] = static_cast<int32_t>(static_cast<uint32_t>(l[i]) << sh);
                out[1] = static_cast<int32_t>(static_cast<uint32_t>(r[i]) << sh);
                out += 2;
            }
        } else {
            for (int c = 0; c < ch; ++c) {
                const FLAC__int32* in = buffer[c];
                int32_t* o = out + c;
                for (std::size_t i = from; i < to; ++i, o += ch) *o = static_cast<int32_t>(static_cast<uint32_t>(in[i]) << sh);
            }
        }
    };
    std::size_t direct = 0;
    if (target_ != nullptr && pending_frames_ == pending_pos_) {
        direct = static_cast<std::size_t>(std::min<int64_t>(target_room_ - target_done_, static_cast<int64_t>(n)));
        put(target_ + target_done_ * ch, 0, direct);
        target_done_ += static_cast<int64_t>(direct);
    }
    if (direct < n) {
        if (pending_pos_ == pending_frames_) pending_pos_ = pending_frames_ = 0;
        const std::size_t need = (pending_frames_ + n - direct) * static_cast<std::size_t>(ch);
        if (pending_.size() < need) pending_.resize(need);
        put(pending_.data() + pending_frames_ * ch, direct, n);
        pending_frames_ += n - direct;
    }
}

void flac_stream::cb_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* me) {
    guarded(me, [&] {
        auto* s = static_cast<flac_stream*>(me);
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO && !s->have_info_) {
            const auto& si = m->data.stream_info;
            s->have_info_ = true;
            s->rate_ = si.sample_rate;
            s->channels_ = static_cast<int>(si.channels);
            s->bits_ = si.bits_per_sample;
            s->total_ = si.total_samples;
            s->fixed_block_ = si.min_blocksize == si.max_blocksize ? si.max_blocksize : 0;
            s->min_block_ = si.min_blocksize;
            s->max_block_ = si.max_blocksize;
        }
        if (s->logging_) s->log_block(*m);
    });
}

void flac_stream::cb_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus e, void* me) {
    guarded(me, [&] {
        auto* s = static_cast<flac_stream*>(me);
        ++s->errors_;
        if (s->errors_ <= k_max_logged_errors)
            s->f_.log.warning("FLAC decoding near frame %" PRId64 ": %s", s->decoded_, flac_error_text(e));
        else if (s->errors_ == k_max_logged_errors + 1)
            s->f_.log.warning("more FLAC decoding errors follow; they are not shown");
    });
}

void flac_stream::stop(const char* why) {
    if (stopped_) return;
    stopped_ = true;
    f_.error = std::string("The FLAC stream cannot be decoded further: ") + why + ".";
    f_.log.error("FLAC decoding stopped after %" PRId64 " frames: %s", decoded_, why);
}

void flac_stream::log_block(const FLAC__StreamMetadata& m) {
    if (block_offset_ >= 0) {
        f_.log.line("Metadata block %s at offset %" PRId64 ", %u bytes", flac_block_name(m.type), block_offset_, m.length);
        block_offset_ += 4 + static_cast<int64_t>(m.length);
    } else {
        f_.log.line("Metadata block %s, %u bytes", flac_block_name(m.type), m.length);
    }
    switch (m.type) {
    case FLAC__METADATA_TYPE_STREAMINFO: {
        const auto& si = m.data.stream_info;
        f_.log.field("Block size", "%u to %u samples", si.min_blocksize, si.max_blocksize);
        if (si.min_framesize == 0 && si.max_framesize == 0)
            f_.log.field("Frame size", "not given");
        else
            f_.log.field("Frame size", "%u to %u bytes", si.min_framesize, si.max_framesize);
        f_.log.field("Sample rate", "%u", si.sample_rate);
        f_.log.field("Channels", "%u", si.channels);
        f_.log.field("Bits/sample", "%u", si.bits_per_sample);
        if (si.total_samples == 0)
            f_.log.field("Total samples", "not given");
        else
            f_.log.field("Total samples", "%" PRIu64, static_cast<uint64_t>(si.total_samples));
        char md5[33];
        bool zero = true;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(md5 + 2 * i, 3, "%02x", si.md5sum[i]);
            zero = zero && si.md5sum[i] == 0;
        }
        f_.log.field("MD5", "%s", zero ? "not given" : md5);
        if (f_.meta.checksum.kind == 0) {
            f_.meta.checksum.kind = NB_CHECKSUM_FLAC_MD5;
            std::memcpy(f_.meta.checksum.stored, si.md5sum, 16);
            if (zero) f_.meta.checksum.status = NB_CHECKSUM_UNSET;
        }
        break;
    }
    case FLAC__METADATA_TYPE_PADDING:
        f_.log.field("Padding", "%u bytes", m.length);
        break;
    case FLAC__METADATA_TYPE_APPLICATION:
        log_application(m.data.application, m.length);
        break;
    case FLAC__METADATA_TYPE_SEEKTABLE: {
        const auto& st = m.data.seek_table;
        uint32_t placeholders = 0;
        for (uint32_t i = 0; i < st.num_points; ++i)
            if (st.points[i].sample_number == k_seekpoint_placeholder) ++placeholders;
        if (placeholders)
            f_.log.field("Seek points", "%u (%u of them placeholders)", st.num_points, placeholders);
        else
            f_.log.field("Seek points", "%u", st.num_points);
        break;
    }
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
        const auto& vc = m.data.vorbis_comment;
        const std::string vendor = printable_text(reinterpret_cast<const char*>(vc.vendor_string.entry),
                                                  vc.vendor_string.length);
        f_.log.field("Vendor", "%s", vendor.c_str());
        f_.log.field("Comments", "%u", vc.num_comments);
        for (uint32_t i = 0; i < vc.num_comments; ++i)
            vorbis_comment_item(f_, std::string_view(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length));
        break;
    }
    case FLAC__METADATA_TYPE_CUESHEET: {
        const auto& cs = m.data.cue_sheet;
        const std::string catalog = printable_text(cs.media_catalog_number, sizeof cs.media_catalog_number - 1);
        f_.log.field("Catalog number", "%s", catalog.empty() ? "(none)" : catalog.c_str());
        f_.log.field("Lead-in", "%" PRIu64 " samples", static_cast<uint64_t>(cs.lead_in));
        f_.log.field("Compact Disc", "%s", cs.is_cd ? "yes" : "no");
        f_.log.field("Tracks", "%u", cs.num_tracks);
        for (uint32_t i = 0; i < cs.num_tracks; ++i) {
            const auto& t = cs.tracks[i];
            const std::string isrc = printable_text(t.isrc, sizeof t.isrc - 1);
            char label[24];
            std::snprintf(label, sizeof label, "Track %u", t.number);
            f_.log.field(label, "at sample %" PRIu64 ", %s%s, %u index points%s%s", static_cast<uint64_t>(t.offset),
                         t.type ? "data" : "audio", t.pre_emphasis ? " with pre-emphasis" : "", t.num_indices,
                         isrc.empty() ? "" : ", ISRC ", isrc.c_str());
        }
        f_.meta.leave_behind("the cue sheet");
        break;
    }
    case FLAC__METADATA_TYPE_PICTURE: {
        const auto& p = m.data.picture;
        const std::string mime = printable_text(p.mime_type ? p.mime_type : "", p.mime_type ? std::strlen(p.mime_type) : 0, 64);
        const char* desc = reinterpret_cast<const char*>(p.description);
        const std::string shown_desc = printable_text(desc ? desc : "", desc ? std::strlen(desc) : 0);
        f_.log.field("Picture", "%s, %s, %ux%u, %u bytes", flac_picture_type(p.type), mime.empty() ? "no MIME type" : mime.c_str(),
                     p.width, p.height, p.data_length);
        if (!shown_desc.empty()) f_.log.field("Description", "%s", shown_desc.c_str());
        f_.meta.leave_behind("the picture");
        break;
    }
    default:
        f_.log.field("Holds", "a block of a type this library does not know (skipped)");
        break;
    }
}

void flac_stream::log_application(const FLAC__StreamMetadata_Application& a, uint32_t length) {
    char id[17];
    printable_id(reinterpret_cast<const char*>(a.id), id);
    const uint32_t body = length >= 4 ? length - 4 : 0;
    if (std::memcmp(a.id, "riff", 4) == 0) {
        f_.log.field("Application", "'riff' (foreign RIFF metadata), %u bytes", body);
        if (a.data != nullptr) log_foreign_chunk(a.data, body);
    } else if (std::memcmp(a.id, "aiff", 4) == 0) {
        f_.log.field("Application", "'aiff' (foreign AIFF metadata, not decoded), %u bytes", body);
        f_.meta.leave_behind("the foreign AIFF metadata");
    } else {
        f_.log.field("Application", "'%s' (not decoded), %u bytes", id, body);
        f_.meta.leave_behind(std::string("the application block '") + id + "'");
    }
}

// flac --keep-foreign-metadata stores the RIFF header and each chunk of the
// original file other than the samples in a block of its own; the 'data'
// chunk keeps only its header.
void flac_stream::log_foreign_chunk(const uint8_t* p, std::size_t n) {
    if (n >= 12 && (std::memcmp(p, "RIFF", 4) == 0 || std::memcmp(p, "RIFX", 4) == 0)) {
        foreign_be_ = p[3] == 'X';
        char form[17];
        printable_id(reinterpret_cast<const char*>(p + 8), form);
        f_.log.field("Foreign header", "'%.4s' form '%s', size %u", reinterpret_cast<const char*>(p), form,
                     foreign_be_ ? load_u32be(p + 4) : load_u32le(p + 4));
        return;
    }
    if (n < 8) {
        f_.log.warning("a foreign RIFF block of %zu bytes is too short for a chunk header", n);
        return;
    }
    chunk_info c{};
    std::memcpy(c.id, p, 4);
    c.header_offset = 0;
    c.data_offset = 8;
    c.declared = foreign_be_ ? load_u32be(p + 4) : load_u32le(p + 4);
    c.usable = std::min<uint64_t>(c.declared, n - 8);
    char id[17];
    printable_id(c.id, id);
    f_.log.line("Foreign RIFF chunk '%s', %" PRIu64 " bytes", id, c.declared);
    if (id_is(c, "data")) {
        f_.log.field("Holds", "the original sample data (now the FLAC frames)");
        foreign_after_data_ = true;
        return;
    }
    if (id_is(c, "fmt ")) {
        f_.log.field("Holds", "the original sample format (the stream's own is used)");
        return;
    }
    if (c.declared > c.usable)
        f_.log.warning("foreign chunk '%s' claims %" PRIu64 " bytes, its block holds %" PRIu64, id, c.declared, c.usable);
    if (foreign_bytes_ > k_max_foreign || n > k_max_foreign - foreign_bytes_) {
        f_.log.warning("foreign chunk '%s' is past the %zu bytes of foreign metadata this library decodes", id, k_max_foreign);
        return;
    }
    foreign_bytes_ += n;
    // A chunk that holds none of the records (which a copy writes anew
    // from their fields) is kept whole for a copy; a big-endian file's
    // chunks are not, as their numbers would read wrong in a copy.
    static constexpr const char* k_records[] = {"LIST", "bext", "cart", "smpl", "inst", "cue ", "MD5 ", "fact",
                                                "ds64", "JUNK", "junk", "PAD ", "FLLR"};
    if (!foreign_be_ && std::none_of(std::begin(k_records), std::end(k_records), [&](const char* r) { return id_is(c, r); })) {
        carried_chunk k;
        std::memcpy(k.id, c.id, 4);
        k.after_data = foreign_after_data_;
        k.body.assign(p + 8, p + 8 + c.usable);
        f_.meta.foreign_chunks.push_back(std::move(k));
    }
    // The RIFF parsers read this chunk from the block's bytes; the file's
    // own source is left alone.
    std::unique_ptr<source> mem = source::from_memory(p, n);
    const parse_context block(*mem, f_.log, f_.meta);
    if (id_is(c, "LIST")) {
        if (!parse_adtl_list(block, c, foreign_be_, foreign_extras_)) parse_list(block, c, foreign_be_);
    } else {
        if (id_is(c, "bext") && !f_.meta.has_broadcast) foreign_extras_.time_ref_logged = true;
        if (!parse_riff_record(block, c, foreign_be_, rate_) &&
            !parse_riff_extra(block, c, foreign_be_, rate_, foreign_extras_))
            note_riff_chunk(block, c);
    }
}

status flac_stream::open(uint32_t serial, int64_t first_block, const ogg_pages* pages) {
    block_offset_ = first_block_ = first_block;
    std::string why;
    if (!lib_flac.require(why)) return fail(f_, status::library_missing, "%s", why.c_str());
    dec_ = FLAC__stream_decoder_new();
    if (dec_ == nullptr) return fail(f_, status::no_memory);
    serial_ = serial;
    const FLAC__StreamDecoderInitStatus init = init_decoder();
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return fail(f_, status::unsupported, "the FLAC decoder could not be set up: %s", flac_init_text(init));
    const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(dec_);
    logging_ = false;
    const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(dec_);
    if (!have_info_) {
        if (!ok || fatal_state(st)) return fail(f_, status::malformed, "the FLAC metadata could not be read: %s", flac_state_text(st));
        return fail(f_, cur_.at_end() ? status::truncated : status::malformed,
                    "the FLAC stream has no STREAMINFO block, so its format is unknown");
    }
    if (!ok || fatal_state(st))
        return fail(f_, status::malformed, "the FLAC metadata could not be read: %s", flac_state_text(st));
    if (channels_ < 1 || channels_ > 8) return fail(f_, status::bad_channels, "STREAMINFO gives %d channels", channels_);
    if (rate_ == 0) return fail(f_, status::bad_rate, "STREAMINFO gives a sample rate of 0");
    if (bits_ < 4 || bits_ > 32) return fail(f_, status::unsupported, "STREAMINFO gives %u bits per sample", bits_);

    const uint16_t codec = flac_pcm_codec(bits_);
    const int width = codec == NB_FORMAT_PCM_S8 ? 8 : codec == NB_FORMAT_PCM_16 ? 16 : codec == NB_FORMAT_PCM_24 ? 24 : 32;
    if (static_cast<int>(bits_) != width)
        f_.log.line("%u-bit samples are read as %d-bit PCM (the low %d bits are zero)", bits_, width, width - static_cast<int>(bits_));
    shift_ = 32 - static_cast<int>(bits_);
    unit_bits_ = width;
    // Nothing after the metadata: an empty stream (its STREAMINFO total,
    // 0, means "unknown" too).
    // In Ogg: an intact stream with no page whose granule position counts a
    // sample (libFLAC's encoder writes no last-page flag for a stream with
    // no frames).
    FLAC__uint64 audio_at = 0;
    bool no_frames = st == FLAC__STREAM_DECODER_END_OF_STREAM;
    if (!ogg_) {
        no_frames = no_frames || (FLAC__stream_decoder_get_decode_position(dec_, &audio_at) && audio_at >= cur_.size());
    } else if (pages != nullptr && pages->complete && pages->intact) {
        const bool counts = std::any_of(pages->pages.begin(), pages->pages.end(),
                                        [&](const ogg_page_info& p) { return p.serial == serial_ && p.granule > 0; });
        no_frames = no_frames || !counts;
    }
    if (no_frames && total_ != 0)
        f_.log.warning("the stream ends after its metadata; none of its %" PRIu64 " frames are in the file", total_);

    f_.info.samplerate = static_cast<int32_t>(rate_);
    f_.info.channels = channels_;
    xiph_channel_map(f_, channels_, false);
    if (!check_block_sizes(pages))
        return fail(f_, status::malformed, "the FLAC stream could not be read again: %s",
                    flac_state_text(FLAC__stream_decoder_get_state(dec_)));
    // (After the block sizes are settled: frame numbers count in them.)
    if (ogg_ && pages != nullptr && !pages->intact) find_lost_spans(*pages);
    int64_t frames = total_ == 0 ? NB_FRAMES_UNKNOWN : static_cast<int64_t>(std::min<uint64_t>(total_, INT64_MAX - 1));
    // The last frame says where the stream ends; it wins over STREAMINFO,
    // which a writer may have left unset or wrong.
    const int64_t end = !ogg_ ? stream_end() : pages != nullptr ? ogg_stream_end(*pages) : -1;
    if (no_frames && total_ == 0 && end < 0) {
        // An empty stream: its writer had no count to give.
        f_.log.line("The stream does not give its length, and ends after its metadata: it holds no frames");
        frames = 0;
    } else if (end >= 0 && total_ == 0) {
        f_.log.line("The stream does not give its length; its last frame ends at frame %" PRId64, end);
        frames = end;
    } else if (end >= 0 && static_cast<uint64_t>(end) != total_) {
        f_.log.warning("the FLAC stream's last frame ends at frame %" PRId64 ", STREAMINFO gives %" PRIu64 " frames; the file has %" PRId64,
                       end, total_, end);
        frames = end;
    } else if (ogg_ && end < 0 && pages != nullptr && !pages->intact && !no_frames &&
               std::none_of(pages->pages.begin(), pages->pages.end(),
                            [&](const ogg_page_info& p) { return p.serial == serial_ && p.granule > 0; })) {
        // Every page that held frames failed its CRC check: nothing after
        // the metadata can be decoded, as for a stream whose damaged last
        // page takes its last frames with it.
        if (total_ != 0)
            f_.log.warning("none of the FLAC stream's frames is on an intact Ogg page; STREAMINFO gives %" PRIu64
                           " frames, the file has 0",
                           total_);
        else
            f_.log.warning("none of the FLAC stream's frames is on an intact Ogg page; the file has 0 frames");
        frames = 0;
    } else if (total_ == 0) {
        f_.log.line("The stream does not give its length; the frame count is unknown");
    }
    // Reads never give more than the count.
    if (frames != NB_FRAMES_UNKNOWN) limit_ = frames;
    f_.info.frames = frames;
    f_.info.format = static_cast<int32_t>((ogg_ ? NB_FORMAT_OGG : NB_FORMAT_FLAC) | codec);
    f_.info.sections = 1;
    f_.info.seekable = 1;
    riff_finish_extras(f_, foreign_extras_);
    return status::ok;
}

FLAC__StreamDecoderInitStatus flac_stream::init_decoder() {
    FLAC__stream_decoder_set_metadata_respond_all(dec_);
    // When the caller asks for it, a whole decode from the start is checked
    // against STREAMINFO's MD5: damage that libFLAC conceals (a lost Ogg
    // page) shows up there. It costs about a third of the decoding time.
    md5_on_ = f_.verify_checksums;
    FLAC__stream_decoder_set_md5_checking(dec_, md5_on_);
    finished_ = false;
    md5_whole_ = true;
    cur_.seek(0, SEEK_SET);
    if (ogg_) {
        FLAC__stream_decoder_set_ogg_serial_number(dec_, static_cast<long>(serial_));
        return FLAC__stream_decoder_init_ogg_stream(dec_, cb_read, cb_seek, cb_tell, cb_length, cb_eof, cb_write,
                                                    cb_metadata, cb_error, this);
    }
    return FLAC__stream_decoder_init_stream(dec_, cb_read, cb_seek, cb_tell, cb_length, cb_eof, cb_write, cb_metadata,
                                            cb_error, this);
}

// A fixed-blocksize stream numbers its frames in blocks of STREAMINFO's
// block size, which every frame but the last holds. A first frame of
// another size (STREAMINFO damaged, or wrong from its writer) makes the
// frames' own size the one they are counted in: libFLAC is given it, in
// STREAMINFO's place, from the start again.
bool flac_stream::check_block_sizes(const ogg_pages* pages) {
    uint8_t h[16];
    std::size_t n = 0;
    int64_t field = -1;                  // STREAMINFO's block sizes in the file
    uint64_t page_at = 0, page_len = 0;  // Ogg: the page that holds them
    if (!ogg_) {
        FLAC__uint64 at = 0;
        if (first_block_ < 0 || !FLAC__stream_decoder_get_decode_position(dec_, &at)) return true;
        n = f_.src->read_at(at, h, sizeof h);
        field = first_block_ + 4;  // STREAMINFO comes first; its block sizes lead it
    } else if (pages == nullptr || !ogg_first_frame(*pages, h, n, field, page_at, page_len)) {
        return true;
    }
    flac_frame_head fh;
    if (!flac_parse_frame_header(h, n, fh) || fh.variable || fh.number != 0 || fh.block > 0xFFFF) return true;
    if (min_block_ == max_block_ && fh.block == max_block_) return true;
    if (total_ != 0 && fh.block >= total_) return true;  // the only frame, which may be shorter
    byte_patch sizes;
    sizes.at = field;
    for (int i = 0; i < 4; i += 2) {
        sizes.bytes[i] = static_cast<uint8_t>(fh.block >> 8);
        sizes.bytes[i + 1] = static_cast<uint8_t>(fh.block);
    }
    byte_patch crc;
    if (ogg_) {
        std::vector<uint8_t> page(static_cast<std::size_t>(page_len));
        if (!f_.src->read_exact(page_at, page.data(), page.size())) return true;
        std::memcpy(page.data() + (field - static_cast<int64_t>(page_at)), sizes.bytes, 4);
        std::memset(page.data() + 22, 0, 4);
        const uint32_t sum = ogg_crc(0, page.data(), page.size());
        crc.at = static_cast<int64_t>(page_at) + 22;
        for (int i = 0; i < 4; ++i) crc.bytes[i] = static_cast<uint8_t>(sum >> (8 * i));
    }
    f_.log.warning("STREAMINFO gives block sizes of %u to %u samples, the first frame holds %u; the frames are counted "
                   "in blocks of %u",
                   min_block_, max_block_, fh.block, fh.block);
    fixed_block_ = fh.block;
    patches_[0] = sizes;
    patches_[1] = crc;
    return restart();
}

// The first bytes of the first audio packet of an Ogg FLAC stream (up to
// 16, in h and n), where the block sizes of its STREAMINFO are (field) and
// the page that holds them. The first page holds the mapping's header
// packet with STREAMINFO; metadata packets follow, then the frames, whose
// first byte (0xFF) no metadata block begins with.
bool flac_stream::ogg_first_frame(const ogg_pages& pages, uint8_t* h, std::size_t& n, int64_t& field, uint64_t& page_at,
                                  uint64_t& page_len) {
    constexpr std::size_t k_max_pages = 64;
    bool first = true, packet_start = true, in_frame = false;
    std::size_t seen = 0;
    n = 0;
    for (const ogg_page_info& p : pages.pages) {
        if (p.serial != serial_) continue;
        if (++seen > k_max_pages) return false;
        uint8_t lacing[255];
        std::vector<uint8_t> body(p.body);
        const std::size_t segs = p.header - 27;
        if (!f_.src->read_exact(p.offset + 27, lacing, segs) || !f_.src->read_exact(p.offset + p.header, body.data(), body.size()))
            return false;
        if (first) {
            first = false;
            if (body.size() < 21 || body[0] != 0x7F || std::memcmp(body.data() + 1, "FLAC", 4) != 0 ||
                std::memcmp(body.data() + 9, "fLaC", 4) != 0)
                return false;
            field = static_cast<int64_t>(p.offset + p.header + 17);
            page_at = p.offset;
            page_len = p.header + p.body;
        }
        std::size_t at = 0;
        for (std::size_t k = 0; k < segs; ++k) {
            if (at + lacing[k] > body.size()) return false;
            if (packet_start && lacing[k] > 0) in_frame = body[at] == 0xFF;
            for (std::size_t i = 0; in_frame && i < lacing[k] && n < 16; ++i) h[n++] = body[at + i];
            at += lacing[k];
            packet_start = lacing[k] < 255;
            if (in_frame && (packet_start || n == 16)) return true;
        }
    }
    return false;
}

int64_t flac_stream::stream_end() {
    // The last frame lies in the last bytes: a FLAC frame is rarely more
    // than a few tens of kilobytes.
    constexpr uint64_t k_tail = 1 << 20;
    const uint64_t size = cur_.size();
    const uint64_t from = size > k_tail ? size - k_tail : 0;
    std::vector<uint8_t> tail(static_cast<std::size_t>(size - from));
    if (!f_.src->read_exact(from, tail.data(), tail.size())) return -1;
    return flac_end_from_last_frame(tail.data(), tail.size(), fixed_block_);
}

int64_t flac_stream::ogg_stream_end(const ogg_pages& pages) {
    // The stream's last pages, as many as hold the last megabyte of its
    // packets and follow one another without a gap, joined up to the end
    // of the last packet that ends on them.
    constexpr uint64_t k_tail = 1 << 20;
    std::size_t first = pages.pages.size();
    uint64_t bytes = 0;
    for (std::size_t i = pages.pages.size(); i-- > 0 && bytes < k_tail;) {
        const ogg_page_info& p = pages.pages[i];
        if (p.serial != serial_) continue;
        if (first < pages.pages.size() && p.sequence + 1 != pages.pages[first].sequence) break;
        first = i;
        bytes += p.body;
    }
    std::vector<uint8_t> tail;
    tail.reserve(static_cast<std::size_t>(bytes));
    std::size_t packet_end = 0;  // of the last whole packet in tail
    for (std::size_t i = first; i < pages.pages.size(); ++i) {
        const ogg_page_info& p = pages.pages[i];
        if (p.serial != serial_) continue;
        uint8_t lacing[255];
        const std::size_t segs = p.header - 27;
        const std::size_t base = tail.size();
        tail.resize(base + p.body);
        if (!f_.src->read_exact(p.offset + 27, lacing, segs) || !f_.src->read_exact(p.offset + p.header, tail.data() + base, p.body))
            return -1;
        std::size_t at = base;
        for (std::size_t k = 0; k < segs; ++k) {
            at += lacing[k];
            if (lacing[k] < 255) packet_end = at;
        }
    }
    return flac_end_from_last_frame(tail.data(), packet_end, fixed_block_);
}

// At the end of the stream: finishing the decoder gives the MD5 verdict
// of a decode that ran from the start.
void flac_stream::finish() {
    finished_ = true;
    const bool md5_ok = FLAC__stream_decoder_finish(dec_);
    checksum_state& k = f_.meta.checksum;
    if (k.kind == NB_CHECKSUM_FLAC_MD5 && k.status == NB_CHECKSUM_NOT_CHECKED && md5_on_ && md5_whole_) {
        k.status = md5_ok ? NB_CHECKSUM_MATCH : NB_CHECKSUM_MISMATCH;
        if (md5_ok) f_.log.line("MD5 check : the decoded samples give the MD5 of STREAMINFO");
    }
    if (!md5_ok && !md5_warned_) {
        md5_warned_ = true;
        f_.log.warning("the decoded samples do not match the MD5 signature in STREAMINFO; the stream is damaged");
    }
}

int64_t flac_stream::decode(int32_t* out, int64_t frames) {
    if (finished_) return 0;
    const int ch = channels_;
    int64_t done = 0;
    if (pending_pos_ < pending_frames_) {
        const std::size_t n = std::min<std::size_t>(pending_frames_ - pending_pos_, static_cast<std::size_t>(frames));
        std::memcpy(out, pending_.data() + pending_pos_ * ch, n * ch * sizeof(int32_t));
        pending_pos_ += n;
        done += static_cast<int64_t>(n);
    }
    int stalls = 0;
    while (done < frames && !stopped_) {
        FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(dec_);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM) {
            finish();
            break;
        }
        target_ = out + done * ch;
        target_room_ = frames - done;
        target_done_ = 0;
        const uint64_t before = cur_.tell();
        const std::size_t pending_before = pending_frames_ - pending_pos_;
        bool ok = FLAC__stream_decoder_process_single(dec_);
        target_ = nullptr;
        done += target_done_;
        if (ok && resume_pending_) ok = resume_after_loss();
        st = FLAC__stream_decoder_get_state(dec_);
        if (!ok || fatal_state(st)) {
            stop(flac_state_text(st));
            break;
        }
        if (target_done_ > 0 || pending_frames_ - pending_pos_ != pending_before)
            mark_after_frame(decoded_ + done + static_cast<int64_t>(pending_frames_ - pending_pos_));
        if (target_done_ == 0 && pending_pos_ >= pending_frames_ && cur_.tell() == before) {
            if (++stalls >= k_max_stalls) {
                stop("the decoder makes no progress");
                break;
            }
        } else {
            stalls = 0;
        }
        if (pending_pos_ < pending_frames_ && done < frames) {
            const std::size_t n = std::min<std::size_t>(pending_frames_ - pending_pos_, static_cast<std::size_t>(frames - done));
            std::memcpy(out + done * ch, pending_.data() + pending_pos_ * ch, n * ch * sizeof(int32_t));
            pending_pos_ += n;
            done += static_cast<int64_t>(n);
        }
    }
    decoded_ += done;
    if (limit_ >= 0 && decoded_ >= limit_ && !finished_ && !stopped_) check_end();
    if (done < frames && !short_warned_ && total_ != 0 && static_cast<uint64_t>(decoded_) < total_ &&
        (stopped_ || finished_ || FLAC__stream_decoder_get_state(dec_) == FLAC__STREAM_DECODER_END_OF_STREAM)) {
        short_warned_ = true;
        f_.log.warning("the FLAC stream ended after %" PRId64 " of the %" PRIu64 " frames STREAMINFO gives", decoded_, total_);
    }
    return done;
}

void flac_stream::check_end() {
    target_ = nullptr;
    for (int i = 0; i < k_max_stalls && pending_pos_ >= pending_frames_; ++i) {
        if (FLAC__stream_decoder_get_state(dec_) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            finish();
            return;
        }
        if (!FLAC__stream_decoder_process_single(dec_) || (resume_pending_ && !resume_after_loss()) ||
            fatal_state(FLAC__stream_decoder_get_state(dec_)))
            return;
    }
}

bool flac_stream::restart() {
    pending_pos_ = pending_frames_ = 0;
    decoded_ = 0;
    next_sample_ = 0;
    stopped_ = false;
    linear_ = true;
    resume_pending_ = false;
    resumed_to_ = UINT64_MAX;
    if (finished_ || md5_on_ != f_.verify_checksums) {
        // The MD5 switch is read at init only. An unfinished decode's MD5
        // verdict means nothing, so finishing it warns of nothing.
        if (!finished_) (void)FLAC__stream_decoder_finish(dec_);
        if (init_decoder() != FLAC__STREAM_DECODER_INIT_STATUS_OK) return false;
    } else {
        if (!FLAC__stream_decoder_reset(dec_)) return false;
        cur_.seek(0, SEEK_SET);
        md5_whole_ = true;
    }
    return FLAC__stream_decoder_process_until_end_of_metadata(dec_) && !fatal_state(FLAC__stream_decoder_get_state(dec_));
}

void flac_stream::mark_after_frame(int64_t frames) {
    if (!linear_ || ogg_ || marks_.size() >= k_max_marks) return;
    if (frames < (marks_.empty() ? k_mark_interval : marks_.back().frames + k_mark_interval)) return;
    // Bytes before this position are decoded; the next frame starts there.
    FLAC__uint64 byte = 0;
    if (!FLAC__stream_decoder_get_decode_position(dec_, &byte)) return;
    marks_.push_back({static_cast<uint64_t>(byte), frames, next_sample_});
}

bool flac_stream::skip(int64_t n) {
    const int64_t chunk = std::max<int64_t>(1, 16384 / channels_);
    skip_buf_.resize(static_cast<std::size_t>(chunk) * channels_);
    while (n > 0) {
        const int64_t asked = std::min(chunk, n);
        const int64_t got = decode(skip_buf_.data(), asked);
        if (got <= 0 || got > asked) return false;
        n -= got;
    }
    return true;
}

bool flac_stream::seek_by_decoding(int64_t frame) {
    if (linear_ && !finished_ && !stopped_ && frame >= decoded_) return skip(frame - decoded_);
    auto after = std::upper_bound(marks_.begin(), marks_.end(), frame,
                                  [](int64_t f, const resume_mark& m) { return f < m.frames; });
    if (after == marks_.begin()) return restart() && skip(frame);
    const resume_mark m = *(after - 1);
    // A finished decoder starts anew; either way its input is dropped and
    // it looks for the next frame at the mark.
    if (finished_ && !restart()) return false;
    if (!FLAC__stream_decoder_flush(dec_) || !cur_.seek(static_cast<int64_t>(m.byte), SEEK_SET)) return false;
    pending_pos_ = pending_frames_ = 0;
    decoded_ = m.frames;
    next_sample_ = m.next_sample;
    stopped_ = false;
    linear_ = true;
    md5_whole_ = false;
    return skip(frame - m.frames);
}

bool flac_stream::seek_to(int64_t frame) {
    // libFLAC seeks only to samples before STREAMINFO's total, and in a
    // damaged stream its seek lands by frame numbers that need not agree
    // with what a decode from the start gives (lost frames are silence
    // there): such seeks decode up to the frame instead.
    // In Ogg its seek lands on the intact pages only, and lost frames are
    // not counted there.
    if ((total_ != 0 && static_cast<uint64_t>(frame) >= total_) || errors_ > 0 || gaps_ || ogg_damaged_)
        return seek_by_decoding(frame);
    pending_pos_ = pending_frames_ = 0;
    next_sample_ = static_cast<uint64_t>(frame);
    if (finished_) {
        if (!restart()) return false;
        next_sample_ = static_cast<uint64_t>(frame);
    }
    if (!stopped_ && FLAC__stream_decoder_seek_absolute(dec_, static_cast<FLAC__uint64>(frame))) {
        // libFLAC stops checking the MD5 at any seek.
        md5_whole_ = false;
        decoded_ = frame;
        linear_ = false;
        return true;
    }
    // A failed seek leaves the decoder in need of a flush; then decode up to
    // the frame from the start instead.
    FLAC__stream_decoder_flush(dec_);
    return restart() && skip(frame);
}

// The offset of the first metadata block of a native file: after "fLaC",
// which may follow an ID3v2 tag.
int64_t flac_first_block(source& src) {
    uint8_t h[10];
    uint64_t at = 0;
    if (src.read_exact(0, h, 10) && std::memcmp(h, "ID3", 3) == 0) {
        // The tag size is a 28-bit "syncsafe" number: 7 bits per byte.
        at = 10 + ((uint64_t{h[6]} & 0x7F) << 21 | (uint64_t{h[7]} & 0x7F) << 14 | (uint64_t{h[8]} & 0x7F) << 7 | (h[9] & 0x7F));
        if (h[5] & 0x10) at += 10;  // footer present
    }
    uint8_t magic[4];
    if (!src.read_exact(at, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return -1;
    return static_cast<int64_t>(at + 4);
}

status flac_setup(nb_file& f, bool ogg, uint32_t serial, int64_t first_block, const ogg_pages* pages = nullptr) {
    auto s = std::make_unique<flac_stream>(f, ogg);
    if (status st = s->open(serial, first_block, pages); st != status::ok) return st;
    f.stream = std::move(s);
    return status::ok;
}

int flac_probe(const uint8_t* head, std::size_t len) {
    if (len >= 4 && std::memcmp(head, "fLaC", 4) == 0) return 100;
    // An ID3v2 tag may come first; what follows it is past the probe bytes.
    if (len >= 10 && std::memcmp(head, "ID3", 3) == 0) return 10;
    return 0;
}

status flac_open_read(nb_file& f) {
    const int64_t first = flac_first_block(*f.src);
    if (first < 0) return fail(f, status::unknown_format, "no FLAC stream marker 'fLaC' was found after the ID3 tag");
    if (first > 4) f.log.line("ID3v2 tag of %" PRId64 " bytes before the FLAC stream", first - 4);
    f.log.line("FLAC stream");
    return flac_setup(f, false, 0, first);
}

}  // namespace

status flac_open_ogg(nb_file& f, uint32_t serial, const ogg_pages& pages) { return flac_setup(f, true, serial, -1, &pages); }

extern const container_ops flac_ops = {
    .container = NB_FORMAT_FLAC,
    .name = "FLAC",
    .probe = flac_probe,
    .open_read = flac_open_read,
    .open_write = [](nb_file& f) { return flac_open_write(f, false); },
    .open_rdwr = nullptr,
};

}  // namespace nb
