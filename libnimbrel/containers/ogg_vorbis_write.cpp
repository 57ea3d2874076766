// Writing Ogg Vorbis streams through libvorbisenc: 1 to 255 channels at
// any rate the encoder takes, variable bit rate at a quality setting, the
// text items as comments. The three header packets fill the first pages
// (the identification header alone on the first, the other two on the
// next, as the stream format wants); audio pages follow, the last one marked as the end of the stream
// with the number of frames written as its granule position.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../loader.hpp"
#include "frame_writer.hpp"
#include "xiph_io.hpp"
#include "xiph_write.hpp"

namespace nb {

NB_LAZY_FUNCTIONS(NB_LIBVORBISENC_FUNCTIONS)

namespace {

// The quality setting's default: about 128 kbit/s for stereo at 44.1 kHz.
constexpr double k_default_quality = 0.4;

// Whether libvorbisenc has a mode for channels at rate and quality.
bool encoder_takes(int channels, int rate, double quality) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    const int e = vorbis_encode_init_vbr(&vi, channels, rate, static_cast<float>(quality));
    vorbis_info_clear(&vi);
    return e == 0;
}

class vorbis_writer final : public file_writer {
public:
    vorbis_writer(nb_file& f, std::unique_ptr<sink> out) : f_(f), out_(std::move(out)) {}
    ~vorbis_writer() override {
        if (!set_up_) return;
        ogg_stream_clear(&os_);
        vorbis_block_clear(&vb_);
        vorbis_dsp_clear(&vd_);
        vorbis_comment_clear(&vc_);
        vorbis_info_clear(&vi_);
    }

    int64_t write_int(const int32_t* in, int64_t frames) override {
        return encode(in, frames, [](int32_t v) { return static_cast<float>(v / 2147483648.0); });
    }
    int64_t write_double(const double* in, int64_t frames) override {
        return encode(in, frames, encoder_input);
    }
    int64_t seek(int64_t frame) override { return failed_ ? -1 : encode_silence(*this, frames_, frame, f_.info.channels); }
    bool strings_settable() const override { return !started_; }
    bool started() const override { return started_; }
    bool takes_setting(int cmd) const override { return cmd == NB_CMD_SET_VBR_QUALITY; }
    status finish() override {
        if (!failed_ && !started_) (void)start();
        if (!failed_ && !headers_out_) {
            (void)put_headers(true);
        } else if (!failed_) {
            // No more samples: the encoder ends the stream, and its last
            // packet carries the count of frames written.
            vorbis_analysis_wrote(&vd_, 0);
            (void)drain(true);
        }
        return commit_encoded(f_, *out_, failed_, frames_);
    }

private:
    status failed(const char* what) { return encoder_failed(f_, *out_, failed_, "the Vorbis encoder stopped: %s", what); }

    bool put_page(const ogg_page& og) {
        if (out_->write(og.header, static_cast<std::size_t>(og.header_len)) &&
            out_->write(og.body, static_cast<std::size_t>(og.body_len)))
            return true;
        (void)failed("");
        return false;
    }

    // The order of the samples in the stream: the caller's channels as they
    // come, unless its channel map names the speakers of the Vorbis layout
    // in another order (a WAVE-ordered 5.1 copied in), which is then put
    // into the Vorbis order.
    void plan_channel_order() {
        const int ch = f_.info.channels;
        order_.resize(static_cast<std::size_t>(ch));
        for (int c = 0; c < ch; ++c) order_[static_cast<std::size_t>(c)] = c;
        const int32_t* want = vorbis_speakers(ch);
        const std::vector<int32_t>& have = f_.meta.channel_map;
        if (want == nullptr || ch < 3 || have.size() != static_cast<std::size_t>(ch)) return;
        std::vector<int> order(static_cast<std::size_t>(ch), -1);
        for (int v = 0; v < ch; ++v) {
            const auto it = std::find(have.begin(), have.end(), want[v]);
            if (it == have.end()) return;  // other speakers: kept as they come
            order[static_cast<std::size_t>(v)] = static_cast<int>(it - have.begin());
        }
        if (order != order_) {
            order_ = order;
            f_.log.line("The channels are put into the Vorbis order of %d speakers", ch);
        }
    }

