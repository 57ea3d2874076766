/* Opens the file named and prints its frame count and the library's release. */
#include <stdio.h>

#include <nimbrel.h>

int main(int argc, char **argv)
{
    nb_info info = {0};
    nb_handle f;
    if (argc < 2 || !NB_CHECK_VERSION())
        return 2;
    f = nb_open(argv[1], NB_MODE_READ, &info);
    if (f == NULL) {
        printf("%s\n", nb_strerror(NULL));
        return 1;
    }
    printf("%s: %lld frames, %s\n", argv[1], (long long)info.frames, nb_version_string());
    nb_close(f);
    return 0;
}
