// backup_int.h: what the BACKUP and RESTORE statements share inside tools: the path
// guard, the dump header check and the client progress messages.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct BackupFile;

// A dump path (database path, mapped through the mount table) that maps nowhere raises
// 839; one in a folder of the instance's own storage (catalog, data, redo, undo,
// temporary, archive and log folders) raises 996.
void refuse_instance_path(const char* path);
// The header entry of a dump and its version text: 835 (header entry name), 71 (no "S"
// marker), version_err (a version text that is not a dump's: 841 on restore, 836 when
// appending). Leaves the file after the header entry's data.
void check_dump_header(BackupFile* f, const char* path, int version_err);
// The attribute entry of an existing container (at which f stands) agrees with the
// statement: 1241 for a password that differs, 1242 for another compression; then both
// modes are switched on for the later entries.
void check_append_attr(BackupFile* f, const char* password, int compression);
// An information message ('M', length, text) to the session's client, converted from
// UTF-8 to the client's character set, then a flush; nothing without a client.
void send_progress_text(const std::string& utf8);
// A text argument of a built-in routine in UTF-8 (from the database's character set);
// empty for NULL.
struct OMVar;
std::string utf8_arg(const OMVar* a);

// Runs one node's share of a cluster-wide backup or restore as a transaction of its own:
// committed when body returns, rolled back when it raises (the error passes on), so that
// a failed node keeps none of its work; a new transaction is begun either way. body's
// result (its rows) is returned.
int64_t run_in_own_trans(const std::function<int64_t()>& body);

// One running backup or restore step of this node, listed by SYS_ALL_RESTORES while it
// runs: made at the step's start and removed when it ends, also by an error.
struct BackupProgress {
    static constexpr int BACKUP = 1, RESTORE = 2;
    static constexpr int DATABASE = 1, USER = 2, SCHEMA = 3, TABLE = 4;
    BackupProgress(int type, int model, const char* path);
    ~BackupProgress();
    BackupProgress(const BackupProgress&) = delete;
    BackupProgress& operator=(const BackupProgress&) = delete;
    void set_all(int64_t n);
    void add_done(int64_t rows);  // one item finished with its rows
    void set_failed();            // DONE -1: the step could not create its file
    struct BackupInfo* rec;
};

// The completion record of a cluster-wide step that asks several nodes at once: one slot
// per request, cleared by the node's result (message 67, which names the record by its
// cookie, never by an address, and counts only for the slot of the node that sent it).
// Registered for its life; the destructor unregisters it, also when an error passes, so
// that a late result finds nothing.
struct NodeResultWait {
    std::vector<uint16_t> nodes;  // by slot
    std::vector<uint8_t> pending;
    std::vector<int64_t> rows;
    uint64_t cookie = 0;
    NodeResultWait();
    ~NodeResultWait();
    NodeResultWait(const NodeResultWait&) = delete;
    NodeResultWait& operator=(const NodeResultWait&) = delete;
    // A new pending slot for node; slots are numbered from 0 in the order added.
    void add(uint16_t node);
    // A slot's result taken here (this node's own work).
    void report(size_t slot, int64_t rows);
    // Every slot reported: the sum of the rows. A node that dies before its report ends
    // the wait with ERR_NODE_FAILED.
    int64_t wait();
};
// One cluster-wide step run on every node at once: start opens the pipes that ask the other
// nodes (into pipes), then own does this node's share while they work; each pipe is then
// stopped in order, its close bringing that node's error. On an error every pipe not yet
// stopped is aborted and the error passes on.
struct RpcPipe;
void run_with_node_pipes(const std::function<void(std::vector<RpcPipe*>& pipes)>& start,
                         const std::function<void()>& own);
// Message 67 to node: the rows of the request of that slot of the record cookie.
void post_node_result(uint64_t cookie, int64_t rows, uint16_t node, int slot);

// ---- the cluster-wide BACKUP (backup_allnode.cpp). Paths are database paths.
struct Eval;
struct Table;
// The folder made on every live node; one that exists already is written into.
void make_folder_everywhere(const std::string& folder);
// The table's folder "TABLE$<table>" in path: its "META.INFO", "table.sql" and
// "index.sql" written here, and on every node that holds the writable copy of some of
// its parts that node's data file, all at once. The rows of all nodes; 1125 when a node
// dies before its report, a node's error passes on.
int64_t backup_table_allnode(const char* path, Table* t, const char* password, int compression);
// The rows of the listed local stores, read through the k column expressions, into this
// node's data file "data_<node>_000000.exp" of the folder (834 when it cannot be made):
// header and attribute entries, the rows following in the attribute entry. The rows.
int64_t export_table_local_data(const char* folder, const uint32_t* stos, int n, Eval** exprs, int k,
                                const char* password, int compression);
// Installs the node-local export behind pipe service 65 (cluster/stores/backup_pipes.h). From
// init_backup_info.
void install_backup_node_ops();
