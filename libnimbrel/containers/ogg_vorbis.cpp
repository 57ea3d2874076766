// Vorbis streams in Ogg, decoded by libvorbisfile over our byte source.
//
// A chained file (links one after another, each with its own headers) is
// read whole when every link has the same rate and channels; otherwise
// only the first link is read.
#include <vorbis/vorbisfile.h>

#include <cinttypes>
#include <cstdio>

#include <cstring>

#include "../streams/float_stream.hpp"
#include "../io/text.hpp"
#include "../loader.hpp"
#include "ogg.hpp"
#include "xiph_io.hpp"

namespace nb {

// Reads Vorbis audio from a whole Ogg file or from a byte range inside another container. Both
// entry functions build a vorbis_stream, open it, and give it to the file only when that
// succeeded. Opening logs the links, decides whether the chain is read whole, and decodes
// everything once to learn the true frame count. After that next_block hands out decoded blocks,
// while seek_to and rewind move the decoder and clear stopped_, the flag that ends reading after
// an error.
NB_LAZY_FUNCTIONS(NB_LIBVORBISFILE_FUNCTIONS)

namespace {

// Limits the log and the comments taken from links, not the audio: later links are still compared
// and decoded.
constexpr int k_max_logged_links = 64;
constexpr int k_max_holes = 256;  // holes in a row before decoding gives up

// Takes a long because ov_read_float returns its error codes as one. The texts are literals, so
// callers may keep the pointer.
const char* vorbis_error_text(long e) {
    switch (e) {
    case OV_EREAD: return "reading the file failed";
    case OV_ENOTVORBIS: return "the stream holds no Vorbis data";
    case OV_EVERSION: return "the Vorbis version is not supported";
    case OV_EBADHEADER: return "a Vorbis header is corrupt";
    case OV_EFAULT: return "the decoder failed internally";
    case OV_HOLE: return "data is missing (a damaged or lost page)";
    case OV_EBADLINK: return "a link of the chain is corrupt";
    case OV_EINVAL: return "the decoder was used wrongly";
    default: return "a decoding error";
    }
}

// Follows fread: the result counts whole items, not bytes. With size 4 and 30 bytes read it
// returns 7. A size of 0 is answered first, as it would divide by zero.
size_t vorbis_cb_read(void* ptr, size_t size, size_t nmemb, void* me) {
    if (size == 0) return 0;
    auto* cur = static_cast<byte_cursor*>(me);
    return cur->read(ptr, size * nmemb) / size;
}

// Follows fseek, 0 or -1. libvorbisfile tries a seek while opening, and on -1 treats the source as
// one that can only be read forward, which open() then refuses.
int vorbis_cb_seek(void* me, ogg_int64_t offset, int whence) {
    return static_cast<byte_cursor*>(me)->seek(offset, whence) ? 0 : -1;
}

long vorbis_cb_tell(void* me) { return static_cast<long>(static_cast<byte_cursor*>(me)->tell()); }

class vorbis_stream final : public float_stream {
public:
    explicit vorbis_stream(nb_file& f) : float_stream(f.log, 1), f_(f), cur_(*f.src) {}
    vorbis_stream(nb_file& f, uint64_t offset, uint64_t bytes) : float_stream(f.log, 1), f_(f), cur_(*f.src, offset, bytes) {}
    ~vorbis_stream() override {
        // open_ is set only after ov_open_callbacks succeeded. Before that vf_ holds nothing to
        // clear, and the library may not even be loaded; on a failed open libvorbisfile cleans up
        // itself.
        if (open_) ov_clear(&vf_);
    }
    // serial: the stream the container found, or 0 when it did not look.
    status open(uint32_t serial);

protected:
    void next_block(block& b) override;
    bool seek_to(int64_t frame) override;
    bool rewind() override;
    bool seeks_exactly() const override { return granules_hold_; }

private:
    nb_file& f_;
    byte_cursor cur_;
    // Keeps a pointer to cur_ from open() on, so the object must not be moved or copied once
    // opened.
    OggVorbis_File vf_{};
    bool open_ = false;
    int last_link_ = -1;  // last link read; -1: all of them
};


status vorbis_stream::open(uint32_t serial) {
    // The third callback, close, is null because the cursor is a member here and the library must
    // not dispose of it.
    static const ov_callbacks k_callbacks = {vorbis_cb_read, vorbis_cb_seek, nullptr, vorbis_cb_tell};
    std::string why;
    if (!lib_vorbisfile.require(why)) return fail(f_, status::library_missing, "%s", why.c_str());
    const int r = ov_open_callbacks(&cur_, &vf_, nullptr, 0, k_callbacks);
    if (r != 0) return fail(f_, r == OV_EREAD ? status::io_error : status::malformed, "the Vorbis stream cannot be read: %s",
                            vorbis_error_text(r));
    open_ = true;
    const long links = ov_streams(&vf_);
    const vorbis_info* first = ov_info(&vf_, 0);
    if (links < 1 || first == nullptr) return fail(f_, status::malformed, "the Vorbis stream has no headers");
    // A different serial is only logged; reading goes on with the link the library found first.
    if (serial != 0 && static_cast<uint32_t>(ov_serialnumber(&vf_, 0)) != serial)
        f_.log.warning("the first Vorbis stream read has serial 0x%08X, not 0x%08X",
                       static_cast<uint32_t>(ov_serialnumber(&vf_, 0)), serial);
    bool uniform = true;
    for (long i = 0; i < links; ++i) {
        const vorbis_info* vi = ov_info(&vf_, static_cast<int>(i));
        if (vi == nullptr) continue;
        if (vi->channels != first->channels || vi->rate != first->rate) uniform = false;
        // The skip comes after the comparison above, so a difference in link 100 still clears
        // uniform although that link is not logged.
        if (i >= k_max_logged_links) continue;
        const ogg_int64_t total = ov_pcm_total(&vf_, static_cast<int>(i));
        f_.log.line("Vorbis stream serial 0x%08X, link %ld of %ld", static_cast<uint32_t>(ov_serialnumber(&vf_, static_cast<int>(i))),
                    i + 1, links);
        f_.log.field("Version", "%d", vi->version);
        f_.log.field("Channels", "%d", vi->channels);
        f_.log.field("Sample rate", "%ld", vi->rate);
        // Writes into a buffer of the caller's, one for each rate, because all three texts must
        // exist at once in the log call below.
        auto rate = [](long v, char* buf, std::size_t n) {
            if (v > 0)
                std::snprintf(buf, n, "%ld bit/s", v);
            else
                std::snprintf(buf, n, "not set");
            return buf;
        };
        char a[32], b[32], c[32];
        f_.log.field("Bitrate", "nominal %s, upper %s, lower %s", rate(vi->bitrate_nominal, a, sizeof a),
                     rate(vi->bitrate_upper, b, sizeof b), rate(vi->bitrate_lower, c, sizeof c));
        if (total >= 0) f_.log.field("Frames", "%" PRId64, static_cast<int64_t>(total));
        if (const vorbis_comment* vc = ov_comment(&vf_, static_cast<int>(i))) {
            const char* vendor = vc->vendor ? vc->vendor : "";
            const std::string shown = printable_text(vendor, std::strlen(vendor));
            f_.log.field("Vendor", "%s", shown.c_str());
            f_.log.field("Comments", "%d", vc->comments);
            for (int k = 0; k < vc->comments; ++k)
                if (vc->user_comments[k] != nullptr && vc->comment_lengths[k] >= 0)
                    vorbis_comment_item(f_, std::string_view(vc->user_comments[k], static_cast<std::size_t>(vc->comment_lengths[k])));
        }
    }
    if (links > k_max_logged_links) f_.log.line("... %ld more links are not shown", links - k_max_logged_links);
    // Checked only after the loop, so the log already shows the headers of a stream that is
    // refused.
    if (first->channels < 1 || first->channels > 255)
        return fail(f_, status::bad_channels, "the Vorbis stream gives %d channels", first->channels);
    // The upper bound is the largest int32_t, which keeps the cast to info.samplerate below from
    // changing the value.
    if (first->rate < 1 || first->rate > 0x7FFFFFFF)
        return fail(f_, status::bad_rate, "the Vorbis stream gives a sample rate of %ld", first->rate);
    if (links > 1) {
        if (uniform) {
            f_.log.line("The file is a chain of %ld links, read one after another", links);
        } else {
            // From here the stream is link 0 alone: the stated total is asked for that link, and
            // next_block ends at the first block of link 1. With -1 the library gives the total of
            // all links.
            last_link_ = 0;
            f_.log.warning("the %ld links of the chain differ in rate or channels; only the first is read", links);
        }
    }
    channels_ = first->channels;
    if (!ov_seekable(&vf_)) return fail(f_, status::malformed, "the Vorbis stream cannot be positioned");
    // The count is what a read from the start delivers: a stream's last
    // granule position can state more or fewer samples than its packets
    // hold. The same pass gives the peak. libvorbisfile is rewound with a
    // raw seek to the first page only: its sample-accurate seek walks the
    // granule positions and faults on some damaged streams.
    const ogg_int64_t stated = ov_pcm_total(&vf_, last_link_);
    int64_t frames = 0;
    if (!count_by_decoding("Vorbis", stated, frames))
        return fail(f_, status::malformed, "the Vorbis stream cannot be positioned at its start");
    set_limit(frames);
    f_.info.samplerate = static_cast<int32_t>(first->rate);
    f_.info.channels = channels_;
    xiph_channel_map(f_, channels_, true);
    f_.info.frames = frames;
    f_.info.format = NB_FORMAT_OGG | NB_FORMAT_VORBIS;
    f_.info.sections = 1;
    f_.info.seekable = ov_seekable(&vf_) ? 1 : 0;
    return status::ok;
}

// Returning with b untouched means there is no more audio: the end of the stream, a link that is
// not read, or a stop after an error.
void vorbis_stream::next_block(block& b) {
    // Local to the call, so each delivered block starts the count afresh.
    int holes = 0;
    while (!stopped_) {
        float** pcm = nullptr;
        int link = 0;
        // Gives at most 4096 frames per channel and often fewer; 0 is the end and a negative value
        // an error.
        const long n = ov_read_float(&vf_, &pcm, 4096, &link);
        if (n > 0) {
            if (last_link_ >= 0 && link > last_link_) return;
            // The library's position is already past the block: 10000 after a block of 1024 means
            // that it began at 8976.
            check_position(ov_pcm_tell(&vf_), n);
            // The sample arrays belong to the decoder and hold only until its next call, so the
            // block must be used before then.
            b.planar = pcm;
            b.frames = n;
            return;
        }
        if (n == 0) return;
        warn_damage("Vorbis", vorbis_error_text(n));
        // Decoding can go on after a hole, so up to 256 in a row are skipped and the 257th stops
        // it. Other errors stop at once, and stopped_ then makes further calls return nothing.
        if (n != OV_HOLE || ++holes > k_max_holes) {
            stopped_ = true;
            f_.log.error("Vorbis decoding stopped after %" PRId64 " frames", pos_);
            f_.error = std::string("The Vorbis stream cannot be decoded further: ") + vorbis_error_text(n) + ".";
        }
    }
}

// Refuses without touching the decoder when the granule positions are not known to hold, since
// ov_pcm_seek finds its target by them.
bool vorbis_stream::seek_to(int64_t frame) {
    if (!granules_hold_) return false;
    stopped_ = false;
    return ov_pcm_seek(&vf_, frame) == 0;
}

// Goes to byte 0 rather than to frame 0. Clearing stopped_ lets a stream that broke off be read
// again from its start.
bool vorbis_stream::rewind() {
    stopped_ = false;
    return ov_raw_seek(&vf_, 0) == 0;
}

}  // namespace

status vorbis_open_range(nb_file& f, uint64_t offset, uint64_t bytes) {
    auto s = std::make_unique<vorbis_stream>(f, offset, bytes);
    // Serial 0 skips the comparison in open(), as no page walk named a stream here. On failure s
    // is destroyed and f.stream stays as it was.
    if (status st = s->open(0); st != status::ok) return st;
    f.stream = std::move(s);
    return status::ok;
}

status vorbis_open_ogg(nb_file& f, uint32_t serial) {
    auto s = std::make_unique<vorbis_stream>(f);
    if (status st = s->open(serial); st != status::ok) return st;
    f.stream = std::move(s);
    return status::ok;
}

}  // namespace nb
