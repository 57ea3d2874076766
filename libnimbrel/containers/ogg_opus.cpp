// Opus streams in Ogg, decoded by libopusfile over our byte source.
//
// Opus is always decoded at 48 kHz. The pre-skip of every link is removed
// and the header's output gain applied, as libopusfile does by default, so
// the frame count is that of the audio proper. Chains are read whole when
// every link has the same channel count, else only the first link.
#include <opusfile.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "../streams/float_stream.hpp"
#include "../io/text.hpp"
#include "../loader.hpp"
#include "ogg.hpp"
#include "xiph_io.hpp"

namespace nb {

NB_LAZY_FUNCTIONS(NB_LIBOPUSFILE_FUNCTIONS)

namespace {

constexpr int k_rate = 48000;
constexpr int k_max_logged_links = 64;
constexpr int k_max_holes = 256;
constexpr int k_max_packet_frames = 5760;  // 120 ms at 48 kHz, the longest Opus packet
// The end of a stream checked at open: a few seconds at common bit rates,
// several pages.
constexpr uint64_t k_tail_bytes = 32 * 1024;
constexpr int k_max_tail_blocks = 64 * 1024;  // packets of at least a byte or two

const char* opus_error_text(int e) {
    switch (e) {
    case OP_HOLE: return "data is missing (a damaged or lost page)";
    case OP_EREAD: return "reading the file failed";
    case OP_EFAULT: return "the decoder failed internally";
    case OP_EIMPL: return "the stream uses a feature this decoder lacks";
    case OP_EINVAL: return "the decoder was used wrongly";
    case OP_ENOTFORMAT: return "the stream holds no Opus data";
    case OP_EBADHEADER: return "an Opus header is corrupt";
    case OP_EVERSION: return "the Opus version is not supported";
    case OP_EBADPACKET: return "a packet is corrupt";
    case OP_EBADLINK: return "a link of the chain is corrupt";
    case OP_ENOSEEK: return "the file cannot be positioned";
    case OP_EBADTIMESTAMP: return "a page's granule position is impossible";
    default: return "a decoding error";
    }
}

const char* opus_mapping_name(int family) {
    switch (family) {
    case 0: return "mono or stereo";
    case 1: return "Vorbis channel order";
    case 2: return "ambisonics";
    case 3: return "ambisonics with demixing";
    case 255: return "no defined channel order";
    default: return "unknown";
    }
}

// Samples at 48 kHz of an Opus packet, from its first bytes (RFC 6716,
// 3.1): the frame size its configuration gives times the frames its code
// gives. Of a multistream packet the first stream's counts: all streams of
// a packet last as long. 0 for an empty or unreadable packet.
int opus_packet_samples(const uint8_t* p, std::size_t n) {
    if (n == 0) return 0;
    static constexpr int k_silk[4] = {480, 960, 1920, 2880};
    static constexpr int k_celt[4] = {120, 240, 480, 960};
    const unsigned config = p[0] >> 3;
    const int frame = config < 12 ? k_silk[config & 3] : config < 16 ? (config & 1 ? 960 : 480) : k_celt[config & 3];
    const unsigned code = p[0] & 3;
    const int frames = code == 0 ? 1 : code < 3 ? 2 : n < 2 ? 0 : p[1] & 0x3F;
    return frame * frames;
}

// Whether the granule positions of every Opus stream of the file add up:
// each audio page's is the one before plus the samples of the packets that
// end on it; the last page of a stream may end earlier, by its end trim.
// Where they do, libopusfile's positions and its seek agree with a read
// from the start. Reads the page headers and the first bytes of each
// packet.
bool opus_granules_agree(source& src, const ogg_pages& kept) {
    struct link_state {
        int packets = 0;          // packets that ended so far
        bool opus = false;        // the first packet is an OpusHead
        bool in_packet = false;   // a packet runs on into the next page
        uint8_t head[8] = {};     // first bytes of the packet being read
        std::size_t head_len = 0;
        int64_t samples = 0;      // of the audio packets that ended on this page
        int64_t granule = -1;     // of the last audio page with one
        bool ended = false;
    };
    std::unordered_map<uint32_t, link_state> links;
    for (const ogg_page_info& pg : kept.pages) {
        link_state& l = links[pg.serial];
        if (l.ended) return false;  // a page after the stream's last
        uint8_t lacing[255];
        const std::size_t segs = pg.header - 27;
        if (src.read_at(pg.offset + 27, lacing, segs) != segs) return false;
        if (((pg.flags & 1) != 0) != l.in_packet) return false;  // a packet lost across pages
        uint64_t at = pg.offset + pg.header;
        l.samples = 0;
        for (std::size_t i = 0; i < segs; ++i) {
            if (!l.in_packet) {
                l.in_packet = true;
                l.head_len = 0;
            }
            const std::size_t take = std::min<std::size_t>(lacing[i], sizeof l.head - l.head_len);
            if (take > 0 && src.read_at(at, l.head + l.head_len, take) != take) return false;
            l.head_len += take;
            at += lacing[i];
            if (lacing[i] == 255) continue;
            l.in_packet = false;
            if (++l.packets == 1) l.opus = l.head_len == 8 && std::memcmp(l.head, "OpusHead", 8) == 0;
            else if (l.packets > 2) l.samples += opus_packet_samples(l.head, l.head_len);
        }
        if (!l.opus || l.packets <= 2 || pg.granule == -1) continue;
        if (pg.flags & 4) l.ended = true;
        if (l.granule >= 0) {
            const int64_t expected = l.granule + l.samples;
            // The last page trims at most the samples of its own packets.
            const bool trimmed = l.ended && pg.granule < expected && pg.granule >= l.granule;
            if (pg.granule != expected && !trimmed) return false;
        }
        l.granule = pg.granule;
    }
    return true;
}

int opus_cb_read(void* me, unsigned char* ptr, int n) {
    if (n <= 0) return 0;
    return static_cast<int>(static_cast<byte_cursor*>(me)->read(ptr, static_cast<std::size_t>(n)));
}

int opus_cb_seek(void* me, opus_int64 offset, int whence) {
    return static_cast<byte_cursor*>(me)->seek(offset, whence) ? 0 : -1;
}

opus_int64 opus_cb_tell(void* me) { return static_cast<opus_int64>(static_cast<byte_cursor*>(me)->tell()); }

class opus_stream final : public float_stream {
public:
    explicit opus_stream(nb_file& f) : float_stream(f.log, 1), f_(f), cur_(*f.src) {}
    ~opus_stream() override {
        if (of_ != nullptr) op_free(of_);
    }
    status open(uint32_t serial, const ogg_pages& pages);

protected:
    void next_block(block& b) override;
    bool seek_to(int64_t frame) override;
    bool rewind() override;
    bool seeks_exactly() const override { return granules_hold_; }

private:
    // Whether the granule positions of the stream's last bytes agree with
    // what decodes there, ending at stated frames; the decoder is left at
    // the start.
    bool tail_agrees(int64_t stated);

