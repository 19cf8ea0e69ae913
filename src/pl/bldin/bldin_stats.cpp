// bldin_stats.cpp: the statistics and analysis routines: column statistics set by hand
// and a report of them, analysis of chosen columns now, and a table's analyze settings
// (policy, mode, threshold, level, period) and per-column analyze flags. Each change goes
// to the cached table at once and to its catalog rows in the caller's transaction; a
// failed command or a rollback puts the cached values back, so the cache never keeps what
// the catalog lost. Changing statistics or settings needs the table's ALTER privilege (or
// ownership); the report needs some privilege on the table.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/cache/listeners.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_analyze.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "storage/btree/btidx.h"
#include "core/containers/list.h"
#include "pl/bldin/bldin_int.h"
#include "storage/table/table.h"
#include "storage/table/table_rownum.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/convert.h"

namespace {

constexpr int DDL_REGET_STATS = 36;    // notice: the table's statistics changed
constexpr int DDL_REGET_STAT_CFG = 37;  // notice: its analyze settings (arg 1: column flags)
constexpr int STAT_TEXT_MAX = 1024;     // MIN_VAL and MAX_VAL are VARCHAR(1024)
constexpr size_t REPORT_VALUE_MAX = 500;

constexpr int POLICY_TIME = 1, POLICY_IMME = 2, POLICY_OPTI = 4;
constexpr int POLICY_MODE_1 = 8, POLICY_MODE_2 = 16;
constexpr int POLICY_OPTIMIZE_1 = 32, POLICY_OPTIMIZE_2 = 64, POLICY_OPTIMIZE_3 = 128;

// ---------------------------------------------------------------- opening and rights

// The table of a qualified name (UTF-8): ERR_SCH_4009 without a schema; null when none.
Table* open_qualified(const char* name) {
    if (!strchr(name, '.')) om_raise2(ERR_LVL_ERROR, ERR_SCH_4009);
    return open_table(_curr_thd->db_id, name, LOCK_IS, -1);
}

bool is_owner(const Table* t) {
    const Thd* thd = _curr_thd;
    return thd->user_id == t->hdr.owner_id || thd->user_id == SYS_USER_INTERNAL;
}

// Statistics and analyze settings steer every plan on the table: its owner or a holder of
// its ALTER privilege changes them.
void check_may_change(const Table* t) {
    const OMDBObj& h = t->hdr;
    if (is_owner(t)) return;
    if (!sys_check_auth(h.db_id, _curr_thd->user_id, h.obj_id, h.schema_id, h.owner_id, OBJ_TYPE_TABLE, AUTH_OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

void check_may_see(const Table* t) {
    const OMDBObj& h = t->hdr;
    if (is_owner(t)) return;
    if (!sys_check_any_auth(h.db_id, _curr_thd->user_id, h.obj_id, h.schema_id, h.owner_id, OBJ_TYPE_TABLE))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

// ---------------------------------------------------------------- rollback

// What a change replaced in the cached table, kept in the transaction's memory: a failed
// command or a rollback puts it back, so the cache never keeps what the catalog lost.
// (The undo of the catalog rows runs after this work, so the rows cannot be read back.)
struct CellCopy {
    uint32_t len_word;
    OMVal val;
    uint8_t* bytes;  // the data of an out-of-line value
};
struct ColumnCopy {
    int col;
    CellCopy max_val, min_val;
    double repeat_rate, dispersion;
    Histo* histogram;  // a copy, or null
    uint8_t ana_flag;
};
struct CacheUndo {
    int db, table;
    int32_t policy, period, threshold, level;
    int64_t record_num;
    int n_cols;
    ColumnCopy* cols;
};

CellCopy copy_cell(MemCtx* mem, const OMVar& v) {
    CellCopy c{v.len_word, v.val, nullptr};
    if ((v.len_word & VAR_INDIRECT) && !var_is_null(&v)) {
        const uint32_t n = var_len(&v);
        c.bytes = static_cast<uint8_t*>(mc_alloc(mem, n ? n : 1));
        memcpy(c.bytes, v.val.ptr, n);
    }
    return c;
}

void put_cell(Table* t, OMVar& cell, const CellCopy& c) {
    void* old = (cell.len_word & VAR_INDIRECT) ? cell.val.ptr : nullptr;
    OMVar v{};
    v.len_word = c.len_word;
    v.val = c.val;
    if (c.bytes) {
        const uint32_t n = c.len_word & VAR_LEN_MASK;
        void* p = mc_alloc0(t->hdr.mem, n ? n : 1);
        memcpy(p, c.bytes, n);
        v.val.ptr = p;
    }
    cell = v;
    if (old) mc_free(old);
}

void undo_cache(void* data, bool) {
    auto* u = static_cast<CacheUndo*>(data);
    Table* t = nullptr;
    try {
        t = open_cached_table(u->db, u->table, LOCK_NONE);
    } catch (const OMEx&) {
        return;  // not cached: the next load reads the catalog
    }
    if (!t) return;
    t->ana_policy = u->policy;
    t->ana_period = u->period;
    t->ana_threshold = u->threshold;
    t->ana_level = u->level;
    t->record_num = u->record_num;
    for (int i = 0; i < u->n_cols; i++) {
        const ColumnCopy& c = u->cols[i];
        if (c.col < 0 || c.col >= t->field_num) continue;
        TField& f = t->fields[c.col];
        put_cell(t, f.max_val, c.max_val);
        put_cell(t, f.min_val, c.min_val);
        f.repeat_rate = c.repeat_rate;
        f.dispersion = c.dispersion;
        f.ana_flag = c.ana_flag;
        if (f.histogram != c.histogram) {
            Histo* h = nullptr;
            if (c.histogram) {
                const size_t n = sizeof(Histo) + sizeof(double) * size_t(c.histogram->count ? c.histogram->count : 1);
                h = static_cast<Histo*>(mc_alloc0(t->hdr.mem, n));
                memcpy(h, c.histogram, n);
            }
            if (f.histogram) mc_free(f.histogram);
            f.histogram = h;
        }
    }
}

// Keeps the table's settings and the statistics of the listed columns (all when cols is
// null) for undo_cache.
void keep_for_undo(const Table* t, const std::vector<int>* cols) {
    Thd* thd = _curr_thd;
    if (!thd->trans) return;
    MemCtx* mem = &thd->trans->mem;
    auto* u = static_cast<CacheUndo*>(mc_alloc0(mem, sizeof(CacheUndo)));
    u->db = t->hdr.db_id;
    u->table = t->hdr.obj_id;
    u->policy = t->ana_policy;
    u->period = t->ana_period;
    u->threshold = t->ana_threshold;
    u->level = t->ana_level;
    u->record_num = t->record_num;
    std::vector<int> all;
    if (!cols) {
        for (int i = 0; i < t->field_num; i++) all.push_back(i);
        cols = &all;
    }
    u->n_cols = int(cols->size());
    u->cols = static_cast<ColumnCopy*>(mc_alloc0(mem, sizeof(ColumnCopy) * (cols->empty() ? 1 : cols->size())));
    for (size_t i = 0; i < cols->size(); i++) {
        const TField& f = t->fields[(*cols)[i]];
        ColumnCopy& c = u->cols[i];
        c.col = (*cols)[i];
        c.max_val = copy_cell(mem, f.max_val);
        c.min_val = copy_cell(mem, f.min_val);
        c.repeat_rate = f.repeat_rate;
        c.dispersion = f.dispersion;
        c.ana_flag = f.ana_flag;
        if (f.histogram) {
            const size_t n = sizeof(Histo) + sizeof(double) * size_t(f.histogram->count ? f.histogram->count : 1);
            c.histogram = static_cast<Histo*>(mc_alloc(mem, n));
            memcpy(c.histogram, f.histogram, n);
        }
    }
    on_cmd_err(undo_cache, u);
    on_trans_abort(undo_cache, u);
}

// ---------------------------------------------------------------- column selection

bool comparable(const TField& f) { return f.type && !f.type->is_lob && f.type->cmp; }

// "ALL COLUMNS", "ALL INDEX COLUMNS" (both in any letter case), else names separated by
// commas, taken as written: a name that is no column raises ERR_FIELD_NO_EXIST; a column whose type
// cannot be compared is dropped. A name listed twice is selected twice.
std::vector<int> select_columns(Table* t, const char* text) {
    std::vector<int> out;
    if (bldin_name_eq(text, "ALL COLUMNS", true)) {
        for (int i = 0; i < t->field_num; i++)
            if (!t->fields[i].deleted && comparable(t->fields[i])) out.push_back(i);
        return out;
    }
    if (bldin_name_eq(text, "ALL INDEX COLUMNS", true)) {
        std::vector<uint8_t> key(size_t(t->field_num), 0);
        auto mark = [&](Index* idx) {
            if (!idx || idx->kind != 0) return;
            for (int k = 0; k < idx->key_num; k++)
                if (idx->cols[k].field_no >= 0 && idx->cols[k].field_no < t->field_num) key[idx->cols[k].field_no] = 1;
        };
        mark(t->iot_index);
        foreach (c, t->indexes) mark(static_cast<Index*>(lfirst(c)));
        for (int i = 0; i < t->field_num; i++)
            if (key[size_t(i)]) out.push_back(i);
        return out;
    }
    std::string all = text;
    size_t at = 0;
    while (!all.empty()) {
        size_t comma = all.find(',', at);
        std::string name = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const int no = get_field_no(t, name.c_str());
        if (no < 0 || no >= t->field_num) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name.c_str());
        if (comparable(t->fields[no])) out.push_back(no);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

// ---------------------------------------------------------------- statistics values

// A statistics text cut to the column's 1024 bytes on a UTF-8 character boundary.
std::string stat_text(const char* s) {
    std::string out = s;
    if (out.size() > size_t(STAT_TEXT_MAX)) {
        size_t n = STAT_TEXT_MAX;
        while (n > 0 && (uint8_t(out[n]) & 0xC0) == 0x80) n--;
        out.resize(n);
    }
    return out;
}

// Replaces a descriptor's statistics value by text converted to the column's type. No
// conversion from text: the value stays as it was; a text the conversion rejects raises.
void set_stat_value(Table* t, TField& f, OMVar* cell, const std::string& text) {
    if (!f.type) return;
    OMVar from{}, to{};
    var_set_bytes(&from, text.data(), uint32_t(text.size()));
    bool ok;
    try {
        ok = convert_data(&from, TYPE_CHAR, &to, f.type->type_id, -1);
    } catch (...) {
        var_clear(&from);
        var_clear(&to);
        throw;
    }
    var_clear(&from);
    if (!ok || var_is_null(&to) || (to.len_word & VAR_OBJECT)) {
        var_clear(&to);
        return;
    }
    const uint32_t n = var_len(&to);
    OMVar v{};
    if (n <= 8 && !(to.len_word & VAR_INDIRECT)) {
        v.len_word = VAR_NOTNULL | n;
        v.val = to.val;
    } else {
        void* p = mc_alloc0(t->hdr.mem, n ? n : 1);
        memcpy(p, var_data(&to), n);
        v.len_word = VAR_NOTNULL | VAR_INDIRECT | n;
        v.val.ptr = p;
    }
    var_clear(&to);
    // The new value is complete before it is published; the old buffer goes after.
    void* old = (cell->len_word & VAR_INDIRECT) ? cell->val.ptr : nullptr;
    *cell = v;
    if (old) mc_free(old);
}

// A value as report text: at most 500 bytes, trailing zero bytes dropped.
std::string value_report_text(const TField& f, const OMVar* v) {
    OMVar src{}, text{};
    src.len_word = v->len_word & ~VAR_OBJECT;
    src.val = v->val;
    std::string out;
    if (f.type && convert_data(&src, f.type->type_id, &text, TYPE_CHAR, -1) && !var_is_null(&text))
        out.assign(static_cast<const char*>(var_data(&text)), var_len(&text));
    var_clear(&text);
    while (!out.empty() && out.back() == 0) out.pop_back();
    if (out.size() > REPORT_VALUE_MAX) out.resize(REPORT_VALUE_MAX);
    return out;
}

// A UTF-8 catalog name in the database's character set.
std::string name_to_db(const char* name) {
    CharSet* to = _curr_thd->db_charset ? _curr_thd->db_charset : om_charset_utf8_general_ci;
    if (!name) return {};
    if (charset_same_ops(to, om_charset_utf8_general_ci)) return name;
    int n = 0;
    char* s = strconv(curr_mem(), om_charset_utf8_general_ci, to, name, int(strlen(name)), &n);
    std::string out(s, size_t(n));
    mc_free(s);
    return out;
}

void set_text_result(OMVar* result, const std::string& text) {
    // two zero bytes after the text, not counted in its length
    auto* p = static_cast<char*>(var_reserve(result, uint32_t(text.size() + 2)));
    memcpy(p, text.data(), text.size());
    p[text.size()] = p[text.size() + 1] = 0;
    result->val.ptr = p;
    result->len_word = (result->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_INDIRECT | uint32_t(text.size());
}

// ---------------------------------------------------------------- analyze settings

int8_t arg_i1(const OMVar* a) { return int8_t(a->val.b[0]); }
int16_t arg_i2(const OMVar* a) {
    int16_t v;
    memcpy(&v, a->val.b, 2);
    return v;
}

// Writes the named analyze settings of the cached table into its SYS_TABLES row, then
// tells the other nodes. No row: only the cache changed.
void write_table_settings(Table* t, bool policy, bool threshold_level, bool period) {
    Table* st = sys_tables[SYSTAB_TABLES];
    OMVar k = cata_i4_key(t->hdr.obj_id);
    {
        CScan s(t->hdr.db_id, st, "TABLE_ID", &k, true);
        if (s.begin() && s.next()) {
            Record* r = new_sys_record(st);
            if (policy) set_field_i4(r, st, "ANA_POLICY", t->ana_policy);
            if (threshold_level) {
                set_field_i4(r, st, "ANA_THRESHOLD", t->ana_threshold);
                set_field_i4(r, st, "ANA_LEVEL", t->ana_level);
            }
            if (period) set_field_i4(r, st, "ANA_PERIOD", t->ana_period);
            s.update(r);
        }
    }
    ddl_notify(t->hdr.db_id, t->hdr.obj_id, DDL_REGET_STAT_CFG, 0, nullptr);
}

// The table of a setting routine: null (result 0) when there is none.
Table* settings_table(const OMVar* name) {
    Table* t = open_qualified(bldin_text_utf8(name));
    if (!t) return nullptr;
    check_may_change(t);
    const std::vector<int> none;
    keep_for_undo(t, &none);
    return t;
}

}  // namespace

// ---------------------------------------------------------------- statistics

void bldin_set_stat_info(OMVar* args, OMVar* result) {
    set_res_bool(result, false);
    if (arg_null(&args[0]) || arg_null(&args[1])) return;
    if (arg_null(&args[2]) && arg_null(&args[3]) && arg_null(&args[4]) && arg_null(&args[5])) return;
    const char* name = bldin_text_utf8(&args[0]);
    const char* col = bldin_text_utf8(&args[1]);
    Table* t = open_qualified(name);
    if (!t) return;
    check_may_change(t);
    int no = -1;
    for (int i = 0; i < t->field_num && no < 0; i++)
        if (t->fields[i].name && bldin_name_eq(t->fields[i].name, col, g_cata_caps != 0)) no = i;
    if (no < 0) return;
    TField& f = t->fields[no];
    const std::vector<int> one{no};
    std::string max_text, min_text;
    if (!arg_null(&args[2])) max_text = stat_text(bldin_text_utf8(&args[2]));
    if (!arg_null(&args[3])) min_text = stat_text(bldin_text_utf8(&args[3]));
    double repeat = 0, dispersion = 0;
    if (!arg_null(&args[4])) memcpy(&repeat, args[4].val.b, 8);
    if (!arg_null(&args[5])) memcpy(&dispersion, args[5].val.b, 8);

    keep_for_undo(t, &one);
    if (!arg_null(&args[2])) set_stat_value(t, f, &f.max_val, max_text);
    if (!arg_null(&args[3])) set_stat_value(t, f, &f.min_val, min_text);
    if (!arg_null(&args[4])) f.repeat_rate = repeat;
    if (!arg_null(&args[5])) f.dispersion = dispersion;

    Table* cols = sys_tables[SYSTAB_COLUMNS];
    OMVar kt = cata_i4_key(t->hdr.obj_id), kc = cata_i4_key(no);
    {
        CScan s(t->hdr.db_id, cols, "TABLE_ID", &kt, true);
        s.add_key("COL_NO", &kc);
        if (s.begin() && s.next()) {
            Record* r = new_sys_record(cols);
            if (!arg_null(&args[2])) set_field_str(r, cols, "MAX_VAL", max_text.c_str());
            if (!arg_null(&args[3])) set_field_str(r, cols, "MIN_VAL", min_text.c_str());
            if (!arg_null(&args[4])) set_field_r8(r, cols, "REPET_RATE", repeat);
            if (!arg_null(&args[5])) set_field_r8(r, cols, "DISPERSION", dispersion);
            s.update(r);
        }
    }
    ddl_notify(t->hdr.db_id, t->hdr.obj_id, DDL_REGET_STATS, 0, nullptr);
    t->record_num = get_table_row_num(t->hdr.db_id, t->hdr.obj_id, true);
    set_res_bool(result, true);
}

void bldin_get_stat_info(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) return;
    const char* name = bldin_text_utf8(&args[0]);
    Table* t = open_qualified(name);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    check_may_see(t);
    // The statistics describe every row (the count, each column's least and greatest
    // value): a row policy that shows the caller only some of them keeps them for the
    // table's owner.
    if (t->vpd_policies && !is_owner(t)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    std::string r = "TABLE(" + std::string(reinterpret_cast<const char*>(arg_bytes(&args[0])), arg_len(&args[0])) + ") ";
    char buf[256];
    snprintf(buf, sizeof buf, "TOTAL ROW NUM: %lld\r\n", static_cast<long long>(t->record_num));
    r += buf;
    r += "ANALYZE PARAMS: policy=>";
    static const char* const words[] = {"TIME/", "IMME/", "OPTI/", "MODE_1/", "MODE_2/", "OPTIMIZE_1", "OPTIMIZE_2",
                                        "OPTIMIZE_3"};
    for (int b = 0; b < 8; b++)
        if (t->ana_policy & (1 << b)) r += words[b];
    snprintf(buf, sizeof buf, "  threshold=>%d  level=>%d  period=>%d\r\n", t->ana_threshold, t->ana_level,
             t->ana_period);
    r += buf;
    r += "COLUMNS ATTRIBUTES:\r\n";
    for (int i = 0; i < t->field_num; i++) {
        const TField& f = t->fields[i];
        if (f.deleted || f.hidden || f.is_virtual || f.is_lob || (f.type && f.type->is_lob)) continue;
        const std::string col = name_to_db(f.name);
        const char* type_name = f.type && f.type->name ? f.type->name : (f.type_name ? f.type_name : "");
        std::string line = "col_no:" + std::to_string(i) + "  col_name:" + col + "  type_name:" + type_name;
        snprintf(buf, sizeof buf, " ana_flag:%d  repeat:%g dist:%g", int(int8_t(f.ana_flag)), f.repeat_rate,
                 f.dispersion);
        line += buf;
        if (!var_is_null(&f.min_val)) line += " min_val:" + value_report_text(f, &f.min_val);
        if (!var_is_null(&f.max_val)) line += " max_val:" + value_report_text(f, &f.max_val);
        r += line + "\r\n";
    }
    set_text_result(result, r);
}

// ---------------------------------------------------------------- analysis

void bldin_analyze_table(OMVar* args, OMVar*) {
    const char* name = arg_null(&args[0]) ? nullptr : bldin_text_utf8(&args[0]);
    const char* sel = arg_null(&args[1]) ? nullptr : bldin_text_utf8(&args[1]);
    int interval = 10;
    if (!arg_null(&args[2])) {
        interval = arg_i4(&args[2]);
        interval = interval > 100 ? 100 : interval < 1 ? 1 : interval;
    }
    int extra = 0;
    if (!arg_null(&args[3])) {
        extra = arg_i4(&args[3]);
        if (extra > 256) extra = 256;
    }
    if (!name) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "");
    Table* t = open_qualified(name);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    check_may_change(t);
    const std::vector<int> cols = select_columns(t, sel && *sel ? sel : "ALL COLUMNS");
    keep_for_undo(t, nullptr);
    for (int c : cols) analyze_column(t, c, interval, extra);
    ddl_notify(t->hdr.db_id, t->hdr.obj_id, DDL_REGET_STATS, 0, nullptr);
    reget_table_stats(t);
}

// ---------------------------------------------------------------- analyze settings

void bldin_set_analyze_scheme(OMVar* args, OMVar* result) {
    set_res_bool(result, false);
    if (arg_null(&args[0]) || arg_null(&args[1]) || arg_null(&args[2])) return;
    Table* t = settings_table(&args[0]);
    if (!t) return;
    const bool on = args[2].val.b[0] != 0;
    const std::string text(reinterpret_cast<const char*>(arg_bytes(&args[1])), arg_len(&args[1]));
    int bits = 0;
    if (bldin_name_eq(text.c_str(), "ALL", true)) {
        bits = POLICY_TIME | POLICY_IMME | POLICY_OPTI;
    } else if (!text.empty()) {
        size_t at = 0;
        for (;;) {
            size_t comma = text.find(',', at);
            std::string w = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (bldin_name_eq(w.c_str(), "TIME", true)) bits |= POLICY_TIME;
            else if (bldin_name_eq(w.c_str(), "IMME", true)) bits |= POLICY_IMME;
            else if (bldin_name_eq(w.c_str(), "OPTI", true)) bits |= POLICY_OPTI;
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    if (on) t->ana_policy |= bits;
    else t->ana_policy &= ~bits;
    write_table_settings(t, true, false, false);
    set_res_bool(result, true);
}

void bldin_set_analyze_param(OMVar* args, OMVar* result) {
    set_res_bool(result, false);
    if (arg_null(&args[0])) return;
    Table* t = settings_table(&args[0]);
    if (!t) return;
    if (!arg_null(&args[1])) {
        const int mode = arg_i1(&args[1]);
        t->ana_policy &= ~(POLICY_MODE_1 | POLICY_MODE_2);
        if (mode == 1) t->ana_policy |= POLICY_MODE_1;
        else if (mode == 2) t->ana_policy |= POLICY_MODE_2;
    }
    if (!arg_null(&args[2])) {
        const int v = arg_i1(&args[2]);
        t->ana_threshold = v < 0 ? 1 : v > 100 ? 100 : v;
    }
    if (!arg_null(&args[3])) {
        const int v = arg_i1(&args[3]);
        t->ana_level = v < 0 ? 1 : v > 6 ? 6 : v;
    }
    write_table_settings(t, true, true, false);
    set_res_bool(result, true);
}

void bldin_set_analyze_optimize(OMVar* args, OMVar* result) {
    set_res_bool(result, false);
    if (arg_null(&args[0])) return;
    Table* t = settings_table(&args[0]);
    if (!t) return;
    if (!arg_null(&args[1])) {
        const int v = arg_i2(&args[1]);
        t->ana_period = v < 30 ? 30 : v > 1440 ? 1440 : v;
    }
    if (!arg_null(&args[2])) {
        const int level = arg_i1(&args[2]);
        t->ana_policy &= ~(POLICY_OPTIMIZE_1 | POLICY_OPTIMIZE_2 | POLICY_OPTIMIZE_3);
        if (level == 1) t->ana_policy |= POLICY_OPTIMIZE_1;
        else if (level == 2) t->ana_policy |= POLICY_OPTIMIZE_2;
        else if (level == 3) t->ana_policy |= POLICY_OPTIMIZE_3;
    }
    write_table_settings(t, true, false, true);
    set_res_bool(result, true);
}

void bldin_set_analyze_columns(OMVar* args, OMVar* result) {
    set_res_bool(result, false);
    if (arg_null(&args[0]) || arg_null(&args[1]) || arg_null(&args[2])) return;
    const uint8_t raw = args[2].val.b[0];
    const uint8_t flag = raw <= 2 ? raw : 0;
    const char* name = bldin_text_utf8(&args[0]);
    Table* t = open_qualified(name);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    check_may_change(t);
    const char* sel = bldin_text_utf8(&args[1]);
    const std::vector<int> cols = *sel ? select_columns(t, sel) : std::vector<int>();
    if (!cols.empty()) {
        std::vector<uint8_t> chosen(size_t(t->field_num), 0);
        for (int c : cols) chosen[size_t(c)] = 1;
        keep_for_undo(t, &cols);
        Table* st = sys_tables[SYSTAB_COLUMNS];
        OMVar k = cata_i4_key(t->hdr.obj_id);
        CScan s(t->hdr.db_id, st, "TABLE_ID", &k, true);
        if (s.begin())
            while (s.next()) {
                const int no = get_field_i4(&s, "COL_NO");
                if (no < 0 || no >= t->field_num || !chosen[size_t(no)]) continue;
                t->fields[no].ana_flag = flag;
                Record* r = new_sys_record(st);
                set_field_i1(r, st, "ANA_FLAG", int8_t(flag));
                s.update(r);
            }
    }
    ddl_notify(t->hdr.db_id, t->hdr.obj_id, DDL_REGET_STAT_CFG, 1, nullptr);
    set_res_bool(result, true);
}
