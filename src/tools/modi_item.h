// modi_item.h: one captured change as it waits in memory on a gathering node, the entry
// points of the partition writers that the gather side's message handling (and the
// hand-over after a gatherer fails) call, and the senders' check of the writers' queues. The record header is the on-disk
// header of a modify-log record (format_modify_log.md); the in-memory item is the
// header preceded by its list links, savepoint number and command id, then the data.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Action codes of a modify-log record.
enum : uint8_t {
    MODI_ACT_INSERT = 1,
    MODI_ACT_UPDATE = 2,
    MODI_ACT_DELETE = 3,
    MODI_ACT_LOB = 4,
    MODI_ACT_CREATE = 8,  // CREATE statements; DDL items start here
    MODI_ACT_ALTER = 9,
    MODI_ACT_DROP = 10,
    MODI_ACT_CREATE_INDEX = 11,
    MODI_ACT_DROP_INDEX = 12,
    MODI_ACT_TRUNCATE = 13,
    MODI_ACT_AUDIT = 15,
    MODI_ACT_LABEL_POLICY = 16,
    MODI_ACT_DROP_DATABASE = 17,
    MODI_ACT_EOF = 127,
};
constexpr uint8_t MODI_ACT_FIRST_DDL = MODI_ACT_CREATE;

// The 60-byte little-endian header of a record; field names are the poll's columns.
struct __attribute__((packed)) ModiHead {
    int64_t tran_id;
    uint8_t action;
    uint8_t parti_no;
    uint16_t src_nid;
    int32_t db_id;
    int64_t diliver_time;  // microseconds, set when sent
    int64_t commit_time;   // microseconds, set by the gathering node at commit
    int32_t fno;           // set by the writer
    uint8_t rsv1[4];
    int64_t fpos;  // set by the writer
    int32_t obj_id;
    int16_t lob_num;
    uint8_t rsv2[2];
    int32_t dat_len;
};
static_assert(sizeof(ModiHead) == 60, "modify-log record header is 60 bytes");

// One change waiting on a gathering node: 24 bytes of links, savepoint and command,
// the header, then dat_len bytes of data. The hand-over between gatherers sends the
// whole item (84 + dat_len bytes).
struct __attribute__((packed)) ModiData {
    ModiData* prev;
    ModiData* next;
    int32_t sp_no;   // savepoint number of the change
    int32_t cmd_id;  // command id of the change
    ModiHead head;
    char* data() { return reinterpret_cast<char*>(this + 1); }
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};
static_assert(sizeof(ModiData) == 84, "in-memory change item is 84 bytes before its data");

class BinMem;
class ModiLog;

// The gather side's memory (thread-safe, 8 MiB chunks), made at start of a gathering node.
extern BinMem* modi_mem;
// Set once the modify logs and their threads are up on this node.
extern volatile bool modi_srv_started;

// Allocates a zeroed item with room for dat_len bytes of data in modi_mem.
ModiData* modi_alloc_item(int32_t dat_len);
void modi_free_item(ModiData* item);

// Queues a committed item for the writer of its partition (head.parti_no); the writer
// frees it after writing.
void modi_log_write_item(ModiData* item);
// The log that receives items of (database, partition), opened or made on demand. The
// log is pinned for the caller, who gives it back with release_modify_log: a log that a
// DROP DATABASE item ends is freed only once nobody holds it.
ModiLog* get_modify_log(int db, int parti);
void release_modify_log(ModiLog* log);
// Called before a change for a partition (-1: every partition, a DDL item) is sent: while
// a partition this node keeps holds more committed bytes than its writer may fall behind
// by, the change waits for the writer (bounded, a cancel ends it with ERR_ABORT at level 4); past the bound
// it is refused with ERR_DISK_SPACE, so the statement fails instead of the queue growing without end.
void modi_log_admit(int parti);
// True when partition parti is kept here and its queue holds more committed bytes than
// modi_queue_max_bytes: the gather side refuses the transactions of changes that arrive
// from other nodes while it is (their home's commit fails with ERR_DISK_SPACE).
bool modi_log_queue_full(int parti);
