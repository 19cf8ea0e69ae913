// rand_seed.cpp: the start-up seed of the server's random generator (the one that names
// constraints, indexes and other generated objects), made of the clock, this node's id
// and the node part of the id manager's GUIDs, so that nodes and starts draw apart.
#include <stdint.h>

#include "core/base/cluster_facts.h"
#include "core/containers/name_gen.h"
#include "core/base/utils.h"
#include "txn/rand_seed.h"
#include "txn/txn_init.h"
#include "types/seams/id_alloc.h"

uint32_t rand_mgr_seed(int64_t local_usec, int node_id, const uint8_t head[8]) {
    const uint32_t c = uint32_t(uint64_t(local_usec) * uint64_t(uint32_t(node_id)));
    const uint32_t b0 = (c & 0xFF) | head[2] | head[6];
    const uint32_t b1 = ((c >> 8) & 0xFF) | head[3] | head[7];
    const uint32_t b2 = ((c >> 16) & 0xFF) | head[4];
    const uint32_t b3 = (c >> 24) | head[5];
    const uint32_t seed = b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
    return seed * 2155724981u - 1492899873u;
}

void init_rand_mgr() {
    uint8_t guid[16];
    id_alloc_ops->alloc_guid(guid);
    // Mixed into the seed the process already drew from its start time and id rather than
    // put in its place: the node part's bytes are ORed in, and a node part of mostly set
    // bits would make every start of the node draw the same names.
    mix_name_seed(rand_mgr_seed(get_sys_time(), my_node_id, guid + 8));
}
