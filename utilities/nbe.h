/*
 * nbe.h - the conversion utilities of nimbrel
 *
 * Routines that work on open sound files through libnimbrel: naming the
 * fields of a format code, mapping a file name's extension to a format
 * code, copying sample data from one open file into another, and applying
 * metadata changes (text items and the broadcast extension).
 *
 * Every routine has C linkage and may be called from C or C++.
 */
#ifndef NBE_H
#define NBE_H

#include <stddef.h>
#include <stdint.h>

#include "nimbrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Format names
 *
 * Each routine looks at one field of a whole format code and ignores all
 * other bits. The texts are constant, never null, and must not be changed
 * or released.
 * ---------------------------------------------------------------------- */

/* "file", "little", "big" or "cpu" for bits 28-29. */
const char *nbe_endian_name(int format);

/* Name of the container (bits 16-27), e.g. "WAV"; "unknown" if none. */
const char *nbe_container_name(int format);

/* Name of the codec (bits 0-15), e.g. "16 bit PCM"; "unknown" if none. */
const char *nbe_codec_name(int format);

/* ------------------------------------------------------------------------
 * Extension map
 * ---------------------------------------------------------------------- */

/* Format code for the extension of path (the text after its last '.'),
 * compared without regard to case. Where the extension does not fix a
 * codec, the codec field of format is added; nothing else of format is
 * used. 0 when path holds no '.', and WAV with 24-bit PCM (0x00010003)
 * when the extension is not known. */
int nbe_file_type_of_ext(const char *path, int format);

/* Prints every extension the map knows, one per line, with the library's
 * names for its format code. */
void nbe_dump_format_map(void);

/* ------------------------------------------------------------------------
 * Sample data copy
 *
 * Both routines copy from the input's current position to its end in
 * chunks of at most 4096 samples, through static buffers: they are not
 * reentrant. The caller owns both handles. channels is the input's channel
 * count, which the output shares.
 * ---------------------------------------------------------------------- */

/* Copies every frame as 32-bit integers, unchanged. */
void nbe_copy_data_int(nb_handle output, nb_handle input, int channels);

/* Copies every frame as doubles. The samples are divided by the input's
 * peak when normalize is nonzero or the peak is 1.0 or more, so that the
 * largest magnitude becomes 1.0. Returns 0 when the copy is complete and 1
 * when it failed: the peak is zero or not a normal number (nothing is
 * copied), or a divided sample is not finite (the chunks before it stay
 * written). */
int nbe_copy_data_fp(nb_handle output, nb_handle input, int channels, int normalize);

/* ------------------------------------------------------------------------
 * Metadata changes
 * ---------------------------------------------------------------------- */

/* Requested changes; a null text leaves its item as it is. */
typedef struct metadata_changes {
    const char *string_1;  /* text item 1, title */
    const char *string_2;  /* text item 2, copyright */
    const char *string_4;  /* text item 4, artist */
    const char *string_5;  /* text item 5, comment */
    const char *string_6;  /* text item 6, date */
    const char *string_7;  /* text item 7, album */
    const char *string_8;  /* text item 8, genre */

    int broadcast_info;         /* nonzero: change the broadcast extension
                                   from the fields below */
    int coding_history_append;  /* nonzero: coding_history is added to the
                                   end of the history; 0: it replaces it */
    const char *description;
    const char *originator;
    const char *origination_ref;
    const char *origination_date;         /* yyyy-mm-dd */
    const char *origination_time;         /* hh-mm-ss */
    const char *umid;
    const char *loudness_value;           /* decimal, LUFS */
    const char *loudness_range;           /* decimal, LU */
    const char *max_true_peak_level;      /* decimal, dBTP */
    const char *max_momentary_loudness;   /* decimal, LUFS */
    const char *max_short_term_loudness;  /* decimal, LUFS */
    const char *coding_history;
    const char *time_ref;                 /* decimal integer, frames */
} metadata_changes;

