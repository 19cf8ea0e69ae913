// import_stmt.cpp: the IMPORT statement and the stream import. The client's lines are
// outside input: a line length is bounded before anything is allocated for it, a line
// that fails is reported to the client and left out, and a broken stream ends the import
// with what it has committed and the error reported.
#include "tools/import_stmt.h"

#include <string.h>

#include <memory>
#include <string>

#include "catalog/security/security.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_stats.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "net/session_admin.h"
#include "net/session_mgr.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_index.h"
#include "stmt/dml/dml_write.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/road/table_lob.h"
#include "storage/table/table.h"
#include "storage/table/table_check.h"
#include "storage/table/table_row.h"
#include "storage/table/table_rownum.h"
#include "tools/bulk_import.h"
#include "tools/import_int.h"
#include "tools/import_record.h"
#include "txn/recovery/checkpoint.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/composite/composite.h"

namespace {

constexpr int OP_IMPORT = 42;
constexpr uint32_t LINE_BUF = 65536;
constexpr uint32_t MAX_LINE = VAR_LEN_MASK;  // longer lines cannot become a row
constexpr int64_t MAX_REJECTED = 10000;
// Rows inserted one by one keep their undo and their unique checks: a refused row is
// taken back alone, and a duplicate is never stored beside the key it repeats.
constexpr int INSERT_FLAGS = 0;
constexpr int LOB_MODE = 2;

void need_import_priv() {
    Thd* thd = _curr_thd;
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, OP_IMPORT)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

void renew_trans() {
    commit_trans(_curr_thd->trans);
    begin_trans(false, false);
}

void read_exact(DBC* c, void* buf, uint32_t n) {
    if (n && c->ops->read(c, buf, int(n)) < 0) net_error();
}

DBC* client_of_session() {
    Thd* thd = _curr_thd;
    DBC* c = thd ? thd->session : nullptr;
    // only a client connection can stream lines (not the internal session)
    if (!c || !c->ops || !c->ops->read || c->sess_type == DBC_INTERNAL) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return c;
}

const char* cur_sql_text() {
    Thd* thd = _curr_thd;
    return thd && thd->cur_sql ? thd->cur_sql : "";
}

// The error slot's text after a rejected line, then the slot cleared.
std::string take_error_text() {
    Thd* thd = _curr_thd;
    std::string text = thd->err_text;
    clear_error_record();
    return text;
}

}  // namespace

// ---------------------------------------------------------------- shared with load

Table* open_import_table(const char* name, LockT mode, int timeout_ms) {
    Thd* thd = _curr_thd;
    Table* t = open_table(thd->db_id, name, mode, timeout_ms);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    if (t->hdr.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, t->hdr.name);
    if (t->kind > TAB_IOT) om_raise2(ERR_LVL_ERROR, ERR_SPECIAL_TABLE_NO_ALTER);
    return t;
}

uint64_t table_data_lock_id(const Table* t) {
    return 0x3ull << 60 | uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id);
}

bool bulk_rebuildable(const Table* t) {
    for (List* c = t->indexes; c; c = lnext(c))
        if (static_cast<Index*>(lfirst(c))->kind != 0) return false;
    return true;
}

bool bulk_keeps_keys(const Table* t) {
    if (!bulk_rebuildable(t)) return false;
    for (List* c = t->indexes; c; c = lnext(c))
        if (static_cast<Index*>(lfirst(c))->IS_UNIQUE) return false;
    return true;
}

void empty_import_table(Table* t) {
    truncate_table(t, false);
    renew_trans();
    drop_delay_gstores();
}

void check_not_in_trigger() {
    if (_curr_thd->trig_depth) om_raise2(ERR_LVL_ERROR, ERR_TRIG_NO_DDL);
}

