/*
 * channel_map.c - the --channel-map mode: the position of every channel
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nimbrel.h"
#include "record.h"
#include "tool.h"

/* Prints the speaker position of each channel of one file, using this table to turn position codes
   into text. print_channel_map() opens the file itself, because the map's size depends on the
   channel count that the open gives back. It then allocates the map, has the library fill it,
   closes the file and looks up each entry through channel_position_name(). The table is indexed by
   the constants themselves, so a new constant needs its own entry: a gap would hold a null
   pointer. */
static const char *const position_names[] = {
    [NB_CHANNEL_MAP_INVALID] = "NB_CHANNEL_MAP_INVALID",
    [NB_CHANNEL_MAP_MONO] = "NB_CHANNEL_MAP_MONO",
    [NB_CHANNEL_MAP_LEFT] = "NB_CHANNEL_MAP_LEFT",
    [NB_CHANNEL_MAP_RIGHT] = "NB_CHANNEL_MAP_RIGHT",
    [NB_CHANNEL_MAP_CENTER] = "NB_CHANNEL_MAP_CENTER",
    [NB_CHANNEL_MAP_FRONT_LEFT] = "NB_CHANNEL_MAP_FRONT_LEFT",
    [NB_CHANNEL_MAP_FRONT_RIGHT] = "NB_CHANNEL_MAP_FRONT_RIGHT",
    [NB_CHANNEL_MAP_FRONT_CENTER] = "NB_CHANNEL_MAP_FRONT_CENTER",
    [NB_CHANNEL_MAP_REAR_CENTER] = "NB_CHANNEL_MAP_REAR_CENTER",
    [NB_CHANNEL_MAP_REAR_LEFT] = "NB_CHANNEL_MAP_REAR_LEFT",
    [NB_CHANNEL_MAP_REAR_RIGHT] = "NB_CHANNEL_MAP_REAR_RIGHT",
    [NB_CHANNEL_MAP_LFE] = "NB_CHANNEL_MAP_LFE",
    [NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER] = "NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER",
    [NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER] = "NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER",
    [NB_CHANNEL_MAP_SIDE_LEFT] = "NB_CHANNEL_MAP_SIDE_LEFT",
    [NB_CHANNEL_MAP_SIDE_RIGHT] = "NB_CHANNEL_MAP_SIDE_RIGHT",
    [NB_CHANNEL_MAP_TOP_CENTER] = "NB_CHANNEL_MAP_TOP_CENTER",
    [NB_CHANNEL_MAP_TOP_FRONT_LEFT] = "NB_CHANNEL_MAP_TOP_FRONT_LEFT",
    [NB_CHANNEL_MAP_TOP_FRONT_RIGHT] = "NB_CHANNEL_MAP_TOP_FRONT_RIGHT",
    [NB_CHANNEL_MAP_TOP_FRONT_CENTER] = "NB_CHANNEL_MAP_TOP_FRONT_CENTER",
    [NB_CHANNEL_MAP_TOP_REAR_LEFT] = "NB_CHANNEL_MAP_TOP_REAR_LEFT",
    [NB_CHANNEL_MAP_TOP_REAR_RIGHT] = "NB_CHANNEL_MAP_TOP_REAR_RIGHT",
    [NB_CHANNEL_MAP_TOP_REAR_CENTER] = "NB_CHANNEL_MAP_TOP_REAR_CENTER",
    /* The four ambisonic B-format positions have no name of their own. */
    [NB_CHANNEL_MAP_AMBISONIC_B_W] = "default",
    [NB_CHANNEL_MAP_AMBISONIC_B_X] = "default",
    [NB_CHANNEL_MAP_AMBISONIC_B_Y] = "default",
    [NB_CHANNEL_MAP_AMBISONIC_B_Z] = "default",
    [NB_CHANNEL_MAP_MAX] = "NB_CHANNEL_MAP_MAX",
};

/* The range check comes before the lookup, so a negative code or one past the table gives
   "default", the same text as the ambisonic positions. */
const char *channel_position_name(int32_t position)
{
    if (position < 0 || position >= (int32_t)(sizeof position_names / sizeof position_names[0]))
        return "default";
    return position_names[position];
}

int print_channel_map(const char *path)
{
    nb_info info;
    memset(&info, 0, sizeof info);
    nb_handle file = nb_open(path, NB_MODE_READ, &info);
    if (!file) {
        report_open_failure(path);
        return 1;
    }

    /* A channel count whose map size does not fit the command's size
     * cannot be allocated either. At least one entry is allocated, so that
     * a file without channels still gets a (zero-sized) map. */
    int channels = info.channels;
    int32_t *map = NULL;
    /* With a 32-bit int the largest count accepted is 2147483647 / 4 = 536870911. A refused count
       leaves map null and takes the same exit as a failed allocation. */
    if (channels >= 0 && channels <= INT_MAX / (int)sizeof *map)
        map = calloc(channels > 0 ? (size_t)channels : 1, sizeof *map);
    if (!map) {
        nb_close(file);
        puts("Error : malloc failed.\n");
        return 1;
    }

    /* The size is in bytes: 6 channels pass 24. Once the map is filled the handle is no longer
       needed, so the exits below only have to free the map. */
    int found = nb_command(file, NB_CMD_GET_CHANNEL_MAP, map, channels * (int)sizeof *map);
    nb_close(file);
    if (!found) {
        printf("Error : File '%s' does not contain channel map information.\n\n", path);
        free(map);
        return 1;
    }

    printf("File : %s\n\n", path);
    puts("    Chan    Position");
    for (int i = 0; i < channels; i++)
        printf("    %3d     %s\n", i, channel_position_name(map[i]));
    printf("\n");
    free(map);
    return 0;
}
