// node_dirs.cpp: services 70 (a node's folder listing) and 71 (its installation folder).
// A path from a peer is a logical path: the listing maps it through this node's mount
// table and refuses one that lies outside every mount, as the directory statements do.
#include "cluster/node_dirs.h"

#include <string.h>

#include "catalog/script.h"
#include "cluster/backup_pipes.h"
#include "cluster/rrow_frame.h"
#include "cluster/rpc_pipe.h"
#include "core/byte_order.h"
#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "stmt/ddl.h"
#include "storage/mount.h"
#include "types/show_answer.h"

namespace {

// The request's transaction header. interim: the opener's transaction is not joined
// through its local proxy (touch_proxy_trans), which other services do; listing a folder
// or naming the installation folder reads nothing of it.
void take_trans_hdr(RpcPipe* p) {
    TransHdr h;
    (void)rrow_pipe_get_trans(p, &h);
}

void get_dirs_op(int node, const char* path, DBC* dbc) { rpc_get_dirs(uint16_t(node), path, dbc); }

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

void _rpc_get_dirs(RpcPipe* p) {
    take_trans_hdr(p);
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
    take_trans_hdr(p);
    rpc_put_text(p, install_dir);
}

void install_node_dirs() {
    rpc_set_service(RPC_SVC_GET_DIRS, _rpc_get_dirs);
    rpc_set_service(RPC_SVC_GET_INSTALL_DIR, _rpc_get_install_dir);
    static DirCallOps ops;
    ops = *dir_call_ops;
    ops.rpc_get_dirs = get_dirs_op;
    dir_call_ops = &ops;
}
