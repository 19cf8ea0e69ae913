// modi_send.cpp: the sending side of change capture: row and DDL changes as data
// messages, the controls of commit and rollback, and the transaction's stubs. A sender
// holds modi_send_lock shared for exactly one message, so that the write-lock thread can
// stop all sending between two messages (DESIGN-change-capture.md "Change capture", C1).
#include "tools/modi_send.h"

#include "core/os_clock.h"
#include "tools/modi_align.h"
#include "tools/modi_cat.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "types/seams/catalog_lookups.h"
#include "catalog/cache/cata_cache.h"
#include "core/containers/xstring.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/redact.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/table/table.h"
#include "storage/table/table_row_seam.h"
#include "tools/dump_file.h"
#include "tools/modi_gather.h"
#include "tools/modi_item.h"
#include "tools/modi_msg.h"
#include "tools/modi_sql.h"
#include "tools/modi_wlock.h"
#include "cluster/membership/gather_nodes.h"
#include "nodes/analyze_names.h"
#include "tools/tools_init.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/lob/lob_store.h"
#include "types/scalar/decimal.h"

static char* get_full_name(Table* t);

pthread_rwlock_t modi_send_lock;
int modi_send_lock_wait_ms = 30000;

namespace {

// ---- the send lock

// Shared for one message; the trace every 200 failed tries shows a pause that lasts.
// A change gives up after modi_send_lock_wait_ms, or at once when its session is
// cancelled: its statement fails and nothing of it was sent. A control is part of a
// commit or rollback that cannot stop half-way and must reach the gather nodes, or they
// would keep (and later write) what was rolled back; it waits for the pause to end,
// which comes with the joining node's resume or, when that node dies, within about 10 ms.
struct SendLock {
    SendLock(const char* who, bool bounded) {
        const int64_t start = mono_ms();
        for (long tries = 0; pthread_rwlock_tryrdlock(&modi_send_lock) != 0; tries++) {
            if (tries % 200 == 0) reg_sys_trace("MODI", "%s relock", who);
            if (bounded) {
                Thd* thd = _curr_thd;
                if (thd && thd->kill_flag == 101) {
                    thd->kill_flag = 0;
                    om_raise2(ERR_LVL_ABORT, ERR_ABORT);
                }
                if (mono_ms() - start >= modi_send_lock_wait_ms) {
                    reg_sys_trace("MODI", "%s gave up waiting %d ms for the send lock (sending paused for node %d)",
                                  who, modi_send_lock_wait_ms, int(req_pause_nid));
                    om_raise(ERR_LVL_ERROR, ERR_OBJECT_LOCK_TIMEOUT, "MODIFY SEND");
                }
            }
            sleep_us(10000);
        }
    }
    ~SendLock() { pthread_rwlock_unlock(&modi_send_lock); }
    SendLock(const SendLock&) = delete;
    SendLock& operator=(const SendLock&) = delete;
};

// Frees a chain unless it was posted.
struct ChainGuard {
    MsgBuff* head;
    ~ChainGuard() {
        if (head) free_udp_buff(head);
    }
};

// Traces an error that leaves a sender, then passes it on.
template <class F>
void traced(const char* what, F&& body) {
    try {
        body();
    } catch (...) {
        reg_sys_trace("MODI", "%s ex", what);
        throw;
    }
}

bool capture_on() {
    if (modi_gather_num <= 0 || !modi_gather_tab) return false;
    Thd* thd = _curr_thd;
    return !(thd && thd->session && thd->session->disable_binlog);
}

int lane_of(uint64_t trans_id) {
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    return int(uint32_t(trans_id) % uint32_t(gates));
}

bool usable(const ModiGatherNode& e) {
    return e.active && e.node > 0 && e.node <= CLU_MAX_NODES && clu_nodes[e.node].state == NODE_STATE_ALIVE;
}

void post(int node, MsgBuff* chain, uint64_t trans_id) {
    if (clu_protocol == 3) ib_post_msg(uint16_t(node), chain, int(trans_id & 1));
    else udp_post_msg(uint16_t(node), chain);
}

TransCtl* curr_trans_of() {
    Thd* thd = _curr_thd;
    if (!thd || !thd->trans) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return thd->trans;
}

uint64_t msg_trans_id(const TransCtl* c) { return c->root_trans_id ? c->root_trans_id : c->trans_id; }

ModiDatHead head_for(TransCtl* c, int action, int parti, int db, int obj) {
    ModiDatHead h{};
    h.action = uint8_t(action);
    h.parti = uint8_t(parti);
    h.db_id = db;
    h.obj_id = obj;
    h.trans_id = int64_t(msg_trans_id(c));
    h.sp_no = c->sp_level;
    h.cmd_id = int32_t(c->cmd_id);
    h.rows = c->modify_count;
    h.send_time = get_sys_time();
    return h;
}

// ---- values

TypeID type_of(Table* t, int col) {
    if (col < 0 || col >= t->field_num || !t->fields[col].type) return TYPE_NONE;
    return t->fields[col].type->type_id;
}

void put_u16len(ModiMsgWriter& w, uint32_t n) {
    SV_ASSERT(n <= 0xFFFF);
    modi_put_i16(w, int16_t(uint16_t(n)));
}

// Only large objects have a long form: a longer value of any other type would wrap its
// 16-bit length and break the item, so the change is refused instead.
void check_value_len(Table* t, int col, uint32_t n) {
    if (n <= 0xFFFF) return;
    const char* name = col >= 0 && col < t->field_num && t->fields[col].name ? t->fields[col].name : "";
    om_raise(ERR_LVL_ERROR, ERR_COLUMN_DATA_EXCEPTION, col, name);
}

// One value in the row form: NULL length 0, NUMERIC as decimal text, an empty value one
// zero byte, a large object inline (length field 4, i32 count, bytes) or as NULL above
// "max_allow_lob_len".
void put_value(ModiMsgWriter& w, Table* t, int col, const OMVar* v, bool lobs) {
    if (var_is_null(v)) {
        modi_put_i16(w, 0);
        return;
    }
    bool is_lob = col < t->field_num && t->fields[col].type && t->fields[col].type->is_lob;
    if (is_lob && lobs) {
        uint32_t n = lob_dump_len(v);
        if (uint64_t(n) + 3 >= uint64_t(g_max_allow_lob_len) << 20) {
            modi_put_i16(w, 0);
            return;
        }
        modi_put_i16(w, 4);
        modi_put_i32(w, int32_t(n));
        const Blob* b = lob_ref(v);
        if (!b) {
            msg_put_any(w, var_data(v), n);
            return;
        }
        switch (blob_tag(b)) {
        case LOB_TAG_INLINE: msg_put_any(w, b->u.inl, n); return;
        case LOB_TAG_STORED: {
            LobCtl ctl;
            open_lob(&ctl, b->u.locator, false);
            auto* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), n ? n : 1));
            if (n) read_lob(&ctl, 0, buf, n);
            msg_put_any(w, buf, n);
            mc_free(buf);
            return;
        }
        default: msg_put_any(w, b->u.ptr, n); return;
        }
    }
    if (type_of(t, col) == TYPE_NUM) {
        char text[NUMERIC_STR_SIZE];
        int n = numeric2str(static_cast<const Decimal*>(var_data(v)), int(var_len(v)), text);
        put_u16len(w, uint32_t(n));
        msg_put_any(w, text, size_t(n));
        return;
    }
    uint32_t n = var_len(v);
    if (n == 0) {
        modi_put_i16(w, 1);
        uint8_t z = 0;
        msg_put_any(w, &z, 1);
        return;
    }
    check_value_len(t, col, n);
    put_u16len(w, n);
    msg_put_any(w, var_data(v), n);
}

