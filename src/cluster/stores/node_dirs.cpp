// node_dirs.cpp: services 70 (a node's folder listing) and 71 (its installation folder).
// A path from a peer is a logical path: the listing maps it through this node's mount
// table and refuses one that lies outside every mount, as the directory statements do.
#include "cluster/stores/node_dirs.h"

#include <string.h>

#include "catalog/systables/script.h"
#include "cluster/stores/backup_pipes.h"
#include "cluster/calls/call_worker.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/calls/rpc_pipe.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "stmt/ddl/ddl.h"
#include "storage/file/mount.h"
#include "types/seams/catalog_lookups.h"
#include "types/show_answer.h"

namespace {

void get_dirs_op(int node, const char* path, DBC* dbc) { rpc_get_dirs(uint16_t(node), path, dbc); }

// A node's installation folder as text, never null (the callers measure it): this node's
// own, another node's over service 71 (ERR_NODE_FAILED when that node is not up).
char* node_install_dir(unsigned short node) {
    char* dir = node == uint16_t(my_node_id) ? mc_strdup(curr_mem(), install_dir) : rpc_get_install_dir(node);
    return dir ? dir : mc_strdup(curr_mem(), "");
}

// The work folder: the parent of the installation folder, taken from the text so that
// another node's is known without a second call. A last component "." or ".." (or a
// folder with no parent in the text) gains a "..", the root stays the root.
char* node_work_dir(unsigned short node) {
    char* dir = node_install_dir(node);
    size_t n = strlen(dir);
    while (n > 1 && dir[n - 1] == '/') n--;
    if (n == 0) {
        mc_free(dir);
        return mc_strdup(curr_mem(), "..");
    }
    dir[n] = 0;
    if (strcmp(dir, "/") == 0) return dir;
    const char* slash = strrchr(dir, '/');
    const char* last = slash ? slash + 1 : dir;
    char* parent;
    if (strcmp(last, ".") == 0 || strcmp(last, "..") == 0) {
        parent = static_cast<char*>(mc_alloc(curr_mem(), n + 4));
        memcpy(parent, dir, n);
        memcpy(parent + n, "/..", 4);
    } else if (!slash) {
        parent = mc_strdup(curr_mem(), ".");
    } else {
        size_t k = size_t(slash - dir);
        while (k > 1 && dir[k - 1] == '/') k--;
        if (k == 0) k = 1;  // "/BIN": the root
        parent = static_cast<char*>(mc_alloc(curr_mem(), k + 1));
        memcpy(parent, dir, k);
        parent[k] = 0;
    }
    mc_free(dir);
    return parent;
}

}  // namespace

void rpc_get_dirs(uint16_t node, const char* path, DBC* dbc) {
    rpc_with_pipe(node, RPC_SVC_GET_DIRS, [&](RpcPipe* p) {
        rpc_put_text(p, path);
        rpc_flush(p);
        uint32_t m = rpc_read_u32(p);
        for (uint32_t i = 0; i < m; i++) {
            int32_t from = int32_t(rpc_read_u32(p));
            char* logical = rpc_get_text(p);
            char* os = nullptr;
            try {
                os = rpc_get_text(p);
                bool is_dir = rpc_read_u8(p) != 0;
                bool is_sys = rpc_read_u8(p) != 0;
                send_result_row(dbc);
                send_result_int(dbc, from);
                send_result_text(dbc, logical);
                send_result_text(dbc, os);
                send_result_bool(dbc, is_dir);
                send_result_bool(dbc, is_sys);
            } catch (OMEx&) {
                if (logical) mc_free(logical);
                if (os) mc_free(os);
                throw;
            }
            if (logical) mc_free(logical);
            if (os) mc_free(os);
        }
    });
}

char* rpc_get_install_dir(uint16_t node) {
    char* dir = nullptr;
    rpc_with_pipe(node, RPC_SVC_GET_INSTALL_DIR, [&](RpcPipe* p) {
        rpc_flush(p);
        dir = rpc_get_text(p);
    });
    return dir;
}

// Both requests carry the opener's transaction header: the worker joins that
// transaction, as every service with the header does (the pipe frame binds it back to
// its own one when the service ends).
static void join_callers_trans(RpcPipe* p) {
    bind_worker_trans();
    rrow_pipe_touch_trans(p);
}

void _rpc_get_dirs(RpcPipe* p) {
    join_callers_trans(p);
    char* path = rpc_get_text(p);
    DirItem* items = nullptr;
    int n = 0;
    if (path) {  // an empty path lists nothing
        // outside every mount (a ".." component, a link leading out): refused, never listed
        if (strcmp(path, "/") != 0) {
            char* os = db_path_to_os_path(path);
            if (!os) om_raise2(ERR_LVL_ERROR, ERR_PATH);
            mc_free(os);
        }
        n = get_dirs(path, &items);
        if (n < 0) n = 0;  // a folder that cannot be read lists nothing, as on this node
    }
    rpc_send_u32(p, uint32_t(n));
    for (int i = 0; i < n; i++) {
        rpc_send_u32(p, uint32_t(my_node_id));
        rpc_put_text(p, items[i].logical);
        rpc_put_text(p, items[i].os_path);
        uint8_t flags[2] = {uint8_t(items[i].is_dir), uint8_t(items[i].is_sys)};
        rpc_send(p, flags, 2);
        if (items[i].logical) mc_free(items[i].logical);
        if (items[i].os_path) mc_free(items[i].os_path);
    }
    if (items) mc_free(items);
    if (path) mc_free(path);
}

void _rpc_get_install_dir(RpcPipe* p) {
    join_callers_trans(p);
    rpc_put_text(p, install_dir);
}

void install_node_dirs() {
    rpc_set_service(RPC_SVC_GET_DIRS, _rpc_get_dirs);
    rpc_set_service(RPC_SVC_GET_INSTALL_DIR, _rpc_get_install_dir);
    static DirCallOps ops;
    ops = *dir_call_ops;
    ops.rpc_get_dirs = get_dirs_op;
    dir_call_ops = &ops;
    static CataLookupOps lookups;
    lookups = *cata_lookup_ops;
    lookups.cata_install_dir = node_install_dir;
    lookups.cata_work_dir = node_work_dir;
    cata_lookup_ops = &lookups;
}
