// modi_poll.cpp: "BLDIN_POLL_MODIFY_DATA": reads one partition of the current database's
// modify log from the subscriber's stored position (or a given one) and streams each
// change to the client as a row of its header fields, its data and its SQL texts. The
// filter is client text: it is compiled as exactly one condition over the header columns
// and nothing else of it ever runs. Everything is checked before the column description
// goes out, so a refused call answers with its error alone. Design: tools/DESIGN-change-capture.md
// ("Polling changes").
#include "tools/modi_poll.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/os/file_io.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/text_format.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/xstring.h"
#include "exec/expr/eval.h"
#include "net/session_mgr.h"
#include "sql/stored/stored_text.h"
#include "storage/table/table.h"
#include "tools/backup_int.h"
#include "tools/import_int.h"
#include "tools/modi_cat.h"
#include "tools/modi_log.h"
#include "tools/modi_poll_test_hooks.h"
#include "tools/modi_sql.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "txn/trans.h"
#include "types/value.h"

// a position is stored at most once per 100 MiB read
int64_t modi_poll_save_bytes = 104857600;

namespace {

constexpr int POLL_COLS = 15;
constexpr int FILTER_COLS = 10;
constexpr int MEM_RESET_TURNS = 100;
constexpr int FLUSH_ITEMS = 200;
constexpr int META_ERR_EVERY = 10000;  // the 1st, 10,001st, ... meta error is reported
constexpr int LOB_REF_BYTES = 16;      // {i32 length, i32 FNO, i64 FPOS}
constexpr int MAX_PARTI = 255;

// ---- the filter table

struct FilterCol {
    const char* name;
    TypeID type;
};
const FilterCol FILTER[FILTER_COLS] = {
    {"TRAN_ID", TYPE_I8}, {"ACTION", TYPE_I1},   {"PARTI_NO", TYPE_I1}, {"SRC_NID", TYPE_I2}, {"DB_ID", TYPE_I4},
    {"DILIVER_TIME", TYPE_DT}, {"COMMIT_TIME", TYPE_DT}, {"FNO", TYPE_I4}, {"FPOS", TYPE_I8}, {"OBJ_ID", TYPE_I4},
};

// ---- arguments

// An integer argument of whatever integer width it was declared with; def for NULL.
int64_t int_arg(const OMVar* a, int no, int64_t def) {
    if (var_is_null(a)) return def;
    switch (var_len(a)) {
    case 1: return a->val.i1;
    case 2: return a->val.i2;
    case 4: return a->val.i4;
    case 8: return a->val.i8;
    default: om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, no); return 0;
    }
}

struct PollArgs {
    std::string subscriber;
    int parti = 0;
    std::string filter;
    int64_t budget = 0;
    bool save = false;
    int64_t start_fno = -1;
    int64_t start_off = 0;
    int mode = 0;
};

PollArgs read_args(OMVar* args) {
    PollArgs a;
    if (var_is_null(&args[0])) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 1);
    a.subscriber.assign(static_cast<const char*>(var_data(&args[0])), var_len(&args[0]));
    int64_t parti = int_arg(&args[1], 2, 0);
    if (parti < 0 || parti > MAX_PARTI) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 2);
    a.parti = int(parti);
    a.filter = utf8_arg(&args[2]);
    if (a.filter.find_first_not_of(" \t\r\n") == std::string::npos) a.filter.clear();
    a.budget = int_arg(&args[3], 4, 0);
    if (a.budget < 0) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 4);
    a.save = !var_is_null(&args[4]) && args[4].val.b[0] == 1;
    a.start_fno = int_arg(&args[5], 6, -1);
    if (a.start_fno > INT32_MAX) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 6);
    a.start_off = int_arg(&args[6], 7, 0);
    int64_t mode = int_arg(&args[7], 8, 0);
    if (mode < 0 || mode > 2) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 8);
    a.mode = int(mode);
    return a;
}

// ---- wire output

