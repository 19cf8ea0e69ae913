// btidx_dir.h: what every index kind's partitions share with the B-tree index: the slot
// of a record, the lock and the room of a slot's let directory, the load of a chain's let
// headers, the put and the removal of one entry across a slot's lets, the cancel of a
// queued delete, the positions of several lets, and a stored row as a record.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <vector>

#include "storage/btree/btidx.h"

struct Row;
struct SRow;
struct Record;
struct Store;

namespace btidx {

// The slot of a record's index partition: partition × sub-partitions + sub-partition, 0
// when the index is not partitioned; ERR_ROW_NO_PARTITION (ERR_SUBPART_NOT_LOCATED) when the record has no partition
// (sub-partition).
int rec_slot(Index* idx, Record* rec);

// The stripe of a slot's directory (let array) for a scope: shared for searches,
// exclusive for changes. Shared by the B-tree and bitmap directories.
class SlotLock {
public:
    SlotLock(const IdxPartSlot* s, bool write) : l_(idx_slot_lock(s)) {
        if (write) pthread_rwlock_wrlock(l_);
        else pthread_rwlock_rdlock(l_);
    }
    ~SlotLock() { pthread_rwlock_unlock(l_); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

private:
    pthread_rwlock_t* l_;
};
// Frees a slot's entries (the pointers stay, null); frees them and the array (count 0);
// makes room for one more entry (the array grows by IDX_DIR_STEP when full).
void dir_free_entries(IdxPartSlot* s);
void dir_drop(IdxPartSlot* s);
void dir_make_room(Index* idx, IdxPartSlot* s);

// The global store numbers of the let chain from head, in order (temporary stores for a
// temporary index); empty when head is 0 or its store is gone.
std::vector<uint32_t> let_chain(const Index* idx, uint32_t head);

// What an index kind gives the shared load of a partition's let headers.
struct LetLoadForm {
    const char* kind;  // "btidx", "bmpidx", "ftidx": the name in the "OpenIdxErr" traces
    // The request for let i, held as store_no by the major holder it.node.
    void (*make_item)(const Index* idx, int i, uint32_t store_no, BtletBatchItem& it);
    // Reads a let held by this node here instead of through the transport; null: every
    // let goes through btidx_batch_call.
    int (*read_here)(uint16_t node, const uint8_t* req, uint8_t* reply, int cap);
    BtletReplyFn done;  // stores one reply in the slot's directory
    bool lock_slot;     // take the slot's lock exclusive to empty or drop the directory
};
// Loads the headers of the chain's lets into the slot's directory (already sized for
// them): one batch to every major holder, again after a node death while the
// btidx_open_waits budget lasts. True when every position has its header; false (the
// directory dropped, an "OpenIdxErr" trace) after any other error or a missing reply.
bool load_let_dir(Index* idx, int slot, const std::vector<uint32_t>& chain, const LetLoadForm& form);

// The columns of a packed row of len bytes (LZ4-compressed or not) as a record of cells
// in curr_mem(), each owning a copy of its bytes (NULL columns stay NULL); a row that
// does not fit len raises the internal error. Freed by clear_record.
Record* srow_record(const SRow* row, int len);
// The same for a stored heap row of len bytes (its packed part, decompressed).
Record* heap_row_record(Row* row, int len);
void clear_record(Record* rec);
// A record of srow_record or heap_row_record for a scope: freed on the way out, on a
// raise too.
class RowRecord {
public:
    RowRecord(const SRow* row, int len) : rec_(srow_record(row, len)) {}
    explicit RowRecord(Record* rec) : rec_(rec) {}
    ~RowRecord() { clear_record(rec_); }
    RowRecord(const RowRecord&) = delete;
    RowRecord& operator=(const RowRecord&) = delete;
    Record* get() const { return rec_; }

private:
    Record* rec_;
};

// The local store of a let whose major copy this node holds; ERR_STORE_SWITCHING at level 7 when it is gone.
Store* local_let(uint32_t sto);
// How an index kind puts its entry into the let of slot that takes it: finds the let
// (reread: its record read again, after a moved major copy) and inserts there; 0 or an
// error number, gsto and split naming the let found.
typedef int (*LetEntryPut)(Index* idx, int slot, void* entry, bool reread, uint32_t& gsto, uint32_t& split);
// How an index kind has a full let split (a hook tests may replace).
typedef void (*LetSplitFn)(Index* idx, int slot, uint32_t gsto, uint32_t split);
// Puts one entry of slot, for every index kind: a full let (ERR_DISK_SPACE) is split and the let
// found again, at most max_splits times; a major copy that moved (1132) has the let's
// record read again 10 ms later, at most retries times; past either bound that error is
// raised. Any other error is raised as it is, printed first with errfmt when given.
// split is read at each split.
void put_let_entry(Index* idx, int slot, LetEntryPut put, void* entry, LetSplitFn const& split, int max_splits,
                   int retries, const char* errfmt);

// The lets of slot that may hold an entry (curr_mem(); null with count 0 when none), the
// let records read again when reread.
typedef Tablet* (*LetEntryLets)(Index* idx, int slot, void* entry, int& count, bool reread);
// How an index kind takes its entry out of let t, here or on the node of its major copy:
// 0, 802 (not there), 1132 (not the major copy) or another error number.
typedef int (*LetEntryDel)(Index* idx, const Tablet& t, void* entry);
// Takes one entry out of the first of slot's lets that holds it, for every index kind: 0;
// else the last answer (802 when the slot has no let). A let whose holder is not alive is
// not asked and keeps the answer before it (dead_answer for the first let: 1132 waits for
// another copy to take over, 802 passes the let over). On 1132 the lets are read again
// 10 ms later, at most retries times; then ERR_NOT_MAJOR_COPY is raised and the entry stays.
int del_let_entry(Index* idx, int slot, LetEntryLets lets, LetEntryDel del, void* entry, int dead_answer, int retries);

// The current transaction's queued deletes of one kind (queued with fn, not yet run:
// those of its ended commands and those due at commit), each shown to cancel under the
// transaction's mutex until cancel answers true; true when one did. An insert calls it
// for an entry whose delete it would otherwise see undone at commit. No transaction:
// false.
typedef bool (*PendingCancel)(void* item, void* ctx);
bool cancel_pending_delete(void (*fn)(void* data, bool ok), PendingCancel cancel, void* ctx);

// How an index kind reads the positions of one let that a search touches (here or on
// the node of its major copy), appending them to part.
typedef void (*LetPositions)(const Tablet& t, void* search, XVector1K<long long>& part);
// The positions lets[0..count) hold (each read through ask), ascending and without
// repeats (a position may be in two lets around a split key); frees lets.
std::vector<long long> let_positions(Tablet* lets, int count, LetPositions ask, void* search);

}  // namespace btidx
