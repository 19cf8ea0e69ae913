// bld_idx_msgs.cpp: MsgBldIdx and MsgIdxFin. The request names the coordinator's build by
// an id that only the coordinator can resolve; the answer is accepted only from the node
// the slot's request went to, so no other node can end or fail a build.
#include "cluster/indexes/bld_idx_msgs.h"

#include <string.h>

#include <vector>

#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "cluster/calls/call_worker.h"
#include "cluster/calls/remote_call.h"
#include "cluster/services/cat_calls.h"
#include "cluster/sync/dsync_msg.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "exec/index_build/bld_idx_seam.h"
#include "exec/index_build/index_build.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"

namespace {

// Offsets of MsgBldIdx after the common header.
constexpr int OFF_CTL = 24, OFF_SLOT = 32, OFF_TRANS = 40, OFF_DB = 48, OFF_TABLE = 52, OFF_INDEX = 56,
              OFF_CHARSET = 60, OFF_PART = 64, OFF_SCANS = 68, OFF_SOURCES = 72, OFF_NODE = 76, OFF_UNIT = 78,
              OFF_CURSOR = 80, OFF_APPEND = 84;
// Offsets of MsgIdxFin.
constexpr int FIN_CTL = 24, FIN_SLOT = 32, FIN_LEVEL = 36, FIN_NUMBER = 40;
constexpr int MAX_LEVEL = 9;

// large: a buffer the payload writer may fill past the fixed fields.
MsgBuff* new_msg(int type, int len, bool large = false) {
    MsgBuff* b = large ? alloc_udp_lbuff(-1) : alloc_udp_sbuff(-1);
    uint8_t* m = msg_bytes(b);
    for (int i = OFF_CTL; i < len; i++) m[i] = 0;  // the fields and the padding after them
    msg_set_type(b, type);
    put_u16le(m + MSG_OFF_FRAG_NUM, 1);
    msg_set_len(b, uint32_t(len));
    return b;
}

void post_idx_fin(uint16_t node, uint64_t ctl, int32_t slot, int32_t level, int32_t number) {
    MsgBuff* b = new_msg(MSG_IDX_FIN, IDX_FIN_LEN);
    uint8_t* m = msg_bytes(b);
    put_u64le(m + FIN_CTL, ctl);
    put_u32le(m + FIN_SLOT, uint32_t(slot));
    put_u32le(m + FIN_LEVEL, uint32_t(level));
    put_u32le(m + FIN_NUMBER, uint32_t(number));
    udp_post_msg(node, b);
}

// The sender's transaction joined for the build, the worker's own given back after it.
struct ProxyScope {
    bool joined = false;
    ProxyScope(uint16_t node, uint64_t trans_id) {
        if (!trans_id) return;
        touch_proxy_trans(node, trans_id, 0, 0, 0, 1, false, false);
        joined = true;
    }
    ~ProxyScope() {
        if (joined) sync_leave_trans();
    }
};

// The request's database made the worker's own for the build.
struct DbScope {
    Thd* t;
    int saved;
    explicit DbScope(int db) : t(_curr_thd), saved(t ? t->db_id : 0) {
        if (t) t->db_id = db;
    }
    ~DbScope() {
        if (t) t->db_id = saved;
    }
};

// The payload of a global index's partition: P processing elements (u16 node, u8 unit,
// one byte 0), then P handles. CAUTION: a longer payload continues in chained fragments
// that each repeat the OFF_PAYLOAD fixed bytes; msg_frag_hdr_size(64) must equal it.
constexpr int OFF_PAYLOAD = 85, PAYLOAD_PER_SOURCE = 12;

// Request length that P sources give; a request of any other length is inconsistent.
uint64_t req_len(int64_t sources) {
    return sources ? uint64_t(OFF_PAYLOAD) + uint64_t(sources) * PAYLOAD_PER_SOURCE : uint64_t(BLD_IDX_LEN);
}

// Appends payload values after the fixed fields; a value that does not fit the current
// fragment starts a new one (a value never straddles two), which repeats the fixed
// fields so the joined payload reads on where the last fragment stopped.
struct PayloadWriter {
    MsgBuff* cur;
    int at = 0;     // payload bytes in cur
    int limit;      // payload room of one fragment
    explicit PayloadWriter(MsgBuff* head) : cur(head) {
        const int room = msg_lbuff_room() - OFF_PAYLOAD;
        limit = msg_data_size > 0 && msg_data_size < room ? msg_data_size : room;
    }
    uint8_t* put(int n) {
        if (at + n > limit) {
            close();
            MsgBuff* next = alloc_udp_lbuff(cur->send_lane);
            memcpy(msg_bytes(next), msg_bytes(cur), OFF_PAYLOAD);
            cur->next_frag = next;
            cur = next;
            at = 0;
        }
        uint8_t* p = msg_bytes(cur) + OFF_PAYLOAD + at;
        at += n;
        return p;
    }
    void close() { msg_set_len(cur, uint32_t(OFF_PAYLOAD + at)); }
};

// Null when a continuation does not repeat the first fragment's fixed fields (or is
// too short to); else the chain joined (merge_udp_buffs: null when a length is out of
// bounds), or the first fragment itself when it is not chained.
MsgBuff* join_fragments(MsgBuff* head) {
    if (!head->next_frag) return head;
    for (MsgBuff* f = head->next_frag; f; f = f->next_frag)
        if (msg_len(f) < uint32_t(OFF_PAYLOAD) ||
            memcmp(msg_bytes(f) + OFF_CTL, msg_bytes(head) + OFF_CTL, size_t(OFF_PAYLOAD - OFF_CTL)) != 0)
            return nullptr;
    return merge_udp_buffs(head);
}

void build_requested(uint16_t src, const uint8_t* m, uint32_t len) {
    const int32_t db = int32_t(get_u32le(m + OFF_DB)), table_id = int32_t(get_u32le(m + OFF_TABLE)),
                  index_id = int32_t(get_u32le(m + OFF_INDEX)), part = int32_t(get_u32le(m + OFF_PART)),
                  scans = int32_t(get_u32le(m + OFF_SCANS)), sources = int32_t(get_u32le(m + OFF_SOURCES)),
                  slot = int32_t(get_u32le(m + OFF_SLOT));
    ProxyScope proxy(src, get_u64le(m + OFF_TRANS));
    CallCharsetScope cs(int32_t(get_u32le(m + OFF_CHARSET)));
    DbScope in_db(db);
    Table* t = open_table(db, table_id, LOCK_NONE);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_ID_TAB_NO_EXIST, table_id);
    Index* idx = get_index(t, index_id);
    if (!idx) idx = open_table_index(t, index_id);
    if (!idx) om_raise(ERR_LVL_ERROR, ERR_ID_TAB_NO_EXIST, table_id);
    // a local index's partition is built from the table's rows; a global one's only
    // from rows prepared for it
    if (idx->PARTI_TYPE == 0 || (sources != 0) == (idx->IS_LOCAL != 0)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    const int subs = idx->IS_LOCAL ? (t->subparti_num > 0 ? t->subparti_num : 1)
                                   : (idx->SUBPARTI_TYPE && idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
    const int slots = (idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1) * subs;
    if (part < 0 || part >= slots) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    uint16_t node = get_u16le(m + OFF_NODE);
    uint8_t unit = m[OFF_UNIT];
    if (max_node_num <= 1) node = uint16_t(my_node_id), unit = uint8_t(slot);
    idx->append_lets = m[OFF_APPEND];
    if (!sources) {
        build_btidx_lparti(node, unit, idx, part, scans);
        return;
    }
    std::vector<PE> pes(static_cast<size_t>(sources));
    std::vector<uint64_t> handles(static_cast<size_t>(sources));
    for (int i = 0; i < sources; i++) {
        const uint8_t* e = m + OFF_PAYLOAD + 4 * i;
        pes[size_t(i)] = PE{int16_t(get_u16le(e)), int16_t(e[2])};
        handles[size_t(i)] = get_u64le(m + OFF_PAYLOAD + 4 * sources + 8 * i);
    }
    build_btidx_gparti(node, unit, idx, part, sources, pes.data(), handles.data());
}

void open_on(const XVector<unsigned short>& nodes, int db, int table, int index) {
    rmc_nlock_open_table(nodes, db, table, index);
}
void valid_on(const XVector<unsigned short>& nodes, int db, int table, int index, bool valid) {
    rmc_set_index_valid(nodes, db, table, index, valid);
}

}  // namespace

void send_bld_idx_req(const BldIdxReq& r) {
    if (r.node != my_node_id && !call_target_alive(r.node)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    Thd* thd = _curr_thd;
    TransCtl* c = thd ? thd->trans : nullptr;
    uint64_t trans_id = 0;
    if (c && c->active) {
        trans_id = c->trans_id;
        // the node works inside this transaction: its end must reach that node
        create_rtrans_stub(c, r.node, 0);
    }
    const int sources = r.sources > 0 ? r.sources : 0;
    MsgBuff* b = new_msg(MSG_BLD_IDX, sources ? OFF_PAYLOAD : BLD_IDX_LEN, sources > 0);
    uint8_t* m = msg_bytes(b);
    put_u64le(m + OFF_CTL, r.ctl);
    put_u32le(m + OFF_SLOT, uint32_t(r.slot));
    put_u64le(m + OFF_TRANS, trans_id);
    put_u32le(m + OFF_DB, uint32_t(r.db_id));
    put_u32le(m + OFF_TABLE, uint32_t(r.table_id));
    put_u32le(m + OFF_INDEX, uint32_t(r.index_id));
    put_u32le(m + OFF_CHARSET, uint32_t(call_charset_id()));
    put_u32le(m + OFF_PART, uint32_t(r.part));
    put_u32le(m + OFF_SCANS, uint32_t(r.scans));
    put_u32le(m + OFF_SOURCES, uint32_t(sources));
    put_u16le(m + OFF_NODE, r.node);
    m[OFF_UNIT] = r.unit;
    put_u32le(m + OFF_CURSOR, 0);
    m[OFF_APPEND] = r.append_lets;
    if (sources) {
        PayloadWriter w(b);
        for (int i = 0; i < sources; i++) {
            uint8_t* e = w.put(4);
            put_u16le(e, uint16_t(r.src_pes[i].node));
            e[2] = uint8_t(r.src_pes[i].unit);
            e[3] = 0;
        }
        for (int i = 0; i < sources; i++) put_u64le(w.put(8), r.handles[i]);
        w.close();
    }
    udp_post_msg(r.node, b);
}

bool bld_idx_req_join(MsgBuff* head, std::vector<uint8_t>& out) {
    out.clear();
    if (msg_len(head) < uint32_t(OFF_PAYLOAD)) return false;
    MsgBuff* whole = join_fragments(head);
    if (!whole) return false;
    out.assign(msg_bytes(whole), msg_bytes(whole) + msg_len(whole));
    if (whole != head) free_udp_buff(whole);
    const int32_t sources = int32_t(get_u32le(out.data() + OFF_SOURCES));
    return sources >= 0 && req_len(sources) == out.size();
}

// Type 64, in a task worker: joins a chained request, builds the partition inside a
// proxy of the sender's transaction and answers MsgIdxFin with the error's level and
// number (0, 0 on success). A first fragment without the fixed fields is dropped with a
// trace line; fragments that do not join, or a length other than P sources give, are
// answered ERR_RPC_PARAM_BAD.
static void on_msg_bld_idx(MsgBuff* b) {
    const uint16_t src = uint16_t(msg_src(b));
    // without the fixed fields there is no build and slot to answer
    if (msg_len(b) < uint32_t(OFF_PAYLOAD) || msg_len(b) > uint32_t(msg_lbuff_room())) {
        reg_sys_trace("CLU_MSG", "message type %d from node %d dropped: %u bytes", MSG_BLD_IDX, src, msg_len(b));
        free_udp_buff(b);
        return;
    }
    const uint64_t ctl = get_u64le(msg_bytes(b) + OFF_CTL);
    const int32_t slot = int32_t(get_u32le(msg_bytes(b) + OFF_SLOT));
    int32_t level = 0, number = 0;
    try {
        std::vector<uint8_t> m;
        const bool sound = bld_idx_req_join(b, m);
        free_udp_buff(b);
        b = nullptr;
        if (!sound) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        build_requested(src, m.data(), uint32_t(m.size()));
    } catch (OMEx& e) {
        if (b) free_udp_buff(b);
        level = e.level;
        number = e.number;
        if (level > 1) clear_error_slot();
    }
    post_idx_fin(src, ctl, slot, level, number);
}

// Type 65: frees the answering slot of the build it names; an answer that names no
// running build, a slot out of range or one sent to another node is dropped with a trace
// line.
static void on_msg_idx_fin(MsgBuff* b) {
    const uint16_t src = uint16_t(msg_src(b));
    const bool whole = msg_len(b) >= uint32_t(IDX_FIN_LEN);
    const uint8_t* m = msg_bytes(b);
    const uint64_t ctl = whole ? get_u64le(m + FIN_CTL) : 0;
    const int32_t slot = whole ? int32_t(get_u32le(m + FIN_SLOT)) : -1;
    int32_t level = whole ? int32_t(get_u32le(m + FIN_LEVEL)) : 0;
    int32_t number = whole ? int32_t(get_u32le(m + FIN_NUMBER)) : 0;
    free_udp_buff(b);
    // an error the coordinator cannot raise as sent stands as a bad message
    if (level < 0 || level > MAX_LEVEL || number < 0 || number >= ERR_TAB_SIZE || (level > 0) != (number > 0))
        level = ERR_LVL_ERROR, number = ERR_RPC_PARAM_BAD;
    if (!whole || !bld_idx_answer(ctl, slot, src, level, number))
        reg_sys_trace("CLU_MSG", "message type %d from node %d dropped: no such build slot", MSG_IDX_FIN, src);
}

void install_bld_idx_msgs() {
    msg_set_handler(MSG_BLD_IDX, on_msg_bld_idx);
    msg_set_handler(MSG_IDX_FIN, on_msg_idx_fin);
    static BldIdxOps ops;
    ops = *bld_idx_ops;
    ops.send_req = send_bld_idx_req;
    ops.open_table = open_on;
    ops.set_valid = valid_on;
    bld_idx_ops = &ops;
}