struct PollOut {
    DBC* c;
    void send(const void* p, int n) {
        if (dbc_send(c, p, n) < 0) net_error();
    }
    void lv(const void* p, uint32_t n) {
        if (dbc_send_lv(c, p, n) < 0) net_error();
    }
    void u32(uint32_t v) {
        if (dbc_send_u32be(c, v) < 0) net_error();
    }
    void describe() {
        static const FilterCol cols[POLL_COLS] = {
            {"TRAN_ID", TYPE_I8}, {"ACTION", TYPE_I4}, {"PARTI_NO", TYPE_I4}, {"SRC_NID", TYPE_I4},
            {"DB_ID", TYPE_I4},   {"OBJ_ID", TYPE_I4}, {"DILIVER_TIME", TYPE_DT}, {"COMMIT_TIME", TYPE_DT},
            {"FNO", TYPE_I4},     {"FPOS", TYPE_I8},   {"LOB_NUM", TYPE_I4},      {"DAT_LEN", TYPE_I4},
            {"DATA", TYPE_BIN},   {"SQL", TYPE_CHAR},  {"SQL_UNDO", TYPE_CHAR},
        };
        send("A", 1);
        u32(POLL_COLS);
        for (const FilterCol& col : cols) {
            int n = int(strlen(col.name));
            const char* p = col.name;
            CharSet* to = c->client_charset;
            if (to && om_charset_utf8_general_ci && !charset_same_ops(to, om_charset_utf8_general_ci))
                p = strconv(curr_mem(), om_charset_utf8_general_ci, to, p, n, &n);
            lv(p, uint32_t(n));
            u32(uint32_t(col.type));
            u32(0xFFFFFFFFu);
            u32(0);
        }
    }
    void i8(int64_t v) {
        OMVar cell{};
        var_set_i8(&cell, v);
        SysTypeI8->output(&cell, c);
    }
    void i4(int32_t v) {
        OMVar cell{};
        var_set_fixed(&cell, 4);
        cell.val.i4 = v;
        SysTypeI4->output(&cell, c);
    }
    // 'R' and columns 1 to 12; the three byte columns follow.
    void row_head(const ModiHead& h, int64_t diliver_ms, int64_t commit_ms, uint32_t fno, int lob_num, int dat_len) {
        send("R", 1);
        i8(h.tran_id);
        i4(h.action);
        i4(h.parti_no);
        i4(h.src_nid);
        i4(h.db_id);
        i4(h.obj_id);
        i8(diliver_ms);
        i8(commit_ms);
        i4(int32_t(fno));
        i8(h.fpos);
        i4(lob_num);
        i4(dat_len);
    }
};

// ---- positions

[[noreturn]] void raise_open(int db, int parti, uint32_t fno, int64_t off) {
    char text[200];
    // the logical path of the file that was tried, as the reader and writer name it
    om_snprintf(text, sizeof text, "%s,%llx ", modi_data_path(db, uint32_t(parti), fno), (unsigned long long)off);
    om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, text);
    __builtin_unreachable();
}

// A given start must be where a record starts, or the end of what the file holds so far:
// the position a finished poll stores. Records run past the piece size (the one that
// crosses it, then the end record), so the piece size does not bound a start.
void check_start(ModiReader& r) {
    struct stat st;
    if (r.off < 0 || file_ops->fstat(r.fd, &st) != 0) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 7);
    if (r.off == int64_t(st.st_size)) return;
    uint8_t h[MODI_HEAD_SIZE];
    if (r.off > int64_t(st.st_size) - MODI_HEAD_SIZE ||
        file_ops->pread(r.fd, h, MODI_HEAD_SIZE, r.off) != MODI_HEAD_SIZE)
        om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 7);
    ModiHead head;
    modi_head_decode(h, &head);
    if (head.action != MODI_ACT_EOF && head.fpos != r.off) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 7);
}

// ---- the loop's pieces

void check_cancel(Thd* thd) {
    int k = thd->kill_flag;
    if (!k) return;
    thd->kill_flag = 0;
    if (k == 101) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
}

