// cat_calls.cpp: the senders and handlers of codes 49, 50, 52, 56 and 57. The handlers
// of 49 and 50 work in the request's database and character set and give the task's
// thread its own back afterwards.
#include "cluster/services/cat_calls.h"

#include <string.h>
#include <unistd.h>

#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/listeners.h"
#include "catalog/tables/partition.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "cluster/calls/many_node.h"
#include "cluster/calls/remote_call.h"
#include "cluster/services/listener_calls.h"
#include "cluster/services/tools_ops.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "net/trust.h"
#include "storage/table/table.h"
#include "types/charset.h"

namespace {

// Passes catalog changes and one lookup to several nodes at once, with a sender and a handler for
// each code. A sender gives mc_call the node list and a callback that writes the fields; the
// handler reads them in exactly that order, does the work on its own node and then answers.
// Handlers answer last, so an error that leaves one skips the answer; only the partition handler
// absorbs ordinary errors and answers anyway. Two handlers borrow the thread's database and
// character set through WorkIn. install_cat_calls has to run on a node before it can serve these
// codes.
constexpr int RMC_NLOCK_OPEN_TABLE = 49, RMC_SET_INDEX_VALID = 50, RMC_EXTEND_PARTI = 52,
              RMC_ALTER_CONN_POLICY = 56, RMC_CHECK_META_INFO = 57;

// Copies the ids into contiguous uint16_t storage, the form mc_call takes; the vector must live
// until the call returns.
std::vector<uint16_t> node_list(const XVector<unsigned short>& nodes) {
    std::vector<uint16_t> v;
    for (int i = 0; i < nodes.size(); i++) v.push_back(nodes[i]);
    return v;
}

// The sending thread's character set, by its 1-based place in sys_charsets.
int32_t my_charset_id() {
    // A thread without a character set, or no thread at all, sends utf8_general_ci.
    Thd* thd = _curr_thd;
    CharSet* cs = thd && thd->db_charset ? thd->db_charset : om_charset_utf8_general_ci;
    return int32_t(cs->position);
}

// The request's database and character set made the thread's own for one handler.
struct WorkIn {
    Thd* thd;
    int db;
    CharSet* cs;
    // The old values are saved first and the id is checked before anything changes: a constructor
    // that throws runs no destructor, so nothing may need undoing by then. Id 1 is
    // sys_charsets[0], and SYS_CHARSET_COUNT is the last id accepted.
    WorkIn(int charset_id, int db_id) : thd(_curr_thd), db(thd->db_id), cs(thd->db_charset) {
        if (charset_id < 1 || charset_id > SYS_CHARSET_COUNT || !sys_charsets[charset_id - 1])
            om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        thd->db_charset = sys_charsets[charset_id - 1];
        thd->db_id = db_id;
    }
    // Also runs when the handler's work throws, so the task's thread does not carry the request's
    // database into its next job.
    ~WorkIn() {
        thd->db_id = db;
        thd->db_charset = cs;
    }
};

// An id can name a cached object of another type; the type check has to come before the cast, and
// such an object counts as not cached.
Table* cached_table(int db, int table_id) {
    OMDBObj* o = cache_get_obj(db, table_id);
    return o && o->obj_type == OBJ_TYPE_TABLE ? reinterpret_cast<Table*>(o) : nullptr;
}

// Looks among the indexes the table already has first and opens the index only when it is not
// there.
Index* table_index(Table* t, int index_id) {
    Index* idx = get_index(t, index_id);
    return idx ? idx : open_table_index(t, index_id);
}

// When changing is 1, a cached copy is closed first so that open_table does not simply return it.
// Table and index must both open, otherwise the request fails with an error.
void _rmc_nlock_open_table(MsgBuff*& req) {
    int cs = msg_get_i4(req);
    int db = msg_get_i4(req), table_id = msg_get_i4(req), index_id = msg_get_i4(req);
    int64_t changing = int64_t(msg_get_ui8(req));
    WorkIn in(cs, db);
    if (changing == 1)
        if (Table* old = cached_table(db, table_id)) close_table(old, 0);  // loaded afresh from the catalog
    Table* t = open_table(db, table_id, LOCK_NONE);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_ID_TAB_NO_EXIST, table_id);
    if (!table_index(t, index_id)) om_raise(ERR_LVL_ERROR, ERR_ID_TAB_NO_EXIST, table_id);
    // Set only after the table and the index have opened, so a failed request does not leave the
    // mark behind.
    if (changing == 1) t->stale = 1;
    mc_answer_empty(req);
}

