/*
 * nimbrel.h - the public interface of libnimbrel.so.1
 *
 * libnimbrel opens, reads and writes sound files, keeps a readable log of
 * what it found in each file, and fetches and stores their metadata records
 * (broadcast extension, cart, instrument, channel map, text items).
 *
 * The interface is plain C. No call ever throws; failures are reported as a
 * null handle, a zero result or a nonzero status, and nb_strerror() says why.
 * The header compiles as C89 and later and as C++98 and later.
 *
 * Threads: the library may be used from many threads at once. Each handle
 * belongs to one thread at a time (calls on one handle must not overlap);
 * different handles need no locking. What concerns no handle -- why the
 * last nb_open or nb_close failed (nb_strerror(NULL)) and the log of that
 * attempt (NB_CMD_GET_LOG_TEXT with a null handle) -- is kept per thread,
 * so each thread sees its own last failure.
 *
 * Returned texts: a text returned for a handle (nb_strerror, nb_get_string)
 * stays valid until the next call on that handle that can fail or change
 * it, and at the latest until nb_close. nb_strerror(NULL) stays valid until
 * the same thread's next nb_open or nb_close. nb_version_string and the
 * names of NB_CMD_GET_FORMAT_INFO are constant, with static storage. The
 * caller never frees or changes any of them.
 */
#ifndef NIMBREL_H
#define NIMBREL_H

#include <stddef.h>
#include <stdint.h>

/* The release of this header. nb_version_number() gives the running
 * library's; a program built with this header needs a library of the same
 * major release and at least this minor one: NB_CHECK_VERSION() tells. */
#define NB_VERSION_MAJOR 0
#define NB_VERSION_MINOR 1
#define NB_VERSION_PATCH 0
#define NB_VERSION_NUMBER ((NB_VERSION_MAJOR << 16) | (NB_VERSION_MINOR << 8) | NB_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define NB_API __attribute__((visibility("default")))
#else
#define NB_API
#endif

/* ------------------------------------------------------------------------
 * Format codes: container (bits 16-27), codec (bits 0-15) and endianness
 * (bits 28-29) in one 32-bit value.
 * ---------------------------------------------------------------------- */

#define NB_FORMAT_CONTAINER_MASK 0x0FFF0000u
#define NB_FORMAT_CODEC_MASK     0x0000FFFFu
#define NB_FORMAT_ENDIAN_MASK    0x30000000u

/* Containers. */
#define NB_FORMAT_WAV   0x010000  /* Microsoft RIFF/WAVE (also RIFX, extensible) */
#define NB_FORMAT_AIFF  0x020000  /* Apple AIFF and AIFC */
#define NB_FORMAT_AU    0x030000  /* Sun/NeXT AU */
#define NB_FORMAT_RAW   0x040000  /* headerless samples */
#define NB_FORMAT_PAF   0x050000  /* Ensoniq PARIS */
#define NB_FORMAT_SVX   0x060000  /* Amiga IFF 8SVX/16SV */
#define NB_FORMAT_NIST  0x070000  /* NIST SPHERE */
#define NB_FORMAT_VOC   0x080000  /* Creative Labs VOC */
#define NB_FORMAT_IRCAM 0x0A0000  /* Berkeley/IRCAM/CARL */
#define NB_FORMAT_W64   0x0B0000  /* Sony Wave64 */
#define NB_FORMAT_MAT4  0x0C0000  /* MATLAB 4 */
#define NB_FORMAT_MAT5  0x0D0000  /* MATLAB 5 */
#define NB_FORMAT_PVF   0x0E0000  /* Portable Voice Format */
#define NB_FORMAT_XI    0x0F0000  /* FastTracker 2 instrument */
#define NB_FORMAT_HTK   0x100000  /* HMM Tool Kit */
#define NB_FORMAT_SDS   0x110000  /* MIDI Sample Dump Standard */
#define NB_FORMAT_AVR   0x120000  /* Audio Visual Research */
#define NB_FORMAT_WAVEX 0x130000  /* RIFF/WAVE, WAVE_FORMAT_EXTENSIBLE (write side) */
#define NB_FORMAT_SD2   0x160000  /* Sound Designer II */
#define NB_FORMAT_FLAC  0x170000  /* Free Lossless Audio Codec */
#define NB_FORMAT_CAF   0x180000  /* Apple Core Audio Format */
#define NB_FORMAT_WVE   0x190000  /* Psion WVE */
#define NB_FORMAT_OGG   0x200000  /* Xiph Ogg */
#define NB_FORMAT_MPC2K 0x210000  /* Akai MPC 2000 */
#define NB_FORMAT_RF64  0x220000  /* EBU RF64 / BW64 */

/* Codecs. */
#define NB_FORMAT_PCM_S8    0x0001
#define NB_FORMAT_PCM_16    0x0002
#define NB_FORMAT_PCM_24    0x0003
#define NB_FORMAT_PCM_32    0x0004
#define NB_FORMAT_PCM_U8    0x0005
#define NB_FORMAT_FLOAT     0x0006
#define NB_FORMAT_DOUBLE    0x0007
#define NB_FORMAT_ULAW      0x0010
#define NB_FORMAT_ALAW      0x0011
#define NB_FORMAT_IMA_ADPCM 0x0012
#define NB_FORMAT_MS_ADPCM  0x0013
#define NB_FORMAT_GSM610    0x0020
#define NB_FORMAT_VOX_ADPCM 0x0021
#define NB_FORMAT_G721_32   0x0030
#define NB_FORMAT_G723_24   0x0031
#define NB_FORMAT_G723_40   0x0032
#define NB_FORMAT_DWVW_12   0x0040
#define NB_FORMAT_DWVW_16   0x0041
#define NB_FORMAT_DWVW_24   0x0042
#define NB_FORMAT_DWVW_N    0x0043
#define NB_FORMAT_DPCM_8    0x0050
#define NB_FORMAT_DPCM_16   0x0051
#define NB_FORMAT_VORBIS    0x0060
#define NB_FORMAT_OPUS      0x0064
#define NB_FORMAT_ALAC_16   0x0070
#define NB_FORMAT_ALAC_20   0x0071
#define NB_FORMAT_ALAC_24   0x0072
#define NB_FORMAT_ALAC_32   0x0073

/* Endianness. */
#define NB_ENDIAN_FILE   0x00000000
#define NB_ENDIAN_LITTLE 0x10000000
#define NB_ENDIAN_BIG    0x20000000
#define NB_ENDIAN_CPU    0x30000000