void put_col(ModiMsgWriter& w, Table* t, Record* r, int col, bool with_no, bool lobs) {
    if (with_no) modi_put_i16(w, int16_t(col));
    modi_put_i16(w, int16_t(type_of(t, col)));
    static const OMVar null_cell{};
    put_value(w, t, col, col < r->n_cols ? &r->cols[col] : &null_cell, lobs);
}

void put_key(ModiMsgWriter& w, Table* t, Record* r) {
    modi_put_i16(w, int16_t(t->mkey_num));
    for (int i = 0; i < t->mkey_num; i++) put_col(w, t, r, t->mkeys[i], true, false);
}

void put_rowid_and_name(ModiMsgWriter& w, Table* t, ROWID rowid) {
    uint8_t b[16];
    put_u64le(b, rowid.addr);
    put_u64le(b + 8, rowid.rec_id);
    msg_put_any(w, b, 16);
    char* name = get_full_name(t);
    size_t n = strlen(name);
    if (n > 0xFFFF) om_raise(ERR_LVL_ERROR, ERR_NAME_TOO_LONG, 0xFFFF);
    put_u16len(w, uint32_t(n));
    msg_put_any(w, name, n);
    mc_free(name);
}

// ---- addressing

// A row change goes to the partition's major and mirror; a stub is added before each
// post so that the controls of the transaction reach every node that holds its items.
void address_row(TransCtl* c, int parti, MsgBuff*& chain, uint64_t tid) {
    int k = modi_gather_num;
    const ModiGatherNode& a = modi_gather_tab[parti % k];
    const ModiGatherNode& b = modi_gather_tab[(parti % k + 1) % k];
    bool ua = usable(a), ub = usable(b);
    if (ua && ub && a.node != b.node) {
        MsgBuff* copy = modi_msg_copy(chain);
        ChainGuard cg{copy};
        trans_add_modi_stub(c, uint16_t(a.node));
        trans_add_modi_stub(c, uint16_t(b.node));
        MsgBuff* m = chain;
        chain = nullptr;
        post(a.node, m, tid);
        cg.head = nullptr;
        post(b.node, copy, tid);
        return;
    }
    const ModiGatherNode* e = ua ? &a : ub ? &b : nullptr;
    if (!e) return;  // no gather node can take it: the change is not captured
    trans_add_modi_stub(c, uint16_t(e->node));
    MsgBuff* m = chain;
    chain = nullptr;
    post(e->node, m, tid);
}

