// gstore_seam.h: what local stores ask of global stores and of the cluster: the active
// master of a global store's group, whether a global store still lists a copy on a node,
// and posting a global-store notice to a node. Reached through gstore_seam_ops, which the
// cluster installs at start (cluster/stores/gstore_dead.cpp) and tests point at a fake. The
// default asks the global stores (gstore_clu_ops) for the master and the copy check, and
// refuses a notice to another node (ERR_NO_SUPPORT): nothing is pretended. Design: storage/store/DESIGN-stores.md
// "Dropping and freeing local stores".
#pragma once
#include <stdint.h>

struct GStoreSeamOps {
    // The active master of the group of global store gsto: the group's master, or its
    // backup while the master is marked down.
    int (*gstore_master)(uint32_t gsto);
    // True when global store gsto lists a copy on node with store number sto (asked of
    // the master, which may be another node).
    bool (*check_store_used)(int master, uint32_t gsto, int node, uint32_t sto);
    // Posts a global-store notice (message type 22, bytes as built by the caller) to node.
    void (*post_gstore_notice)(int node, const uint8_t* msg, int len);
    // Bytes one notice message may hold (the message data size of the transport).
    int notice_data_size;
};
extern const GStoreSeamOps* gstore_seam_ops;
extern const GStoreSeamOps gstore_seam_ops_default;

// Global-store notice kind 6 (a failed tablespace): type 22 at byte 2, the total length
// at 16, the kind at 24, the read cursor at 28 (0 when posted), then (global store,
// local store) pairs of u32 in host order from byte 32.
constexpr int GSTO_NOTICE_MSG_TYPE = 22;
constexpr int GSTO_NOTICE_SPACE_FAILED = 6;
constexpr int GSTO_NOTICE_HEAD = 32;
