// The commands of the cue, cart, channel map, raw chunk and checksum records (see
// nimbrel.h); each takes the caller's data and size as nb_command does.
#pragma once

#include "file.hpp"

namespace nb {

int command_cue_count(nb_file& f, void* data, int size);
int command_get_cue(nb_file& f, void* data, int size);
int command_set_cue(nb_file& f, const void* data, int size);
int command_set_cart(nb_file& f, const void* data, int size);
int command_set_channel_map(nb_file& f, const void* data, int size);
int command_get_chunk(nb_file& f, void* data, int size);
int command_ixml_fields(nb_file& f, void* data, int size);
int command_verify(nb_file& f, const void* data, int size);
int command_get_checksum(nb_file& f, void* data, int size);
int command_embed(nb_file& f, const void* data, int size);

// Completes a checksum being verified: reads what the pass did not, logs
// the verdict and keeps it for NB_CMD_GET_CHECKSUM.
void checksum_finish(nb_file& f);
// After a read: completes the check once the reads reached the last frame.
void checksum_after_read(nb_file& f);

}  // namespace nb
