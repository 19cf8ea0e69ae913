// bld_idx_seam.h: what the parallel build of a local partitioned B-tree index needs of the
// cluster: the request that has one node build one partition, and the table opened and
// the index marked valid on the nodes that build. The cluster installs the real table at
// start; the default reaches no other node and refuses with ERR_NO_SUPPORT. Design:
// exec/index_build/DESIGN-index-builds.md ("Index builds").
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"
#include "core/containers/xvector.h"

// One partition to build. ctl names the coordinating build's control on the coordinating
// node (an id it looks up, never an address), slot the answering slot.
struct BldIdxReq {
    uint64_t ctl;
    int32_t slot;
    int32_t db_id, table_id, index_id;
    int32_t part;         // index partition: partition x sub-partition count + sub-partition
    int32_t scans;        // sources per node
    uint16_t node;        // the processing element that builds it
    uint8_t unit;
    uint8_t append_lets;  // the index's registration flag
    // A global index's partition: its rows prepared by `sources` streams, stream i on
    // src_pes[i] with the file handles[i] there (0: a local index's partition).
    int32_t sources;
    const PE* src_pes;
    const uint64_t* handles;
};

struct BldIdxOps {
    // Posts the request to r.node (the answer comes back through bld_idx_answer). Raises
    // when it cannot be sent (ERR_NODE_FAILED for a node that is not alive).
    void (*send_req)(const BldIdxReq& r);
    // Each listed node opens the table and its index / marks its cached index valid.
    void (*open_table)(const XVector<unsigned short>& nodes, int db_id, int table_id, int index_id);
    void (*set_valid)(const XVector<unsigned short>& nodes, int db_id, int table_id, int index_id, bool valid);
};
extern const BldIdxOps* bld_idx_ops;
extern const BldIdxOps bld_idx_ops_default;

// The answer of slot of build ctl, sent by node from: the slot is free again and an error
// level above the one recorded is recorded with its number. False (nothing changed) when
// no running build has that id, the slot is out of range or not busy, or from is not the
// node the slot's request went to.
bool bld_idx_answer(uint64_t ctl, int slot, uint16_t from, int level, int number);
