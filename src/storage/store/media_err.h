// media_err.h: media faults, handled by the system maintainer (core event centre): what a
// failed block or tablespace does to this node (media_err.cpp).
#pragma once
#include <stdint.h>

// Marks a whole tablespace failed.
void on_space_error_batch(int space, int64_t block);
// Handles one bad block of a tablespace.
void on_block_error(int space, int64_t block);
