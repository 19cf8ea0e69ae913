// modi_log.h: the modify logs of a gathering node: data and meta files under "/MODI",
// the per-(database, partition) writer `ModiLog`, the DDL cache built from the meta
// files, the partitions with their writer threads, the sequential reader `ModiReader`
// and the SYS_MODIFY_LOGS rows. Record layout: format_modify_log.md; design:
// tools/DESIGN-modify-logs.md ("Modify logs").
#pragma once
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "core/relaxed_cell.h"
#include "tools/modi_item.h"

struct LinkMem;

constexpr int MODI_HEAD_SIZE = 60;     // record header bytes (format_modify_log.md)
constexpr int MODI_ITEM_HEAD = 84;     // in-memory item bytes before its data
constexpr int MODI_MAX_PARTIS = 256;   // partition records
constexpr int MODI_NAME_LEN = 24;      // characters of a data-file name
constexpr int DDL_MODI_BUCKETS = 1024;  // buckets of the DDL cache

// Header codec: only these touch the 60 bytes of a record header.
void modi_head_encode(const ModiHead& h, uint8_t out[MODI_HEAD_SIZE]);
void modi_head_decode(const uint8_t in[MODI_HEAD_SIZE], ModiHead* h);

// Database paths of the files (curr_mem()).
char* modi_data_path(int db, uint32_t parti, uint32_t fno);
char* modi_meta_path(int db, uint32_t parti);

// The data file opened read-write (no access-time update where allowed); for a database
// other than 0 its folder is made first. With create the file is made (0660) when
// missing; without, a missing file is waited for once (modi_open_retry_ms) and tried
// again. -1 when it cannot be opened.
int open_modi_log_file(int db, uint32_t parti, uint32_t fno, bool create);
// Size in bytes of a data file; 0 when it cannot be opened (the folder is made, never
// the file).
int64_t get_mlog_file_len(int db, uint32_t parti, uint32_t fno);
// get_mlog_file_len; the position is not used (the remote check of a joining gatherer).
int64_t check_modi_log_file(int db, uint32_t parti, uint32_t fno, int64_t pos);
// The highest file number present for (db, parti) with its size in *len; -1 when no
// file matches (*len unchanged), -1 with *len 0 when the folder cannot be listed.
int64_t get_log_last_finfo(int db, uint32_t parti, int64_t* len);

// The writer of one (database, partition) log. Lives in modi_mem as long as its
// partition; after an action-17 item it is ended, out of the list, and freed by the
// writer or by the last release_modify_log.
class ModiLog {
public:
    // Opens (making) file fno and the meta file, replays the meta file into the DDL
    // cache. A torn last record (a crash inside a write) is cut off; a file that already
    // ends with its end-of-file record is left and the next number opened. Raises ERR_OPEN_FILE
    // when a file cannot be opened.
    ModiLog(int db, uint32_t parti, uint32_t fno);
    // Closes both files and takes its DDL cache entries out of the cache; they are freed
    // once no reader can hold them. Called once nobody can reach the log
    // (release_modify_log).
    ~ModiLog();
    ModiLog(const ModiLog&) = delete;
    ModiLog& operator=(const ModiLog&) = delete;

    // Appends the item (setting its FNO and FPOS) under the log's mutex; DDL items 8 and
    // 9 go to the meta file too (synced) and into the DDL cache; action 17 of this
    // database ends the log; past the piece size the next file is begun. A failed write
    // leaves no part of the record in either file and raises ERR_DISK_SPACE, so the same item can
    // be written again.
    void write_item(ModiData* item);
    // Ends the current file (its end record carries this file's number and end offset)
    // and begins the next; takes no lock (boot, or the partition's list mutex held with
    // its queue empty). Raises ERR_DISK_SPACE or ERR_OPEN_FILE.
    void end_segment(int* db_out, uint32_t* fno_out);
    // Forces the data file to disk; false when that failed (traced).
    bool sync();
    // Closes both files (tests, and a log that ends).
    void close_files();

    int db_id;        // database of the log (0: the partition's shared log)
    uint32_t parti;   // partition
    uint32_t fno;     // current data file (guarded by: mutex)
    int64_t woff;     // write offset in it (guarded by: mutex)
    int fd;           // current data file; -1 after the log ended
    int meta_fd;      // meta file; -1 after the log ended
    int64_t meta_off; // end of the meta file (guarded by: mutex)
    bool ended;       // an action-17 item of its database closed it
    const RelaxedCell<uint8_t>* major;  // the partition's flag: record new file numbers; null never
    int pins;         // holders from get_modify_log (guarded by: the partition's list mutex)
    uint64_t cache_owner;  // marks the DDL cache entries this log holds (never 0)
    pthread_mutex_t mutex;  // orders every append to this log
    ModiLog* prev;    // links in the partition's list of logs (guarded by: the list mutex)
    ModiLog* next;

    // Begins file fno + 1 after an end record that carries (eof_fno, eof_pos); false
    // (traced, nothing changed) when the switch failed.
    bool switch_file(int32_t eof_fno, int64_t eof_pos);
    void open_current();
    void record_max_fn();
};

