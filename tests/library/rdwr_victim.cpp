// Opens a RIFF/WAVE file for updating, gives it a broadcast record with the
// description and coding history from the command line, and closes it.
// The crash-safety test kills this program at chosen moments.
//   rdwr_victim FILE DESCRIPTION HISTORY_BYTES
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nimbrel.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rdwr_victim FILE DESCRIPTION HISTORY_BYTES\n");
        return 2;
    }
    nb_info info{};
    nb_handle h = nb_open(argv[1], NB_MODE_RDWR, &info);
    if (h == nullptr) {
        std::fprintf(stderr, "open: %s\n", nb_strerror(nullptr));
        return 1;
    }
    nb_broadcast b{};
    nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b);
    std::memset(b.description, 0, sizeof b.description);
    std::memcpy(b.description, argv[2], std::min(std::strlen(argv[2]), sizeof b.description));
    const unsigned n = static_cast<unsigned>(std::atoi(argv[3]));
    b.coding_history_size = n > sizeof b.coding_history ? sizeof b.coding_history : n;
    std::memset(b.coding_history, 'h', b.coding_history_size);
    if (!nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b)) return 1;
    if (nb_close(h) != 0) {
        std::fprintf(stderr, "close: %s\n", nb_strerror(nullptr));
        return 1;
    }
    return 0;
}
