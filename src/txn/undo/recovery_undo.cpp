// recovery_undo.cpp: the start-up roll-back's view of the undo log: the open transactions
// are those the used undo heads name, and undoing a set of them is the undo log's walk
// with every other open transaction counted as finished. Design: txn/README.md (Recovery,
// Undo).
#include <algorithm>
#include <vector>

#include "core/base/cluster_facts.h"
#include "txn/recovery/recovery.h"
#include "txn/undo/undo.h"

namespace {

bool undo_heads(std::vector<Trans>* out) {
    std::vector<uint64_t> ids;
    undo_open_trans_ids(&ids);
    for (uint64_t id : ids) out->push_back(Trans{uint16_t(my_node_id), id, id});
    return true;
}

void undo_these(const Trans* table, int n) {
    std::vector<uint64_t> undo(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) undo[size_t(i)] = table[i].trans_id;
    std::sort(undo.begin(), undo.end());
    // The walk skips what it is told was committed: everything open but these.
    std::vector<uint64_t> open, keep;
    undo_open_trans_ids(&open);
    for (uint64_t id : open)
        if (!std::binary_search(undo.begin(), undo.end(), id)) keep.push_back(id);
    std::sort(keep.begin(), keep.end());
    undo_log_rollback(keep.data(), int(keep.size()));
}

void reset_these(const Trans* table, int n) {
    std::vector<uint64_t> ids;
    for (int i = 0; i < n; i++) ids.push_back(table[i].trans_id);
    undo_reset_heads(ids.data(), int(ids.size()));
}

}  // namespace

const RecoveryUndoOps recovery_undo_ops_log = {undo_heads, undo_these, reset_these};