template <class Fill>
void send_row(const char* who, Table* t, int action, ROWID rowid, Record* key_row, Fill&& fill) {
    if (!capture_on()) return;
    TransCtl* c = curr_trans_of();
    int parti = key_hash(t, rowid, key_row);
    modi_log_admit(parti);
    SendLock lock(who, true);
    traced(who, [&] {
        ModiMsgWriter w;
        modi_msg_begin(w, lane_of(msg_trans_id(c)), head_for(c, action, parti, t->hdr.db_id, t->hdr.obj_id));
        ChainGuard g{w.head};
        put_rowid_and_name(w, t, rowid);
        fill(w);
        modi_msg_close(w);
        address_row(c, parti, g.head, msg_trans_id(c));
    });
}

// ---- the seams' entries

void seam_ddl(int kind, int db, int schema, int obj_type, int obj_id, const char* sql) {
    // The callers decide capture themselves (a registered table, schema or database);
    // a statement that defines a table carries its columns.
    Table* t = nullptr;
    if (obj_type == OBJ_TYPE_TABLE && (kind == MODI_ACT_CREATE || kind == MODI_ACT_ALTER))
        t = open_cached_table(db, obj_id, LOCK_NONE);
    modi_send_ddl(kind, db, schema, obj_type, obj_id, sql, t, true);
}

void seam_ctls(TransCtl* c, int code, int value) { send_modify_ctls(c, code, value); }
const TransModiOps modi_trans_ops = {seam_ctls};

}  // namespace

// "schema.table" in the database's character set, in the current memory context.
static char* get_full_name(Table* t) {
    char* schema = get_schema_name(t->hdr.db_id, t->hdr.schema_id);
    const char* name = t->hdr.name ? t->hdr.name : "";
    size_t a = schema ? strlen(schema) : 0, b = strlen(name);
    auto* full = static_cast<char*>(mc_alloc(curr_mem(), a + b + 2));
    if (a) memcpy(full, schema, a);
    full[a] = '.';
    memcpy(full + a + 1, name, b + 1);
    if (schema) mc_free(schema);
    // Names are kept in UTF-8; the log holds the database's character set.
    Thd* thd = _curr_thd;
    CharSet* db_cs = thd && thd->db_charset ? thd->db_charset : om_charset_utf8_general_ci;
    if (charset_same_ops(db_cs, om_charset_utf8_general_ci)) return full;
    int n = 0;
    char* out = strconv(curr_mem(), om_charset_utf8_general_ci, db_cs, full, int(a + b + 1), &n);
    mc_free(full);
    return out;
}

