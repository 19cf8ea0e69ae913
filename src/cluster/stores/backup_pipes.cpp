// backup_pipes.cpp: the backup and restore pipes (services 65 to 69 and 72), their
// openers and handlers, and the transaction header and text fields of pipe requests.
// The handlers take no part in the opener's transaction: they read its header and drop
// it. Every path a peer names is a database path that must map inside the instance's
// mounts, as a dump path of BACKUP must, before the node-local work sees it.
#include "cluster/stores/backup_pipes.h"

#include <string.h>

#include <vector>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/rpc_pipe.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/file/mount.h"
#include "storage/sort/rowpos.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/services/sys_calls.h"
#include "txn/trans.h"

namespace {

// The most local stores one export request may name.
constexpr uint32_t BACKUP_STORES_MAX = 1u << 20;
// The most exported columns one request may carry (a table has far fewer).
constexpr uint32_t BACKUP_EXPRS_MAX = 4096;

[[noreturn]] void refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
// The node-local forms of backup and restore belong to the backup subsystem, which
// installs them at start; without it (the pipes alone) every request is refused.
int64_t no_export(char*, uint32_t*, int, Eval**, int, char*, int) { refuse(); }
void no_result(uint64_t, int64_t, uint16_t, int) { refuse(); }
int64_t no_restore(const char*, char*, char*, char*) { refuse(); }
bool no_sys_restore(char*, char*) { refuse(); }
char* no_meta(const char*, char*) { refuse(); }
char* no_table_define(uint16_t, char*) { refuse(); }
char* no_index_define(uint16_t, char*, int&) { refuse(); }

// A database path a peer sent: it must map inside a mount ("..", links out of a mount
// and unmounted folders are refused with the rule's own error, as a dump path of BACKUP is).
void check_db_path(const char* path) {
    char* os = path ? db_path_to_os_path(path) : nullptr;
    if (!os) om_raise(ERR_LVL_ERROR, ERR_PATH_NOT_MAPPED, path ? path : "");
    mc_free(os);
}

// Runs a handler's local work as the opener's current database.
template <class F>
auto in_database(int db, F body) {
    Thd* thd = _curr_thd;
    int saved = thd->db_id;
    thd->db_id = db;
    try {
        auto r = body();
        thd->db_id = saved;
        return r;
    } catch (OMEx&) {
        thd->db_id = saved;
        throw;
    }
}

}  // namespace

const BackupNodeOps backup_node_ops_default = {no_export, no_result,      no_restore,     no_sys_restore,
                                               no_meta,   no_table_define, no_index_define};
const BackupNodeOps* backup_node_ops = &backup_node_ops_default;

// ---------------------------------------------------------------- shared fields

namespace {
// The backup and restore work is the node's own (its files, its system tables), not the
// opener's transaction's: the header is read and set aside, no proxy is joined. The
// opener still lists the peer as a participant when it writes the header.
void skip_trans_hdr(RpcPipe* p) {
    TransHdr h;
    (void)rrow_pipe_get_trans(p, &h);
}
}  // namespace

void rpc_put_text(RpcPipe* p, const char* text) {
    size_t n = text ? strlen(text) : 0;
    if (n > PIPE_TEXT_MAX) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    rpc_send_u32(p, uint32_t(n));
    if (n) rpc_send(p, text, int(n));
}

char* rpc_get_text(RpcPipe* p) {
    uint32_t n = rpc_read_u32(p);
    if (n == 0) return nullptr;
    if (n > PIPE_TEXT_MAX) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    char* s = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 2));
    try {
        rpc_read(p, s, int(n));
    } catch (OMEx&) {
        mc_free(s);
        throw;
    }
    s[n] = s[n + 1] = '\0';
    return s;
}

// ---------------------------------------------------------------- openers

