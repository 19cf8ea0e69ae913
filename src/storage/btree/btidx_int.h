// btidx_int.h: what the B-tree index files share beyond btidx_dir.h: the table's partition
// lock, the locks of a split, the queued deletes and the merge of lets.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "storage/btree/btidx.h"
#include "storage/btree/btidx_dir.h"
#include "txn/lock/lock.h"

struct SRow;
struct Row;
struct Record;
struct Store;
struct GStore;
struct TransCtl;
struct DeferredCall;

// Merging a let left with a few live entries into the let before it (btidx_free.cpp):
// the low mark, bytes of live entries (a slot's 4 bytes each included) below which a let
// is merged, a tenth of a chunk's leaf room; and the row move, on this node: fresh (the
// let before's record with its new copies, its major here) is filled with the live
// entries of before and then of after (another node's major copy filled there from a row
// stream), both held under the caller's store locks in X.
// False, nothing written, when after holds none or as many as the mark, or the two would
// fill more than half of a chunk packed as a split packs a part.
size_t btidx_merge_low_mark();
bool btidx_merge_rows(Store* before, Store* after, const GStore& fresh, int n);
// The live entries of the let store s (n key columns) in key order, each whole as the let
// holds it; the caller holds the store lock.
void btidx_live_rows(Store* s, int n, std::vector<std::vector<uint8_t>>& out);

namespace btidx {

// The table's partition lock (0xC | database << 32 | table) in S for a scope, given back
// at its end unless the transaction held it before.
class PartiLock {
public:
    explicit PartiLock(const Index* idx)
        : id_(0xC000000000000000ull | uint64_t(uint32_t(idx->db_id)) << 32 | uint32_t(idx->table_id)) {
        held_before_ = trans_get_owner(id_) != nullptr;
        glock(id_, LOCK_S, -1);
    }
    ~PartiLock() {
        if (!held_before_) gunlock(id_, LOCK_S);
    }
    PartiLock(const PartiLock&) = delete;
    PartiLock& operator=(const PartiLock&) = delete;

private:
    uint64_t id_;
    bool held_before_;
};

// A queued delete (delete_btidx): the index row in the transaction's memory and the
// slot it goes to; for a local index of an automatically partitioned table the
// partition-key values, from which the slot is found at commit.
struct BtDelItem {
    Index* idx;
    BtLRow* row;
    int32_t slot;
    int32_t pkey_num;
    uint8_t* pkey;  // per column: i32 type, u8 null, i32 length, the bytes
};
// The slot of a queued delete; with partition-key values the caller holds the table's
// partition lock (PartiLock). Raises ERR_ROW_NO_PARTITION when the values route nowhere.
int queued_slot(const BtDelItem* it);
// A commit's queued B-tree deletes run together (IdxDelayLogOps::run_together): those of
// one let of this node in key order, a run at a time (btlet_delete_run); the fn of each
// one carried out is cleared. Entries held elsewhere, routed by partition values, or
// that several lets may hold, and those whose delete fails, are left for the one-by-one
// run (delay_del_btidx); an abort sets delay_stop, as that run does. Never raises.
void run_queued_deletes(TransCtl* c, DeferredCall* list);

}  // namespace btidx