int key_hash(Table* t, ROWID, Record* row) {
    uint32_t h = 0, a = 63689;
    auto feed = [&](const uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            h = h * a + uint32_t(int32_t(int8_t(p[i])));
            a *= 378551;
        }
    };
    for (int i = 0; i < t->mkey_num; i++) {
        int col = t->mkeys[i];
        if (col < 0 || col >= row->n_cols) continue;
        const OMVar* v = &row->cols[col];
        if (var_is_null(v) || var_len(v) == 0) continue;
        auto* p = static_cast<const uint8_t*>(var_data(v));
        uint32_t n = var_len(v);
        TypeID ty = type_of(t, col);
        if (ty == TYPE_NUM) {
            while (n > 2 && p[n - 1] == 0) n--;
        } else if (ty == TYPE_CHAR && !t->fields[col].varying) {
            while (n > 0 && p[n - 1] == 0) n--;
            if (n == 0) continue;
        }
        feed(p, n);
    }
    int parts = g_modi_parti_num < 1 ? 1 : g_modi_parti_num > 256 ? 256 : g_modi_parti_num;
    return int(uint8_t(h % uint32_t(parts)));
}

void modi_send_insert(Table* t, ROWID rowid, Record* row) {
    send_row("modi_send_insert", t, MODI_ACT_INSERT, rowid, row, [&](ModiMsgWriter& w) {
        modi_put_i16(w, row->n_cols);
        for (int i = 0; i < row->n_cols; i++) put_col(w, t, row, i, false, true);
    });
}

void modi_send_update(Table* t, ROWID rowid, Record* old_row, Record* new_row) {
    send_row("modi_send_update", t, MODI_ACT_UPDATE, rowid, new_row, [&](ModiMsgWriter& w) {
        modi_put_i16(w, new_row->n_cols);
        put_key(w, t, old_row);
        int changed = 0;
        for (int i = 0; i < new_row->n_cols; i++)
            if (new_row->cols[i].buf_word & VAR_COL_CHANGED) changed++;
        modi_put_i16(w, int16_t(changed));
        for (int i = 0; i < new_row->n_cols; i++)
            if (new_row->cols[i].buf_word & VAR_COL_CHANGED) put_col(w, t, new_row, i, true, true);
        if (!g_log_supplement) {
            modi_put_i16(w, -1);
            return;
        }
        modi_put_i16(w, old_row->n_cols);
        for (int i = 0; i < old_row->n_cols; i++) put_col(w, t, old_row, i, true, true);
    });
}

void modi_send_delete(Table* t, ROWID rowid, Record* old_row) {
    send_row("modi_send_delete", t, MODI_ACT_DELETE, rowid, old_row, [&](ModiMsgWriter& w) {
        put_key(w, t, old_row);
        if (!g_log_supplement) {
            modi_put_i16(w, -1);
            return;
        }
        modi_put_i16(w, old_row->n_cols);
        for (int i = 0; i < old_row->n_cols; i++) put_col(w, t, old_row, i, false, true);
    });
}

