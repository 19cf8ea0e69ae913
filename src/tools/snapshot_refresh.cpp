// snapshot_refresh.cpp: do_snapshot and its two refresh forms. A complete refresh reads
// every source's whole answer before it deletes the old rows, so that a source that
// cannot be read leaves the snapshot as it was instead of empty. An incremental refresh moves a
// source's positions only after its whole answer applied.
#include "tools/snapshot_refresh.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/utils.h"
#include "exec/leaf/remote_scan.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "tools/md_scan.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/lob/lob.h"
#include "types/value.h"

static void sync_table_data(LinkResult* answer, Table* table, Index* key_index, SnapSyncCtl& positions);

// The number this server names itself by in "FOR SNAPSHOT OF"; 0 until something assigns it.
static int g_server_id = 0;
int64_t g_sync_period = 600;

namespace {

constexpr uint64_t SNAP_LOCK_CLASS = 2;  // (1 << 61): class 2 of the lock ids
constexpr int SNAP_KEY_MAX = 9;          // keys of a scored index

uint64_t snap_lock_id(int32_t db, int32_t snapshot_id) {
    return lock_res_id(SNAP_LOCK_CLASS, (uint64_t(uint32_t(db)) << 32) | uint32_t(snapshot_id));
}

// Held for one snapshot's refresh; released on every way out.
struct SnapLock {
    uint64_t id;
    explicit SnapLock(uint64_t i) : id(i) { lock(id, LOCK_X, -1); }
    ~SnapLock() { unlock(id, LOCK_X); }
};

struct LinkDel {
    void operator()(LinkSession* s) const { delete s; }
    void operator()(LinkResult* r) const { delete r; }
};
using SessionPtr = std::unique_ptr<LinkSession, LinkDel>;
using ResultPtr = std::unique_ptr<LinkResult, LinkDel>;

// Why a link gave no session.
enum class LinkFail { none, no_link, no_login };

LinkSession* open_link(int32_t db, const char* name, LinkFail* why) {
    *why = LinkFail::no_link;
    Table* t = sys_tables[SYSTAB_DBLINKS];
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "SYS_DBLINKS");
    if (!name) return nullptr;
    OMVar k{};
    var_set_bytes(&k, name, uint32_t(strlen(name)));
    CScan s(db, t, "DBLK_NAME", &k, false);
    var_clear(&k);
    if (!s.begin() || !s.next()) return nullptr;
    *why = LinkFail::no_login;
    SessionPtr session(link_session_ops->new_session(get_field_i4(&s, "DB_TYPE")));
    if (!session) return nullptr;
    char* ip = get_field_str(&s, "IP");
    char* rdb = get_field_str(&s, "RDB_NAME");
    char* user = get_field_str(&s, "USER");
    char* sealed = get_field_str(&s, "PASSWORD");
    char* clear = link_session_ops->open_password(sealed);
    // an opener that gives no password is a refused login, never a null to log in with
    const bool in =
        clear && session->Login(ip, uint16_t(get_field_i4(&s, "PORT")), rdb, user, clear, link_charset_name());
    if (clear) {
        explicit_bzero(clear, strlen(clear));
        mc_free(clear);
    }
    for (char* p : {ip, rdb, user, sealed})
        if (p) mc_free(p);
    if (!in) return nullptr;
    *why = LinkFail::none;
    return session.release();
}

Record* new_row(int n) {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(n ? n : 1)));
    r->kind = RECORD_KIND;
    r->n_cols = int16_t(n);
    return r;
}

void clear_row(Record* r) {
    for (int i = 0; i < r->n_cols; i++) var_clear(&r->cols[i]);
}

void free_row(Record* r) {
    if (!r) return;
    clear_row(r);
    mc_free(r);
}

// A copy of an answer cell (which the answer reuses for its next record) into a row cell.
void copy_cell(const OMVar* src, OMVar* dst, bool is_lob) {
    var_clear(dst);
    if (!var_is_null(src)) {
        const Blob* b = is_lob && (src->len_word & VAR_OBJECT) ? lob_desc(src) : nullptr;
        if (b && blob_tag(b) == LOB_TAG_OWNED)
            lob_make_owned(dst, b->u.ptr, b->len, b->charset);
        else
            var_set_bytes(dst, var_data(src), var_len(src));
    }
    dst->buf_word |= VAR_COL_CHANGED;
}

