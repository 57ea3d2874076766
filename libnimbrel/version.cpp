#include "../library/nimbrel.h"

#ifndef NIMBREL_VERSION
#define NIMBREL_VERSION "0.0.0"
#endif

extern "C" NB_API const char* nb_version_string(void) { return "libnimbrel-" NIMBREL_VERSION; }
