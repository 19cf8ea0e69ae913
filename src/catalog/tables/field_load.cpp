// field_load.cpp: a table's columns from SYS_COLUMNS (with their domains, defaults,
// serial sequences and statistics), the histogram text, and reloading statistics and
// analyze settings into a loaded descriptor.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_load_int.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/analyze_names.h"
#include "types/charset.h"
#include "types/convert.h"
#include "types/seams/catalog_lookups.h"
#include "types/seams/sequences.h"

namespace {

// A statistics text converted to the column's type and kept in the table's memory;
// NULL when absent or not convertible.
void load_stat_value(Table* t, TField& f, const char* text, OMVar* out) {
    // NULL is set first, so an absent text, a column without a type and a failed conversion all
    // leave the statistic NULL instead of failing the table's load.
    var_set_null(out);
    if (!text || !f.type) return;
    OMVar from{}, to{};
    var_set_bytes(&from, text, uint32_t(strlen(text)));
    bool ok = false;
    try {
        ok = convert_data(&from, TYPE_CHAR, &to, f.type->type_id, f.prec);
    } catch (const OMEx&) {
        ok = false;
    }
    if (ok && !var_is_null(&to)) {
        uint32_t n = var_len(&to);
        // A result of up to 8 bytes held inline is copied by value. Anything longer, or already
        // behind a pointer, gets its own block in the table's memory, because to is cleared below.
        // VAR_INDIRECT records that the block is owned, which is what free_stat_value tests.
        if (n <= 8 && !(to.len_word & VAR_INDIRECT)) {
            out->len_word = VAR_NOTNULL | n;
            out->val = to.val;
        } else {
            // An empty value still gets a one-byte block, so its pointer can be freed like the
            // others.
            void* p = mc_alloc0(t->hdr.mem, n ? n : 1);
            memcpy(p, var_data(&to), n);
            out->len_word = VAR_NOTNULL | VAR_INDIRECT | n;
            out->val.ptr = p;
        }
    }
    var_clear(&from);
    var_clear(&to);
}

// Frees only a value that owns a block; an inline one holds its bytes in val, which must not be
// taken for a pointer. The reset keeps a second call from freeing the block again.
void free_stat_value(OMVar* v) {
    if ((v->len_word & VAR_INDIRECT) && v->val.ptr) mc_free(v->val.ptr);
    *v = OMVar{};
}

// Statistics of the column the scan stands on.
void load_column_stats(Table* t, TField& f, CScan* s) {
    // The old values go first because load_stat_value overwrites its target without freeing it. On
    // the first load the fields are zeroed memory and nothing is freed; on a reload through
    // reget_table_stats this keeps the table's memory from growing.
    free_stat_value(&f.max_val);
    free_stat_value(&f.min_val);
    load_stat_value(t, f, get_field_str(s, "MAX_VAL"), &f.max_val);
    load_stat_value(t, f, get_field_str(s, "MIN_VAL"), &f.min_val);
    f.repeat_rate = get_field_r8(s, "REPET_RATE");
    f.dispersion = get_field_r8(s, "DISPERSION");
    if (f.histogram) mc_free(f.histogram);
    // Assigned even when the row has no histogram: parse_histogram then gives null, which replaces
    // the pointer just freed.
    f.histogram = parse_histogram(t->hdr.mem, get_field_clob(s, "HISTOGRAM"));
}

}  // namespace

// Runs fn with the thread's database, schema, user and charset switched to the table's, and puts
// all four back on return and on an exception. With no thread context, or when the thread is
// already in the table's schema, fn runs with nothing switched.
void with_table_naming(Table* t, const std::function<void()>& fn) {
    Thd* thd = _curr_thd;
    if (!thd || thd->schema_id == t->hdr.schema_id) {
        fn();
        return;
    }
    int db = thd->db_id, user = thd->user_id, schema = thd->schema_id;
    CharSet* cs = thd->db_charset;
    thd->db_id = t->hdr.db_id;
    thd->schema_id = t->hdr.schema_id;
    thd->user_id = t->hdr.owner_id;
    DBInfo info{};
    // If the database's information or charset is not found, the thread's current charset stays in
    // force.
    if (get_db_info(t->hdr.db_id, info) && info.charset) thd->db_charset = info.charset;
    try {
        fn();
    } catch (...) {
        // Restored before the rethrow, otherwise the session would go on under the table owner's
        // identity after a failed compile.
        thd->db_id = db, thd->schema_id = schema, thd->user_id = user, thd->db_charset = cs;
        throw;
    }
    thd->db_id = db, thd->schema_id = schema, thd->user_id = user, thd->db_charset = cs;
}