/* Applies changes to filenames[0] in place when filenames[1] is null, or
 * copies filenames[0] into a new WAV file filenames[1] with the changes.
 *
 * As a copy, the output gets the input's codec, rate and channels in a WAV
 * container, then every metadata record of the input (NB_CMD_COPY_RECORDS),
 * the changed broadcast extension (when broadcast_info is set), all sample
 * data unchanged (float and double samples bit for bit, whatever their
 * peak), then the text items. In place, the file opened with NB_MODE_RDWR
 * must already hold a broadcast extension for a bext change; RIFF/WAVE,
 * RF64/BW64 and Wave64 files can hold one.
 *
 * An input and an output that are one file (the same device and inode,
 * through links too) are refused before anything is opened for writing. A
 * text item the file cannot hold is a failure. On any failure it prints
 * why on standard output and ends the process with status 1, leaving no
 * trace: the output is abandoned (an existing file of its name keeps its
 * bytes), and a file changed in place keeps every byte. It returns only on
 * success.
 *
 * The output is complete only once nb_close has succeeded. A nonzero
 * result of that close is reported as
 *   "Error : Not able to complete output file '<name>' : <reason>"
 * where <reason> is nb_strerror(NULL): the library must leave the text of
 * a failed nb_close there, since the handle is gone by then. */
void nbe_apply_metadata_changes(const char *filenames[2], const metadata_changes *changes);

/* How nbe_edit_metadata goes beyond nbe_apply_metadata_changes. A zeroed
 * record asks for nothing more than the rules below. */
typedef struct metadata_edit {
    int dry_run;   /* print the changes that would be made, and change
                      nothing: no output is created, and a file changed in
                      place keeps every byte */
    int quiet;     /* print no line for the changed fields */
    int truncate;  /* cut a text too long for its field, at a UTF-8
                      character boundary, instead of refusing it */
    /* The UMID as bytes (32 or 64 of them), which hold zero bytes and so
     * cannot travel as the text of changes->umid; null: changes->umid. */
    const unsigned char *umid;
    int umid_size;
    /* nonzero: the time reference is time_ref_seconds, turned into frames
     * at the file's sample rate (changes->time_ref is then not used). */
    int time_ref_in_seconds;
    double time_ref_seconds;
    /* Changes of the cart, cue points, checksum and loudness made with the
     * others, on the same open file, so that all of them are stored by one
     * close or none is (nbe_change_records); null: none. Not made in a dry
     * run. */
    const struct record_changes *records;
} metadata_edit;

/* Applies changes as nbe_apply_metadata_changes does, with the rules of
 * the nimbrel-meta command:
 *   - a text longer than its broadcast-extension field is refused with a
 *     message naming the field and its size, unless edit->truncate;
 *   - the coding history is kept as lines ending in CR LF: a replacement
 *     has its line ends made CR LF, and an appended text becomes a new
 *     line after the history's last one;
 *   - one line per changed field is printed once the change is complete,
 *     as  bext Description : "old" -> "new"  (unless edit->quiet).
 * Failures print their message and end the process with status 1. */
void nbe_edit_metadata(const char *filenames[2], const metadata_changes *changes, const metadata_edit *edit);

/* ------------------------------------------------------------------------
 * Broadcast records: loudness, cart, cue points, checksums, and the
 * metadata of a file as text, JSON or CSV
 * ---------------------------------------------------------------------- */

/* What nbe_measure_loudness measured (EBU R 128 / ITU-R BS.1770). A
 * quantity with no measurable value (silence) is minus infinity. */
typedef struct nbe_loudness {
    double integrated;      /* LUFS */
    double range;           /* LU */
    double true_peak;       /* dBTP, the largest of the channels */
    double max_momentary;   /* LUFS, 400 ms windows every 100 ms */
    double max_short_term;  /* LUFS, 3 s windows every 100 ms */
} nbe_loudness;

/* Reads every frame of input (channels channels at samplerate frames a
 * second, as its open gave them) from its current position and measures
 * it. Returns 0, or 1 when it cannot be measured (nothing printed). */
int nbe_measure_loudness(nb_handle input, int channels, int samplerate, nbe_loudness *out);

/* The same measurement fed by the caller, for a pass over the samples that
 * does more than measure: start it (input, which may be null, gives the
 * channel map), add every frame in order as normalised interleaved
 * doubles, in blocks of any size, and finish it, which fills out and
 * releases the meter. start returns null, add and finish nonzero, when it
 * cannot be measured; finish releases the meter whatever it returns. */
typedef struct nbe_loudness_meter nbe_loudness_meter;
/* Why no loudness can be measured in this process (libebur128, which
 * measures it, is opened at the first measurement and could not be), or
 * null when it can. */
const char *nbe_loudness_unavailable(void);
nbe_loudness_meter *nbe_loudness_start(nb_handle input, int channels, int samplerate);
int nbe_loudness_add(nbe_loudness_meter *meter, const double *samples, int64_t frames);
int nbe_loudness_finish(nbe_loudness_meter *meter, nbe_loudness *out);