// A table that is not cached, or an index that is not found, is no error: the request is answered
// as done.
void _rmc_set_index_valid(MsgBuff*& req) {
    int cs = msg_get_i4(req);
    int db = msg_get_i4(req), table_id = msg_get_i4(req), index_id = msg_get_i4(req);
    uint8_t valid = msg_get_ui1(req);
    WorkIn in(cs, db);
    // Not cached: the next load reads the index's validity from the catalog.
    if (Table* t = cached_table(db, table_id))
        if (Index* idx = table_index(t, index_id)) idx->valid = valid ? 1 : 0;
    mc_answer_empty(req);
}

// Reads two texts and two counted lists, then lets on_extend_parti apply the new partition with
// the sending node's id.
void _rmc_extend_parti(MsgBuff*& req) {
    int db = msg_get_i4(req), table_id = msg_get_i4(req);
    int pos = msg_get_i4(req), old_count = msg_get_i4(req);
    char* name = mc_get_text16(req);
    char* bound = mc_get_text16(req);
    XVector<int> ids;
    XVector<unsigned> stores;
    int32_t n = msg_get_i4(req);
    // The count is checked against the message length before the loop. The product is taken in 64
    // bits, because 0x40000000 * 4 would wrap to 0 in 32 bits and pass.
    if (n < 0 || int64_t(n) * 4 > msg_len(req)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    for (int32_t i = 0; i < n; i++) ids.append(msg_get_i4(req));
    int32_t m = msg_get_i4(req);
    if (m < 0 || int64_t(m) * 4 > msg_len(req)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    for (int32_t i = 0; i < m; i++) stores.append(msg_get_ui4(req));
    try {
        // its own trace lines tell what it did not apply; the sender is not told
        on_extend_parti(msg_src(req), db, table_id, pos, old_count, name, bound, ids, stores);
    } catch (OMEx& e) {
        // Errors above ERR_LVL_ERROR go on to the caller of the handler; the rest are traced here
        // and the request is still answered.
        if (e.level > ERR_LVL_ERROR) throw;
        reg_sys_trace("ExtPartErr", "table %d new partition %s from node(%d) failed: %d", table_id, name ? name : "",
                      msg_src(req), e.number);
        // The error was absorbed, so its traces are removed before the thread goes on to answer.
        clear_error_slot();
    }
    ids.clear();
    stores.clear();
    mc_answer_empty(req);
}

// action and list are checked before alter_conn_policy runs, so a bad request changes nothing. The
// range test on list relies on POLICY_WHITE being the lowest value and POLICY_BOTH the highest.
void _rmc_alter_conn_policy(MsgBuff*& req) {
    uint32_t first = msg_get_ui4(req), last = msg_get_ui4(req);
    char* user = mc_get_text32(req);
    char* db = mc_get_text32(req);
    int action = msg_get_i4(req), list = msg_get_i4(req);
    bool no_range = msg_get_ui1(req) != 0;
    if ((action != POLICY_ADD && action != POLICY_DROP) || list < POLICY_WHITE || list > POLICY_BOTH)
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    alter_conn_policy(first, last, user, db, action, list, no_range);
    mc_answer_empty(req);
}

void _rmc_check_meta_info(MsgBuff*& req) {
    char* path = mc_get_text16(req);
    uint8_t answer[2];
    // Answers this node's id when the check succeeds and 0 otherwise; a null path gives 0 without
    // running the check.
    put_u16le(answer, path && tools_ops->check_meta_info(path) ? uint16_t(my_node_id) : 0);
    mc_answer(req, answer, 2);
}

}  // namespace

void rmc_nlock_open_table(const XVector<unsigned short>& nodes, int db_id, int table_id, int index_id) {
    std::vector<uint16_t> v = node_list(nodes);
    Thd* thd = _curr_thd;
    // Taken from the sending thread, since the handler cannot see it: 1 when the thread has
    // alter_fields set, which makes the receiver reload the table and mark it stale.
    const int64_t changing = thd && thd->alter_fields ? 1 : 0;
    mc_call(v.data(), int(v.size()), RMC_NLOCK_OPEN_TABLE, MC_REFUSE, [&](MsgBuff*& cur) {
        msg_put_i4(cur, my_charset_id());
        msg_put_i4(cur, db_id);
        msg_put_i4(cur, table_id);
        msg_put_i4(cur, index_id);
        msg_put_ui8(cur, uint64_t(changing));
    });
}

// The receiver changes only a cached table, so a node that does not have the table loaded has
// nothing to update.
void rmc_set_index_valid(const XVector<unsigned short>& nodes, int db_id, int table_id, int index_id, bool valid) {
    std::vector<uint16_t> v = node_list(nodes);
    mc_call(v.data(), int(v.size()), RMC_SET_INDEX_VALID, MC_REFUSE, [&](MsgBuff*& cur) {
        msg_put_i4(cur, my_charset_id());
        msg_put_i4(cur, db_id);
        msg_put_i4(cur, table_id);
        msg_put_i4(cur, index_id);
        msg_put_ui1(cur, valid ? 1 : 0);
    });
}

// Uses other call flags than the senders around it, in line with a handler that keeps ordinary
// errors to itself; a normal return therefore does not prove that each node added the partition.
void rmc_extend_parti(const XVector<unsigned short>& nodes, int db_id, int table_id, int part_no, int old_part_num,
                      const char* part_name, const char* bound_text, const XVector<int>& index_ids,
                      const XVector<unsigned int>& gsto_nos) {
    std::vector<uint16_t> v = node_list(nodes);
    mc_call(v.data(), int(v.size()), RMC_EXTEND_PARTI, MC_SEND_REST | MC_QUIET, [&](MsgBuff*& cur) {
        msg_put_i4(cur, db_id);
        msg_put_i4(cur, table_id);
        msg_put_i4(cur, part_no);
        msg_put_i4(cur, old_part_num);
        mc_put_text16(cur, part_name);
        mc_put_text16(cur, bound_text);
        // Each list is sent as its count and then its elements, with nothing in between; the
        // receiver checks each count before reading on.
        msg_put_i4(cur, index_ids.size());
        for (int i = 0; i < index_ids.size(); i++) msg_put_i4(cur, index_ids[i]);
        msg_put_i4(cur, gsto_nos.size());
        for (int i = 0; i < gsto_nos.size(); i++) msg_put_ui4(cur, gsto_nos[i]);
    });
}

void rmc_alter_conn_policy(uint32_t low, uint32_t high, const char* user, const char* database, int op, int mode,
                           bool all, int target) {
    if (!udp_started()) {
        // A process without the transport (the statement's own tests, tools) reaches no
        // node but itself, and has no call handler to post to: every target must be this
        // node, settled before the change, so a refused call changes nothing anywhere.
        if (target < 0 || target > max_node_num || target > CLU_MAX_NODES)
            om_raise(ERR_LVL_ERROR, ERR_CLU_NOT_EXIST_NODE, target);
        // Target 0 stands for all nodes. A named target other than this node is refused.
        if (target != 0 && target != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        // For target 0, one other node that is alive and not flagged down is enough to refuse.
        // With this node as 1 and node 2 alive, the error is raised before the local policy is
        // touched.
        for (int n = 1; target == 0 && n <= max_node_num && n <= CLU_MAX_NODES; n++)
            if (n != my_node_id && clu_nodes[n].state == NODE_STATE_ALIVE && !(clu_nodes[n].bits & NODE_DOWN))
                om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        alter_conn_policy(low, high, user, database, op, mode, all);
        return;
    }
    uint16_t nodes[CLU_MAX_NODES];
    // Turns the target into the list of nodes to call; the array has room for CLU_MAX_NODES ids.
    int n = mc_one_or_all(target, nodes);
    mc_call(nodes, n, RMC_ALTER_CONN_POLICY, MC_REFUSE, [&](MsgBuff*& cur) {
        msg_put_ui4(cur, low);
        msg_put_ui4(cur, high);
        mc_put_text32(cur, user);
        mc_put_text32(cur, database);
        msg_put_i4(cur, op);
        msg_put_i4(cur, mode);
        msg_put_ui1(cur, all ? 1 : 0);
    });
}

// Returns the first node, in the order of the list, that reports the path, or 0 when none does.
int rmc_check_meta_info(const char* path) {
    uint16_t nodes[CLU_MAX_NODES];
    int n = mc_all_live(nodes);
    // Each node has an 8-byte slot although its answer takes 2 bytes, so the answer of nodes[2]
    // starts at offset 16. The vector starts zeroed, and an unwritten slot reads as 0. At least
    // one slot is allocated even for an empty list.
    std::vector<uint8_t> answers(size_t(n > 0 ? n : 1) * 8);
    mc_call(nodes, n, RMC_CHECK_META_INFO, MC_REFUSE, [&](MsgBuff*& cur) { mc_put_text16(cur, path); },
            answers.data(), 8);
    for (int k = 0; k < n; k++)
        if (int node = get_u16le(&answers[size_t(k) * 8])) return node;
    return 0;
}

// Binds each code to the handler that matches its sender's field order; a changed layout needs
// both sides changed together.
void install_cat_calls() {
    rmc_set_handler(RMC_NLOCK_OPEN_TABLE, _rmc_nlock_open_table);
    rmc_set_handler(RMC_SET_INDEX_VALID, _rmc_set_index_valid);
    rmc_set_handler(RMC_EXTEND_PARTI, _rmc_extend_parti);
    rmc_set_handler(RMC_ALTER_CONN_POLICY, _rmc_alter_conn_policy);
    rmc_set_handler(RMC_CHECK_META_INFO, _rmc_check_meta_info);
}
