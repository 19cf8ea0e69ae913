// dml_write.cpp: the pieces the INSERT, UPDATE, DELETE and MERGE executors share: target
// opening and the system-table refusal, the change limit, the answers, records and
// values, statement triggers, the bulk parameter walk and the root operator's pass.
#include "stmt/dml/dml_write.h"

#include <string.h>

#include "catalog/tables/table_open.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "exec/ejector/ej_collector.h"
#include "exec/ejector/ejector.h"
#include "exec/subquery/with_qry.h"
#include "core/containers/list.h"
#include "exec/expr/eval.h"
#include "storage/scan/scan.h"
#include "storage/block/row.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "storage/table/table_cons.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dispatch/sys_vars.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/param.h"
#include "types/value.h"

namespace {
constexpr int CLIENT_COUNT_VERSION = 200;  // UPDATE and DELETE counts from this version on
constexpr int STMT_TRIGGER = 2;            // trigger level of statement triggers
}  // namespace

Table* dml_target(Table* table, int32_t db_id, int32_t table_id) {
    if (table) return table;
    Table* t = open_table(db_id, table_id, LOCK_NONE);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "");
    return t;
}

bool dml_sys_allowed(bool internal_too) {
    // A negative user id counts as internal only when the caller asks for it; UPDATE passes false,
    // so there maintenance mode alone opens system tables.
    return g_sys_maint_mode || (internal_too && _curr_thd->user_id < 0);
}

void dml_refuse_sys(Table* t, int err, bool allowed) {
    // The kind test stands outside the allowed test, so no permission lifts it. An unnamed table
    // is reported with an empty name rather than a null pointer.
    if (t->kind > TAB_IOT || (t->hdr.is_sys && !allowed)) om_raise(ERR_LVL_ERROR, err, t->hdr.name ? t->hdr.name : "");
}

void dml_change_limit(int flags) {
    // An exempt row returns before the counter too, so it uses up nothing of the limit for later
    // rows.
    if (flags & 2) return;
    TransCtl* c = _curr_thd->trans;
    if (!c) return;
    // The test runs before the increment: with a limit of 100, a counter at 100 still passes and
    // becomes 101, and the next row raises.
    if (g_max_trans_modi > 0 && c->modify_count > g_max_trans_modi)
        om_raise(ERR_LVL_ERROR, ERR_TRAN_MODIFY_EXCEED, int(g_max_trans_modi));
    c->modify_count++;
}

static bool dml_answers() {
    Thd* thd = _curr_thd;
    // Procedural code (a routine, block or trigger running, or being compiled) gets no
    // answers: a function that a SELECT calls would put its counts and row ids among the
    // SELECT's rows, and a client would read them as the answer of its own statement.
    return thd->session && thd->nest_level == 0 && thd->pl_state == 0 && !thd->compiler && !thd->into_ctl;
}

void dml_send_count(char code, uint32_t n, bool versioned) {
    if (!dml_answers()) return;
    DBC* dbc = _curr_thd->session;
    // The session needs no null test here, as dml_answers has already required one.
    if (versioned && dbc->version < CLIENT_COUNT_VERSION) return;
    dbc_send(dbc, &code, 1);
    dbc_send_u32be(dbc, n);
}

void dml_send_rowid(uint64_t addr, uint64_t rec_id) {
    if (!dml_answers()) return;
    uint8_t raw[16];
    // Shifting fixes the byte order whatever the host's: an addr of 0x0102 gives raw[0] = 2 and
    // raw[1] = 1. The 16 bytes encode to 24 characters, which fit in text.
    for (int i = 0; i < 8; i++) {
        raw[i] = uint8_t(addr >> (8 * i));
        raw[8 + i] = uint8_t(rec_id >> (8 * i));
    }
    char text[32];
    int n = base64_encode(raw, 16, text);
    DBC* dbc = _curr_thd->session;
    dbc_send(dbc, "I", 1);
    dbc_send_lv(dbc, text, uint32_t(n));
}

void dml_set_count(uint32_t n) {
    DBC* dbc = _curr_thd->session;
    if (!dbc) return;
    dbc->row_count = n;
    dbc->found = n > 0;
}

Record* dml_record(int n) { return make_record(n > 0 ? n : 0, false); }

void dml_clear_record(Record* r) {
    if (!r) return;
    // Only the first n_cols cells are released. UPDATE resets n_cols for each target, so a record
    // must be cleared before it is reused for a narrower one, or the cells beyond would keep their
    // values.
    for (int i = 0; i < r->n_cols; i++) var_clear(&r->cols[i]);
}

void dml_eval_column(Eval* e, OMVar* cell, char* ws, Table* t, int col) {
    try {
        compute_expr(e, cell, ws);
    } catch (const OMEx& ex) {
        // Graver errors pass unchanged; only ordinary evaluation errors are reworded with the
        // column.
        if (ex.level > ERR_LVL_ERROR) throw;
        Thd* thd = _curr_thd;
        char text[ERR_TEXT_SIZE];
        // The message is copied out first because raising the new error reuses the thread's error
        // text.
        memcpy(text, thd->err_text, sizeof text);
        text[sizeof text - 1] = 0;
        const char* name = t->fields[col].name ? t->fields[col].name : "";
        om_raise(ERR_LVL_ERROR, ERR_COLUMN_BAD_VALUE, col, name, text);
    }
}

void dml_move_value(OMVar* dst, const OMVar* src) { pls_cell_copy(dst, src, curr_mem(), false); }