/* ------------------------------------------------------------------------
 * Opening files
 * ---------------------------------------------------------------------- */

/* An open sound file; null means failure. */
typedef struct nb_file *nb_handle;

/* The frame count when a file does not say how long it is. */
#define NB_FRAMES_UNKNOWN INT64_C(0x7FFFFFFFFFFFFFFF)

/* What a file holds. Zero it before every open: a read open fills it, a
 * write open takes rate, channels and format from it. */
typedef struct nb_info {
    int64_t frames;      /* frames per channel; NB_FRAMES_UNKNOWN if not known */
    int32_t samplerate;  /* frames per second */
    int32_t channels;
    int32_t format;      /* format code: container | codec | endianness */
    int32_t sections;
    int32_t seekable;    /* nonzero: frames can be addressed directly */
} nb_info;

#define NB_MODE_READ  0x10
#define NB_MODE_WRITE 0x20
#define NB_MODE_RDWR  0x30

/* Opens path. The container is recognised by the file's content, never by
 * its name. Returns null on failure; nb_strerror(NULL) then says why, and
 * NB_CMD_GET_LOG_TEXT with a null handle gives the log of the attempt.
 *
 * Headerless files say nothing of their samples: to read one, set
 * info->format to NB_FORMAT_RAW | codec (| NB_ENDIAN_BIG for big-endian
 * samples; little-endian otherwise), info->channels and info->samplerate
 * before the call; frames follow from the file's size. Codecs: PCM, float,
 * double, u-law, A-law, Vox, G.721, G.723, DWVW of 12, 16 or 24 bits
 * (mono) and GSM 6.10 (mono, plain frames of 33 bytes and 160 samples).
 * Writing NB_FORMAT_RAW takes the same codecs (GSM 6.10 fills its last
 * frame with silence, so a file reads back in whole frames).
 *
 * NB_MODE_WRITE creates a new file from info (rate, channels, format). An
 * existing file of that name is replaced only when nb_close completes the
 * new one; until then the new data goes to a temporary file beside it. A
 * symbolic link is followed: the file it points to is replaced, the link
 * stays. Devices, pipes and directories are never replaced.
 *
 * Writing RIFF/WAVE (NB_FORMAT_WAV, or NB_FORMAT_WAVEX for the extensible
 * form in any case) and RF64 (NB_FORMAT_RF64): 8-bit PCM (stored unsigned,
 * as WAVE defines it, so NB_FORMAT_PCM_S8 reads back as NB_FORMAT_PCM_U8),
 * 16-, 24- and 32-bit PCM, 32- and 64-bit float, A-law and u-law, G.721
 * and G.723 ADPCM (format tags 0x0040 and 0x0014), Dialogic/OKI ADPCM
 * (0x0017, the codes of a .vox file; 0x0010 is read too), and in blocks with
 * the true frame count in 'fact': IMA ADPCM (0x0011) and Microsoft ADPCM
 * (0x0002, the seven standard coefficient pairs; each block codes each
 * channel with the pair and first scale that fit it best), 1 to 256
 * channels, in blocks of 256 bytes a channel up to 11025 Hz, 512 up to
 * 22050 Hz and 1024 above; GSM 6.10 (0x0031, mono, WAV49 blocks of 65
 * bytes and 320 frames). These three are written in the plain form only
 * (NB_FORMAT_WAVEX refuses them). More
 * than two channels or PCM wider than 16 bits give WAVE_FORMAT_EXTENSIBLE
 * (mono and stereo with their usual speakers, more channels with none
 * assigned). A big-endian request (NB_FORMAT_WAV only) writes RIFX: the
 * plain format chunk, PCM, float, double, u-law and A-law, every number
 * big-endian, the text items as LIST/INFO and no other records; RIFX has
 * no 64-bit form, so such a file stays under 4 GiB (larger ones fail).
 * Every file begins with a 28-byte JUNK chunk: when the samples and
 * records pass the 4 GiB that RIFF's 32-bit sizes can state, the close
 * turns the file into RF64 (the JUNK becomes 'ds64' with the 64-bit
 * sizes), so a long recording never fails; NB_FORMAT_RF64 writes RF64
 * whatever the size (BW64 when a 'chna' chunk is among the records). A
 * broadcast record set before the first samples is stored before them,
 * one set later and the text items after them; id 3 names this library
 * unless it was set.
 *
 * The other containers written, with the codecs each takes (the
 * endianness field chooses the byte order where the container has both;
 * NB_ENDIAN_FILE is the container's usual one):
 *   - AIFF (NB_FORMAT_AIFF): 8- to 32-bit PCM big-endian as plain AIFF;
 *     as AIFC: little-endian PCM ('sowt'), unsigned 8-bit ('raw '), 32-
 *     and 64-bit float ('fl32', 'fl64'), u-law, A-law, and IMA ADPCM as
 *     Apple's 'ima4' (packets of 64 frames in 34 bytes a channel, 1 to 256
 *     channels; 'COMM' counts packets, so a file reads back in whole
 *     packets, the last one filled with silence), and DWVW of 12, 16 or
 *     24 bits ('DWVW', 1 to 64 channels, each channel's stream after the
 *     one before, as the format stores them). Text items 1, 2,
 *     4 and 5 as NAME, "(c) ", AUTH and ANNO (nb_set_string refuses the
 *     others), the first two loops of the instrument as the sustain and
 *     release loops of INST with their MARK markers. 1 to 32767 channels.
 *   - Wave64 (NB_FORMAT_W64): the codecs of RIFF/WAVE's plain frames,
 *     little-endian, with the broadcast record, cart, cue points, the
 *     'MD5 ' chunk and the text items after the samples.
 *   - AU (NB_FORMAT_AU), big-endian (".snd") or little-endian ("dns."):
 *     8- to 32-bit PCM, float, double, u-law, A-law, G.721 and G.723; the
 *     comment item (id 5, set before the first samples) as the
 *     annotation. Samples past 4 GiB leave the data size "unknown", which
 *     readers take as "to the end of the file". 1 to 1024 channels.
 *   - CAF (NB_FORMAT_CAF), either byte order: 8- to 32-bit PCM, float and
 *     double ('lpcm'), u-law, A-law and IMA ADPCM ('ima4', with the true
 *     frame count in 'pakt'), with every text item in 'info'; Apple
 *     Lossless (NB_FORMAT_ALAC_16, _20, _24, _32; 1 to 8 channels,
 *     more than two in ALAC's own order, C L R first and LFE last, named
 *     in the cookie and 'chan') in packets of 4096 frames with their
 *     table in 'pakt'.
 *   - FLAC (NB_FORMAT_FLAC) and FLAC in Ogg (NB_FORMAT_OGG with a PCM
 *     codec): 8-, 16-, 24- and 32-bit PCM, 1 to 8 channels, through
 *     libFLAC with the STREAMINFO MD5; text items as Vorbis comments (in
 *     native FLAC until the close, in Ogg before the first samples only,
 *     later ones are refused); the broadcast record, cart, instrument and
 *     the chunks of NB_CMD_COPY_RECORDS as 'riff' APPLICATION blocks, the
 *     way flac --keep-foreign-metadata keeps a WAV's chunks, so that
 *     decoding with that option gives the WAV back with them. The
 *     compression level is NB_CMD_SET_COMPRESSION_LEVEL.
 *   - Ogg Vorbis (NB_FORMAT_OGG | NB_FORMAT_VORBIS) through libvorbisenc:
 *     1 to 255 channels at the rates the encoder has modes for (1 to
 *     200000), variable bit rate at NB_CMD_SET_VBR_QUALITY, text items as
 *     comments before the first samples. The samples go into the stream
 *     in the order given, which for 3 to 8 channels the Vorbis layout
 *     names (FL FC FR for 3, FL FC FR BL BR LFE for 5.1, ...), as reading
 *     gives them back; when the channel map taken by NB_CMD_COPY_RECORDS
 *     names that layout's speakers in another order (a WAVE file's 5.1),
 *     the channels are put into the Vorbis order. The last page's
 *     granule position is the number of frames written.
 *   - Ogg Opus (NB_FORMAT_OGG | NB_FORMAT_OPUS) through libopusenc: 1 to 8
 *     channels at any rate (the encoder resamples; the stream reads back
 *     at Opus's 48 kHz), text items as comments before the first samples,
 *     the bit rate by NB_CMD_SET_BITRATE. A file of no samples fails at
 *     nb_close and is not made (the encoder cannot end an empty stream).
 *   - IRCAM (NB_FORMAT_IRCAM), big-endian (Sun) by default or
 *     little-endian (MIPS): 8- to 32-bit PCM, float, double, u-law and
 *     A-law; 1, 2 or 4 channels, rates up to 16777216 (the rate is a
 *     float); the comment item in the header, cut to its 999 bytes.
 *   - NIST SPHERE (NB_FORMAT_NIST), little-endian by default: 8- to
 *     32-bit PCM, u-law and A-law, 1 to 1024 channels; a 1024-byte header
 *     with sample_count, channel_count, sample_rate, sample_n_bytes,
 *     sample_byte_format, sample_coding and sample_sig_bits.
 *   - VOC (NB_FORMAT_VOC): unsigned 8-bit PCM (signed 8-bit is stored
 *     unsigned), 16-bit PCM, u-law and A-law, 1 to 255 channels. 8-bit
 *     mono and stereo whose rate a time constant states exactly are
 *     written as version 1.10 (blocks 1, and 8 before it for stereo), the
 *     rest as 1.20 (block 9); blocks of more than 16 MiB go on in
 *     continuation blocks. The comment item, set before the first samples,
 *     is a text block.
 *   - IFF 8SVX and 16SV (NB_FORMAT_SVX with NB_FORMAT_PCM_S8 or
 *     NB_FORMAT_PCM_16, or NB_FORMAT_DPCM_8 for an 8SVX of Fibonacci-delta
 *     codes, made at the close): mono, or stereo with a CHAN chunk (the samples
 *     wait in a temporary file beside the new one, to be stored channel
 *     after channel at the close); rates up to 65535; text items 1, 2, 4
 *     and 5 as NAME, "(c) ", AUTH and ANNO, up to 16 KiB each; a first
 *     loop of the instrument that plays forward to the end of the sound
 *     as VHDR's repeat part (read back as such a loop).
 *   - AVR (NB_FORMAT_AVR): signed or unsigned 8-bit and 16-bit PCM, mono
 *     or stereo, rates up to 16777215; the title in the name and its
 *     extension (28 bytes), the comment in the free text (64 bytes), the
 *     first loop of the instrument (played forward) and its base note.
 *   - PAF (NB_FORMAT_PAF), big-endian by default: 8-, 16- and 24-bit PCM,
 *     1 to 1024 channels. 24-bit samples are stored in blocks of ten
 *     frames; the last block is filled with silence, and as the header
 *     holds no frame count, a reader counts those frames too (up to nine).
 *   Text longer than a fixed field is cut at a character boundary, with a
 *   warning in the log.
 *   - HTK (NB_FORMAT_HTK): 16-bit PCM, mono, as a WAVEFORM file. The rate
 *     is stored as a period in units of 100 ns: a rate is taken when its
 *     period reads back as that rate (8000, 16000, 44100 and the other
 *     common rates do), others are refused with the nearest that can be.
 *     A file of no samples is not made (nb_close fails).
 *   - MATLAB 4 and 5 (NB_FORMAT_MAT4, NB_FORMAT_MAT5), uncompressed, of
 *     either byte order (little-endian by default): the variables
 *     "samplerate" and "wavedata", frames by channels, of double, single,
 *     int32, int16 or uint8 (MATLAB 5 int8 as well), 1 to 1024 channels.
 *     Several channels go through a temporary file beside the new one, to
 *     be stored channel after channel at the close. A file of no frames,
 *     or of one frame of several channels (which reads as one channel), is
 *     not made (nb_close fails).
 *   - PVF (NB_FORMAT_PVF): 8-, 16- and 32-bit PCM, big-endian, 1 to 1024
 *     channels. PVF's 32-bit words hold samples of 24-bit scale, as the
 *     format's own tools write and read them: 32-bit PCM keeps 24 bits.
 *   - XI (NB_FORMAT_XI): one mono sample of 8- or 16-bit DPCM
 *     (NB_FORMAT_DPCM_8, NB_FORMAT_DPCM_16) at 8363 Hz, the one rate XI
 *     files are read at; the title item (id 1) as the instrument's and the
 *     sample's name, and from the instrument record the base note, the
 *     detune and the first forward or ping-pong loop.
 *   - MIDI Sample Dump (NB_FORMAT_SDS): mono, 8-, 16- and 24-bit PCM, and
 *     32-bit PCM stored in the 28 bits a dump holds; at most 2097151
 *     samples; rates whose period in whole nanoseconds reads back as that
 *     rate (all up to 31 kHz, and the common ones above); the first forward
 *     or backward/forward loop of the instrument record.
 * Sound Designer II, Psion WVE and Akai MPC 2000 files are not written
 * (NB_CMD_GET_FORMAT_INFO names them "read only"); NB_CMD_CHECK_FORMAT
 * asks before an open whether a format is.
 *
 * nb_seek on a file open for writing moves forward only: the frames passed
 * over are silence (for PCM of 8 to 32 bits and float they are left as a
 * hole in the file and take no disk space). Blocks of 64 KiB of zero bytes
 * are stored as holes as well.
 *
 * NB_MODE_RDWR opens an existing file to change its metadata (text items
 * and the broadcast extension); the changes are stored at nb_close, and a
 * close with nothing changed writes nothing. Samples can be read but not
 * written. For RIFF/WAVE files (little-endian RIFF; big-endian RIFX is
 * refused) the 'bext' chunk and the LIST/INFO chunk are rewritten, and
 * every other chunk and the samples keep their bytes:
 *   - in place, when the new chunk fits where the old one was, alone or
 *     with JUNK, PAD or FLLR padding beside it (room left over becomes a
 *     JUNK chunk; a few bytes less than the old size leave no room for
 *     one and do not fit); a new chunk may take over padding big enough
 *     for it. Only those bytes are written, then synced;
 *   - otherwise by writing a new copy beside the file, with the changed
 *     chunks and 4 KiB of JUNK for later changes before 'data' (a changed
 *     chunk that would pass another of its id there, such as the first
 *     of two LIST/INFO chunks, keeps its place), which is synced and
 *     renamed over the file at the close. Until then the file is left as
 *     it was; a hidden ".NAME.part-XXXXXXXX" left by a crash or a kill is
 *     never needed and can be deleted. As for NB_MODE_WRITE a symbolic
 *     link is followed, and other hard links keep the old file; the new
 *     file keeps the old one's mode, owner (where the system allows) and
 *     extended attributes.
 * A close finds the file as it was read, or it writes nothing and fails:
 * a file that another program wrote to, grew or cut since the open (its
 * size or modification time differ) keeps that program's bytes.
 * In LIST/INFO, an item set to "" is removed (and an emptied list with
 * it); items the library does not map, and ISFT, are kept as they are.
 * The other containers that can be updated follow the same rules (in
 * place when it fits, else a new copy renamed over the file):
 *   - AIFF and AIFC: the NAME, AUTH, "(c) " and ANNO chunks (see Text
 *     items); room left over in place becomes an FLLR chunk, and a rebuilt
 *     file gets 4 KiB of FLLR before 'SSND'. An item set to "" removes
 *     every chunk of its id;
 *   - RF64/BW64: the 'bext' and LIST/INFO chunks, as for RIFF/WAVE; the
 *     sizes in 'ds64' are kept right;
 *   - Wave64: the 'bext' and LIST/INFO chunks ('list' GUID), with 'junk'
 *     as padding.
 * AIFF has no broadcast record: there NB_CMD_SET_BROADCAST returns 0.
 * Other containers cannot be updated: the open fails. */
