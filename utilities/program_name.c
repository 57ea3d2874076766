/*
 * program_name.c - the name under which a program was invoked
 */
#include <string.h>

/* The last component of path, less a leading "lt-" (the prefix libtool
 * gives the uninstalled copy of a program). Returns a pointer into path;
 * nothing is allocated or changed. */
const char *program_name(const char *path)
{
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    /* One character at a time, so a short name is never read past its NUL. */
    if (name[0] == 'l' && name[1] == 't' && name[2] == '-')
        name += 3;
    return name;
}