    nb_file& f_;
    byte_cursor cur_;
    OggOpusFile* of_ = nullptr;
    int last_link_ = -1;  // last link read; -1: all of them
    std::vector<float> buf_;
};


bool opus_stream::tail_agrees(int64_t stated) {
    // libopusfile places each packet by the granule position of its page.
    // Decoding the last pages from a page well before the end shows
    // whether those positions add up: each block must move the position by
    // its own length, and the last one end at the stated count. A last
    // granule position that overstates or understates the samples (an
    // encoder that never trimmed, or trimmed wrongly) fails this.
    const uint64_t size = cur_.size();
    if (size <= 2 * k_tail_bytes) return false;  // a short stream is decoded whole
    if (op_raw_seek(of_, static_cast<opus_int64>(size - k_tail_bytes)) != 0) return false;
    bool agree = true;
    int64_t at = -1;  // the position after the last block
    for (int blocks = 0; agree; ++blocks) {
        int link = 0;
        const int n = op_read_float(of_, buf_.data(), static_cast<int>(buf_.size()), &link);
        if (n == 0) break;
        if (n < 0 || blocks > k_max_tail_blocks) {
            agree = false;
            break;
        }
        const int64_t now = op_pcm_tell(of_);
        if (at >= 0 && now != at + n) agree = false;
        at = now;
    }
    agree = agree && at == stated;
    return op_raw_seek(of_, 0) == 0 && agree;
}

status opus_stream::open(uint32_t serial, const ogg_pages& pages) {
    static const OpusFileCallbacks k_callbacks = {opus_cb_read, opus_cb_seek, opus_cb_tell, nullptr};
    std::string why;
    if (!lib_opusfile.require(why)) return fail(f_, status::library_missing, "%s", why.c_str());
    int err = 0;
    of_ = op_open_callbacks(&cur_, &k_callbacks, nullptr, 0, &err);
    if (of_ == nullptr)
        return fail(f_, err == OP_EREAD ? status::io_error : status::malformed, "the Opus stream cannot be read: %s",
                    opus_error_text(err));
    const int links = op_link_count(of_);
    const OpusHead* first = op_head(of_, 0);
    if (links < 1 || first == nullptr) return fail(f_, status::malformed, "the Opus stream has no headers");
    if (op_serialno(of_, 0) != serial)
        f_.log.warning("the first Opus stream read has serial 0x%08X, not 0x%08X", op_serialno(of_, 0), serial);
    bool uniform = true;
    for (int i = 0; i < links; ++i) {
        const OpusHead* h = op_head(of_, i);
        if (h == nullptr) continue;
        if (h->channel_count != first->channel_count) uniform = false;
        if (i >= k_max_logged_links) continue;
        f_.log.line("Opus stream serial 0x%08X, link %d of %d", op_serialno(of_, i), i + 1, links);
        f_.log.field("Version", "%d", h->version);
        f_.log.field("Channels", "%d", h->channel_count);
        if (h->input_sample_rate)
            f_.log.field("Original rate", "%u (decoded at 48000)", h->input_sample_rate);
        else
            f_.log.field("Original rate", "not given (decoded at 48000)");
        f_.log.field("Pre-skip", "%u samples", h->pre_skip);
        f_.log.field("Output gain", "%.2f dB", h->output_gain / 256.0);
        f_.log.field("Mapping family", "%d (%s), %d streams, %d coupled", h->mapping_family,
                     opus_mapping_name(h->mapping_family), h->stream_count, h->coupled_count);
        const opus_int32 br = op_bitrate(of_, i);
        if (br > 0) f_.log.field("Bitrate", "%d bit/s on average", br);
        const ogg_int64_t total = op_pcm_total(of_, i);
        if (total >= 0) f_.log.field("Frames", "%" PRId64, static_cast<int64_t>(total));
        if (const OpusTags* t = op_tags(of_, i)) {
            const char* vendor = t->vendor ? t->vendor : "";
            const std::string shown = printable_text(vendor, std::strlen(vendor));
            f_.log.field("Vendor", "%s", shown.c_str());
            f_.log.field("Comments", "%d", t->comments);
            for (int k = 0; k < t->comments; ++k)
                if (t->user_comments[k] != nullptr && t->comment_lengths[k] >= 0)
                    vorbis_comment_item(f_, std::string_view(t->user_comments[k], static_cast<std::size_t>(t->comment_lengths[k])));
        }
    }
    if (links > k_max_logged_links) f_.log.line("... %d more links are not shown", links - k_max_logged_links);
    if (first->channel_count < 1 || first->channel_count > 255)
        return fail(f_, status::bad_channels, "the Opus stream gives %d channels", first->channel_count);
    if (links > 1) {
        if (uniform) {
            f_.log.line("The file is a chain of %d links, read one after another", links);
        } else {
            last_link_ = 0;
            f_.log.warning("the %d links of the chain differ in channels; only the first is read", links);
        }
    }
    channels_ = first->channel_count;
    buf_.resize(static_cast<std::size_t>(k_max_packet_frames) * channels_);
    // The count is what a read from the start delivers. The granule
    // positions give it when every page's adds up and the end of the
    // stream decodes to it (a whole chain is read); else the stream is
    // decoded once, as the Vorbis reader does, which also gives the peak.
    const ogg_int64_t stated = op_pcm_total(of_, last_link_);
    int64_t frames = 0;
    const bool pages_agree = pages.complete ? pages.intact && opus_granules_agree(*f_.src, pages) : true;
    if (stated >= 0 && last_link_ < 0 && pages_agree && tail_agrees(stated)) {
        frames = stated;
        granules_hold_ = true;
    } else {
        if (!count_by_decoding("Opus", stated, frames))
            return fail(f_, status::malformed, "the Opus stream cannot be positioned at its start");
    }
    // Reads never give more.
    set_limit(frames);
    f_.info.samplerate = k_rate;
    f_.info.channels = channels_;
    // Mapping families 0 and 1 use the Vorbis order; others define none.
    if (first->mapping_family == 0 || first->mapping_family == 1)
        xiph_channel_map(f_, channels_, true);
    else
        f_.log.line("Speakers : not given (mapping family %d names none)", first->mapping_family);
    f_.info.frames = frames;
    f_.info.format = NB_FORMAT_OGG | NB_FORMAT_OPUS;
    f_.info.sections = 1;
    f_.info.seekable = op_seekable(of_) ? 1 : 0;
    return status::ok;
}

void opus_stream::next_block(block& b) {
    int holes = 0;
    while (!stopped_) {
        int link = 0;
        const int n = op_read_float(of_, buf_.data(), static_cast<int>(buf_.size()), &link);
        if (n > 0) {
            if (last_link_ >= 0 && link > last_link_) return;
            check_position(op_pcm_tell(of_), n);
            b.interleaved = buf_.data();
            b.frames = n;
            return;
        }
        if (n == 0) return;
        warn_damage("Opus", opus_error_text(n));
        if (n != OP_HOLE || ++holes > k_max_holes) {
            stopped_ = true;
            f_.log.error("Opus decoding stopped after %" PRId64 " frames", pos_);
            f_.error = std::string("The Opus stream cannot be decoded further: ") + opus_error_text(n) + ".";
        }
    }
}

bool opus_stream::seek_to(int64_t frame) {
    if (!granules_hold_) return false;
    stopped_ = false;
    return op_pcm_seek(of_, frame) == 0;
}

bool opus_stream::rewind() {
    stopped_ = false;
    return op_raw_seek(of_, 0) == 0;
}

}  // namespace

status opus_open_ogg(nb_file& f, uint32_t serial, const ogg_pages& pages) {
    auto s = std::make_unique<opus_stream>(f);
    if (status st = s->open(serial, pages); st != status::ok) return st;
    f.stream = std::move(s);
    return status::ok;
}

}  // namespace nb
