/* The three cue clips, compiled in whole. */
#include <stddef.h>

const unsigned char zarn_cue_start[] = {
#embed "clips/start.mp3"
};
/* The size is exported because sizeof needs the complete array, and code that declares the clip
   with empty brackets cannot measure it. */
const size_t zarn_cue_start_size = sizeof zarn_cue_start;

const unsigned char zarn_cue_end[] = {
#embed "clips/end.mp3"
};
const size_t zarn_cue_end_size = sizeof zarn_cue_end;

const unsigned char zarn_cue_error[] = {
#embed "clips/error.mp3"
};
const size_t zarn_cue_error_size = sizeof zarn_cue_error;