// The rows of a row item's LOB records: header fields of the LOB record, this server's
// time, the record's bytes as DATA, no SQL. A reference must name a LOB record of this
// log at its position with its length.
void send_lobs(PollOut& out, ModiReader& r, const ModiData* item) {
    int n = item->head.lob_num;
    if (n <= 0) return;
    if (int64_t(n) * LOB_REF_BYTES > item->head.dat_len) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    const uint8_t* refs = reinterpret_cast<const uint8_t*>(item->data()) + item->head.dat_len - n * LOB_REF_BYTES;
    const int64_t max_len = int64_t(g_max_allow_lob_len) << 20;
    for (int i = 0; i < n; i++) {
        const uint8_t* ref = refs + i * LOB_REF_BYTES;
        int32_t len = int32_t(get_u32le(ref));
        uint32_t fno = get_u32le(ref + 4);
        int64_t fpos = int64_t(get_u64le(ref + 8));
        if (len < 0 || len > max_len || len > INT32_MAX - MODI_HEAD_SIZE || fpos < 0) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        char* buf = static_cast<char*>(mc_alloc(curr_mem(), size_t(MODI_HEAD_SIZE) + size_t(len)));
        r.read_lob(buf, fno, fpos, MODI_HEAD_SIZE + len);
        ModiHead h;
        modi_head_decode(reinterpret_cast<const uint8_t*>(buf), &h);
        if (h.action != MODI_ACT_LOB || h.fpos != fpos || h.dat_len != len) {
            char text[160];
            om_snprintf(text, sizeof text, "poll error data at pno:%d,fno:%d,fpos:%lld,rlen:%d", int(r.parti), int(fno),
                        (long long)fpos, MODI_HEAD_SIZE);
            om_raise(ERR_LVL_ERROR, ERR_GENERIC_ERROR, text);
        }
        int64_t now_ms = get_sys_time() / 1000;
        out.row_head(h, now_ms, now_ms, fno, item->head.lob_num, len);
        out.lv(buf + MODI_HEAD_SIZE, uint32_t(len));
        out.u32(0);
        out.u32(0);
        mc_free(buf);
    }
}

struct ItemFree {
    ModiData*& item;
    ~ItemFree() {
        if (item) mc_free(item);
        item = nullptr;
    }
};

}  // namespace

// The descriptor "~TMP_modi_log" of the ten filter columns (TRAN_ID, ACTION, PARTI_NO,
// SRC_NID, DB_ID, DILIVER_TIME, COMMIT_TIME, FNO, FPOS, OBJ_ID) in the session's database
// and schema, in curr_mem().
static Table* create_avirtual_tableforparse() {
    Thd* thd = _curr_thd;
    MemCtx* mem = curr_mem();
    auto* t = static_cast<Table*>(mc_alloc0(mem, sizeof(Table)));
    t->hdr.db_id = thd->db_id;
    t->hdr.schema_id = thd->schema_id;
    t->hdr.owner_id = thd->user_id;
    t->hdr.name = mc_strdup(mem, "~TMP_modi_log");
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->kind = TAB_VIRTUAL;
    t->parti_num = 1;
    t->subparti_num = 1;
    t->field_num = FILTER_COLS;
    t->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * FILTER_COLS));
    for (int i = 0; i < FILTER_COLS; i++) {
        TField& f = t->fields[i];
        f.name = mc_strdup(mem, FILTER[i].name);
        f.type = get_sys_type(FILTER[i].type);
        f.type_name = mc_strdup(mem, f.type->name ? f.type->name : "");
        f.prec = -1;
        f.store_len = get_preset_dlen(f.type, -1);
        f.ts_kind = 'n';
    }
    return t;
}

// The filter text compiled over that table into mem: it must be exactly one condition
// without sub-queries (ERR_PARSE, ERR_SYS_19245) and BOOLEAN (ERR_MUST_BOOL).
static Eval* make_modi_check_func(MemCtx* mem, Table* table, const char* filter) {
    Eval* e = compile_check_text(mem, table, filter);
    if (!e) om_raise2(ERR_LVL_ERROR, ERR_MUST_BOOL);
    return e;
}