namespace {
void put_backup_store(RpcPipe* p, XVector<Tablet>& tablets, int first, int count, char* folder, Eval** exprs, int c,
                      char* password, int compression, uint64_t cookie, int result_index) {
    rpc_put_text(p, folder);
    rpc_put_text(p, password);
    rpc_send_u32(p, uint32_t(compression));
    rpc_send_u32(p, uint32_t(c));
    // the exported columns' value expressions, computed by the node over its own rows
    for (int i = 0; i < c; i++) rpc_send_eval(nullptr, p, exprs[i], false);
    rpc_send_u32(p, uint32_t(count));
    for (int i = first; i < first + count; i++) rpc_send_u32(p, tablets[i].sto_no);
    rpc_send_u64(p, cookie);
    rpc_send_u32(p, uint32_t(result_index));
    rpc_flush(p);
}
void check_backup_store_args(XVector<Tablet>& tablets, int first, int count, Eval** exprs, int c) {
    if (first < 0 || count < 0 || first + count > tablets.size()) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (c < 0 || uint32_t(c) > BACKUP_EXPRS_MAX || (c > 0 && !exprs)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}
}  // namespace

void rpc_backup_store(uint16_t node, XVector<Tablet>& tablets, int first, int count, char* folder, Eval** exprs,
                      int c, char* password, int compression, uint64_t cookie, int result_index) {
    check_backup_store_args(tablets, first, count, exprs, c);
    rpc_with_pipe(node, RPC_SVC_BACKUP_STORE, [&](RpcPipe* p) {
        put_backup_store(p, tablets, first, count, folder, exprs, c, password, compression, cookie, result_index);
    });
}

RpcPipe* rpc_backup_store_begin(uint16_t node, XVector<Tablet>& tablets, int first, int count, char* folder,
                                Eval** exprs, int c, char* password, int compression, uint64_t cookie,
                                int result_index) {
    check_backup_store_args(tablets, first, count, exprs, c);
    RpcPipe* p = rpc_begin(node, RPC_SVC_BACKUP_STORE);
    try {
        rrow_pipe_put_trans(p);
        put_backup_store(p, tablets, first, count, folder, exprs, c, password, compression, cookie, result_index);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    return p;
}

namespace {
void put_restore_table_data(RpcPipe* p, const char* folder, char* table, uint64_t cookie, int result_index,
                            char* charset, char* password) {
    rpc_put_text(p, folder);
    rpc_put_text(p, table);
    rpc_send_u64(p, cookie);
    rpc_send_u32(p, uint32_t(result_index));
    rpc_put_text(p, charset);
    rpc_put_text(p, password);
    rpc_send_u32(p, uint32_t(_curr_thd->db_id));
    rpc_flush(p);
}
}  // namespace

void rpc_restore_table_data(uint16_t node, const char* folder, char* table, uint64_t cookie, int result_index,
                            char* charset, char* password) {
    rpc_with_pipe(node, RPC_SVC_RESTORE_TABLE_DATA, [&](RpcPipe* p) {
        put_restore_table_data(p, folder, table, cookie, result_index, charset, password);
    });
}

RpcPipe* rpc_restore_table_data_begin(uint16_t node, const char* folder, char* table, uint64_t cookie,
                                      int result_index, char* charset, char* password) {
    RpcPipe* p = rpc_begin(node, RPC_SVC_RESTORE_TABLE_DATA);
    try {
        rrow_pipe_put_trans(p);
        put_restore_table_data(p, folder, table, cookie, result_index, charset, password);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    return p;
}

void rpc_restore_sys_tables(uint16_t node, char* folder, char* password) {
    rpc_with_pipe(node, RPC_SVC_RESTORE_SYS_TABLES, [&](RpcPipe* p) {
        rpc_put_text(p, folder);
        rpc_put_text(p, password);
        rpc_send_u32(p, uint32_t(_curr_thd->db_id));
        rpc_flush(p);
    });
}

char* rfc_restore_meta_info(uint16_t node, char* folder, char* entry) {
    char* text = nullptr;
    rpc_with_pipe(node, RPC_SVC_RESTORE_META_INFO, [&](RpcPipe* p) {
        rpc_put_text(p, folder);
        rpc_put_text(p, entry);
        rpc_flush(p);
        text = rpc_get_text(p);
    });
    return text;
}

char* rpc_restore_table_define(uint16_t node, char* path) {
    char* text = nullptr;
    rpc_with_pipe(node, RPC_SVC_RESTORE_TABLE_DEFINE, [&](RpcPipe* p) {
        rpc_put_text(p, path);
        rpc_send_u32(p, node);
        rpc_flush(p);
        text = rpc_get_text(p);
    });
    return text;
}

char* rpc_restore_index_define(uint16_t node, char* path, int& count) {
    char* text = nullptr;
    rpc_with_pipe(node, RPC_SVC_RESTORE_INDEX_DEFINE, [&](RpcPipe* p) {
        rpc_put_text(p, path);
        rpc_send_u32(p, node);
        rpc_flush(p);
        text = rpc_get_text(p);
        count = int32_t(rpc_read_u32(p));
    });
    return text;
}

// ---------------------------------------------------------------- handlers

static void _rpc_backup_store(RpcPipe* p) {
    skip_trans_hdr(p);
    char* folder = rpc_get_text(p);
    char* password = rpc_get_text(p);
    int compression = int32_t(rpc_read_u32(p));
    uint32_t c = rpc_read_u32(p);
    if (c > BACKUP_EXPRS_MAX) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    std::vector<Eval*> exprs(c);
    for (uint32_t i = 0; i < c; i++)
        if (!(exprs[i] = rpc_read_eval(p))) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    uint32_t n = rpc_read_u32(p);
    if (n > BACKUP_STORES_MAX) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    std::vector<uint32_t> stos;
    for (uint32_t i = 0; i < n; i++) stos.push_back(rpc_read_u32(p));
    uint64_t cookie = rpc_read_u64(p);
    int index = int32_t(rpc_read_u32(p));
    check_db_path(folder);
    int64_t rows = backup_node_ops->export_table_local_data(folder, stos.data(), int(n),
                                                            c ? exprs.data() : nullptr, int(c), password,
                                                            compression);
    backup_node_ops->send_backup_sto_rows(cookie, rows, uint16_t(rpc_peer(p)), index);
}

static void _rpc_restore_table_data(RpcPipe* p) {
    skip_trans_hdr(p);
    char* folder = rpc_get_text(p);
    char* table = rpc_get_text(p);
    uint64_t cookie = rpc_read_u64(p);
    int index = int32_t(rpc_read_u32(p));
    char* charset = rpc_get_text(p);
    char* password = rpc_get_text(p);
    int db = int32_t(rpc_read_u32(p));
    check_db_path(folder);
    int64_t rows = in_database(db, [&] { return backup_node_ops->restore_table_data(folder, table, charset, password); });
    backup_node_ops->send_backup_sto_rows(cookie, rows, uint16_t(rpc_peer(p)), index);
}

static void _rpc_restore_sys_tables(RpcPipe* p) {
    skip_trans_hdr(p);
    char* folder = rpc_get_text(p);
    char* password = rpc_get_text(p);
    int db = int32_t(rpc_read_u32(p));
    check_db_path(folder);
    in_database(db, [&] { return backup_node_ops->restore_local_sys_tables(folder, password); });
}

static void _rfc_restore_meta_info(RpcPipe* p) {
    skip_trans_hdr(p);
    char* folder = rpc_get_text(p);
    char* entry = rpc_get_text(p);
    check_db_path(folder);
    rpc_put_text(p, backup_node_ops->load_meta_info(folder, entry));
}

namespace {
// The path and node id of a dump-file request: the node named must be this one (the
// file is read here, never passed on to a third node).
char* read_dump_request(RpcPipe* p) {
    char* path = rpc_get_text(p);
    uint32_t node = rpc_read_u32(p);
    if (node != uint32_t(my_node_id)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    check_db_path(path);
    return path;
}
}  // namespace

static void _rpc_restore_table_define(RpcPipe* p) {
    skip_trans_hdr(p);
    char* path = read_dump_request(p);
    rpc_put_text(p, backup_node_ops->get_table_define(uint16_t(my_node_id), path));
}

static void _rpc_restore_index_define(RpcPipe* p) {
    skip_trans_hdr(p);
    char* path = read_dump_request(p);
    int count = 0;
    char* text = backup_node_ops->get_index_define(uint16_t(my_node_id), path, count);
    rpc_put_text(p, text);
    rpc_send_u32(p, uint32_t(count));
    mc_free(path);
}

void install_backup_pipes() {
    rpc_set_service(RPC_SVC_BACKUP_STORE, _rpc_backup_store);
    rpc_set_service(RPC_SVC_RESTORE_TABLE_DATA, _rpc_restore_table_data);
    rpc_set_service(RPC_SVC_RESTORE_SYS_TABLES, _rpc_restore_sys_tables);
    rpc_set_service(RPC_SVC_RESTORE_META_INFO, _rfc_restore_meta_info);
    rpc_set_service(RPC_SVC_RESTORE_TABLE_DEFINE, _rpc_restore_table_define);
    rpc_set_service(RPC_SVC_RESTORE_INDEX_DEFINE, _rpc_restore_index_define);
}
