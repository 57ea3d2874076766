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
constexpr int k_max_logged_errors = 20;
constexpr int k_max_holes = 256;
constexpr int k_max_packet_frames = 5760;  // 120 ms at 48 kHz, the longest Opus packet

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
    explicit opus_stream(nb_file& f) : float_stream(1), f_(f), cur_(*f.src) {}
    ~opus_stream() override {
        if (of_ != nullptr) op_free(of_);
    }
    status open(uint32_t serial);

protected:
    void next_block(block& b) override;
    bool seek_to(int64_t frame) override;
    bool rewind() override;

private:
    nb_file& f_;
    byte_cursor cur_;
    OggOpusFile* of_ = nullptr;
    int last_link_ = -1;  // last link read; -1: all of them
    std::vector<float> buf_;
    int errors_ = 0;
    bool stopped_ = false;
};

status opus_stream::open(uint32_t serial) {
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
    const ogg_int64_t total = op_pcm_total(of_, last_link_);
    // Reads stop at the count the granule positions give.
    if (total >= 0) set_limit(total);
    f_.info.samplerate = k_rate;
    f_.info.channels = channels_;
    // Mapping families 0 and 1 use the Vorbis order; others define none.
    if (first->mapping_family == 0 || first->mapping_family == 1)
        xiph_channel_map(f_, channels_, true);
    else
        f_.log.line("Speakers : not given (mapping family %d names none)", first->mapping_family);
    f_.info.frames = total >= 0 ? static_cast<int64_t>(total) : NB_FRAMES_UNKNOWN;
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
            b.interleaved = buf_.data();
            b.frames = n;
            return;
        }
        if (n == 0) return;
        ++errors_;
        if (errors_ <= k_max_logged_errors)
            f_.log.warning("Opus decoding near frame %" PRId64 ": %s", pos_, opus_error_text(n));
        else if (errors_ == k_max_logged_errors + 1)
            f_.log.warning("more Opus decoding errors follow; they are not shown");
        if (n != OP_HOLE || ++holes > k_max_holes) {
            stopped_ = true;
            f_.log.error("Opus decoding stopped after %" PRId64 " frames", pos_);
            f_.error = std::string("The Opus stream cannot be decoded further: ") + opus_error_text(n) + ".";
        }
    }
}

bool opus_stream::seek_to(int64_t frame) {
    stopped_ = false;
    return op_pcm_seek(of_, frame) == 0;
}

bool opus_stream::rewind() {
    stopped_ = false;
    return op_raw_seek(of_, 0) == 0;
}

}  // namespace

status opus_open_ogg(nb_file& f, uint32_t serial) {
    auto s = std::make_unique<opus_stream>(f);
    if (status st = s->open(serial); st != status::ok) return st;
    f.stream = std::move(s);
    return status::ok;
}

}  // namespace nb
