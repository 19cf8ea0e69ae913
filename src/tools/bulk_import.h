// bulk_import.h: filling a table with many rows outside the ordinary insert: the rows are
// built once and stored straight into the table's stores, without undo items; the batch
// inserter keeps no index (the caller rebuilds them afterwards), the queued importer keeps
// them all. Design: tools/DESIGN-import.md ("Import and load").
#pragma once
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <deque>

struct BinMem;
struct MemCtx;
struct Record;
struct Row;
struct Table;

// Bulk-load lock of a table (cluster-wide, mode X): whoever holds it may write into the
// last store of the table's chains; the others get stores of their own.
uint64_t bulk_load_lock_id(const Table* table);

// The strategies' common face: construct, insert any number of records, flush once,
// delete. Deleting without flush leaves the queued rows unstored.
class TableImport {
public:
    explicit TableImport(Table* table) : table_(table) {}
    virtual ~TableImport() = default;
    TableImport(const TableImport&) = delete;
    TableImport& operator=(const TableImport&) = delete;
    virtual void insert(Record* record) = 0;
    virtual void flush() = 0;
    Table* table() const { return table_; }

protected:
    Table* table_;
};

// One partition's (or sub-partition's) inserter: a ring of built rows sent in batches into
// the chain's current global store, which moves to a new store appended for import when
// it fills. Rows are freed as they are stored.
class PartiImport1 {
public:
    static constexpr uint32_t RING = 8192;
    // use_tail: start in the last store of the chain (only the holder of the bulk-load
    // lock may); otherwise in a new store appended for this import.
    PartiImport1(uint32_t head_gsto, int pct_free, bool use_tail);
    ~PartiImport1();
    PartiImport1(const PartiImport1&) = delete;
    PartiImport1& operator=(const PartiImport1&) = delete;
    // Takes over row (allocated with its memory header); a full ring sends a batch.
    void insert(Row* row);
    // Sends one batch; returns the rows stored.
    uint32_t batch_insert();
    // Sends batches until the ring is empty.
    void flush();
    uint32_t queued() const { return count_; }
    uint32_t current_gsto() const { return cur_; }

private:
    uint32_t head_;
    uint32_t cur_;
    bool cur_fresh_;  // cur_ was appended for this import and has received no row yet
    Row* ring_[RING];
    uint32_t first_ = 0;
    uint32_t count_ = 0;
    int pct_free_;
};

// Rows routed to their partition's PartiImport1; one inserter per (partition,
// sub-partition), numbered partition x sub-partitions + sub-partition. The rows of insert
// are built in the memory context current at construction, which must outlive the object.
class TableImport1 : public TableImport {
public:
    explicit TableImport1(Table* table);
    ~TableImport1() override;
    void insert(Record* record) override;
    void insert_row(Row* row);  // a built heap row of the table
    void flush() override;
    bool lock_held() const { return lock_held_; }
    int inserters() const { return count_; }
    PartiImport1* inserter(int i) const { return parts_[i]; }

private:
    MemCtx* mem_;
    PartiImport1** parts_ = nullptr;
    int count_ = 0;
    bool lock_held_ = false;
};

// The inserters a table gets (one per partition and sub-partition, at least one) and the
// head global store of the chain of inserter slot.
int bulk_slot_count(const Table* table);
uint32_t bulk_slot_head(const Table* table, int slot);
// The inserter index of a built row of table (ERR_ROW_NO_PARTITION, ERR_SUBPART_NOT_LOCATED when it belongs nowhere).
int bulk_row_slot(Table* table, Row* row);

// Rows queued by one producer and inserted one by one by WORKERS pool tasks (kind 10)
// through the table-level bulk import, which keeps every valid index of the table; an
// index-organised table gets its rows in key order from its own import. The rows are made
// in a memory context of the importer's own. A worker's error stops that worker and is
// raised at level 3 by the producer's next insert, or by flush.
class TableImport2 : public TableImport {
public:
    static constexpr int WORKERS = 10;
    static constexpr int IN_FLIGHT = 1000;  // rows queued and not yet inserted, at most
    explicit TableImport2(Table* table);
    // Without flush the queued rows are dropped; the workers are stopped either way.
    ~TableImport2() override;
    void insert(Record* record) override;
    void flush() override;
    // Body of one worker (task kind 10, data: the importer).
    void do_import();
    static void import_task(void* data) { static_cast<TableImport2*>(data)->do_import(); }
    int workers() const { return workers_; }

private:
    void insert_one(void* row);
    void stop_workers();
    void fail(int number);
    void raise_recorded();

    BinMem* mem_;
    pthread_mutex_t mu_ = PTHREAD_MUTEX_INITIALIZER;
    sem_t free_, full_, done_;
    std::deque<void*> queue_;  // null: a worker's stop entry
    int workers_ = 0;
    int err_no_ = 0;
    bool stopped_ = false;
};

struct MStore;

// One partition's direct loader: rows are packed into whole chunks in memory, three in
// rotation, and each full chunk is copied by pool tasks (kind 13) to every copy of a fresh
// global store of the chain while the next one fills. It starts in an empty store: the
// chain's last one when that holds nothing, else one appended for it.
class PartiImport3 {
public:
    static constexpr int MSTORES = 3;
    static constexpr int WAIT_MS = 20;
    static constexpr int WAIT_ROUNDS = 1000;  // 20 seconds for a chunk's copies
    PartiImport3(uint32_t head_gsto, int parti_idx, int pct_free);
    ~PartiImport3();
    PartiImport3(const PartiImport3&) = delete;
    PartiImport3& operator=(const PartiImport3&) = delete;
    // Copies row into the memory store in use (the caller keeps row).
    void insert(Row* row);
    // Queues the copies of the memory store in use into the current global store.
    void flush_stream_data();
    // Sends what is left and waits for every copy; ERR_DISK_SPACE when a chunk reached no copy.
    void flush();
    uint32_t current_gsto() const { return cur_; }
    const MStore* mstore(int i) const { return ms_[i]; }
    uint32_t rotation() const { return rotation_; }
    int parti_index() const { return parti_idx_; }

private:
    MStore* in_use() const { return ms_[rotation_ % MSTORES]; }
    static void reset(MStore* m);

    uint32_t head_;
    uint32_t cur_;
    int parti_idx_;
    MStore* ms_[MSTORES] = {};
    uint32_t rotation_ = 0;
    int pct_free_;
};

// Rows routed to their partition's PartiImport3 (numbered as TableImport1's inserters).
class TableImport3 : public TableImport {
public:
    explicit TableImport3(Table* table);
    ~TableImport3() override;
    void insert(Record* record) override;
    void flush() override;
    int inserters() const { return count_; }
    PartiImport3* inserter(int i) const { return parts_[i]; }

private:
    PartiImport3** parts_ = nullptr;
    int count_ = 0;
};

// Body of a chunk-copy task (kind 13, data: a StreamSync the task frees).
void stream_sync_task(void* data);