// Fills row from the record: the j-th live column of the table takes record column
// first + j. Cells of dropped columns stay NULL and unassigned.
void fill_row(Table* t, Record* rec, int first, Record* row) {
    clear_row(row);
    int j = first;
    for (int i = 0; i < t->field_num; i++) {
        TField* f = &t->fields[i];
        if (f->deleted) continue;
        static const OMVar null_cell{};
        copy_cell(j < rec->n_cols ? &rec->cols[j] : &null_cell, &row->cols[i], f->is_lob);
        j++;
    }
}

int live_columns(Table* t) {
    int n = 0;
    for (int i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted) n++;
    return n;
}

struct SnapRow {
    int32_t id;
    int32_t table_id;
    int64_t start_t;
    int32_t period;
    int32_t mode;
};

// One source of a complete refresh, read whole before the table is touched.
struct ReadSource {
    SessionPtr session;
    ResultPtr answer;
};

Table* snapsrcs_table() {
    Table* t = sys_tables[SYSTAB_SNAPSRCS];
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "SYS_SNAPSHOT_SOURCES");
    return t;
}

// The old rows go through the row road in the caller's transaction, not by truncation:
// a truncation is not undone by a rollback and would also take rows that concurrent
// writers (who hold the table in IX too) have not committed, so a refresh failing while it
// stores the new rows would leave the snapshot empty.
void delete_all_rows(Table* table) {
    CScan s(0, table, nullptr, nullptr, true);
    if (!s.begin()) return;
    while (s.next()) s.remove();
}

void refresh_complete(int32_t db, const SnapRow& sr, Table* table) {
    Table* srcs = snapsrcs_table();
    std::vector<ReadSource> read;
    OMVar k = cata_i4_key(sr.id);
    CScan s(0, srcs, "SNAPSHOT_ID", &k, false);
    if (s.begin()) {
        while (s.next()) {
            char* link = get_field_str(&s, "DBLINK_NAME");
            char* query = get_field_str(&s, "QUERY_STR");
            const char* shown = link ? link : "";
            LinkFail why;
            ReadSource rs;
            rs.session.reset(open_link(db, link, &why));
            if (why == LinkFail::no_link) om_raise(ERR_LVL_ERROR, ERR_DBLINK_EXIST, shown);
            if (why == LinkFail::no_login) om_raise(ERR_LVL_ERROR, ERR_REMOTE_CONNECT, shown);
            rs.answer.reset(query ? rs.session->DirectExcute(query) : nullptr);
            if (!rs.answer || !rs.answer->ResultIsOk() || rs.answer->GetResultType() != 2)
                om_raise(ERR_LVL_ERROR, ERR_REMOTE_CONNECT, shown);
            if (!check_snap_attr(table, rs.answer.get(), false)) om_raise2(ERR_LVL_ERROR, ERR_VAL_NUM);
            read.push_back(std::move(rs));
            if (link) mc_free(link);
            if (query) mc_free(query);
        }
    }
    delete_all_rows(table);
    Record* row = new_row(table->field_num);
    try {
        for (ReadSource& rs : read) {
            while (Record* rec = rs.answer->GetNextRecord()) {
                fill_row(table, rec, 0, row);
                insert_table_row(table, row, 0);
            }
            // a connection lost mid-answer leaves the answer failed: never a partial copy
            if (!rs.answer->ResultIsOk()) om_raise(ERR_LVL_ERROR, ERR_REMOTE_CONNECT, "");
        }
    } catch (...) {
        free_row(row);
        throw;
    }
    free_row(row);
}

