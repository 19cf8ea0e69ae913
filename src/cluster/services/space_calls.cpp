// space_calls.cpp: the senders and handlers of codes 28 to 32. The handlers run the
// statements' own local work, which maps every path through the mount table and refuses
// one that leaves it.
#include "cluster/services/space_calls.h"

#include <string.h>

#include "cluster/calls/many_node.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/remote_call.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "stmt/ddl/ddl.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"

namespace {

// Each code is used twice below, once by its sender and once in install_space_calls, and the two
// sides share a payload layout that nothing checks: the handler must read the fields in exactly
// the order the sender's lambda wrote them.
constexpr int RMC_CRE_DIR = 28, RMC_DROP_DIR = 29, RMC_CRE_SPACE = 30, RMC_ADD_SPACE_FILE = 31,
              RMC_CHG_SPACE_FILE = 32;

// A database path from another node: absolute, without "." or ".." components (a
// component that could step out of the folder it names is refused, never mapped).
const char* checked_path(const char* path) {
    // Null is tested before the first character is read. An empty path fails here too, because its
    // first character is the terminator and not a slash.
    if (!path || path[0] != '/') om_raise2(ERR_LVL_ERROR, ERR_BAD_PATH_NAME);
    for (const char* p = path; *p;) {
        while (*p == '/') p++;
        const char* q = p;
        while (*q && *q != '/') q++;
        // n is the length of one component. In "/a/../b" the second has n 2 and is refused, while
        // "/a/..b" has n 3 there and passes. A trailing slash gives n 0, which matches neither
        // test and ends the loop.
        size_t n = size_t(q - p);
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) om_raise2(ERR_LVL_ERROR, ERR_PATH);
        p = q;
    }
    return path;
}

// get_file reads these four fields back in the same order. The three numbers take 24 bytes, and
// with 2 for the path they make the 26-byte minimum that _rmc_cre_space counts with, so a field
// added here changes that figure too.
void put_file(MsgBuff*& cur, const TFile* f) {
    mc_put_text16(cur, f->path);
    msg_put_ui8(cur, uint64_t(f->max_size));
    msg_put_ui8(cur, uint64_t(f->size));
    msg_put_ui8(cur, uint64_t(f->step));
}

TFile* get_file(MsgBuff* req) {
    // Zeroed memory leaves every TFile field that does not travel at zero or null.
    auto* f = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
    f->path = mc_get_text16(req);
    f->max_size = int64_t(msg_get_ui8(req));
    f->size = int64_t(msg_get_ui8(req));
    f->step = int64_t(msg_get_ui8(req));
    if (!f->path) om_raise2(ERR_LVL_ERROR, ERR_PATH);
    return f;
}

void send_path(int code, unsigned short node, const char* path) {
    uint16_t nodes[CLU_MAX_NODES];
    int n = mc_one_or_all(node, nodes);
    mc_call(nodes, n, code, MC_REFUSE, [&](MsgBuff*& cur) { mc_put_text16(cur, path); });
}

void send_file(int code, unsigned short node, const char* name, TFile* file) {
    uint16_t nodes[CLU_MAX_NODES];
    int n = mc_one_or_all(node, nodes);
    mc_call(nodes, n, code, MC_REFUSE, [&](MsgBuff*& cur) {
        mc_put_text16(cur, name);
        put_file(cur, file);
    });
}

void _rmc_cre_dir(MsgBuff*& req) {
    // The path is checked before the local work starts, so a refused one changes no folder, and
    // the raise skips the empty answer.
    cre_dir_local(checked_path(mc_get_text16(req)));
    mc_answer_empty(req);
}

void _rmc_drop_dir(MsgBuff*& req) {
    drop_dir_local(checked_path(mc_get_text16(req)));
    mc_answer_empty(req);
}