bool dml_serial_rule(Table* t, Record* rec, int col) {
    DBC* dbc = _curr_thd->session;
    int mode = dbc ? dbc->identity_mode : 0;
    if (mode <= 0 || !t->fields[col].is_serial) return false;
    OMVar* c = &rec->cols[col];
    // A zero is replaced in mode 2 only: in mode 1 a written 0 stays 0, and a 5 is kept in both.
    if (!var_is_null(c) && !(mode == 2 && c->val.i8 == 0)) return false;
    var_clear(c);
    get_default_val(t, rec, col);
    return true;
}

bool dml_stmt_triggers(Table* t, int event, int timing, UpdateDescri* upd) {
    return cons_ops->try_run_trigger(t, STMT_TRIGGER, event, timing, nullptr, nullptr, false, upd);
}

// A single parameter row takes the ordinary path. While a BulkParams lives the count is 0, so a
// statement run from a trigger is not taken for bulk.
bool dml_is_bulk() { return _curr_thd->n_param_rows > 1; }

// The initialisers save the pointer and the count before the body zeroes the count; the destructor
// needs both.
BulkParams::BulkParams(Thd* t) : thd(t), saved_params(t->params), rows(t->n_param_rows) { t->n_param_rows = 0; }

BulkParams::~BulkParams() {
    thd->params = saved_params;
    thd->n_param_rows = rows;
}

// Moves by one whole row: with 3 parameters, row k starts at element 3k. Call it once after each
// row; after the last one the pointer is past the rows and must not be read.
void BulkParams::advance() { thd->params = static_cast<OMParam*>(thd->params) + thd->n_params; }

bool RootPass::start() {
    // Set before init, so a failing init is still followed by clean, though not by stop.
    inited = true;
    root->init(ws);
    begun = true;  // stop runs after begin whatever it answered
    return root->begin(ws) != 0;
}

void RootPass::finish() {
    bool b = begun, i = inited;
    // Lowered before the calls, so an error raised by stop or clean does not make the destructor
    // call them a second time.
    begun = inited = false;
    if (b) root->stop(ws);
    if (i) root->clean(ws);
}

RootPass::~RootPass() {
    if (!begun && !inited) return;
    Thd* thd = _curr_thd;
    // Stop and clean may raise errors of their own, which would overwrite the one being passed on.
    ErrSlot saved;
    saved.save(thd);
    // Guarded separately from clean, so that a failing stop does not skip it.
    if (begun) dml_quietly([&] { root->stop(ws); });
    if (inited) dml_quietly([&] { root->clean(ws); });
    saved.restore(thd);
}

char* dml_workspace(int64_t len) {
    size_t n = size_t(len < 0 ? 0 : len) + 8;
    return static_cast<char*>(mc_alloc0(curr_mem(), n));
}

void init_dml_write(DmlExecOps* ops) {
    install_insert(ops);
    install_update(ops);
    install_delete(ops);
    install_merge(ops);
}

ROWID dml_locate(Eval* e, char* ws, int err) {
    OMVar v{};
    // Starting from the marker lets a missing locator, a NULL and a value shorter than a ROWID all
    // end in the same error below.
    ROWID r{ROWID_NONE, 0};
    if (e) compute_expr(e, &v, ws);
    if (!var_is_null(&v) && var_len(&v) >= sizeof(ROWID)) memcpy(&r, var_data(&v), sizeof r);
    var_clear(&v);
    if (r.addr == ROWID_NONE) om_raise2(ERR_LVL_ERROR, err);
    return r;
}

ROWID dml_locate_current(Eval* e, Table* t, int err) {
    // No workspace is passed, so a cursor's locator must not depend on one.
    ROWID r = dml_locate(e, nullptr, err);
    OMVar row{};
    load_table_vi_row(t, r, &row);
    bool gone = var_is_null(&row);
    // Released before the raise, which would otherwise leave the loaded row behind.
    var_clear(&row);
    if (gone) om_raise2(ERR_LVL_ERROR, err);
    return r;
}

void DmlWithScope::distribute(Scan* root) {
    // Any other root leaves npe at 0, which is what selects the local path in prepare, init_root
    // and clean.
    if (!root || root->tag != TAG_EJ_COLLECTOR) return;
    pes = ej_work_pes(static_cast<EjCollector*>(root)->child->degree, &npe);
    query = ej_new_query_id();
}

void DmlWithScope::prepare() {
    foreach (c, list) {
        auto* w = static_cast<WithQry*>(lfirst(c));
        if (npe > 0) {
            // counted first: a failed materialisation may have left parts on the elements,
            // which the clean drops (a clean of a part never made does nothing)
            prepared++;
            w->prepare(ws, query, npe, pes);
        } else {
            w->prepare(ws);
            // Counted only after success, so a local query whose prepare raised is not cleaned.
            prepared++;
        }
    }
}

void DmlWithScope::init_root(Scan* root) {
    // The cast relies on npe being set only for a collector, so this must be the root given to
    // distribute.
    if (npe > 0) static_cast<EjCollector*>(root)->init(ws, query, npe, pes);
    else root->init(ws);
}

void DmlWithScope::clean() {
    int n = prepared;
    // Zeroed first, so the destructor does nothing after an explicit clean, even one that raised.
    prepared = 0;
    foreach (c, list) {
        // With three queries and two prepared, the first two are cleaned and the loop stops at the
        // third.
        if (n-- <= 0) break;
        auto* w = static_cast<WithQry*>(lfirst(c));
        if (npe > 0) w->clean(query, npe, pes);
        else w->clean(ws);
    }
}

DmlWithScope::~DmlWithScope() {
    if (!prepared) return;
    Thd* thd = _curr_thd;
    ErrSlot saved;
    saved.save(thd);
    dml_quietly([&] { clean(); });
    saved.restore(thd);
}