/* The texts of the cart record by field, in the record's order. */
enum {
    NBE_CART_VERSION, NBE_CART_TITLE, NBE_CART_ARTIST, NBE_CART_CUT_ID, NBE_CART_CLIENT_ID,
    NBE_CART_CATEGORY, NBE_CART_CLASSIFICATION, NBE_CART_OUT_CUE, NBE_CART_START_DATE,
    NBE_CART_START_TIME, NBE_CART_END_DATE, NBE_CART_END_TIME, NBE_CART_APP_ID,
    NBE_CART_APP_VERSION, NBE_CART_USER_DEFINED, NBE_CART_URL, NBE_CART_TAG_TEXT,
    NBE_CART_TEXTS
};

/* Changes of the records beside the text items and the broadcast
 * extension. A null text leaves its field alone. */
typedef struct record_changes {
    const char *cart_text[NBE_CART_TEXTS];
    const char *cart_level_ref;      /* decimal, signed 32-bit */
    const char *cart_post_timer[8];  /* "USAGE:VALUE" (usage up to 4 characters); "" empties the slot */
    int cue_clear;                   /* nonzero: remove the file's cue points first */
    int cue_count;
    const char *const *cues;         /* cue_count texts "FRAME:LABEL", added as new points */
    int md5_embed;                   /* nonzero: store an 'MD5 ' chunk of the data */
    int measure_loudness;            /* nonzero: measure and store in a version 2 'bext' */
} record_changes;

/* Nonzero when c asks for any change. */
int nbe_record_changes_wanted(const record_changes *c);

/* Applies c to the file at path, in place. Prints one line per change and,
 * on a failure, its "Error : " line; the file is then left as it was.
 * Returns 0 or 1. */
int nbe_apply_record_changes(const char *path, const record_changes *c);

/* Applies c to h, a file open for updating or being written, without
 * closing it: the changes are stored by its close, with any others made
 * on it. The loudness is measured from the first frame of samples (h
 * itself when updating in place, the input of a copy otherwise), whose
 * channels and rate info gives. Prints one line per change and, on a
 * failure, its "Error : " line. Returns 0 or 1; after 1 the caller should
 * abandon h. */
int nbe_change_records(nb_handle h, nb_handle samples, const nb_info *info, const char *path, const record_changes *c);

/* Checks the stored checksum of the file at path against its samples and
 * prints the verdict. Returns 0 when it matches, 1 when it does not, when
 * the file stores none, or when it cannot be read. */
int nbe_verify_checksum(const char *path);

/* Prints every metadata record of the file at path: as text, or (json
 * nonzero) as one JSON object on one line. Returns 0, or 1 when the file
 * cannot be opened (the error is printed, as a JSON object with json). */
int nbe_show_metadata(const char *path, int json);

/* Prints a header row and one CSV row per file of the records that
 * --import-csv takes. Returns the number of files that could not be read. */
int nbe_export_csv(int count, const char *const paths[]);

/* Applies each row of the CSV file (as nbe_export_csv writes it) to the
 * file its first column names, in place. A row that fails is reported and
 * the rest go on. Returns the number of rows that failed (an unreadable
 * CSV file counts as one). */
int nbe_import_csv(const char *csv_path);

/* Spreadsheet programs take a cell whose text begins with '=', '+', '-',
 * '@', a tab or a carriage return for a formula, so a text from a file
 * (a title, a description, a path) could run one when a CSV report is
 * opened. Such a cell is written with an apostrophe before it, which the
 * spreadsheet shows as a text marker; so is a cell that begins with
 * apostrophes followed by one of those characters, so that reading drops
 * exactly one apostrophe again. Numbers stay as they are: a cell that is a
 * number in full ("-3.5", "+1e-3", "-inf"), or numbers joined by ';'
 * ("-6.02;-inf"), cannot call anything.
 * nbe_csv_guard: 1 when the text of length bytes is written with an
 * apostrophe before it, 0 when it is written as it is.
 * nbe_csv_unguard: 1 when a cell read back begins with an apostrophe that
 * nbe_csv_guard put there (drop it), 0 otherwise. */
int nbe_csv_guard(const char *text, size_t length);
int nbe_csv_unguard(const char *text, size_t length);

/* ------------------------------------------------------------------------
 * Program name
 * ---------------------------------------------------------------------- */

/* The name the program was invoked under: the last component of path,
 * without a leading "lt-". Points into path; nothing is allocated. */
const char *program_name(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* NBE_H */