void send_import_warning(const char* utf8_text, const char* line, uint32_t len) {
    Thd* thd = _curr_thd;
    DBC* c = thd ? thd->session : nullptr;
    if (!c || !c->ops) return;
    int n = int(strlen(utf8_text));
    const char* text = utf8_text;
    CharSet* to = c->client_charset;
    if (to && om_charset_utf8_general_ci && !charset_same_ops(to, om_charset_utf8_general_ci))
        text = strconv(curr_mem(), om_charset_utf8_general_ci, to, utf8_text, n, &n);
    uint8_t head[5];
    head[0] = 'W';
    put_u32be(head + 1, uint32_t(n) + 1 + len);
    if (dbc_send(c, head, 5) < 0 || dbc_send(c, text, n) < 0 || dbc_send(c, "", 1) < 0) net_error();
    if (len && dbc_send(c, line, int(len)) < 0) net_error();
    if (c->ops->flush) c->ops->flush(c);
}

int64_t refresh_row_count(Table* t) {
    int64_t rows = 0;
    try {
        rows = get_table_row_num(t, true, true);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_record();
        rows = 0;
    }
    compute_field_repeat(t);
    if (rows > 0) t->record_num = rows;
    return rows;
}

void rebuild_table_indexes(Table* t) {
    if (!t->indexes) return;
    int db = t->hdr.db_id, id = t->hdr.obj_id;
    std::vector<int> ids;
    for (List* c = t->indexes; c; c = lnext(c)) ids.push_back(static_cast<Index*>(lfirst(c))->index_id);
    renew_trans();
    try {
        for (int i : ids) {
            rebuild_idx_by_id(db, id, i);
            renew_trans();
        }
    } catch (OMEx&) {
        ErrSlot err;
        err.save(_curr_thd);
        rollback_trans(_curr_thd->trans);
        begin_trans(false, false);
        reindex_after_failure();
        err.restore(_curr_thd);
        om_raise0();
    }
    reopen_table_indexes(t);
}

// ---------------------------------------------------------------- positions

void send_last_pos(DBC* c, int64_t* number, int64_t* pos) {
    // the client's next bytes are the stream, not a cancel
    stop_cancel_watch(c);
    if (dbc_send(c, "<", 1) < 0) net_error();
    if (c->ops->flush) c->ops->flush(c);
    uint8_t b[8];
    read_exact(c, b, 8);
    *number = int64_t(get_u64be(b));
    *pos = 0;
    if (*number >= 1) {
        OMVar k{};
        var_set_i8(&k, *number);
        CScan s(0, sys_tables[SYSTAB_IMPORT_LOGS], "IMPORT_NO", &k, false);
        if (s.begin() && s.next()) *pos = get_field_i8(&s, "IMPORT_POS");
    }
    put_u64be(b, uint64_t(*pos));
    if (dbc_send(c, b, 8) < 0) net_error();
    if (c->ops->flush) c->ops->flush(c);
}

void reg_import_pos(int64_t number, int64_t old_pos, int64_t count) {
    Thd* thd = _curr_thd;
    if (number <= 0 || count <= 0) return;
    ErrSlot saved;
    saved.save(thd);
    if (thd->err_level > 1) clear_error_record();
    begin_autonomous_trans();
    try {
        Table* sys = sys_tables[SYSTAB_IMPORT_LOGS];
        if (old_pos < 1) {
            Record* r = new_sys_record(sys);
            set_field_i8(r, sys, "IMPORT_NO", number);
            set_field_i8(r, sys, "IMPORT_POS", count);
            (void)insert_table_row(sys, r, 0);
        } else {
            OMVar k{};
            var_set_i8(&k, number);
            CScan s(0, sys, "IMPORT_NO", &k, true);
            if (s.begin() && s.next()) {
                Record* r = new_sys_record(sys);
                set_field_i8(r, sys, "IMPORT_POS", old_pos + count);
                s.update(r);
            }
        }
    } catch (OMEx&) {
        ErrSlot err;
        err.save(thd);
        rollback_trans(thd->trans);
        (void)pop_autonomous_trans();
        err.restore(thd);
        om_raise0();
    }
    (void)pop_autonomous_trans();
    saved.restore(thd);
}