NB_API nb_handle nb_open(const char *path, int mode, nb_info *info);

/* Closes the file. For files opened for writing or updating this completes
 * the file; returns 0 on success and nonzero when it could not be completed
 * (the old file, if any, is then left as it was, and nb_strerror(NULL) and
 * NB_CMD_GET_LOG_TEXT with a null handle say why). After a successful
 * close of such a file, NB_CMD_GET_LOG_TEXT with a null handle gives what
 * completing it did, warnings included (a rebuilt file that no longer has
 * the old one's other names or owner). Closing null returns 0. */
NB_API int nb_close(nb_handle file);

/* Closes the file without completing it, for a caller whose work on it
 * failed. A file opened with NB_MODE_WRITE is not created: its temporary
 * file is removed, and a file of that name keeps every byte it had. For a
 * file opened with NB_MODE_RDWR none of the changes set since the open is
 * stored; the file is left exactly as it was. A file opened with
 * NB_MODE_READ is simply closed. Abandoning null does nothing. Returns 0. */
NB_API int nb_abandon(nb_handle file);

/* Text of the last error: for a handle, its last failure; for null, why the
 * last nb_open failed. Never null. */
NB_API const char *nb_strerror(nb_handle file);

/* "libnimbrel-" and the version. */
NB_API const char *nb_version_string(void);

