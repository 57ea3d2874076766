/*
 * decode_limit - the least a peak of a compressed file can cost: decode it
 * with the codec's own library (FLAC without its MD5 check) and keep the
 * largest magnitude, nothing else.
 *
 *   decode_limit flac|vorbis|opus FILE
 */
#include <FLAC/stream_decoder.h>
#include <math.h>
#include <opusfile.h>
#include <stdio.h>
#include <string.h>
#include <vorbis/vorbisfile.h>

/* Takes the decoder from the first argument and prints one peak in that library's own scale.
   libFLAC pushes each decoded frame into on_frame, which keeps the running maximum in flac_peak;
   the other two branches pull blocks of floats in a loop and compare as they go. The FLAC figure
   is therefore an integer magnitude, such as 32767 in a 16-bit file, while Vorbis and Opus give
   floats with full scale at 1.0. A first word other than flac or vorbis goes to Opus. */
static FLAC__int32 flac_peak;

static FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder *d, const FLAC__Frame *frame,
                                               const FLAC__int32 *const buffer[], void *me)
{
    (void)d; (void)me;
    /* A local copy, written back once per frame, keeps the static out of the inner loop. */
    FLAC__int32 m = flac_peak;
    for (unsigned c = 0; c < frame->header.channels; ++c)
        for (unsigned i = 0; i < frame->header.blocksize; ++i) {
            const FLAC__int32 v = buffer[c][i] < 0 ? -buffer[c][i] : buffer[c][i];
            m = v > m ? v : m;
        }
    flac_peak = m;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
static void on_error(const FLAC__StreamDecoder *d, FLAC__StreamDecoderErrorStatus s, void *me) { (void)d; (void)s; (void)me; }

int main(int argc, char **argv)
{
    if (argc != 3) { fprintf(stderr, "usage: decode_limit flac|vorbis|opus FILE\n"); return 2; }
    float peak = 0;
    if (strcmp(argv[1], "flac") == 0) {
        FLAC__StreamDecoder *d = FLAC__stream_decoder_new();
        FLAC__stream_decoder_set_md5_checking(d, false);
        if (FLAC__stream_decoder_init_file(d, argv[2], on_frame, NULL, on_error, NULL) != FLAC__STREAM_DECODER_INIT_STATUS_OK) return 1;
        FLAC__stream_decoder_process_until_end_of_stream(d);
        FLAC__stream_decoder_delete(d);
        peak = (float)flac_peak;
    } else if (strcmp(argv[1], "vorbis") == 0) {
        OggVorbis_File vf;
        if (ov_fopen(argv[2], &vf) != 0) return 1;
        float **pcm;
        int link;
        long n;
        while ((n = ov_read_float(&vf, &pcm, 4096, &link)) > 0)
            for (int c = 0; c < ov_info(&vf, link)->channels; ++c)
                for (long i = 0; i < n; ++i) peak = fabsf(pcm[c][i]) > peak ? fabsf(pcm[c][i]) : peak;
        ov_clear(&vf);
    } else {
        int err = 0;
        OggOpusFile *of = op_open_file(argv[2], &err);
        if (!of) return 1;
        /* Room for 120 ms at 48 kHz, the longest Opus packet, in 8 channels. The read takes the
           size in floats but returns samples per channel, hence the product below. */
        static float buf[5760 * 8];
        int n;
        while ((n = op_read_float(of, buf, (int)(sizeof buf / sizeof buf[0]), NULL)) > 0)
            for (int i = 0; i < n * op_channel_count(of, -1); ++i) peak = fabsf(buf[i]) > peak ? fabsf(buf[i]) : peak;
        op_free(of);
    }
    printf("%g\n", peak);
    return 0;
}
