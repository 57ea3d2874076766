/*
 * Reports the library's release and whether it serves a given one.
 */
#include "../library/nimbrel.h"

#ifndef NIMBREL_VERSION
#define NIMBREL_VERSION "0.0.0"
#endif

extern "C" NB_API const char* nb_version_string(void) { return "libnimbrel-" NIMBREL_VERSION; }

extern "C" NB_API int nb_version_number(void) { return NB_VERSION_NUMBER; }

extern "C" NB_API int nb_check_version(int major, int minor) {
    // At release 0.1, 0.0 and 0.1 give 1, 0.2 gives 0.
    return major == NB_VERSION_MAJOR && minor >= 0 && minor <= NB_VERSION_MINOR ? 1 : 0;
}