/* The running library's release as NB_VERSION_NUMBER encodes it. */
NB_API int nb_version_number(void);

/* Nonzero when the running library serves a program built against release
 * major.minor: the same major release, a minor release at least as new. */
NB_API int nb_check_version(int major, int minor);
#define NB_CHECK_VERSION() nb_check_version(NB_VERSION_MAJOR, NB_VERSION_MINOR)

/* ------------------------------------------------------------------------
 * Samples
 * ---------------------------------------------------------------------- */

/* Read up to frames frames, interleaved, from the current position. The
 * result is the number of frames read, 0 at the end or on error; fewer
 * than asked before the end means an error. nb_error tells the end from an
 * error.
 * nb_readf_int gives samples left-justified in 32 bits (a 16-bit sample s
 * reads as s << 16). nb_readf_double gives samples normalised to [-1, 1]
 * for integer codecs; after NB_CMD_SET_DOUBLE_SCALING with size 0 they come
 * in the codec's integer units instead (16-bit units for codecs that are
 * not plain PCM). Float and double samples are given as they are. */
NB_API int64_t nb_readf_int(nb_handle file, int32_t *buffer, int64_t frames);
NB_API int64_t nb_readf_double(nb_handle file, double *buffer, int64_t frames);

/* Write frames frames, interleaved. nb_writef_int takes left-justified
 * 32-bit samples; nb_writef_double takes normalised samples, clipped to full
 * scale for integer codecs. Returns the number of frames written; fewer
 * than asked means a write error, which nb_close reports again. */
NB_API int64_t nb_writef_int(nb_handle file, const int32_t *buffer, int64_t frames);
NB_API int64_t nb_writef_double(nb_handle file, const double *buffer, int64_t frames);

/* Moves the read position to frame, counted from the start of the samples.
 * Returns the new position, or -1 if the file cannot be positioned there.
 * On a file open for writing the position moves forward only, and the
 * frames passed over are written as silence (see nb_open). */
NB_API int64_t nb_seek(nb_handle file, int64_t frame);

/* 0 when the last read, write or seek on the file worked, including a read
 * that stopped at the end of the samples; nonzero when it failed (a damaged
 * or shortened file, an I/O error), and nb_strerror(file) then says why.
 * A read that gives fewer frames than asked while the file states more
 * frames than the position reached counts as failed. Null: nonzero. */
