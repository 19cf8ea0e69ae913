// id_alloc.h: the id manager's time-and-node identifiers (GUIDs) as SYS_UUID takes them,
// through id_alloc_ops. The id manager (catalog/systables/ids.h) owns the allocation; the boot
// installs its table, and until then a call refuses (ERR_NO_SUPPORT) rather than make an id the
// manager never saw. Design: types/seams/README.md.
#pragma once
#include <stdint.h>

struct IdAllocOps {
    // bytes 0-7: little-endian (low 32 bits of the millisecond clock) << 32 | counter;
    // bytes 8-15: the node part.
    void (*alloc_guid)(uint8_t out[16]);
};
extern const IdAllocOps* id_alloc_ops;         // the boot installs id_alloc_ops_catalog
extern const IdAllocOps id_alloc_ops_default;  // refuses with ERR_NO_SUPPORT
