// btidx_int.h: what the index files share: the table's partition lock and the columns of
// a packed row as a record.
#pragma once
#include <stdint.h>

#include "storage/btree/btidx.h"
#include "txn/lock.h"

struct SRow;
struct Record;

namespace btidx {

// The columns of a packed row of len bytes (LZ4-compressed or not) as a record of cells
// in curr_mem(), each owning a copy of its bytes (NULL columns stay NULL); a row that
// does not fit len raises the internal error. Freed by clear_record.
Record* srow_record(const SRow* row, int len);
void clear_record(Record* rec);
// A record of srow_record for a scope.
class RowRecord {
public:
    RowRecord(const SRow* row, int len) : rec_(srow_record(row, len)) {}
    ~RowRecord() { clear_record(rec_); }
    RowRecord(const RowRecord&) = delete;
    RowRecord& operator=(const RowRecord&) = delete;
    Record* get() const { return rec_; }

private:
    Record* rec_;
};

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
// partition lock (PartiLock). Raises 3/1142 when the values route nowhere.
int queued_slot(const BtDelItem* it);

}  // namespace btidx