NB_API int nb_error(nb_handle file);

/* ------------------------------------------------------------------------
 * Text items
 *
 * Ids, the LIST/INFO item each is stored as in RIFF/WAVE, RF64 and
 * Wave64, and the AIFF/AIFC chunk:
 *   1 NB_STR_TITLE       INAM  NAME    5 NB_STR_COMMENT  ICMT  ANNO
 *   2 NB_STR_COPYRIGHT   ICOP  (c)     6 NB_STR_DATE     ICRD  -
 *   3 NB_STR_SOFTWARE    ISFT  -       7 NB_STR_ALBUM    IPRD  -
 *   4 NB_STR_ARTIST      IART  AUTH    8 NB_STR_GENRE    IGNR  -
 * Id 3 is filled by the library itself when it writes a file. AIFF has no
 * chunk for ids 3, 6, 7 and 8: for an AIFF file opened with NB_MODE_RDWR
 * nb_set_string refuses them (returns nonzero, and the log says so), so
 * that they are neither lost silently nor mixed into the annotation.
 * An item read from a file is kept up to 64 KiB; a longer one is cut there,
 * with a warning in the log.
 * ---------------------------------------------------------------------- */
#define NB_STR_TITLE     1
#define NB_STR_COPYRIGHT 2
#define NB_STR_SOFTWARE  3
#define NB_STR_ARTIST    4
#define NB_STR_COMMENT   5
#define NB_STR_DATE      6
#define NB_STR_ALBUM     7
#define NB_STR_GENRE     8

/* Sets text item id (1 to 8) of a file open for writing or updating.
 * Returns 0 when stored, nonzero otherwise; nb_strerror(file) then says
 * why. */
NB_API int nb_set_string(nb_handle file, int id, const char *text);

/* Text item id of an open file, or null when the file has none. */
NB_API const char *nb_get_string(nb_handle file, int id);

/* ------------------------------------------------------------------------
 * Commands
 * ---------------------------------------------------------------------- */

#define NB_CMD_GET_LOG_TEXT        0x1001
#define NB_CMD_SET_DOUBLE_SCALING  0x1012
#define NB_CMD_GET_FORMAT_INFO     0x1028
#define NB_CMD_CALC_SIGNAL_MAX     0x1040
#define NB_CMD_READ_CHANNEL_PEAKS  0x1042
#define NB_CMD_GET_INSTRUMENT      0x10D0
#define NB_CMD_GET_BROADCAST       0x10F0
#define NB_CMD_SET_BROADCAST       0x10F1
#define NB_CMD_GET_CHANNEL_MAP     0x1100
#define NB_CMD_SET_CHANNEL_MAP     0x1101
#define NB_CMD_GET_CART            0x1401
#define NB_CMD_SET_CART            0x1400
#define NB_CMD_GET_CUE_COUNT       0x10CD
#define NB_CMD_GET_CUE             0x10CE
#define NB_CMD_SET_CUE             0x10CF
#define NB_CMD_GET_CHUNK           0x1600
#define NB_CMD_GET_IXML_FIELDS     0x1601
#define NB_CMD_SET_VERIFY_CHECKSUMS 0x1044
#define NB_CMD_GET_CHECKSUM        0x1045
#define NB_CMD_SET_EMBED_CHECKSUM  0x1046
#define NB_CMD_COPY_RECORDS        0x1500
#define NB_CMD_CHECK_FORMAT        0x1031
#define NB_CMD_SET_VBR_QUALITY     0x1300
#define NB_CMD_SET_COMPRESSION_LEVEL 0x1301
#define NB_CMD_SET_BITRATE         0x1302