void _rmc_cre_space(MsgBuff*& req) {
    char* name = mc_get_text16(req);
    int32_t n = msg_get_i4(req);
    // each file takes 26 bytes at least: a count past the message is refused unread
    if (n < 0 || int64_t(n) * 26 > int64_t(msg_len(req))) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    // A count of 0 leaves the list null, the form the senders use for no files.
    List* files = nullptr;
    for (int32_t i = 0; i < n; i++) files = lappend(files, get_file(req));
    int kind = msg_get_i4(req);
    if (!name) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    cre_space_local(name, files, kind);
    mc_answer_empty(req);
}

void _rmc_space_file(MsgBuff*& req, bool add) {
    char* name = mc_get_text16(req);
    TFile* f = get_file(req);
    if (!name) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (add) add_space_file_local(name, f);
    else chg_space_file_local(name, f);
    // Saving comes after the change and before the answer, so a caller that gets the answer knows
    // the save has returned. A raise from the local work skips both.
    save_ctl_all();
    mc_answer_empty(req);
}
void _rmc_add_space_file(MsgBuff*& req) { _rmc_space_file(req, true); }
void _rmc_chg_space_file(MsgBuff*& req) { _rmc_space_file(req, false); }

// These wrappers fit the senders to the seams, whose node is an int. The cast keeps only the low
// 16 bits, so node must lie within that range.
void cre_dir_s(int node, const char* path) { rmc_cre_dir(uint16_t(node), path); }
void drop_dir_s(int node, const char* path) { rmc_drop_dir(uint16_t(node), path); }
void cre_space_s(int node, const char* name, List* files, int kind) { rmc_cre_space(uint16_t(node), name, files, kind); }
void add_file_s(int node, const char* name, TFile* f) { rmc_add_space_file(uint16_t(node), name, f); }
void chg_file_s(int node, const char* name, TFile* f) { rmc_chg_space_file(uint16_t(node), name, f); }

}  // namespace

void rmc_cre_dir(unsigned short node, const char* path) { send_path(RMC_CRE_DIR, node, path); }
void rmc_drop_dir(unsigned short node, const char* path) { send_path(RMC_DROP_DIR, node, path); }

void rmc_cre_space(unsigned short node, const char* name, List* files, int kind) {
    uint16_t nodes[CLU_MAX_NODES];
    int n = mc_one_or_all(node, nodes);
    mc_call(nodes, n, RMC_CRE_SPACE, MC_REFUSE, [&](MsgBuff*& cur) {
        mc_put_text16(cur, name);
        // The count goes ahead of the files so that the handler knows how many to read. The kind
        // follows the last file, and the handler can reach it only after reading them all.
        msg_put_i4(cur, int32_t(length(files)));
        foreach (cell, files) put_file(cur, static_cast<TFile*>(lfirst(cell)));
        msg_put_i4(cur, kind);
    });
}

void rmc_add_space_file(unsigned short node, const char* name, TFile* file) {
    send_file(RMC_ADD_SPACE_FILE, node, name, file);
}
void rmc_chg_space_file(unsigned short node, const char* name, TFile* file) {
    send_file(RMC_CHG_SPACE_FILE, node, name, file);
}

void install_space_calls() {
    rmc_set_handler(RMC_CRE_DIR, _rmc_cre_dir);
    rmc_set_handler(RMC_DROP_DIR, _rmc_drop_dir);
    rmc_set_handler(RMC_CRE_SPACE, _rmc_cre_space);
    rmc_set_handler(RMC_ADD_SPACE_FILE, _rmc_add_space_file);
    rmc_set_handler(RMC_CHG_SPACE_FILE, _rmc_chg_space_file);
    // The folder listing keeps whatever sender is installed (its pipe is not a call).
    static DirCallOps dirs;
    // The installed table is copied first, so entries not replaced below keep their present
    // functions. The copy is static because dir_call_ops points at it after this function returns.
    dirs = *dir_call_ops;
    dirs.rmc_cre_dir = cre_dir_s;
    dirs.rmc_drop_dir = drop_dir_s;
    dir_call_ops = &dirs;
    static const SpaceCallOps spaces = {cre_space_s, add_file_s, chg_file_s};
    space_call_ops = &spaces;
}