    bool start() {
        started_ = true;
        const double quality = f_.settings.quality >= 0 ? f_.settings.quality : k_default_quality;
        vorbis_info_init(&vi_);
        vorbis_comment_init(&vc_);
        set_up_ = true;
        if (vorbis_encode_init_vbr(&vi_, f_.info.channels, f_.info.samplerate, static_cast<float>(quality)) != 0) {
            // The open checked the rate and channels; this is a failure of
            // the encoder itself. The other parts were not set up.
            vorbis_comment_clear(&vc_);
            vorbis_info_clear(&vi_);
            set_up_ = false;
            return (void)failed("no mode for these channels, rate and quality"), false;
        }
        for (const std::string& c : vorbis_comments_of(f_.meta)) {
            const auto eq = c.find('=');
            vorbis_comment_add_tag(&vc_, c.substr(0, eq).c_str(), c.c_str() + eq + 1);
        }
        vorbis_analysis_init(&vd_, &vi_);
        vorbis_block_init(&vd_, &vb_);
        std::random_device rd;
        ogg_stream_init(&os_, static_cast<int>(rd()));
        plan_channel_order();

        // The identification header is alone on the first page; the other
        // two follow with the first samples (put_headers).
        ogg_packet id;
        vorbis_analysis_headerout(&vd_, &vc_, &id, &comments_, &books_);
        ogg_stream_packetin(&os_, &id);
        ogg_page og;
        while (ogg_stream_flush(&os_, &og) != 0)
            if (!put_page(og)) return false;
        f_.log.line("Writing Ogg Vorbis: %d channels, %d Hz, quality %.2f (about %ld bits a second)", f_.info.channels,
                    f_.info.samplerate, quality, vi_.bitrate_nominal);
        return true;
    }

    // The comment and setup headers on pages of their own, so that the
    // audio starts on a fresh page. A stream without samples ends with
    // them (eos): an empty audio packet would have to claim granule 0.
    bool put_headers(bool eos) {
        headers_out_ = true;
        books_.e_o_s = eos ? 1 : 0;
        ogg_stream_packetin(&os_, &comments_);
        ogg_stream_packetin(&os_, &books_);
        ogg_page og;
        while (ogg_stream_flush(&os_, &og) != 0)
            if (!put_page(og)) return false;
        return true;
    }

    // Takes every block the encoder has ready and writes the pages that
    // fill; at the end (last) the stream's last page too.
    bool drain(bool last) {
        ogg_packet op;
        ogg_page og;
        while (vorbis_analysis_blockout(&vd_, &vb_) == 1) {
            if (vorbis_analysis(&vb_, nullptr) != 0 || vorbis_bitrate_addblock(&vb_) != 0)
                return (void)failed("a block could not be coded"), false;
            while (vorbis_bitrate_flushpacket(&vd_, &op) == 1) {
                ogg_stream_packetin(&os_, &op);
                while (ogg_stream_pageout(&os_, &og) != 0)
                    if (!put_page(og)) return false;
            }
        }
        if (last)
            while (ogg_stream_flush(&os_, &og) != 0)
                if (!put_page(og)) return false;
        return true;
    }

    template <class T, class Convert>
    int64_t encode(const T* in, int64_t frames, Convert convert) {
        if (failed_ || frames <= 0) return 0;
        if (!started_ && !start()) return 0;
        if (!headers_out_ && !put_headers(false)) return 0;
        const std::size_t ch = static_cast<std::size_t>(f_.info.channels);
        int64_t done = 0;
        while (done < frames) {
            const int64_t n = std::min(k_encode_chunk, frames - done);
            float** planes = vorbis_analysis_buffer(&vd_, static_cast<int>(n));
            const T* p = in + static_cast<std::size_t>(done) * ch;
            for (std::size_t c = 0; c < ch; ++c) {
                float* dst = planes[c];
                const T* src = p + order_[c];
                for (int64_t i = 0; i < n; ++i) dst[i] = convert(src[static_cast<std::size_t>(i) * ch]);
            }
            vorbis_analysis_wrote(&vd_, static_cast<int>(n));
            if (!drain(false)) break;
            done += n;
        }
        frames_ += static_cast<uint64_t>(done);
        return done;
    }

    nb_file& f_;
    std::unique_ptr<sink> out_;
    bool set_up_ = false;  // the libvorbis structures below are initialised
    vorbis_info vi_{};
    vorbis_comment vc_{};
    vorbis_dsp_state vd_{};
    vorbis_block vb_{};
    ogg_stream_state os_{};
    ogg_packet comments_{}, books_{};  // headers held until the first samples
    bool headers_out_ = false;
    std::vector<int> order_;  // stream channel -> the caller's channel
    bool started_ = false;
    bool failed_ = false;
    uint64_t frames_ = 0;
};

}  // namespace

status vorbis_open_write(nb_file& f) {
    if (f.info.channels < 1 || f.info.channels > 255)
        return fail(f, status::bad_channels, "%d channels were asked for; Ogg Vorbis is written with 1 to 255",
                    f.info.channels);
    if (f.info.samplerate < 1)
        return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; it must be at least 1",
                    f.info.samplerate);
    std::string why;
    if (!lib_vorbisenc.require(why)) return fail(f, status::library_missing, "%s", why.c_str());
    // Every quality the setting allows shares the encoder's modes of rate
    // and channels: the default stands for them all.
    if (!encoder_takes(f.info.channels, f.info.samplerate, k_default_quality))
        return fail(f, status::bad_rate, "the Vorbis encoder has no mode for %d channel%s at %d frames a second",
                    f.info.channels, f.info.channels == 1 ? "" : "s", f.info.samplerate);
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = k_all_text_items;
    f.update_channel_map = true;
    f.writer = std::make_unique<vorbis_writer>(f, std::move(out));
    return status::ok;
}

}  // namespace nb