/* Runs command cmd on file with data of size bytes. For the get commands a
 * nonzero result means data was filled; 0 means the file has no such
 * record (data is then left as it was).
 *
 * NB_CMD_GET_LOG_TEXT        char[size]: the log, NUL-terminated, cut to fit.
 *                            With a null handle: the log of the last failed open,
 *                            which ends with what was found ("Error : " and the
 *                            detail) but leaves the reason to nb_strerror(NULL).
 * NB_CMD_SET_DOUBLE_SCALING  size 0 switches normalisation of nb_readf_double off,
 *                            size nonzero (data: int) on.
 * NB_CMD_GET_FORMAT_INFO     nb_format_info, null handle: the name of info.format.
 * NB_CMD_CALC_SIGNAL_MAX     one double: the largest absolute sample, in the
 *                            codec's integer units for PCM (unsigned 8-bit counted
 *                            from its midpoint), the value itself for float and
 *                            double, 16-bit units for every other codec. The read
 *                            position is left where it was.
 * NB_CMD_READ_CHANNEL_PEAKS  nb_channel_peaks, size sizeof(nb_channel_peaks): reads
 *                            every frame from the read position to the end, as
 *                            a loop of nb_readf_double would, and gives the
 *                            largest magnitude of each channel's samples in
 *                            the units nb_readf_double gives them (normalised
 *                            to full scale; the codec's integer units after
 *                            NB_CMD_SET_DOUBLE_SCALING with size 0; float and
 *                            double samples as they are, NaNs left out), and
 *                            the number of frames read. PCM, float and G.711
 *                            data is scanned in its own sample words, other
 *                            codecs as they decode, with the same result. The
 *                            read position is left at the end, and nb_error
 *                            and nb_strerror tell of the reading as after
 *                            nb_readf_double: a stored checksum being verified
 *                            is checked, and a read that fails part way gives
 *                            the peaks and the count of the frames before the
 *                            failure. 1 when every frame was read; 0 when the
 *                            reading failed, and (with nothing read or
 *                            written) for a file not open for reading, a
 *                            size too small, a null peaks or a channels below
 *                            the file's.
 * NB_CMD_GET_INSTRUMENT      nb_instrument
 * NB_CMD_GET_BROADCAST       nb_broadcast
 * NB_CMD_SET_BROADCAST       nb_broadcast; file open for writing or updating
 *                            (when updating, RIFF/WAVE, RF64/BW64 and Wave64
 *                            files only; 0 otherwise)
 * NB_CMD_GET_CHANNEL_MAP     int32_t[channels]; size must be 4 x channels or more
 * NB_CMD_SET_CHANNEL_MAP     int32_t[channels], size 4 x channels: the speaker
 *                            of each channel (NB_CHANNEL_MAP_*), for a file
 *                            open for writing, before its first samples.
 *                            RIFF/WAVE, RF64 and Wave64 store it as the
 *                            extensible format's channel mask (a map that is
 *                            not mono or plain stereo makes the format
 *                            extensible), FLAC as the
 *                            WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment, AIFF
 *                            and CAF as a 'CHAN'/'chan' layout (a layout tag
 *                            when one names the map, else a label per
 *                            channel), Ogg Vorbis by putting the channels
 *                            into the Vorbis order. 1 when taken; 0 for
 *                            other containers, a wrong size, an unknown
 *                            position, or after the first samples.
 *                            NB_CMD_COPY_RECORDS takes the other file's map
 *                            the same way.
 * NB_CMD_GET_CART            nb_cart
 * NB_CMD_SET_CART            nb_cart; file open for writing or updating (RIFF/WAVE,
 *                            RF64 and Wave64 files). tag_text_size above 1024 is
 *                            taken as 1024. Stored like the broadcast record: in
 *                            place when it fits, otherwise by a rebuild.
 * NB_CMD_GET_CUE_COUNT       one uint32_t: the number of cue points of the file.
 * NB_CMD_GET_CUE             nb_cue_point[n], size n x sizeof(nb_cue_point): fills
 *                            the first min(n, count) points, in the file's order,
 *                            never more than size covers; the result is the
 *                            number of points the file holds (0: none, or size
 *                            too small for one point). Read from the 'cue '
 *                            chunk and LIST/adtl labels of RIFF/WAVE, RF64 and
 *                            Wave64 files, and from AIFF 'MARK' markers.
 * NB_CMD_SET_CUE             nb_cue_point[n], size n x sizeof(nb_cue_point)
 *                            (size 0: remove every point); file open for writing
 *                            or updating (RIFF/WAVE, RF64, Wave64). Stored as a
 *                            'cue ' chunk and a LIST/adtl chunk at the close.
 *                            Returns 1 when taken; 0 for a frame outside 0 to
 *                            4294967295 or an id used twice.
 * NB_CMD_GET_CHUNK           nb_chunk_data: the raw body of a chunk by its id
 *                            (RIFF/WAVE, RF64 and Wave64 files); copies at most
 *                            capacity bytes and gives the body's size.
 * NB_CMD_GET_IXML_FIELDS     char[size]: the fields of the iXML chunk that the log
 *                            shows, one "NAME<TAB>VALUE" line each (NAME as in
 *                            the XML: PROJECT, SCENE, SPEED/TIMECODE_RATE,
 *                            TRACK_LIST/TRACK[2]/NAME, ...), NUL-terminated and
 *                            cut at a line to fit; the result is the length
 *                            copied, 0 when the file has no iXML fields.
 * NB_CMD_SET_VERIFY_CHECKSUMS int (nonzero: on): checks stored checksums (the
 *                            'MD5 ' chunk of RIFF/WAVE, RF64 and Wave64 files,
 *                            the MD5 of a FLAC STREAMINFO) during the next pass
 *                            over all the samples: NB_CMD_CALC_SIGNAL_MAX, or
 *                            (for the 'MD5 ' chunk) reading up to the last
 *                            frame. The verdict is logged and given by
 *                            NB_CMD_GET_CHECKSUM. Off by default.
 * NB_CMD_GET_CHECKSUM        nb_checksum: the stored checksum and, once checked,
 *                            the verdict; 0 when the file stores none.
 * NB_CMD_SET_EMBED_CHECKSUM  int (nonzero: on); file open for writing or updating
 *                            (RIFF/WAVE, RF64, Wave64): at the close an 'MD5 '
 *                            chunk with the MD5 of the bytes of the 'data' chunk
 *                            is stored (replacing one that is there).
 * NB_CMD_COPY_RECORDS        an nb_handle, size sizeof(nb_handle): a file open
 *                            for reading, whose metadata the file being written
 *                            (NB_MODE_WRITE) takes: the broadcast extension, the
 *                            cart, the instrument with its loops, the channel
 *                            map, and every text item, the software item
 *                            included (the library then adds no name of its
 *                            own). When both files are of the RIFF family
 *                            (RIFF/WAVE, RF64/BW64, Wave64), every other chunk
 *                            but the format, the samples and padding (iXML,
 *                            axml, chna, 'MD5 ', 'cue ' points with their
 *                            LIST/adtl labels, chunks the library does not
 *                            know) is copied byte for byte, before or after the
 *                            samples as it was, and a record that is not
 *                            changed afterwards keeps its bytes too. Records
 *                            and text items set afterwards replace the ones
 *                            taken. Send it before the first samples, so that
 *                            what goes before them is written there. The
 *                            other file may be closed afterwards. Returns 1
 *                            when taken; 0, with nothing taken, when the files
 *                            do not allow it or a chunk cannot be taken (one
 *                            over 256 MiB, over 1 GiB in all, or unreadable:
 *                            nb_strerror(file) says which).
 * NB_CMD_CHECK_FORMAT        nb_info, null handle: 1 when nb_open with
 *                            NB_MODE_WRITE would take info's format, channels
 *                            and rate (no file is made); 0 otherwise, and
 *                            nb_strerror(NULL) says why.
 * Writer settings, for a file open for writing, before its first samples
 * (1: taken; 0: the file's format has no such setting, the value is out of
 * range, or samples were written already):
 * NB_CMD_SET_COMPRESSION_LEVEL one double, 0 (fastest) to 1 (smallest).
 *                            FLAC: level round(8 x value); the default is
 *                            level 5 (0.625).
 * NB_CMD_SET_VBR_QUALITY     one double, 0 (smallest) to 1 (best), for
 *                            encoders with a quality scale. Ogg Vorbis: the
 *                            encoder's quality (0.1 is oggenc's -q 1); the
 *                            default 0.4 gives about 128 kbit/s for stereo
 *                            at 44.1 kHz.
 * NB_CMD_SET_BITRATE         one int32_t, bits a second. Ogg Opus: 6000 to
 *                            512000 per channel pair, default the encoder's
 *                            choice for the channels.
 */
NB_API int nb_command(nb_handle file, int cmd, void *data, int size);

/* ------------------------------------------------------------------------
 * Records
 * ---------------------------------------------------------------------- */

/* Loop modes of nb_loop.mode. */
#define NB_LOOP_NONE        800
#define NB_LOOP_FORWARD     801
#define NB_LOOP_BACKWARD    802
#define NB_LOOP_ALTERNATING 803

typedef struct nb_loop {
    int32_t mode;   /* NB_LOOP_*; -1 for a loop type the library does not know */
    int32_t start;  /* first frame of the loop */
    int32_t end;    /* frame after the loop, as the file states it */
    int32_t count;  /* play count, 0 = forever */
} nb_loop;