void refresh_fast(int32_t db, const SnapRow& sr, Table* table) {
    Index* key = choose_snap_index(table);
    if (!key) om_raise2(ERR_LVL_ERROR, ERR_SNAPSHOT_NO_UNIQUE_INDEX);
    Table* srcs = snapsrcs_table();
    OMVar k = cata_i4_key(sr.id);
    CScan s(0, srcs, "SNAPSHOT_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        const int64_t last_trans = get_field_i8(&s, "LAST_TRANS_ID");
        const int64_t last_sync = get_field_i8(&s, "LAST_SYNC_POS");
        char* link = get_field_str(&s, "DBLINK_NAME");
        char* query = get_field_str(&s, "QUERY_STR");
        LinkFail why;
        SessionPtr session(open_link(db, link, &why));
        ResultPtr answer;
        char* text = nullptr;
        if (session && query) {
            text = snap_fast_query(query, g_server_id, last_trans, last_sync);
            answer.reset(session->DirectExcute(text));
        }
        if (answer && answer->ResultIsOk() && answer->GetResultType() == 2 && check_snap_attr(table, answer.get(), true)) {
            SnapSyncCtl pos{uint64_t(last_trans), 0, uint64_t(last_sync)};
            sync_table_data(answer.get(), table, key, pos);
            Record* r = new_sys_record(srcs);
            set_field_i8(r, srcs, "LAST_TRANS_ID", int64_t(pos.trans_pos));
            set_field_i8(r, srcs, "LAST_SYNC_POS", int64_t(pos.sync_pos));
            s.update(r);
            free_row(r);
        } else {
            // the source keeps its positions and is asked again from them next time
            reg_sys_trace("SNAPSHOT", "snapshot %d: source over link %s not refreshed", sr.id, link ? link : "");
        }
        if (text) mc_free(text);
        if (link) mc_free(link);
        if (query) mc_free(query);
    }
}

}  // namespace

bool check_snap_attr(Table* table, LinkResult* answer, bool incremental) {
    const int first = incremental ? 1 : 0;
    if (answer->GetFieldNumber() != live_columns(table) + first) return false;
    int j = first;
    for (int i = 0; i < table->field_num; i++) {
        TField* f = &table->fields[i];
        if (f->deleted) continue;
        const char* tn = answer->GetColTypeName(j++);
        TType* at = tn ? get_type(tn) : nullptr;
        if (!at || !f->type || at->type_id != f->type->type_id) return false;
    }
    return true;
}

Index* choose_snap_index(Table* table) {
    Index* best = nullptr;
    int best_score = 0;
    foreach (cell, table->indexes) {
        auto* idx = static_cast<Index*>(lfirst(cell));
        if (!idx->IS_UNIQUE && !idx->IS_PRIMARY) continue;
        if (idx->IS_UNIQUE && idx->key_num == 1 && !idx->cols[0].expr) {
            const int f = idx->cols[0].field_no;
            if (f >= 0 && f < table->field_num && table->fields[f].hidden && table->fields[f].serial_seq) return idx;
        }
        if (idx->key_num > SNAP_KEY_MAX) continue;
        const int score = (idx->IS_PRIMARY ? 200 : 100) - 10 * idx->key_num;
        if (score > best_score) {
            best = idx;
            best_score = score;
        }
    }
    return best;
}

namespace {
// One name, reused: a repeat replaces the earlier savepoint, so refreshes never pile up
// savepoint levels in the caller's transaction.
constexpr const char* SNAP_SYNC_SAVEPOINT = "$SNAPSHOT_SYNC";
}  // namespace