namespace {

// A default compiles with the table's database, schema and owner as the naming context.
Eval* compile_default(Table* t, const char* text, TField& f) {
    Eval* e = nullptr;
    with_table_naming(t, [&] { e = table_load_ops->parse_default_val(t->hdr.mem, text, f.type, f.prec); });
    return e;
}

void attr_error(Table* t) { reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", t->hdr.name); }

// One SYS_COLUMNS row into its field; false for an unknown type.
bool load_one_field(Table* t, TField& f, CScan* s, char** check) {
    f.ana_flag = uint8_t(get_field_i1(s, "ANA_FLAG"));
    char* name = get_field_str(s, "COL_NAME");
    f.name = mc_strdup(t->hdr.mem, name ? name : "");
    char* type_name = get_field_str(s, "TYPE_NAME");
    f.prec = get_field_i4(s, "SCALE");
    f.not_null = get_field_bool(s, "NOT_NULL");
    int domain_id = get_field_i4(s, "DOMAIN_ID");
    // The domain is settled before anything else uses the type or precision: it can replace both,
    // and the stored length, the default and the statistics below are all worked out from them.
    Domain d = domain_id > 0 ? table_load_ops->get_domain(t->hdr.db_id, domain_id, true) : Domain{};
    if (d.id) {
        f.prec = d.precision;
        // A domain can only add NOT NULL; it does not lift the column's own.
        if (!f.not_null) f.not_null = d.not_null;
        if (d.type_name) type_name = d.type_name;
        // Only the text is handed back. load_table_fields compiles it once every column is in
        // place.
        if (d.check_val && *d.check_val) *check = d.check_val;
    }
    if (!type_name) return false;
    f.type_name = mc_strdup(t->hdr.mem, type_name);
    f.type = get_type(f.type_name);
    if (!f.type) return false;
    f.deleted = get_field_bool(s, "DELETED");
    f.is_lob = f.type->is_lob;
    f.is_serial = get_field_bool(s, "IS_SERIAL");
    char ts = get_field_char(s, "TIMESTAMP_T");
    f.ts_kind = ts ? ts : 'n';
    f.varying = get_field_bool(s, "VARYING");
    // A varying column has no preset length, which is stored as 0.
    f.store_len = f.varying ? 0 : get_preset_dlen(f.type, f.prec);
    char* def = get_field_str(s, "DEF_VAL");
    // the column's own default wins over its domain's
    if ((!def || !*def) && d.id) def = d.def_val;
    if (def && *def) f.def_val = compile_default(t, def, f);
    f.on_null = uint8_t(get_field_i1(s, "ON_NULL"));
    // A serial column is not null whatever its row and domain say.
    if (f.is_serial) f.not_null = 1;
    f.is_virtual = get_field_bool(s, "IS_VIRTUAL");
    if (f.is_serial) {
        int seq = get_field_i4(s, "SERIAL_ID");
        f.serial_seq = t->temp_type ? table_load_ops->temp_sequence(t->hdr.mem, t->hdr.db_id, seq)
                                    : open_sequence(t->hdr.db_id, seq);
    }
    // Statistics come last because their texts are converted to f.type with f.prec.
    load_column_stats(t, f, s);
    return true;
}

}  // namespace

// Reads a count, then a bracketed list: "3[1.5,2,7]" gives count 3 and those three values. Null
// when there is no text or no bracket. The stated count is only an upper limit; the result's count
// is the number of values read.
Histo* parse_histogram(MemCtx* mem, const char* text) {
    if (!text) return nullptr;
    const char* lb = strchr(text, '[');
    if (!lb) return nullptr;
    long count = strtol(text, nullptr, 10);
    // Every value takes at least one character, so the text bounds the count.
    long most = long(strlen(lb));
    if (count < 0) count = 0;
    if (count > most) count = most;
    auto* h = static_cast<Histo*>(mc_alloc0(mem, sizeof(Histo) + sizeof(double) * size_t(count ? count : 1)));
    const char* p = lb + 1;
    int n = 0;
    while (n < count) {
        const char* q = p;
        while (*q && *q != ',' && *q != ']') q++;
        // A value that runs into the end of the text may be cut short and is dropped: "3[1,2"
        // yields count 1.
        if (!*q) break;
        std::string v(p, size_t(q - p));
        h->values[n++] = strtod(v.c_str(), nullptr);
        if (*q == ']') break;
        p = q + 1;
    }
    h->count = n;
    return h;
}

// The default's text as stored in the column's own row, not compiled; a default that comes from
// the domain is not looked up. Null when there is no such column.
char* get_field_def_val(int db, int table_id, int column_no) {
    OMVar k = cata_i4_key(table_id), c = cata_i4_key(column_no);
    CScan s(db, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, false);
    s.add_key("COL_NO", &c);
    if (!s.begin() || !s.next()) return nullptr;
    return get_field_str(&s, "DEF_VAL");
}

// Loads exactly n columns, numbered 0 to n - 1, each into the field of its COL_NO, so the scan's
// order does not matter. On false the fields may be partly filled and the descriptor must not be
// used.
bool load_table_fields(Table* t, int n) {
    if (n < 0) {
        attr_error(t);
        return false;
    }
    t->fields = static_cast<TField*>(mc_alloc0(t->hdr.mem, sizeof(TField) * size_t(n ? n : 1)));
    t->field_num = n;
    auto** checks = static_cast<char**>(mc_alloc0(curr_mem(), sizeof(char*) * size_t(n ? n : 1)));
    auto* seen = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(n ? n : 1)));
    OMVar k = cata_i4_key(t->hdr.obj_id);
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, false);
    if (s.begin())
        while (s.next()) {
            int no = get_field_i4(&s, "COL_NO");
            // Each column number exactly once: a repeated one would leave another column
            // without its descriptor.
            if (cata_test_null(&s, "COL_NO") || no < 0 || no >= n || seen[no]) {
                attr_error(t);
                return false;
            }
            seen[no] = 1;
            if (!load_one_field(t, t->fields[no], &s, &checks[no])) return false;
        }
    // Catches missing rows: with n = 3 and rows 0 and 2, column 1 is unseen and the load fails. A
    // scan that finds nothing passes only for n = 0.
    for (int i = 0; i < n; i++)
        if (!seen[i]) {
            attr_error(t);
            return false;
        }
    // Domain checks wait until all the fields are loaded, since make_check_val works against the
    // whole table.
    for (int i = 0; i < n; i++) {
        if (!checks[i]) continue;
        std::string text = checks[i], col = quote_name(t->fields[i].name);
        static const char value_word[] = "\"VALUE\"";
        // The search resumes after the inserted name. A column itself called VALUE would otherwise
        // be found and replaced without end.
        for (size_t at = text.find(value_word); at != std::string::npos; at = text.find(value_word, at + col.size()))
            text.replace(at, sizeof(value_word) - 1, col);
        Constraint* c = table_load_ops->make_check_val(t, text.c_str());
        if (c) t->constraints = mc_lappend(t->hdr.mem, t->constraints, c);
    }
    return true;
}

