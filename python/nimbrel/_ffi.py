"""The C interface of libnimbrel.so.1, through cffi in ABI mode.

Nothing is compiled: the declarations below mirror ``nimbrel.h`` and the
library is opened with the dynamic loader when this module is imported.
"""

from __future__ import annotations

import os
from pathlib import Path

import cffi

ffi = cffi.FFI()
ffi.cdef(
    """
    typedef struct nb_file *nb_handle;
    typedef struct nb_info {
        int64_t frames;
        int32_t samplerate;
        int32_t channels;
        int32_t format;
        int32_t sections;
        int32_t seekable;
    } nb_info;

    typedef struct nb_loop {
        int32_t mode, start, end, count;
    } nb_loop;
    typedef struct nb_instrument {
        int32_t gain;
        int8_t base_note, byte_after_base_note;
        int8_t velocity_lo, velocity_hi;
        int8_t key_lo, key_hi;
        int32_t loop_count;
        nb_loop loops[16];
    } nb_instrument;
    typedef struct nb_broadcast {
        char description[256];
        char originator[32];
        char origination_ref[32];
        char origination_date[10];
        char origination_time[8];
        uint32_t time_ref_low;
        uint32_t time_ref_high;
        int16_t bwf_version;
        char umid[64];
        int16_t loudness_value;
        int16_t loudness_range;
        int16_t max_true_peak_level;
        int16_t max_momentary_loudness;
        int16_t max_short_term_loudness;
        char reserved[180];
        uint32_t coding_history_size;
        char coding_history[2048];
    } nb_broadcast;
    typedef struct nb_post_timer {
        char usage[4];
        int32_t value;
    } nb_post_timer;
    typedef struct nb_cart {
        char version[4];
        char title[64];
        char artist[64];
        char cut_id[64];
        char text_after_cut_id[64];
        char category[64];
        char classification[64];
        char out_cue[64];
        char start_date[10];
        char start_time[8];
        char end_date[10];
        char end_time[8];
        char app_id[64];
        char app_version[64];
        char user_defined[64];
        int32_t level_ref;
        nb_post_timer post_timers[8];
        char reserved[276];
        char url[1024];
        uint32_t tag_text_size;
        char tag_text[1024];
    } nb_cart;
    typedef struct nb_cue_point {
        uint32_t id;
        uint32_t position;
        int64_t frame;
        int64_t length;
        char purpose[4];
        uint32_t reserved;
        char label[256];
        char note[256];
        char text[256];
    } nb_cue_point;
    typedef struct nb_chunk_data {
        char id[4];
        uint32_t index;
        uint64_t size;
        void *data;
        uint64_t capacity;
    } nb_chunk_data;
    typedef struct nb_channel_peaks {
        double *peaks;
        int32_t channels;
        int32_t reserved;
        int64_t frames;
    } nb_channel_peaks;
    typedef struct nb_checksum {
        int32_t kind;
        int32_t status;
        uint8_t stored[16];
        uint8_t computed[16];
    } nb_checksum;
    typedef struct nb_format_info {
        int32_t format;
        const char *name;
        int32_t reserved;
    } nb_format_info;

    nb_handle nb_open(const char *path, int mode, nb_info *info);
    int nb_close(nb_handle file);
    int nb_abandon(nb_handle file);
    const char *nb_strerror(nb_handle file);
    const char *nb_version_string(void);
    int64_t nb_readf_int(nb_handle file, int32_t *buffer, int64_t frames);
    int64_t nb_readf_double(nb_handle file, double *buffer, int64_t frames);
    int64_t nb_writef_int(nb_handle file, const int32_t *buffer, int64_t frames);
    int64_t nb_writef_double(nb_handle file, const double *buffer, int64_t frames);
    int64_t nb_seek(nb_handle file, int64_t frame);
    int nb_error(nb_handle file);
    int nb_set_string(nb_handle file, int id, const char *text);
    const char *nb_get_string(nb_handle file, int id);
    int nb_command(nb_handle file, int cmd, void *data, int size);
    """
)

MODE_READ = 0x10
MODE_WRITE = 0x20
MODE_RDWR = 0x30
FRAMES_UNKNOWN = 0x7FFFFFFFFFFFFFFF

CMD_GET_LOG_TEXT = 0x1001
CMD_SET_DOUBLE_SCALING = 0x1012
CMD_GET_FORMAT_INFO = 0x1028
CMD_CALC_SIGNAL_MAX = 0x1040
CMD_READ_CHANNEL_PEAKS = 0x1042
CMD_GET_INSTRUMENT = 0x10D0
CMD_GET_BROADCAST = 0x10F0
CMD_SET_BROADCAST = 0x10F1
CMD_GET_CHANNEL_MAP = 0x1100
CMD_GET_CART = 0x1401
CMD_CHECK_FORMAT = 0x1031
CMD_GET_CUE_COUNT = 0x10CD
CMD_GET_CUE = 0x10CE
CMD_SET_VERIFY_CHECKSUMS = 0x1044
CMD_GET_CHECKSUM = 0x1045
CMD_GET_CHUNK = 0x1600
CMD_GET_IXML_FIELDS = 0x1601
CMD_SET_VBR_QUALITY = 0x1300
CMD_SET_COMPRESSION_LEVEL = 0x1301
CMD_SET_BITRATE = 0x1302

LOG_SIZE = 65536


def _candidates() -> list[str]:
    """Where the library is looked for, in order.

    ``NIMBREL_LIBRARY`` names the file outright; an install made by the
    project's build records where it put the library; last comes the
    dynamic loader's own search.
    """
    found = []
    explicit = os.environ.get("NIMBREL_LIBRARY")
    if explicit:
        return [explicit]
    try:
        from ._location import LIBRARY  # written by the build's install
    except ImportError:
        LIBRARY = None
    if LIBRARY:
        path = Path(LIBRARY)
        if not path.is_absolute():
            path = Path(__file__).resolve().parent / path
        if path.exists():
            found.append(str(path))
    found.append("libnimbrel.so.1")
    return found


def _load():
    errors = []
    for name in _candidates():
        try:
            return ffi.dlopen(name)
        except OSError as e:
            errors.append(f"{name}: {e}")
    raise ImportError("libnimbrel.so.1 could not be loaded (" + "; ".join(errors) + ")")


lib = _load()