/* Instrument record, 272 bytes. */
typedef struct nb_instrument {
    int32_t gain;               /* dB */
    int8_t  base_note;          /* MIDI note */
    int8_t  byte_after_base_note; /* detune, cents */
    int8_t  velocity_lo, velocity_hi;  /* 1 - 127 when the file gives none */
    int8_t  key_lo, key_hi;            /* 0 - 127 when the file gives none */
    int32_t loop_count;         /* valid entries of loops, at most 16 */
    nb_loop loops[16];
} nb_instrument;

/* Broadcast extension (BWF 'bext'), 2656 bytes. Text fields need not end
 * in NUL. */
typedef struct nb_broadcast {
    char     description[256];
    char     originator[32];
    char     origination_ref[32];
    char     origination_date[10];  /* yyyy-mm-dd */
    char     origination_time[8];   /* hh-mm-ss */
    uint32_t time_ref_low;          /* time reference: frames since midnight */
    uint32_t time_ref_high;
    int16_t  bwf_version;
    char     umid[64];
    int16_t  loudness_value;        /* hundredths of LUFS (version 2) */
    int16_t  loudness_range;        /* hundredths of LU */
    int16_t  max_true_peak_level;   /* hundredths of dBTP */
    int16_t  max_momentary_loudness;  /* hundredths of LUFS */
    int16_t  max_short_term_loudness; /* hundredths of LUFS */
    char     reserved[180];
    uint32_t coding_history_size;   /* bytes of coding_history in use, <= 2048 */
    char     coding_history[2048];
} nb_broadcast;

/* Channel positions of NB_CMD_GET_CHANNEL_MAP. */
enum {
    NB_CHANNEL_MAP_INVALID = 0,
    NB_CHANNEL_MAP_MONO = 1,
    NB_CHANNEL_MAP_LEFT,
    NB_CHANNEL_MAP_RIGHT,
    NB_CHANNEL_MAP_CENTER,
    NB_CHANNEL_MAP_FRONT_LEFT,
    NB_CHANNEL_MAP_FRONT_RIGHT,
    NB_CHANNEL_MAP_FRONT_CENTER,
    NB_CHANNEL_MAP_REAR_CENTER,
    NB_CHANNEL_MAP_REAR_LEFT,
    NB_CHANNEL_MAP_REAR_RIGHT,
    NB_CHANNEL_MAP_LFE,
    NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    NB_CHANNEL_MAP_SIDE_LEFT,
    NB_CHANNEL_MAP_SIDE_RIGHT,
    NB_CHANNEL_MAP_TOP_CENTER,
    NB_CHANNEL_MAP_TOP_FRONT_LEFT,
    NB_CHANNEL_MAP_TOP_FRONT_RIGHT,
    NB_CHANNEL_MAP_TOP_FRONT_CENTER,
    NB_CHANNEL_MAP_TOP_REAR_LEFT,
    NB_CHANNEL_MAP_TOP_REAR_RIGHT,
    NB_CHANNEL_MAP_TOP_REAR_CENTER,
    NB_CHANNEL_MAP_AMBISONIC_B_W,
    NB_CHANNEL_MAP_AMBISONIC_B_X,
    NB_CHANNEL_MAP_AMBISONIC_B_Y,
    NB_CHANNEL_MAP_AMBISONIC_B_Z,
    NB_CHANNEL_MAP_MAX
};

typedef struct nb_post_timer {
    char    usage[4];  /* four-character code; first byte NUL: unused */
    int32_t value;
} nb_post_timer;

/* Cart chunk (AES46), 3076 bytes. Text fields need not end in NUL. */
typedef struct nb_cart {
    char     version[4];
    char     title[64];
    char     artist[64];
    char     cut_id[64];
    char     text_after_cut_id[64];  /* client id */
    char     category[64];
    char     classification[64];
    char     out_cue[64];
    char     start_date[10];
    char     start_time[8];
    char     end_date[10];
    char     end_time[8];
    char     app_id[64];
    char     app_version[64];
    char     user_defined[64];
    int32_t  level_ref;
    nb_post_timer post_timers[8];
    char     reserved[276];
    char     url[1024];
    uint32_t tag_text_size;          /* bytes of tag_text in use, <= 1024 */
    char     tag_text[1024];
} nb_cart;

/* A cue point (NB_CMD_GET_CUE, NB_CMD_SET_CUE), 800 bytes. Texts end in
 * NUL; longer texts in a file are cut to 255 bytes (the log says so). */
typedef struct nb_cue_point {
    uint32_t id;         /* the point's name, unique among the file's points */
    uint32_t position;   /* play order position ('cue ' dwPosition); set: 0 = id */
    int64_t  frame;      /* the frame the point marks */
    int64_t  length;     /* frames of the region it starts ('ltxt'), 0 for a point */
    char     purpose[4]; /* 'ltxt' purpose code such as "rgn "; zeros: none */
    uint32_t reserved;   /* zero */
    char     label[256]; /* 'labl' text (AIFF: the marker's name) */
    char     note[256];  /* 'note' text */
    char     text[256];  /* 'ltxt' text */
} nb_cue_point;

/* NB_CMD_GET_CHUNK: id and index in, size and bytes out. */
typedef struct nb_chunk_data {
    char     id[4];      /* in: the chunk id, e.g. "iXML" (Wave64: the first four
                            bytes of the GUID) */
    uint32_t index;      /* in: 0 for the first chunk of that id, 1 for the next */
    uint64_t size;       /* out: bytes of the chunk's body in the file */
    void    *data;       /* in: where the body goes (may be null with capacity 0) */
    uint64_t capacity;   /* in: bytes data holds; never exceeded */
} nb_chunk_data;

/* NB_CMD_READ_CHANNEL_PEAKS. */
typedef struct nb_channel_peaks {
    double  *peaks;      /* in: room for channels values; out: the peak of each
                            of the file's channels, in order */
    int32_t  channels;   /* in: the values peaks has room for, the file's
                            channel count or more */
    int32_t  reserved;   /* zero */
    int64_t  frames;     /* out: the frames read */
} nb_channel_peaks;

