// eval_nodes.cpp: the one rule about executable-tree records that both their maker and
// their interpreter follow: which bucket of an IN list a value belongs to.
#include "nodes/eval_nodes.h"

#include "core/containers/hash.h"

uint32_t eval_in_bucket(const OMVar* value, uint32_t bucket_count) {
    uint32_t len = var_is_null(value) ? 0 : var_len(value);
    return static_cast<uint32_t>(tag_hash(0, var_data(value), int(len))) % bucket_count;
}