// ---------------------------------------------------------------- the stream import

// Imports the lines the session's client sends into the table of that name: write mode 2
// empties it first; use mode 1 stores rows in bulk, 2 inserts them one by one; sep 0
// selects binary records. A rejected line goes back to the client as a warning and the
// import goes on. Returns the lines read.
static int64_t import_table_from_stream(const char* name, int write_mode, int use_mode, char sep) {
    Thd* thd = _curr_thd;
    ImportRegion region;
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), LINE_BUF));
    uint64_t cap = LINE_BUF;
    check_not_in_trigger();
    if (!g_enable_stream_import && use_mode != 2) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    DBC* c = client_of_session();
    reg_sys_trace("LOAD_DATA", "Load by : %s", cur_sql_text());
    LockT mode = use_mode == 2 && write_mode == 1 ? LOCK_IX : LOCK_X;
    Table* t = open_import_table(name, mode, g_ddl_timeout);
    if (use_mode != 1 && use_mode != 2) om_raise2(ERR_LVL_ERROR, ERR_IMPORT_ERR_MODE);
    if (use_mode != 2 && (t->kind == TAB_IOT || t->auto_parti_type)) om_raise2(ERR_LVL_ERROR, ERR_IMPORT_1291);
    if (write_mode == 2) empty_import_table(t);
    // Bulk rows skip the indexes; they are rebuilt at the end. A table with an index kind
    // that has no build, or with a unique key, takes its rows one by one instead: bulk rows
    // have no undo, so a key they repeat would stay in the table while the rebuild fails;
    // one by one, a line that repeats a key is refused alone.
    std::unique_ptr<TableImport1> bulk;
    const bool in_bulk = use_mode == 1 && bulk_keeps_keys(t);
    if (in_bulk) bulk = std::make_unique<TableImport1>(t);
    glock(table_data_lock_id(t), LOCK_IX, -1);
    int64_t number = 0, pos = 0;
    send_last_pos(c, &number, &pos);
    Record* rec = dml_record(t->field_num);
    int64_t lines = 0, rejected = 0;
    ErrSlot stopped{};
    stopped.level = 0;
    MemCtx* line_mem = create_bin_mem(curr_mem(), 8192, false);
    try {
        for (;;) {
            uint8_t lb[4];
            read_exact(c, lb, 4);
            uint32_t len = get_u32be(lb);
            if (len == 0) break;
            if (len > MAX_LINE) net_error();
            if (uint64_t(len) + 2 > cap) {
                mc_free(buf);
                cap = uint64_t(len) + 8;
                buf = static_cast<char*>(mc_alloc(region.region, size_t(cap)));
            }
            read_exact(c, buf, len);
            uint32_t rec_len = len;
            if (sep != 0 && buf[len - 1] != sep) buf[rec_len++] = sep;
            buf[rec_len] = 0;
            lines++;
            try {
                CurrMemScope in_line(line_mem);
                // each line is a command of its own, so that a failed one can be undone alone
                bool by_row = !bulk;
                if (by_row && thd->trans) {
                    thd->trans->cmd_id++;
                    begin_command(false);
                }
                try {
                    text2record(t, buf, rec_len, sep, rec);
                    check_insert_record(t, rec);
                    try_insert_blob(t, rec, LOB_MODE);
                    if (bulk) bulk->insert(rec);
                    else if (t->kind == TAB_HEAP) (void)insert_heap_table(t, rec, INSERT_FLAGS);
                    else (void)insert_table_row(t, rec, 0);  // an index-organised table's own road
                } catch (OMEx& e) {
                    // a row inserted halfway (its heap row, some index entries) goes with it
                    if (by_row && e.level <= ERR_LVL_ERROR && thd->trans) {
                        ErrSlot err;
                        err.save(thd);
                        rollback_cmd(int(thd->trans->cmd_id));
                        err.restore(thd);
                    }
                    throw;
                }
                if (TransCtl* tc = thd->trans) {
                    tc->modify_count++;
                    // the line's row count is kept before the next line's command begins
                    if (by_row) bank_row_counts(tc);
                }
            } catch (OMEx& e) {
                if (e.level > ERR_LVL_ERROR) throw;
                std::string text = take_error_text();
                send_import_warning(text.c_str(), buf, len);
                rejected++;
                if (rejected > MAX_REJECTED) net_error();
            }
            dml_clear_record(rec);
            destroy_mem_ctx(line_mem);
            line_mem = create_bin_mem(curr_mem(), 8192, false);
        }
    } catch (OMEx& e) {
        if (e.level <= ERR_LVL_ERROR) {
            destroy_mem_ctx(line_mem);
            throw;
        }
        // a lost connection or an abort: what was read is kept and committed, and the
        // error is reported afterwards
        stopped.save(thd);
        clear_error_record();
    }
    dml_clear_record(rec);
    destroy_mem_ctx(line_mem);
    if (bulk) {
        bulk->flush();
        bulk.reset();
        // bulk rows have no redo: they are on disk before the position that counts them
        sys_checkpoint();
    }
    reg_import_pos(number, pos, lines);
    renew_trans();
    sys_checkpoint();
    if (in_bulk) rebuild_table_indexes(t);
    int64_t rows = refresh_row_count(t);
    sys_checkpoint();
    reg_sys_trace("LOAD_DATA", "Load finish,table:%s,total rows:%ld,import rows:%ld", name, long(rows), long(lines));
    if (stopped.level > 0) {
        stopped.restore(thd);
        om_raise0();
    }
    return lines;
}