// Refreshes the row count and the column statistics in place, freeing the old values, so nobody
// may be reading them meanwhile. A table without its SYS_TABLES row keeps its old count.
void reget_table_stats(Table* t) {
    OMVar k = cata_i4_key(t->hdr.obj_id);
    CScan tr(t->hdr.db_id, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
    if (tr.begin() && tr.next()) t->record_num = get_field_i8(&tr, "RECORD_NUM");
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, false);
    if (!s.begin()) return;
    while (s.next()) {
        int no = get_field_i4(&s, "COL_NO");
        // The loaded descriptor is not resized, so a row numbered outside it is skipped.
        if (no >= 0 && no < t->field_num) load_column_stats(t, t->fields[no], &s);
    }
}

// Copies just the four analyze settings; without a row the descriptor keeps what it has.
void reget_table_stat_cfg(Table* t) {
    OMVar k = cata_i4_key(t->hdr.obj_id);
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
    if (!s.begin() || !s.next()) return;
    t->ana_policy = get_field_i4(&s, "ANA_POLICY");
    t->ana_period = get_field_i4(&s, "ANA_PERIOD");
    t->ana_threshold = get_field_i4(&s, "ANA_THRESHOLD");
    t->ana_level = get_field_i4(&s, "ANA_LEVEL");
}

// Touches only ana_flag, leaving the statistics and their memory alone.
void reget_table_col_cfg(Table* t) {
    OMVar k = cata_i4_key(t->hdr.obj_id);
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, false);
    if (!s.begin()) return;
    while (s.next()) {
        int no = get_field_i4(&s, "COL_NO");
        if (no >= 0 && no < t->field_num) t->fields[no].ana_flag = uint8_t(get_field_i1(&s, "ANA_FLAG"));
    }
}