// One table of the DDL cache: the column names a change item needs, from the newest
// table-defining DDL item at or before the item's position.
struct ModiTable {
    int32_t obj_id;
    int32_t db_id;
    int32_t schema_id;
    char* name;        // table name (in mem)
    LinkMem* mem;      // holds the names
    int32_t col_num;   // columns
    char** cols;       // col_num names, by column number (null: no entry in the item)
    std::atomic<ModiTable*> next;  // older entry of the bucket; set before the entry is
                                   // published, kept when the entry is taken out
    uint8_t parti;     // position of the DDL item it came from
    uint32_t fno;
    int64_t fpos;
    uint64_t owner;    // the log whose meta file holds it (ModiLog::cache_owner); 0 none
                       // (guarded by: ddl_modi_hash_lock)
    ModiTable* retired_next;  // list of entries taken out and waiting for readers
};
// Adds the table descriptor of a DDL item (nothing when it carries none, or when the
// descriptor does not fit its data: traced). An entry equal to the one that already
// describes the table at that position (same position, or same name and columns) is not
// added again.
void cache_add_ddl_modi_log(const ModiData* item);
// The entry that describes the table of a change item at the item's position, or null.
// Lock-free for readers. The entry stays valid while the caller holds a DdlCacheRead
// taken before the call.
ModiTable* cache_get_ddl_modi_log(const ModiData* item);
// Empties the cache (tests, and a repeated start in one process). No reader may run.
void cache_reset_ddl_modi_log();

// A polling reader's hold on the DDL cache: an entry taken out of the cache (its log
// freed) is freed only after every hold that began before it was taken out has ended.
// Held briefly: around one lookup and the use of its entry, never across a wait.
class DdlCacheRead {
public:
    DdlCacheRead();
    ~DdlCacheRead() { leave(); }
    DdlCacheRead(const DdlCacheRead&) = delete;
    DdlCacheRead& operator=(const DdlCacheRead&) = delete;
    // Ends the hold early (once).
    void leave();

private:
    int slot_;  // the readers' counter it is counted in; -1 after leave
};

// One log partition of this node.
struct MLogParti {
    pthread_mutex_t queue_mutex;  // guards queue
    sem_t sem;                    // posted once per queued item
    ModiData* queue;              // oldest of a circular list; null when empty
    int64_t queued_bytes;         // 60 + DAT_LEN of every queued item (guarded by: queue_mutex;
                                  // read without it by modi_log_admit)
    pthread_mutex_t list_mutex;   // guards logs, shared and the choice of a log
    ModiLog* logs;                // circular list of per-database logs; null when empty
    ModiLog* shared;              // database-0 log, or null
    uint16_t peer;                // node id of the other gatherer; 0 none
    // Read without a lock by the writers and the committing threads while the opening
    // and an alignment set them: relaxed atomics.
    RelaxedCell<uint8_t> major;   // this node records the highest file numbers
    RelaxedCell<uint8_t> open;    // set up and receiving items
    volatile uint8_t writing;     // the writer holds an item it took (guarded by: queue_mutex)
};
extern MLogParti modi_partis[MODI_MAX_PARTIS];
extern int64_t modi_pice_len;  // piece size in bytes
extern int modi_thd_num;       // partitions served = writer threads
extern std::atomic<bool> stop_modi_wrt;  // ends every writer after its current item

// The i-th partition a node at position pos of k gatherers serves, with n partitions in
// the cluster: *parti, *peer_pos (-1 none) and *own (its own partition, not a mirror).
// The count of partitions served is modi_served_num(k, n).
int modi_served_num(int k, int n);
void modi_served_parti(int k, int pos, int n, int i, int* parti, int* peer_pos, bool* own);

// Opens the logs of one partition from SYS_MODIFY_LOGS.
void open_modi_parti_logs(MLogParti* part, uint32_t parti);
// Sets the stop flag, waits (up to wait_ms) for the queues to drain and the writers to
// end, and forces their files to disk. Called by the shutdown.
void stop_modi_log_writers(int wait_ms);
// Writer threads running now.
int modi_writers_running();
// True when the partition's queue is empty and its writer holds no item.
bool modi_parti_drained(MLogParti* part);

// Sequential reader of one (database, partition) log for a polling session. It never
// takes the writer's locks: a record is there when all its bytes are in the file.
class ModiReader {
public:
    // Opens file fno without making it; fd is -1 when that failed (the user tests it).
    ModiReader(int db, uint32_t parti, uint32_t fno, int64_t off);
    ~ModiReader();
    ModiReader(const ModiReader&) = delete;
    ModiReader& operator=(const ModiReader&) = delete;

    // The next change item (LOB records skipped, end records followed), in curr_mem();
    // null when wait is off and nothing can be read. Raises ERR_GENERIC_ERROR when the position is
    // not a record's start or the data stays short for 60 s, ERR_OPEN_FILE when the next file
    // does not come, ERR_ABORT at level 4 when the session is cancelled while waiting.
    ModiData* read_item(bool wait);
    // size bytes at off of data file fno into buf; returns size. Raises ERR_OPEN_FILE (file),
    // ERR_GENERIC_ERROR (the bytes do not come within 60 s), ERR_ABORT at level 4 (cancelled).
    int32_t read_lob(char* buf, uint32_t fno, int64_t off, int32_t size);
    void close();

    int db_id;
    uint32_t parti;
    uint32_t fno;  // current file
    int64_t off;   // next record in it
    int fd;        // current file; -1 none
};

// SYS_MODIFY_LOGS (DB_ID, PARTI_NO) rows. Readers run in the caller's transaction (0
// when there is no row); writers commit the caller's transaction and run in one of
// their own (ERR_TRIG_NO_DDL inside a trigger). Database id 0 matches only rows of DB_ID 0.
int get_modify_log_max_fn(int db, int parti);
int get_modify_log_min_fn(int db, int parti);
void set_modify_log_max_fn(int db, int parti, int fno);
void set_modify_log_min_fn(int db, int parti, int fno);