// ---------------------------------------------------------------- the import routines

namespace {

// Both routines: the right first (even for NULL arguments), then the arguments, then the
// row-by-row stream import.
void import_routine(OMVar* args, int n_args, bool with_sep, OMVar* result) {
    need_import_priv();
    var_set_fixed(result, 4);
    result->val.i8 = 0;
    for (int i = 0; i < n_args; i++)
        if (var_is_null(&args[i])) return;
    Thd* thd = _curr_thd;
    int len = int(var_len(&args[0]));
    const char* raw = static_cast<const char*>(var_data(&args[0]));
    std::string name_text(raw, size_t(len));
    if (thd->db_charset && om_charset_utf8_general_ci)
        name_text = strconv(curr_mem(), thd->db_charset, om_charset_utf8_general_ci, raw, len, &len);
    uint64_t mode = var_len(&args[1]) >= 8 ? uint64_t(args[1].val.i8) : uint64_t(uint32_t(args[1].val.i4));
    if (mode > 2) return;
    char sep = 0;
    if (with_sep && var_len(&args[2]) > 0) sep = static_cast<const char*>(var_data(&args[2]))[0];
    int64_t lines = import_table_from_stream(name_text.c_str(), int(mode), 2, sep);
    var_set_i8(result, lines);
}

}  // namespace

void bldin_import_table_from_txt(OMVar* args, OMVar* result) { import_routine(args, 4, true, result); }
void bldin_import_table_from_net(OMVar* args, OMVar* result) { import_routine(args, 3, false, result); }

// ---------------------------------------------------------------- the statement

int do_import(Node* stmt) {
    auto* s = stmt_cast<ImportStmt>(stmt);
    if (s->kind != IMPORT_TABLE && s->kind != LOAD_TABLE) return 0;
    check_not_in_trigger();
    renew_trans();
    need_import_priv();
    if (s->kind == IMPORT_TABLE) {
        if (s->query) {
            (void)import_table_from_select(s->name, s->append_mode, s->columns, s->query, true);
        } else {
            char sep = s->field_terminator ? s->field_terminator[0] : 0;
            (void)import_table_from_stream(s->name, s->append_mode, s->import_mode, sep);
        }
    } else {
        (void)load_table_from_stream(stmt);
    }
    renew_trans();
    return 0;
}
