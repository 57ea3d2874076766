/* Uses the public header the way a C or C++ program does; compiled under
 * every language standard the header promises, warnings as errors. */
#include <nimbrel.h>

int nimbrel_header_use(const char *path);

int nimbrel_header_use(const char *path)
{
    nb_info info;
    nb_handle file;
    nb_broadcast bext;
    int32_t samples[64];
    int64_t got;
    int failed = 0;

    if (!NB_CHECK_VERSION())
        return 2;
    info.frames = 0;
    info.samplerate = 0;
    info.channels = 0;
    info.format = 0;
    info.sections = 0;
    info.seekable = 0;
    file = nb_open(path, NB_MODE_READ, &info);
    if (file == NULL)
        return 1;
    if (info.frames == NB_FRAMES_UNKNOWN)
        failed = 1;
    got = nb_readf_int(file, samples, 64 / (info.channels > 0 ? info.channels : 1));
    if (got == 0 && nb_error(file))
        failed = 1;
    if (nb_command(file, NB_CMD_GET_BROADCAST, &bext, (int)sizeof bext))
        failed |= bext.bwf_version > 2;
    if ((info.format & NB_FORMAT_CONTAINER_MASK) == NB_FORMAT_WAV && nb_get_string(file, NB_STR_TITLE) == NULL)
        failed |= 0;
    nb_close(file);
    return failed;
}