// Applies the change records of an incremental answer through the key index: "+" updates
// the row of the same key (its key columns untouched) or inserts it, "-" deletes it, any
// other action (or NULL) is passed over. On success the positions become those the
// answer reports (0 when it reports none). An error of level 3 or below drains the
// answer, restores the positions and returns; the rows already applied stay.
static void sync_table_data(LinkResult* answer, Table* table, Index* key_index, SnapSyncCtl& positions) {
    const SnapSyncCtl saved = positions;
    const int n = key_index->key_num;
    std::vector<int> key_cols(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) key_cols[size_t(i)] = key_index->cols[i].field_no;
    Record* row = new_row(table->field_num);
    Record* old = new_row(table->field_num);
    std::vector<OMVar> key_vals(static_cast<size_t>(n));
    // A row change can fail half-way (the heap row written, a second unique index then
    // refusing it); the source's whole answer is taken back to here so that what the
    // table holds always matches the positions kept for the source.
    create_savepoint(SNAP_SYNC_SAVEPOINT);
    try {
        while (Record* rec = answer->GetNextRecord()) {
            // Each change is a command of its own, so that its key lookup meets the rows the
            // changes before it wrote (a statement does not read its own command's rows).
            if (TransCtl* tc = _curr_thd->trans) tc->cmd_num++;
            if (rec->n_cols < 1 || var_is_null(&rec->cols[0]) || var_len(&rec->cols[0]) < 1) continue;
            const char action = static_cast<const char*>(var_data(&rec->cols[0]))[0];
            if (action != '+' && action != '-') continue;
            fill_row(table, rec, 1, row);
            for (int i = 0; i < n; i++) key_vals[size_t(i)] = row->cols[key_cols[size_t(i)]];
            MDScan look(table->hdr.db_id, table, n, key_cols.data(), key_vals.data(), true);
            const bool found = look.scan_begin();
            if (action == '+' && !found) {
                insert_table_row(table, row, 0);
            } else if (action == '+') {
                const OMVar* cur = look.current();
                ROWID rid{0, 0};
                memcpy(&rid, var_data(&cur[table->field_num]), sizeof rid);
                clear_row(old);
                for (int i = 0; i < table->field_num; i++) {
                    if (!var_is_null(&cur[i])) var_set_bytes(&old->cols[i], var_data(&cur[i]), var_len(&cur[i]));
                }
                // the key stays as it is: only the other columns are written
                for (int i = 0; i < n; i++)
                    if (!key_index->cols[i].expr) row->cols[key_cols[size_t(i)]].buf_word &= ~VAR_COL_CHANGED;
                update_table_row(table, rid, old, row, false, 0);
            } else if (found) {
                look.remove();
            }
        }
        positions.trans_pos = answer->GetSyncTransPos();
        positions.sync_pos = answer->GetSyncPos();
    } catch (const OMEx1& e) {
        // the source is asked again from its old positions next time
        clear_error_record();
        rollback_trans_to(SNAP_SYNC_SAVEPOINT);
        clear_error_record();
        reg_sys_trace("SNAPSHOT", "snapshot table %d: change records not applied, error %d", table->hdr.obj_id,
                      e.number);
        while (answer->GetNextRecord()) {
        }
        positions = saved;
    } catch (...) {
        free_row(row);
        free_row(old);
        throw;
    }
    free_row(row);
    free_row(old);
}

int64_t snap_next_start(int64_t start, int64_t now, int64_t period) {
    if (start > now) return start;
    const int64_t p = period > 0 ? period : (g_sync_period > 0 ? g_sync_period : 600);
    // steps k >= 1 with start + k * p > now, computed at once: the gap may be years of
    // microseconds, far too many turns for a loop
    const uint64_t gap = uint64_t(now) - uint64_t(start);  // >= 0, fits unsigned
    const uint64_t k = gap / uint64_t(p) + 1;
    if (k > uint64_t(INT64_MAX - start) / uint64_t(p)) return INT64_MAX;
    return start + int64_t(k) * p;
}

char* snap_fast_query(const char* query, int server_id, int64_t trans_pos, int64_t sync_pos) {
    static const char fmt[] = "%s FOR SNAPSHOT OF %d AFTER  %lld START AT %lld";
    const int n = snprintf(nullptr, 0, fmt, query, server_id, (long long)trans_pos, (long long)sync_pos);
    char* text = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 1));
    snprintf(text, size_t(n) + 1, fmt, query, server_id, (long long)trans_pos, (long long)sync_pos);
    return text;
}

void do_snapshot(int32_t db) {
    Table* snaps = sys_tables[SYSTAB_SNAPSHOTS];
    if (!snaps) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "SYS_SNAPSHOTS");
    CScan s(db, snaps, nullptr, nullptr, true);
    if (!s.begin()) return;
    while (s.next()) {
        SnapRow sr;
        sr.id = get_field_i4(&s, "SNAPSHOT_ID");
        sr.table_id = get_field_i4(&s, "TABLE_ID");
        sr.start_t = get_field_i8(&s, "START_T");
        sr.period = get_field_i4(&s, "PERIOD");
        sr.mode = get_field_i4(&s, "REFRESH_MODE");
        SnapLock held(snap_lock_id(db, sr.id));
        Table* table = open_table(db, sr.table_id, LOCK_IX);
        if (!table) om_raise(ERR_LVL_ERROR, ERR_ID_TAB_NO_EXIST, sr.table_id);
        if (sr.mode == SNAP_REFRESH_FAST)
            refresh_fast(db, sr, table);
        else
            refresh_complete(db, sr, table);
        Record* r = new_sys_record(snaps);
        set_field_i8(r, snaps, "START_T", snap_next_start(sr.start_t, get_sys_time(), sr.period));
        s.update(r);
        free_row(r);
    }
}