/* NB_CMD_GET_CHECKSUM. */
#define NB_CHECKSUM_MD5_CHUNK 1   /* 'MD5 ' chunk: MD5 of the 'data' chunk's bytes */
#define NB_CHECKSUM_FLAC_MD5  2   /* STREAMINFO: MD5 of the decoded samples */
#define NB_CHECKSUM_NOT_CHECKED 0 /* not verified (yet) */
#define NB_CHECKSUM_MATCH       1 /* the samples give the stored checksum */
#define NB_CHECKSUM_MISMATCH    2 /* they do not: the data or the checksum is damaged */
#define NB_CHECKSUM_UNSET       3 /* the file holds the field but no checksum in it */
typedef struct nb_checksum {
    int32_t kind;          /* NB_CHECKSUM_MD5_CHUNK or NB_CHECKSUM_FLAC_MD5 */
    int32_t status;        /* NB_CHECKSUM_NOT_CHECKED, _MATCH, _MISMATCH, _UNSET */
    uint8_t stored[16];    /* the checksum as stored */
    uint8_t computed[16];  /* MD5 chunk, once checked: what the data gives */
} nb_checksum;

/* NB_CMD_GET_FORMAT_INFO: set format, get name (null: no name). */
typedef struct nb_format_info {
    int32_t     format;
    const char *name;
    int32_t     reserved;   /* not used; keeps the record's layout */
} nb_format_info;

#ifdef __cplusplus
}
#endif

/* The record layouts are part of the binary interface: each check below
 * fails to compile (an array of negative size) if a layout is not the one
 * the library was built with. The form works in every C and C++ standard. */
#define NB_LAYOUT_CHECK(name, cond) typedef char nb_layout_check_##name[(cond) ? 1 : -1]
NB_LAYOUT_CHECK(nb_info_size, sizeof(nb_info) == 32);
NB_LAYOUT_CHECK(nb_loop_size, sizeof(nb_loop) == 16);
NB_LAYOUT_CHECK(nb_instrument_size, sizeof(nb_instrument) == 272);
NB_LAYOUT_CHECK(nb_instrument_base_note, offsetof(nb_instrument, base_note) == 4);
NB_LAYOUT_CHECK(nb_instrument_velocity_lo, offsetof(nb_instrument, velocity_lo) == 6);
NB_LAYOUT_CHECK(nb_instrument_key_hi, offsetof(nb_instrument, key_hi) == 9);
NB_LAYOUT_CHECK(nb_instrument_loop_count, offsetof(nb_instrument, loop_count) == 12);
NB_LAYOUT_CHECK(nb_instrument_loops, offsetof(nb_instrument, loops) == 16);
NB_LAYOUT_CHECK(nb_broadcast_size, sizeof(nb_broadcast) == 2656);
NB_LAYOUT_CHECK(nb_broadcast_originator, offsetof(nb_broadcast, originator) == 256);
NB_LAYOUT_CHECK(nb_broadcast_origination_ref, offsetof(nb_broadcast, origination_ref) == 288);
NB_LAYOUT_CHECK(nb_broadcast_origination_date, offsetof(nb_broadcast, origination_date) == 320);
NB_LAYOUT_CHECK(nb_broadcast_origination_time, offsetof(nb_broadcast, origination_time) == 330);
NB_LAYOUT_CHECK(nb_broadcast_time_ref_low, offsetof(nb_broadcast, time_ref_low) == 340);
NB_LAYOUT_CHECK(nb_broadcast_time_ref_high, offsetof(nb_broadcast, time_ref_high) == 344);
NB_LAYOUT_CHECK(nb_broadcast_bwf_version, offsetof(nb_broadcast, bwf_version) == 348);
NB_LAYOUT_CHECK(nb_broadcast_umid, offsetof(nb_broadcast, umid) == 350);
NB_LAYOUT_CHECK(nb_broadcast_loudness_value, offsetof(nb_broadcast, loudness_value) == 414);
NB_LAYOUT_CHECK(nb_broadcast_loudness_range, offsetof(nb_broadcast, loudness_range) == 416);
NB_LAYOUT_CHECK(nb_broadcast_max_true_peak_level, offsetof(nb_broadcast, max_true_peak_level) == 418);
NB_LAYOUT_CHECK(nb_broadcast_max_momentary_loudness, offsetof(nb_broadcast, max_momentary_loudness) == 420);
NB_LAYOUT_CHECK(nb_broadcast_max_short_term_loudness, offsetof(nb_broadcast, max_short_term_loudness) == 422);
NB_LAYOUT_CHECK(nb_broadcast_reserved, offsetof(nb_broadcast, reserved) == 424);
NB_LAYOUT_CHECK(nb_broadcast_coding_history_size, offsetof(nb_broadcast, coding_history_size) == 604);
NB_LAYOUT_CHECK(nb_broadcast_coding_history, offsetof(nb_broadcast, coding_history) == 608);
NB_LAYOUT_CHECK(nb_post_timer_size, sizeof(nb_post_timer) == 8);
NB_LAYOUT_CHECK(nb_cart_size, sizeof(nb_cart) == 3076);
NB_LAYOUT_CHECK(nb_cart_title, offsetof(nb_cart, title) == 4);
NB_LAYOUT_CHECK(nb_cart_cut_id, offsetof(nb_cart, cut_id) == 132);
NB_LAYOUT_CHECK(nb_cart_category, offsetof(nb_cart, category) == 260);
NB_LAYOUT_CHECK(nb_cart_start_date, offsetof(nb_cart, start_date) == 452);
NB_LAYOUT_CHECK(nb_cart_end_time, offsetof(nb_cart, end_time) == 480);
NB_LAYOUT_CHECK(nb_cart_app_id, offsetof(nb_cart, app_id) == 488);
NB_LAYOUT_CHECK(nb_cart_level_ref, offsetof(nb_cart, level_ref) == 680);
NB_LAYOUT_CHECK(nb_cart_post_timers, offsetof(nb_cart, post_timers) == 684);
NB_LAYOUT_CHECK(nb_cart_reserved, offsetof(nb_cart, reserved) == 748);
NB_LAYOUT_CHECK(nb_cart_url, offsetof(nb_cart, url) == 1024);
NB_LAYOUT_CHECK(nb_cart_tag_text_size, offsetof(nb_cart, tag_text_size) == 2048);
NB_LAYOUT_CHECK(nb_cart_tag_text, offsetof(nb_cart, tag_text) == 2052);
NB_LAYOUT_CHECK(nb_cue_point_size, sizeof(nb_cue_point) == 800);
NB_LAYOUT_CHECK(nb_cue_point_label, offsetof(nb_cue_point, label) == 32);
NB_LAYOUT_CHECK(nb_checksum_size, sizeof(nb_checksum) == 40);
#undef NB_LAYOUT_CHECK

#endif /* NIMBREL_H */