void modi_send_ddl(int action, int db, int schema, int, int obj_id, const char* sql, Table* table, bool force) {
    if (!capture_on()) return;
    if (!force && !cache_get_db_reg_modify(db) && !cache_get_schema_reg_modify(db, schema)) return;
    Thd* thd = _curr_thd;
    TransCtl* c = curr_trans_of();
    MemCtx* mem = curr_mem();
    CharSet* db_cs = thd->db_charset ? thd->db_charset : om_charset_utf8_general_ci;
    CharSet* cli_cs = thd->client_charset ? thd->client_charset : db_cs;
    // The schema name is written as an identifier (quoted when it is not plain): the
    // subscriber runs this text, so a name must not end the statement or start another.
    char* prefix = nullptr;
    int prefix_len = 0;
    if (char* sname = schema > 0 ? get_schema_name(db, schema) : nullptr) {
        XString text;
        text += "SET SCHEMA TO ";
        text += quote_name(sname).c_str();
        text += ";";
        prefix = text.to_text(mem);
        prefix_len = text.length;
        mc_free(sname);
    }
    int pre_n = 0, sql_n = 0;
    char* pre = prefix_len ? strconv(mem, om_charset_utf8_general_ci, db_cs, prefix, prefix_len, &pre_n) : nullptr;
    // The raw request text may hold secrets (and other statements of the request): the
    // log takes the statement's recorded form, secrets masked.
    const char* text = sql ? sql : "";
    if (sql && sql == thd->cur_sql) text = stmt_capture_text(mem);
    char* body = strconv(mem, cli_cs, db_cs, text, int(strlen(text)), &sql_n);
    modi_log_admit(-1);
    SendLock lock("modi_send_ddl", true);
    traced("modi_send_ddl", [&] {
        ModiMsgWriter w;
        modi_msg_begin(w, lane_of(msg_trans_id(c)), head_for(c, action, 0, db, obj_id));
        ChainGuard g{w.head};
        modi_put_i32(w, pre_n + sql_n);
        if (pre_n) msg_put_any(w, pre, size_t(pre_n));
        msg_put_any(w, body, size_t(sql_n));
        if (table) {
            // The descriptor is built whole first: its length precedes it.
            std::string d;
            uint8_t b[4];
            auto i32 = [&](int32_t v) {
                put_u32le(b, uint32_t(v));
                d.append(reinterpret_cast<char*>(b), 4);
            };
            auto i16 = [&](int v) {
                put_u16le(b, uint16_t(v));
                d.append(reinterpret_cast<char*>(b), 2);
            };
            i32(table->hdr.db_id);
            i32(schema);
            i32(table->hdr.obj_id);
            const char* tn = table->hdr.name ? table->hdr.name : "";
            int tn_n = 0;
            char* tname = strconv(mem, om_charset_utf8_general_ci, db_cs, tn, int(strlen(tn)), &tn_n);
            i16(tn_n);
            d.append(tname, size_t(tn_n));
            i16(table->field_num);
            for (int i = 0; i < table->field_num; i++) {
                const char* cn = table->fields[i].name ? table->fields[i].name : "";
                int cn_n = 0;
                char* cname = strconv(mem, om_charset_utf8_general_ci, db_cs, cn, int(strlen(cn)), &cn_n);
                i16(i);
                i16(cn_n);
                d.append(cname, size_t(cn_n));
            }
            if (d.size() > 0x7FFF) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, tn);
            modi_put_i16(w, int16_t(d.size()));
            msg_put_any(w, d.data(), d.size());
        } else {
            modi_put_i16(w, 8);
            modi_put_i32(w, db);
            modi_put_i32(w, schema);
        }
        modi_msg_close(w);
        uint64_t tid = msg_trans_id(c);
        // Every usable gather node gets it: copies to the later entries, the message
        // itself to the first.
        for (int i = 1; i < modi_gather_num; i++) {
            if (!usable(modi_gather_tab[i]) || modi_gather_tab[i].node == modi_gather_tab[0].node) continue;
            MsgBuff* copy = modi_msg_copy(g.head);
            ChainGuard cg{copy};
            trans_add_modi_stub(c, uint16_t(modi_gather_tab[i].node));
            cg.head = nullptr;
            post(modi_gather_tab[i].node, copy, tid);
        }
        if (usable(modi_gather_tab[0])) {
            trans_add_modi_stub(c, uint16_t(modi_gather_tab[0].node));
            MsgBuff* m = g.head;
            g.head = nullptr;
            post(modi_gather_tab[0].node, m, tid);
        }
    });
}

namespace {
constexpr int RPC_SVC_MODI_RECV_BLOB = 60;
constexpr uint32_t BLOB_PIECE = 256 * 1024;

// The value's bytes on the pipe: a value in memory at once, a stored one in pieces read
// into one buffer.
void send_blob_bytes(RpcPipe* p, const Blob* b, uint32_t n) {
    switch (blob_tag(b)) {
    case LOB_TAG_INLINE: rpc_send(p, b->u.inl, int(n)); return;
    case LOB_TAG_STORED: {
        LobCtl ctl;
        open_lob(&ctl, b->u.locator, false);
        std::vector<uint8_t> buf(n < BLOB_PIECE ? n : BLOB_PIECE);
        for (uint32_t at = 0; at < n;) {
            uint32_t k = n - at < BLOB_PIECE ? n - at : BLOB_PIECE;
            read_lob(&ctl, at, buf.data(), k);
            rpc_send(p, buf.data(), int(k));
            at += k;
        }
        return;
    }
    default:
        if (n) rpc_send(p, b->u.ptr, int(n));
        return;
    }
}
}  // namespace