// A record of the table's ten cells filled from a record header (the times as stored, in
// microseconds).
static void fill_modi_check_record(Record* rec, const ModiHead& h) {
    OMVar* c = rec->cols;
    var_set_i8(&c[0], h.tran_id);
    var_set_fixed(&c[1], 1);
    c[1].val.i1 = int8_t(h.action);
    var_set_fixed(&c[2], 1);
    c[2].val.i1 = int8_t(h.parti_no);
    var_set_fixed(&c[3], 2);
    c[3].val.i2 = int16_t(h.src_nid);
    var_set_fixed(&c[4], 4);
    c[4].val.i4 = h.db_id;
    var_set_i8(&c[5], h.diliver_time);
    var_set_i8(&c[6], h.commit_time);
    var_set_fixed(&c[7], 4);
    c[7].val.i4 = h.fno;
    var_set_i8(&c[8], h.fpos);
    var_set_fixed(&c[9], 4);
    c[9].val.i4 = h.obj_id;
}

// True only when the filter is TRUE for the record (FALSE and NULL are false).
static bool check_modi_cond(Table*, Eval* expr, Record* rec) {
    Thd* thd = _curr_thd;
    Record* old_rec = thd->cur_rec;
    SRow* old_srow = thd->cur_srow;
    thd->cur_rec = rec;
    thd->cur_srow = nullptr;
    OMVar r{};
    try {
        compute_expr(expr, &r, nullptr);
    } catch (...) {
        thd->cur_rec = old_rec;
        thd->cur_srow = old_srow;
        var_clear(&r);
        throw;
    }
    thd->cur_rec = old_rec;
    thd->cur_srow = old_srow;
    bool pass = !var_is_null(&r) && var_truth(&r) > 0;
    var_clear(&r);
    return pass;
}

