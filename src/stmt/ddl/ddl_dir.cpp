// ddl_dir.cpp: CREATE, DROP and SHOW DIRECTORY: folders under the mounted logical
// folders, on this node, one named node or every live node. Paths come from SQL, so a
// "." or ".." component is refused before anything is mapped, a mapped path never leaves
// its mount (links included), and a drop never follows a link nor removes a mount point.
// Design: stmt/ddl/DESIGN-ddl.md ("Schemas, comments, directories and synonyms").
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "catalog/security/security.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "storage/file/mount.h"
#include "types/show_answer.h"
#include "types/value.h"

namespace {

constexpr int OT_DIRECTORY = 20, OT_TABLESPACE = 2;
constexpr int OP_LIST_DIR_1 = 41, OP_LIST_DIR_2 = 42;
constexpr int ALL_NODES = -1;

bool node_alive(int node) { return node >= 1 && node <= CLU_MAX_NODES && clu_nodes[node].state == NODE_STATE_ALIVE; }

// Node 0 this node, a positive id that node, -1 every live node.
void check_node(int node) {
    if (node > max_node_num || node > CLU_MAX_NODES || node < ALL_NODES)
        om_raise(ERR_LVL_ERROR, ERR_CLU_NOT_EXIST_NODE, node);
    if (node > 0 && !node_alive(node)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
}

bool here(int node) { return node == 0 || node == my_node_id; }

// A "." or ".." component could step out of the folder the path names.
bool has_dot_part(const char* path) {
    for (const char* p = path; *p;) {
        while (*p == '/') p++;
        const char* q = p;
        while (*q && *q != '/') q++;
        size_t n = size_t(q - p);
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return true;
        p = q;
    }
    return false;
}

// The path checks shared by CREATE and DROP; no_sub: the error of a path that names a
// mount root.
void check_path(const char* path, int no_sub) {
    if (!path || path[0] != '/') om_raise2(ERR_LVL_ERROR, ERR_BAD_PATH_NAME);
    if (!strchr(path + 1, '/')) om_raise2(ERR_LVL_ERROR, no_sub);
    if (has_dot_part(path)) om_raise2(ERR_LVL_ERROR, ERR_PATH);
}

// The path without its trailing '/' (a copy in curr_mem()).
char* trim_slashes(const char* path) {
    char* p = mc_strdup(curr_mem(), path);
    size_t n = strlen(p);
    while (n > 1 && p[n - 1] == '/') p[--n] = '\0';
    return p;
}

struct RealPathProbe {
    const char* real;
    bool found;
};
void same_as_mount(void* arg, const char* os_folder) {
    auto* probe = static_cast<RealPathProbe*>(arg);
    char real[PATH_MAX];
    if (!probe->found && realpath(os_folder, real) && strcmp(real, probe->real) == 0) probe->found = true;
}

// ---------------------------------------------------------------- singleton senders
void local_cre_dir(int node, const char* path) {
    ddl_refuse_other_nodes(node);
    cre_dir_local(path);
}
void local_drop_dir(int node, const char* path) {
    ddl_refuse_other_nodes(node);
    drop_dir_local(path);
}
void local_get_dirs(int node, const char* path, DBC* dbc) {
    ddl_refuse_other_nodes(node);
    send_dirs_local(path, dbc);
}

// ---------------------------------------------------------------- statements
void cre_dir_body(Node* n) {
    auto* s = stmt_cast<CreateDirStmt>(n);
    ddl_check_auth(_curr_thd->db_id, 0, 0, 0, OT_DIRECTORY, DDL_OP_CREATE);
    check_node(s->node);
    check_path(s->path, ERR_ROOT_SUBFOLDER);
    if (here(s->node)) cre_dir_local(s->path);
    else dir_call_ops->rmc_cre_dir(s->node == ALL_NODES ? 0 : s->node, s->path);
}

void drop_dir_body(Node* n) {
    auto* s = stmt_cast<DropDirStmt>(n);
    // Removing a folder with everything in it is a drop: it takes the DROP right.
    ddl_check_auth(_curr_thd->db_id, 0, 0, 0, OT_DIRECTORY, DDL_OP_DROP);
    check_node(s->node);
    check_path(s->path, ERR_NO_SUPPORT);
    char* path = trim_slashes(s->path);
    // "/DATA/" names the mount root itself
    if (!strchr(path + 1, '/')) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (here(s->node)) drop_dir_local(path);
    else dir_call_ops->rmc_drop_dir(s->node == ALL_NODES ? 0 : s->node, path);
}

}  // namespace

// The default senders serve a process without the cluster's transport (which installs
// its own at start): every target must be this node; that is settled before any work,
// so a refused call changes nothing anywhere.
void ddl_refuse_other_nodes(int node) {
    if (node != 0 && node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (node == 0)
        for (int n = 1; n <= max_node_num && n <= CLU_MAX_NODES; n++)
            if (n != my_node_id && node_alive(n)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

const DirCallOps dir_call_ops_default = {local_cre_dir, local_drop_dir, local_get_dirs};
const DirCallOps* dir_call_ops = &dir_call_ops_default;

void cre_dir_local(const char* path) {
    char* os = db_path_to_os_path(path);
    if (!os) om_raise2(ERR_LVL_ERROR, ERR_PATH);
    std::string target = os;
    mc_free(os);
    if (file_ops->mkdir(target.c_str(), 0770) == 0) return;
    if (errno == EEXIST) om_raise2(ERR_LVL_ERROR, ERR_FOLDER_EXISTS);
    if (errno == ENOENT) om_raise2(ERR_LVL_ERROR, ERR_BAD_PATH_NAME);
    om_raise(ERR_LVL_ERROR, ERR_CRE_DIR, path);
}

void drop_dir_local(const char* path) {
    if (has_dot_part(path)) om_raise2(ERR_LVL_ERROR, ERR_PATH);
    // the last component names a mount entry: only a plain folder of a user may go
    const char* last = strrchr(path, '/');
    MountEntry m{};
    if (last && find_dir(last, &m) && (!m.is_dir || m.is_sys)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    char* os = db_path_to_os_path(path);
    if (!os) {
        // under a mount but refused by it (a link out of it): never a silent success
        MountEntry under{};
        if (find_dir(path, &under)) om_raise2(ERR_LVL_ERROR, ERR_PATH);
        return;  // maps to no folder: nothing to remove
    }
    std::string target = os;
    mc_free(os);
    struct stat st;
    if (file_ops->lstat(target.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // a file or a link
    char real[PATH_MAX];
    if (!realpath(target.c_str(), real)) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, path);
    RealPathProbe probe{real, false};
    each_mount_folder(same_as_mount, &probe);
    if (probe.found) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // a mount point
    if (drop_dir(path) < 0) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, path);
}

void send_dirs_local(const char* path, DBC* dbc) {
    DirItem* items = nullptr;
    int n = get_dirs(path, &items);
    for (int i = 0; i < n; i++) {
        send_result_row(dbc);
        send_result_int(dbc, my_node_id);
        send_result_text(dbc, items[i].logical);
        send_result_text(dbc, items[i].os_path);
        send_result_bool(dbc, items[i].is_dir);
        send_result_bool(dbc, items[i].is_sys);
    }
}

bool may_list_dirs(int db, int user) {
    return db == 0 || sys_check_auth(db, user, 0, 0, 0, OT_TABLESPACE, DDL_OP_CREATE) ||
           sys_check_auth(db, user, 0, 0, 0, 0, OP_LIST_DIR_1) || sys_check_auth(db, user, 0, 0, 0, 0, OP_LIST_DIR_2);
}

void ddl_cre_dir(Node* stmt) { ddl_run(cre_dir_body, stmt); }
void ddl_drop_dir(Node* stmt) { ddl_run(drop_dir_body, stmt); }

void ddl_show_dir(Node* stmt) {
    auto* s = stmt_cast<ShowDirStmt>(stmt);
    Thd* thd = _curr_thd;
    check_node(s->node);
    DBC* dbc = thd->session;
    if (!dbc) return;
    send_result_head(dbc, 5);
    send_result_column(dbc, "NODEID", TYPE_I4);
    send_result_column(dbc, "DB_PATH", TYPE_CHAR);
    send_result_column(dbc, "OS_PATH", TYPE_CHAR);
    send_result_column(dbc, "IS_DIR", TYPE_BOOL);
    send_result_column(dbc, "IS_SYS", TYPE_BOOL);
    if (!may_list_dirs(thd->db_id, thd->user_id)) return;
    const char* path = s->path ? s->path : "/";
    if (s->node > 0) {
        dir_call_ops->rpc_get_dirs(s->node, path, dbc);
    } else if (s->node == ALL_NODES) {
        for (int node = 1; node <= max_node_num && node <= CLU_MAX_NODES; node++)
            if (node_alive(node)) dir_call_ops->rpc_get_dirs(node, path, dbc);
    } else {
        send_dirs_local(path, dbc);
    }
}