void modi_send_blob(int parti, int action, int db, int obj_id, Lob_Info_Tag* info, const Blob* value) {
    *info = Lob_Info_Tag{};
    if (!value || modi_gather_num <= 0 || !modi_gather_tab) return;
    // the transaction's fields travel when there is one; a caller outside one sends zeros
    Thd* thd = _curr_thd;
    const TransCtl* c = thd ? thd->trans : nullptr;
    const int k = modi_gather_num;
    const ModiGatherNode& a = modi_gather_tab[parti % k];
    const ModiGatherNode& b = modi_gather_tab[(parti % k + 1) % k];
    const int nodes[2] = {a.active && a.node ? a.node : 0, b.active && b.node && b.node != a.node ? b.node : 0};
    const uint32_t n = value->len;
    SendLock lock("modi_send_blob", true);
    traced("modi_send_blob", [&] {
        for (int i = 0; i < 2; i++) {
            if (!nodes[i] || !usable(i == 0 ? a : b)) continue;
            // a failure on one node's pipe leaves the other node's transfer to go on
            auto passing = [&](const OMEx& e) {
                if (e.level > ERR_LVL_ERROR) return false;
                reg_sys_trace("MODI", "modi_send_blob to node %d failed: %d", nodes[i], int(e.number));
                clear_error_slot();
                return true;
            };
            RpcPipe* p = nullptr;
            int32_t fno = 0;
            int64_t off = 0;
            try {
                p = rpc_begin(nodes[i], RPC_SVC_MODI_RECV_BLOB);
                rpc_send_u32(p, uint32_t(parti));
                rpc_send_u64(p, c ? msg_trans_id(c) : 0);
                rpc_send_u32(p, c ? uint32_t(c->sp_level) : 0);
                rpc_send_u32(p, c ? uint32_t(c->cmd_id) : 0);
                rpc_send_u32(p, uint32_t(action));
                rpc_send_u32(p, uint32_t(db));
                rpc_send_u32(p, uint32_t(obj_id));
                rpc_send_u32(p, n);
                send_blob_bytes(p, value, n);
                rpc_flush(p);
                fno = int32_t(rpc_read_u32(p));
                off = int64_t(rpc_read_u64(p));
            } catch (OMEx& e) {
                if (p) rpc_abort(p);
                if (!passing(e)) throw;
                continue;
            }
            try {
                rpc_stop(p);  // frees the pipe, also when it raises
            } catch (OMEx& e) {
                if (!passing(e)) throw;
                continue;
            }
            (i == 0 ? info->major_len : info->mirror_len) = int32_t(n);
            (i == 0 ? info->major_fno : info->mirror_fno) = fno;
            (i == 0 ? info->major_off : info->mirror_off) = off;
        }
    });
}

void send_modify_ctls(TransCtl* c, int code, int value) {
    int64_t now = get_sys_time();
    char who[40];
    snprintf(who, sizeof who, "send_modify_ctls %d", code);
    SendLock lock(who, false);
    traced("send_modify_ctls", [&] {
        uint64_t tid = msg_trans_id(c);
        // The stubs are read under the transaction's mutex, the messages posted outside
        // it: a post to this node is handled at once and may take other locks.
        uint16_t nodes[CLU_MAX_NODES];
        int n = 0;
        {
            pthread_mutex_lock(trans_op_mutex(c));
            c->modi_sent = c->modi_replies = 0;
            for (XListLink* l = c->modi_stubs.first(); l != &c->modi_stubs; l = l->next) {
                ModiStub* s = reinterpret_cast<ModiStub*>(l);
                s->state = MODI_STUB_NONE;
                if (s->node == 0 || s->node > CLU_MAX_NODES || clu_nodes[s->node].state != NODE_STATE_ALIVE) continue;
                if (code == MODI_CTL_COMMIT) {
                    s->state = MODI_STUB_AWAITED;
                    c->modi_sent++;
                }
                if (n < CLU_MAX_NODES) nodes[n++] = s->node;
            }
            pthread_mutex_unlock(trans_op_mutex(c));
        }
        for (int i = 0; i < n; i++) {
            ModiCtl m{MODI_MSG_CTL, my_node_id, int64_t(tid), now, code, my_node_id, 0, value};
            post(nodes[i], modi_ctl_build(lane_of(tid), m), tid);
        }
    });
}

void init_modi_sender() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&modi_send_lock, &attr);
    pthread_rwlockattr_destroy(&attr);
    static RowRoadOps road;
    road = *row_road_ops;
    road.modi_send_insert = modi_send_insert;
    road.modi_send_update = modi_send_update;
    road.modi_send_delete = modi_send_delete;
    row_road_ops = &road;
    static TableChgOps chg;
    chg = *table_chg_ops;
    chg.modi_send_ddl = seam_ddl;
    table_chg_ops = &chg;
    modi_cat_send_ddl = modi_send_ddl;
    trans_modi_ops = &modi_trans_ops;
    modi_install_msg_handlers();
    install_modi_align();  // the gathering nodes' log alignment
    if (clu_protocol == 3)
        reg_sys_trace("MODI", "InfiniBand carries no change-capture message to another node; changes reach this "
                              "node's gather service only");
}
