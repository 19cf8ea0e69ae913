// backup_pipes.h: the pipes that carry backups and restores to the node holding the
// data: a node exports the rows of its own stores into its data file of a backup folder
// (service 65), loads a table's rows (66) or a database's system tables (67) from the
// dump files it holds, and answers the text of a "META.INFO" entry (68), the CREATE TABLE
// text (69) or the index definitions (72) of a dump file it holds. Also the pieces every
// transactional pipe request shares: the transaction header and the counted text.
// Design: cluster/stores/DESIGN-stores.md ("Backup and restore pipes").
#pragma once
#include <stdint.h>

#include "txn/trans/trans_hdr.h"

#include "core/containers/xvector.h"

struct Eval;
struct RpcPipe;
struct Tablet;

constexpr int RPC_SVC_BACKUP_STORE = 65;
constexpr int RPC_SVC_RESTORE_TABLE_DATA = 66;
constexpr int RPC_SVC_RESTORE_SYS_TABLES = 67;
constexpr int RPC_SVC_RESTORE_META_INFO = 68;
constexpr int RPC_SVC_RESTORE_TABLE_DEFINE = 69;
constexpr int RPC_SVC_RESTORE_INDEX_DEFINE = 72;
// The longest text a pipe request or answer may carry (ERR_RPC_PARAM_BAD beyond).
constexpr uint32_t PIPE_TEXT_MAX = 16u << 20;

// --- shared by the transactional pipe requests: the transaction header of the pipe form
// (cluster/rows/rrow_frame.h: rrow_pipe_put_trans, rrow_pipe_get_trans).
// A text field: u32 length (0 for null or empty), then the bytes. The reader's copy is in
// the current memory context with two zero bytes after it, null for length 0; a length
// above PIPE_TEXT_MAX raises ERR_RPC_PARAM_BAD before anything is allocated.
void rpc_put_text(RpcPipe* pipe, const char* text);
char* rpc_get_text(RpcPipe* pipe);

// --- the node-local work of backups and restores, which the backup subsystem installs;
// the default refuses each with ERR_NO_SUPPORT. Paths are database paths, already checked
// against the mount table by the handlers.
struct BackupNodeOps {
    // Rows of the listed local stores into this node's data file of the folder; the count.
    int64_t (*export_table_local_data)(char* folder, uint32_t* stos, int n, Eval** exprs, int c, char* password,
                                       int compression);
    // The backup-result message to the opening node (cookie handed back unchanged).
    void (*send_backup_sto_rows)(uint64_t cookie, int64_t rows, uint16_t node, int result_index);
    int64_t (*restore_table_data)(const char* folder, char* table, char* charset, char* password);
    bool (*restore_local_sys_tables)(char* folder, char* password);
    char* (*load_meta_info)(const char* folder, char* entry);
    char* (*get_table_define)(uint16_t node, char* path);
    char* (*get_index_define)(uint16_t node, char* path, int& count);
};
extern const BackupNodeOps* backup_node_ops;
extern const BackupNodeOps backup_node_ops_default;

// --- openers. Each writes its request, flushes and returns once the node has finished
// (the handler's error is raised here); ERR_NODE_FAILED when the node is not alive. The cookie is
// the opener's opaque id of its waiting record, never an address.
void rpc_backup_store(uint16_t node, XVector<Tablet>& tablets, int first, int count, char* folder, Eval** exprs,
                      int c, char* password, int compression, uint64_t cookie, int result_index);
// The same request sent without waiting, so that every node exports at once: the caller
// closes the pipe with rpc_stop (which waits for the node and raises its error) or drops
// it with rpc_abort.
RpcPipe* rpc_backup_store_begin(uint16_t node, XVector<Tablet>& tablets, int first, int count, char* folder,
                                Eval** exprs, int c, char* password, int compression, uint64_t cookie,
                                int result_index);
void rpc_restore_table_data(uint16_t node, const char* folder, char* table, uint64_t cookie, int result_index,
                            char* charset, char* password);
// The same request sent without waiting, so that several nodes load at once: the
// caller closes the pipe with rpc_stop (which waits for the node and raises its error)
// or drops it with rpc_abort.
RpcPipe* rpc_restore_table_data_begin(uint16_t node, const char* folder, char* table, uint64_t cookie,
                                      int result_index, char* charset, char* password);
void rpc_restore_sys_tables(uint16_t node, char* folder, char* password);
// The answers: texts in the current memory context, null when empty.
char* rfc_restore_meta_info(uint16_t node, char* folder, char* entry);
char* rpc_restore_table_define(uint16_t node, char* path);
char* rpc_restore_index_define(uint16_t node, char* path, int& count);

// Registers the six services. Boot (init_upd_comm).
void install_backup_pipes();
