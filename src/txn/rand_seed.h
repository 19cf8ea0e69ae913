// rand_seed.h: how the start-up seed of the server's random generator is made
// (init_rand_mgr in txn_init.h mixes it into the generator).
#pragma once
#include <stdint.h>

// The seed of a start at local_usec (local microseconds, as get_sys_time gives them) on
// node node_id whose GUID node part is head: c = the low 32 bits of local_usec x node_id;
// bytes low to high (c & 0xFF) | head[2] | head[6], (c >> 8 & 0xFF) | head[3] | head[7],
// (c >> 16 & 0xFF) | head[4], (c >> 24) | head[5]; then seed x 2155724981 - 1492899873
// modulo 2^32.
uint32_t rand_mgr_seed(int64_t local_usec, int node_id, const uint8_t head[8]);
