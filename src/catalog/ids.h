// ids.h: the id manager: time-and-node identifiers (GUIDs). The node part is made once
// at start; the counter starts at a random value, so two starts of one node in the same
// millisecond still give different ids. Design: catalog/README.md ("Identifiers").
#pragma once
#include <stdint.h>

#include "types/seams/id_alloc.h"

// The id manager's mutex and the GUID node part: the TCP listen port (low byte first),
// then the network card's MAC address in reverse byte order, or 6 bytes of an MD5
// digest of the time and random numbers when no card has one.
void init_id_mgr();
// bytes 0-7: little-endian (low 32 bits of the millisecond clock) << 32 | counter;
// bytes 8-15: the node part. Initialises the manager on first use.
void alloc_guid(uint8_t out[16]);
// The id manager's table for the floor-2 seam (alloc_guid); the boot installs it in
// id_alloc_ops.
extern const IdAllocOps id_alloc_ops_catalog;