void bldin_poll_modify_data(OMVar* args, OMVar*) {
    Thd* thd = _curr_thd;
    if (thd->trig_depth != 0) om_raise2(ERR_LVL_ERROR, ERR_TRIG_NO_DDL);
    // The stored position (and a long wait) commit the session's transaction: its own
    // uncommitted changes must not be committed behind its back, nor lost to a later
    // ROLLBACK that finds nothing to undo.
    if (thd->trans && thd->trans->active && thd->trans->modify_count > 0) om_raise2(ERR_LVL_ERROR, ERR_TRAN_CANNOT_END);
    if (max_node_num > 1 && !(my_node_bits() & NODE_MODI_GATHER))
        om_raise(ERR_LVL_ERROR, ERR_ROLE_NO_EXIST, "GATHER在对应的节点");
    // The poll hands out the rows of every captured table, so owning the subscriber is
    // not enough: the reader must hold the replication right, checked before anything
    // of the catalog is read.
    modi_check_replication_right(thd->db_id);
    PollArgs a = read_args(args);
    // names over 127 bytes are refused when subscribers are made, so none matches
    int subs = a.subscriber.size() <= 127 && a.subscriber.find('\0') == std::string::npos
                   ? get_subscriber_id(a.subscriber.c_str())
                   : 0;
    if (subs <= 0) om_raise(ERR_LVL_ERROR, ERR_SUBSCRIPTION_NOT_FOUND, a.subscriber.c_str());
    DBC* client = thd->session;
    if (!client || !client->ops || client->sess_type == DBC_INTERNAL) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    const int db = thd->db_id;

    uint32_t fno;
    int64_t off = 0;
    bool given = a.start_fno >= 0;
    if (given) {
        fno = uint32_t(a.start_fno);
        off = a.start_off;
    } else {
        int stored = get_stream_pos(subs, a.parti, &off);
        if (stored < 0) {
            stored = get_modify_log_min_fn(db, a.parti);
            off = 0;
        }
        fno = uint32_t(stored);
    }

    MemCtx* outer = curr_mem();
    Table* vt = nullptr;
    Eval* cond = nullptr;
    Record* rec = nullptr;
    if (!a.filter.empty()) {
        vt = create_avirtual_tableforparse();
        cond = make_modi_check_func(outer, vt, a.filter.c_str());
        rec = make_record(FILTER_COLS, false);
    }
    ModiReader r(db, uint32_t(a.parti), fno, off);
    if (r.fd < 0) raise_open(db, a.parti, fno, off);
    if (given) check_start(r);

    PollOut out{client};
    out.describe();

    const bool supplement = g_log_supplement;
    const bool wait = a.budget == 0;
    int64_t bytes = 0, saved_at = 0;
    uint64_t turns = 0, sent = 0, meta_errs = 0;
    {
        ImportRegion loop;  // the loop's memory, current while it runs
        ModiData* item = nullptr;
        ItemFree guard{item};
        for (;;) {
            if (a.budget > 0 && bytes >= a.budget) break;
            if (++turns % MEM_RESET_TURNS == 0) reset_bin_mem_context(loop.region);
            check_cancel(thd);
            // where the next item starts: everything before it has been sent
            uint32_t before_fno = r.fno;
            int64_t before_off = r.off;
            item = r.read_item(wait);
            if (!item) break;
            const ModiHead& h = item->head;
            bytes += MODI_HEAD_SIZE + int64_t(h.dat_len);
            if (a.save && bytes - saved_at > modi_poll_save_bytes) {
                CurrMemScope back(outer);
                set_stream_pos(subs, a.parti, int(before_fno), before_off);
                saved_at = bytes;
            }
            if (cond) {
                fill_modi_check_record(rec, h);
                if (!check_modi_cond(vt, cond, rec)) {
                    mc_free(item);
                    item = nullptr;
                    continue;
                }
            }
            // The entry is freed when its log is (a dropped database): held until the texts are made.
            DdlCacheRead hold;
            ModiTable* mt = h.action >= MODI_ACT_INSERT && h.action <= MODI_ACT_DELETE ? cache_get_ddl_modi_log(item)
                                                                                      : nullptr;
            bool make_sql = a.mode != 2;
            if (!mt && h.action <= 6 && a.mode != 2) {
                char text[200];
                om_snprintf(text, sizeof text, "table meta info not found,tabid=%d pos(pno:%d,fno:%d,fpos:%lld)",
                            h.obj_id, int(h.parti_no), h.fno, (long long)h.fpos);
                int how = g_ignore_when_meta_err;
                if (how == 0) om_raise(ERR_LVL_ERROR, ERR_GENERIC_ERROR, text);
                if (++meta_errs % META_ERR_EVERY == 1) {
                    reg_sys_trace("MODI", "%s", text);
                    send_progress_text(text);
                }
                if (how != 1) {
                    mc_free(item);
                    item = nullptr;
                    continue;
                }
                make_sql = false;
            }
            // the texts are made before the row starts, so a damaged item is refused whole
            XString sql, undo;
            bool has_undo = false;
            if (make_sql) {
                ModiSqlTable st{};
                if (mt) st = ModiSqlTable{mt->name, mt->col_num, mt->cols};
                has_undo = modi_sql_texts(mt ? &st : nullptr, h.action, reinterpret_cast<const uint8_t*>(item->data()),
                                          h.dat_len, sql, supplement ? &undo : nullptr);
            }
            hold.leave();
            out.row_head(h, h.diliver_time / 1000, h.commit_time / 1000, r.fno,
                         h.lob_num, h.dat_len);
            if (a.mode == 1) out.u32(0);
            else out.lv(item->data(), uint32_t(h.dat_len));
            if (make_sql) {
                send_modi_texts(client, sql, supplement && has_undo ? &undo : nullptr);
            } else {
                out.u32(0);
                out.u32(0);
            }
            send_lobs(out, r, item);
            mc_free(item);
            item = nullptr;
            if (++sent % FLUSH_ITEMS == 0) {
                if (client->ops->flush) client->ops->flush(client);
                // a '.' from the client ends the poll as if the data had ended
                char b = 0;
                if (client->ops->test_in && client->ops->test_in(client) > 0 && client->ops->read(client, &b, 1) == 1 &&
                    b == '.')
                    break;
            }
        }
    }
    if (a.save) set_stream_pos(subs, a.parti, int(r.fno), r.off);
    r.close();
}
