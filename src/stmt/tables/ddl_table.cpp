// ddl_table.cpp: CREATE TABLE (ddl_create_table): the checks of the definition, then
// the table's catalog rows, stores, partitions, key indexes and constraint rows, all in
// the statement's own transaction, so a failure leaves no row and no store behind.
// The thread's database, schema, user and character set are put back on every exit.
// Design: stmt/tables/DESIGN-tables.md ("CREATE TABLE").
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "catalog/table_ddl/cons_rows.h"
#include "catalog/systables/cscan.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_create.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/stored_code/udt.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/os/file_io.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/analyze.h"
#include "sql/stored/plan_auth.h"
#include "types/charset.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_cons.h"
#include "stmt/tables/ddl_index.h"
#include "stmt/tables/ddl_parti.h"
#include "stmt/tables/ddl_table.h"
#include "storage/btree/btidx.h"
#include "storage/road/file_table.h"
#include "storage/gstore/gstore.h"
#include "storage/file/mount.h"
#include "storage/table/table_cons.h"
#include "txn/lock/lock.h"

namespace {

constexpr int OT_TABLE = 5;
constexpr int OT_SEQUENCE = 8;
constexpr int SYSTEM_DB = 1;
constexpr int SYSTEM_SCHEMA = 1;
constexpr int MAX_COLUMNS = 1023;
constexpr int MODI_DDL_CREATE = 8;
constexpr int64_t SERIAL_MAX_I4 = 2147483647;
constexpr int64_t SERIAL_MAX_I8 = 9223372036854775807LL;
constexpr int SERIAL_CACHE = 100;
constexpr int LOB_STORE_KIND = 2;
constexpr int NOLOGGING_FLAG = 0x20;
constexpr int TEMP_HEAP_STORE_KIND = 1;  // odd kinds are this node's temporary stores
constexpr int TEMP_LOB_STORE_KIND = 3;
constexpr int64_t EXTERNAL_ROWS = 10000;  // what the planner expects of a file it cannot count
constexpr int INDEX_KIND_BTREE = 0;

// The thread's naming context, put back however the statement ends.
struct ThdContext {
    Thd* thd;
    int db, schema, user;
    CharSet* charset;
    explicit ThdContext(Thd* t)
        : thd(t), db(t->db_id), schema(t->schema_id), user(t->user_id), charset(t->client_charset) {}
    ~ThdContext() {
        thd->db_id = db;
        thd->schema_id = schema;
        thd->user_id = user;
        thd->client_charset = charset;
    }
};

// The storage figures of the statement, with their settings when not given.
struct Storage {
    int copies, pct_free, hotspots, compress, zone, cache_flags;
};
Storage storage_of(CreateTabStmt* s) {
    StoreProp* p = s->store_props;
    Storage st{};
    st.copies = p && p->copy_num ? p->copy_num : g_def_copy_num;
    if (st.copies < 1 || st.copies > 3) om_raise2(ERR_LVL_ERROR, ERR_COPY_COUNT_RANGE);
    st.pct_free = p && p->pct_free ? p->pct_free : g_def_pctfree;
    st.hotspots = p && p->hotspot ? (p->hotspot > g_max_hot_num ? g_max_hot_num : p->hotspot) : 1;
    st.compress = p ? p->compress : 0;
    st.zone = p ? p->zone : 0;
    st.cache_flags = p ? p->cache_flags : 0;
    return st;
}

bool has_fk(CreateTabStmt* s) {
    foreach (c, s->constraints)
        if (static_cast<Node*>(lfirst(c))->tag == T_FkConstraint) return true;
    return false;
}

// A PRIMARY KEY and a UNIQUE key of the same columns in the same order: the UNIQUE one
// goes, from both lists.
void drop_unique_twins(CreateTabStmt* s, List*& index_cons) {
    ConstraintDef* pk = nullptr;
    foreach (c, index_cons)
        if (static_cast<ConstraintDef*>(lfirst(c))->contype == 5) pk = static_cast<ConstraintDef*>(lfirst(c));
    if (!pk) return;
    auto same = [&](ConstraintDef* u) {
        if (length(u->columns) != length(pk->columns)) return false;
        for (List *a = u->columns, *b = pk->columns; a; a = lnext(a), b = lnext(b))
            if (!ddl_name_eq(static_cast<const char*>(lfirst(a)), static_cast<const char*>(lfirst(b)))) return false;
        return true;
    };
    List* twins = nullptr;
    foreach (c, index_cons) {
        auto* d = static_cast<ConstraintDef*>(lfirst(c));
        if (d->contype == 6 && same(d)) twins = lappend(twins, d);
    }
    foreach (c, twins) {
        index_cons = lremove(lfirst(c), index_cons);
        s->constraints = lremove(lfirst(c), s->constraints);
    }
}

// ---------------------------------------------------------------- external tables

// A path of the clause mapped into the mount table: ".." and anything the mounts do not
// hold is refused (336); a path that cannot be mapped is 816.
char* confined_path(const char* path) {
    if (!path || !*path) om_raise(ERR_LVL_ERROR, ERR_BAD_FILE_PATH, path ? path : "");
    for (const char* p = path; *p; ++p)
        if (p[0] == '.' && p[1] == '.' && (p == path || p[-1] == '/' || p[-1] == '\\') &&
            (p[2] == '\0' || p[2] == '/' || p[2] == '\\'))
            om_raise2(ERR_LVL_ERROR, ERR_PATH);
    char* os = db_path_to_os_path(path);
    if (!os) om_raise2(ERR_LVL_ERROR, ERR_PATH);
    if (os[0] == '/') return os;
    // The scans confine the path again when they open it, which takes an absolute one;
    // the working folder is the instance's and does not change while the server runs.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) om_raise2(ERR_LVL_ERROR, ERR_PATH);
    const char* rest = os[0] == '.' && os[1] == '/' ? os + 2 : os;
    char* abs = static_cast<char*>(mc_alloc(curr_mem(), strlen(cwd) + 1 + strlen(rest) + 1));
    sprintf(abs, "%s/%s", cwd, rest);
    return abs;
}

char* in_dir(const char* dir, const char* name) {
    if (!name) return nullptr;
    if (!dir) return mc_strdup(curr_mem(), name);
    size_t n = strlen(dir);
    while (n && (dir[n - 1] == ' ' || dir[n - 1] == '/' || dir[n - 1] == '\\')) n--;
    size_t len = n + 1 + strlen(name) + 1;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), len));
    memcpy(out, dir, n);
    out[n] = '/';
    strcpy(out + n + 1, name);
    return out;
}

bool file_exists(const char* os_path) { return os_path && file_ops->access(os_path, F_OK) == 0; }

bool is_row_source(const PhysiProp* p) { return p->file_type && strcasecmp(p->file_type, "ROW") == 0; }

// The MISSING FIELD VALUES ARE value: a literal, kept as SQL text (407 otherwise).
char* missing_value_text(Node* n) {
    if (!n) return nullptr;
    Expr* e = n->tag == T_ConstExpr ? parse_const(make_query(0, nullptr), n) : nullptr;
    char* text = strof(n);
    if (!e || e->tag != T_ExprConst) om_raise(ERR_LVL_ERROR, ERR_BAD_DEFAULT_EXPR, text ? text : "");
    return text;
}

// The clause's files: joined to DEFAULT DIR, each confined to the mount table; the
// LOCATION of a text source must exist and the files the reader would write must not.
// Returns the LOCATION's operating-system path.
char* check_external(PhysiProp* p, char** missing_text) {
    const bool row_source = is_row_source(p);
    p->location = in_dir(p->default_dir, p->location);
    p->bad_file = in_dir(p->default_dir, p->bad_file);
    p->discard_file = in_dir(p->default_dir, p->discard_file);
    p->log_file = in_dir(p->default_dir, p->log_file);
    char* loc = confined_path(p->location);
    if (!row_source && !file_exists(loc)) om_raise(ERR_LVL_ERROR, ERR_EXT_TABLE_FILE_NOT_FOUND, p->location);
    for (char* f : {p->bad_file, p->discard_file, p->log_file}) {
        if (!f) continue;
        char* os = confined_path(f);
        if (!row_source && file_exists(os)) om_raise(ERR_LVL_ERROR, ERR_FILE_EXIST, f);
    }
    *missing_text = row_source ? nullptr : missing_value_text(p->missing_value);
    return loc;
}

// A separator of the text reader: the given bytes, else the default; the reader's
// shift table bounds a row separator at FILE_ROW_SEP_MAX bytes, and an empty one would
// match before every byte (ERR_VALUE_OUT_OF_RANGE for either).
void set_separator(MemCtx* mem, const char* given, const char* dflt, int max_len, char*& out, int32_t& len) {
    const char* v = given ? given : dflt;
    size_t n = strlen(v);
    if (n == 0 || n > size_t(max_len)) om_raise2(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
    out = mc_strdup(mem, v);
    len = int32_t(n);
}

// ---------------------------------------------------------------- columns

const char* type_full_name(ColumnDef* cd) {
    TType* t = cd->type->ttype;
    // a user-defined type is kept under its schema's name too, so that the table loads
    // whatever the schema of the session that opens it
    if (const char* full = t && t->obj_id > 0 ? get_type_full_name(t) : nullptr) return full;
    return t && t->name ? t->name : cd->type->name;
}

// The domain a column's type names, zero-filled when the type is none: a name that is
// no built-in type is tried as a domain, as the type's resolution did.
Domain column_domain(int db, ColumnDef* cd) {
    const char* name = cd->type ? cd->type->name : nullptr;
    if (!name || get_type(name)) return Domain{};
    Domain d = get_domain(db, name, false);
    // %TYPE and %ROWTYPE names are no domains even where a domain shares the name
    if (!d.id || !d.type_name || get_type(d.type_name) != cd->type->ttype) return Domain{};
    return d;
}

// An identity column's start and step: 1 when not given, a step of 0 taken as 1.
void serial_options(ColumnDef* cd, int64_t& start, int64_t& step) {
    start = step = 1;
    if (cd->serial) {
        if (cd->serial->start && cd->serial->start->tag == T_Integer) start = cd->serial->start->val.ival;
        else if (cd->serial->start) start = strtoll(cd->serial->start->val.str, nullptr, 10);
        if (cd->serial->step && cd->serial->step->tag == T_Integer) step = cd->serial->step->val.ival;
        else if (cd->serial->step) step = strtoll(cd->serial->step->val.str, nullptr, 10);
    }
    if (step == 0) step = 1;
}

}  // namespace

// An identity column's sequence, its maximum that of the column's type.
int make_serial_sequence(int db, int owner, int table_id, ColumnDef* cd) {
    int64_t start, step;
    serial_options(cd, start, step);
    const int64_t max = cd->type->ttype && cd->type->ttype->type_id == TYPE_I4 ? SERIAL_MAX_I4 : SERIAL_MAX_I8;
    int seq = table_create_ops->cmd_create_sequence(db, nullptr, 1, false, start, start, max, step, SERIAL_CACHE,
                                                    true, nullptr);
    reg_depend(db, OT_SEQUENCE, 1, seq, OT_TABLE, owner, table_id);
    return seq;
}

namespace {

void write_columns(int db, int owner, int table_id, List* columns) {
    int no = 0;
    foreach (c, columns) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        char* def_text = nullptr;
        if (cd->default_expr) {
            Expr* e = check_default_expr(db, cd->type, cd->default_expr);
            def_text = default_to_str(cd->default_expr, e);
            // the sequences, routines and types the default calls: dropping one of them
            // must reach this table
            reg_proc_depend_items(db, collect_expr_auth(curr_mem(), e, 0), OT_TABLE, owner, table_id);
        }
        if (cd->default_on_null || cd->is_serial) cd->not_null = 1;
        int seq = cd->is_serial ? make_serial_sequence(db, owner, table_id, cd) : 0;
        TType* t = cd->type->ttype;
        char ts = cd->type->is_timestamp && cd->type->auto_update ? char(cd->type->auto_update) : 'n';
        // a column over a domain keeps the domain's id: its NOT NULL, DEFAULT and CHECK
        // apply when the table loads, as they stand then
        Domain dom = column_domain(db, cd);
        reg_attr(db, table_id, cd->name, no, dom.id, type_full_name(cd), cd->type->type_mod,
                 cd->type->varying != 0, cd->not_null != 0, cd->is_serial != 0, seq, ts, nullptr, def_text,
                 cd->comment, (signed char)cd->default_on_null);
        reg_column_domain(db, dom, owner, table_id, no);
        // a column of a user-defined type keeps the type from being dropped or replaced
        reg_udt_depend(db, t, OT_TABLE, owner, table_id);
        cd->col_no = no++;
    }
}

// One SYS_LOBS row per large-object column and partition, each with its stores.
void make_lob_stores(int db, int table_id, List* columns, CreateTabStmt* s, const Storage& st, int encry) {
    const int partis = s->partitioning ? s->partitioning->parti_num : 1;
    const int subs = s->subpartitioning ? s->subpartitioning->parti_num : 1;
    const uint64_t key = uint64_t(uint32_t(db)) << 32 | uint32_t(table_id);
    const int copies = st.copies < 1 ? 1 : st.copies > 3 ? 3 : st.copies;
    int col_no = 0;
    foreach (c, columns) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        const int this_col = col_no++;
        if (!cd->type->ttype || !cd->type->ttype->is_lob) continue;
        int k = 0;  // stores made for this column so far
        for (int p = 0; p < partis; p++) {
            uint32_t stores[1024];
            const int n = subs > 1 ? (subs > 1024 ? 1024 : subs) : 1;
            for (int j = 0; j < n; j++, k++) {
                int zone = st.zone >= 0 ? st.zone : parti_store_zone(st.zone, n > 1 ? k : p);
                stores[j] = create_gstore(key, copies, LOB_STORE_KIND, encry, zone);
                undo_reg_new_gstos(stores[j], key, true);
            }
            reg_lob_info(db, table_id, p, this_col, stores, n);
        }
    }
}

int partition_count(PartiProp* p) { return p ? (p->items ? length(p->items) : p->parti_num) : 0; }

// ---------------------------------------------------------------- tables of the session

// One of the session's own stores, registered in the undo like every store a DDL
// statement makes: a failed statement's rollback drops it, and only the rollback.
uint32_t session_store(uint64_t key, int type, int encry) {
    uint32_t g = create_gstore(key, 1, type, encry, 0);
    undo_reg_new_gstos(g, key, true);
    return g;
}

// The name of the PRIMARY KEY or UNIQUE constraint whose columns the index keys, in
// order; the index's own name when none does.
const char* key_cons_name(Table* t, CreateTabStmt* s, Index* idx) {
    foreach (c, s->constraints) {
        auto* d = static_cast<ConstraintDef*>(lfirst(c));
        if (d->tag != T_ConstraintDef || (d->contype != 5 && d->contype != 6)) continue;
        if (length(d->columns) != idx->key_num) continue;
        int i = 0;
        bool same = true;
        foreach (k, d->columns)
            if (get_field_no(t, static_cast<const char*>(lfirst(k))) != idx->cols[i++].field_no) same = false;
        if (same && d->name) return d->name;
    }
    return idx->name;
}

// Columns beyond what make_mem_table sets: defaults compiled now (the table has no
// catalog text to load them from), identity sequences of the session, large-object
// columns.
void complete_mem_columns(Table* t, List* columns) {
    int no = 0;
    foreach (c, columns) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        TField& f = t->fields[no];
        cd->col_no = no++;
        f.on_null = cd->default_on_null;
        if (cd->default_expr) {
            Expr* e = check_default_expr(t->hdr.db_id, cd->type, cd->default_expr);
            char* text = default_to_str(cd->default_expr, e);
            f.def_val = parse_default_val(t->hdr.mem, text, f.type, f.prec);
        }
        if (cd->is_serial) {
            int64_t start, step;
            serial_options(cd, start, step);
            f.serial_seq = table_create_ops->create_temp_sequence(t->hdr.mem, t->hdr.db_id, start, step);
        }
    }
    build_lob_cols(t);
}

// An external table's reading fields: a text source reads the LOCATION file with the
// clause's separators, a ROW source packed rows; the path is confined again whenever a
// scan opens it. Read-only: DML refuses file tables.
void fill_external(FileTable* ft, PhysiProp* p, char* os_path, char* missing_text) {
    MemCtx* mem = ft->hdr.mem;
    ft->file_format = is_row_source(p) ? FILE_FMT_HEAP : FILE_FMT_TEXT;
    ft->path = mc_strdup(mem, os_path);
    ft->path_from_sql = 1;
    ft->file_mode = 2;
    ft->record_num = EXTERNAL_ROWS;
    ft->location = mc_strdup(mem, p->location);
    if (p->bad_file) ft->bad_file = mc_strdup(mem, p->bad_file);
    if (p->discard_file) ft->discard_file = mc_strdup(mem, p->discard_file);
    if (p->log_file) ft->log_file = mc_strdup(mem, p->log_file);
    if (missing_text) ft->missing_value = mc_strdup(mem, missing_text);
    if (ft->file_format == FILE_FMT_TEXT) {
        set_separator(mem, p->record_delimiter, "\n", FILE_ROW_SEP_MAX, ft->row_sep, ft->row_sep_len);
        set_separator(mem, p->field_terminator, " ", INT32_MAX, ft->col_sep, ft->col_sep_len);
    }
}

// Undoes a half-built table of the session: its index parts closed, its store numbers
// forgotten (the statement's rollback drops the stores, which are in the undo), out of
// the session's list, freed.
void discard_mem_table(Table* t) {
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (!idx->slots) continue;
        if (idx->kind == INDEX_KIND_BTREE) close_btidx_parti(idx, 0);
        idx->slots[0].head = 0;
    }
    t->gsto_no = 0;
    for (int k = 0; t->lob_cols && k < t->lob_field_num; k++) t->lob_cols[k].gsto_no = 0;
    close_table(t, 0);
}

// Step "in memory": a session temporary table (heap) or an external table (file), in the
// session's list of temporary tables and nowhere in the catalog. Its stores are the
// session's own, on this node.
void create_mem_table(CreateTabStmt* s, const DdlName& name, int owner, int encry, int table_type,
                      List* index_stmts, char* ext_path, char* missing_text) {
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const bool external = table_type == TAB_FILE;
    Table* t = make_mem_table(name.obj_name, db, name.schema_id, owner, nullptr, s->elements,
                              external ? sizeof(FileTable) : 0);
    t->hdr.obj_id = alloc_temp_oid();
    t->hdr.time_stamp = sys_time_us;
    t->kind = table_type;
    t->temp_type = 1;
    t->copy_num = 1;
    t->encry_id = encry;
    t->pct_free = g_def_pctfree;
    t->on_commit_del = s->on_commit == 1;
    if (thd->client_charset) t->charset_id = int32_t(thd->client_charset->position);
    bool listed = false;
    try {
        complete_mem_columns(t, s->elements);
        if (external) {
            fill_external(static_cast<FileTable*>(t), s->physical, ext_path, missing_text);
        } else {
            const uint64_t key = uint64_t(uint32_t(db)) << 32 | uint32_t(t->hdr.obj_id);
            t->gsto_no = session_store(key, TEMP_HEAP_STORE_KIND, encry);
            if (t->lob_field_num) {
                // one chain serves every large-object column of the table
                uint32_t lob = session_store(key, TEMP_LOB_STORE_KIND, encry);
                for (int k = 0; k < t->lob_field_num; k++) t->lob_cols[k].gsto_no = lob;
            }
        }
        add_session_temp_table(thd->session, t);
        listed = true;
        foreach (c, index_stmts) {
            Index* idx = create_index(static_cast<IndexStmt*>(lfirst(c)), true);
            // duplicates are refused by the key's entry, as a loaded table's P and U rows give
            cons_append(t, make_check_ukey(key_cons_name(t, s, idx), idx));
        }
        foreach (c, s->constraints) {
            auto* d = static_cast<ConstraintDef*>(lfirst(c));
            if (d->tag == T_ConstraintDef && d->contype == 4 && d->cooked_expr)
                cons_append(t, make_check_val(t, d->cooked_expr));
        }
        // every store is made, nothing committed: the failure tests stop here
        if (SV_FAULT_POINT("stmt.create_table.rows")) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    } catch (...) {
        if (listed) discard_mem_table(t);
        else free_table(t);
        throw;
    }
}

// ---------------------------------------------------------------- the statement

void create_table_body(Node* n) {
    auto* s = stmt_cast<CreateTabStmt>(n);
    Thd* thd = _curr_thd;
    ThdContext saved(thd);
    const int db = thd->db_id;

    int encry = 0;
    if (s->encrypt_by) {
        encry = table_create_ops->get_encryptor_id(db, s->encrypt_by);
        if (encry == 0) om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_NOT_FOUND, s->encrypt_by);
    } else {
        encry = thd->session ? thd->session->encryptor_id : 0;
        if (encry == 0) {
            DBInfo info{};
            if (get_db_info(db, info)) encry = info.encryptor_id;
        }
        if (!table_create_ops->exist_encryptor(db, encry)) om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_NOT_FOUND, "");
    }
    int temp = s->temp_kind;
    if (temp != 0 && !table_create_ops->has_temp_quota(db, thd->user_id))
        om_raise2(ERR_LVL_ERROR, ERR_TEMP_SPACE_QUOTA);
    if (temp == 2 && !g_support_global_tab) om_raise(ERR_LVL_ERROR, ERR_TEMP_TABLE_NO_ALTER, s->name);

    DdlName name = ddl_resolve_name(s->name);
    ddl_audit(AUDIT_CLS_TABLE, name.schema_id, 0, name.obj_name, OT_TABLE, DDL_OP_CREATE);
    thd->schema_id = name.schema_id;
    if (!thd->client_charset) thd->client_charset = thd->db_charset;
    ddl_check_auth(db, 0, name.schema_id, 0, OT_TABLE, DDL_OP_CREATE);
    if (!s->elements) om_raise2(ERR_LVL_ERROR, ERR_TABLE_NO_COLUMNS);
    if (temp != 1) ddl_lock_db(db);

    int owner = thd->user_id;
    int schema_owner_id = get_schema_owner(db, name.schema_id);
    if (schema_owner_id == 0) {
        // a user's own schema is made on first use
        const char* schema_name = name.schema_name;
        if (!schema_name && name.schema_id == thd->user_id && thd->session) schema_name = thd->session->user_name;
        if (!schema_name) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, "");
        table_chg_ops->create_schema(db, schema_name, name.schema_id);
        schema_owner_id = name.schema_id;
    }
    if (name.schema_id != thd->user_id && schema_owner_id > 0) owner = schema_owner_id;

    if (Table* t = get_temp_table(s->name); t && t->temp_type == 1)
        om_raise(ERR_LVL_ERROR, ERR_TAB_EXIST, name.obj_name);
    ObjInfo o = get_obj_info(db, name.schema_id, name.obj_name);
    if (o.type != 0) {
        if (s->if_not_exists) return;
        om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(o.type), name.obj_name);
    }
    ObjInfo sys_o = get_obj_info(SYSTEM_DB, SYSTEM_SCHEMA, name.obj_name);
    if (sys_o.type != 0 && sys_o.is_sys)
        om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(sys_o.type), name.obj_name);

    List* index_cons = process_table_elements(db, s);
    const int field_num = length(s->elements);
    if (field_num > MAX_COLUMNS) om_raise2(ERR_LVL_ERROR, ERR_TOO_MANY_COLUMNS);
    const bool iot = s->physical && s->physical->index_organized;
    if (temp != 0) {
        if (s->partitioning) om_raise2(ERR_LVL_ERROR, ERR_TEMP_TABLE_PARTITIONED);
        if (iot) om_raise2(ERR_LVL_ERROR, ERR_TEMP_TABLE_IOT);
        if (has_fk(s)) om_raise2(ERR_LVL_ERROR, ERR_TAB_5257);
    }
    int table_type = TAB_HEAP;
    char* ext_path = nullptr;
    char* missing_text = nullptr;
    if (s->physical && s->physical->external) {
        temp = 1;
        if (s->constraints) om_raise2(ERR_LVL_ERROR, ERR_EXT_TABLE_CONSTRAINT);
        if (s->partitioning) om_raise2(ERR_LVL_ERROR, ERR_EXT_TABLE_PARTITION);
        ext_path = check_external(s->physical, &missing_text);
        table_type = TAB_FILE;
    }
    drop_unique_twins(s, index_cons);
    List* index_stmts = make_index_list(db, s, index_cons);
    check_constraints(db, s, name.obj_name, index_stmts);
    if (iot) {
        process_iot_idx(s, index_stmts);
        table_type = TAB_IOT;
    }
    if (s->partitioning) {
        check_parti_keys(db, s->elements, s->partitioning->keys, s->partitioning->items);
        if (iot) check_iot_parti_keys(db, static_cast<IndexStmt*>(lfirst(index_stmts)), s->partitioning);
    }
    if (s->subpartitioning) {
        if (!s->partitioning || iot || s->partitioning->parti_type == 3)
            om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_ALLOWED);
        check_parti_keys(db, s->elements, s->subpartitioning->keys, s->subpartitioning->items);
    }
    Storage st = storage_of(s);

    if (temp == 1) {
        if (!thd->session) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // a table of no session
        create_mem_table(s, name, owner, encry, table_type, index_stmts, ext_path, missing_text);
        if (thd->err_level > 1) {
            thd->err_level = 0;
            thd->err_no = 0;
        }
        return;
    }

    const int table_id = alloc_oid(db);
    if (glock(table_obj_lock(db, table_id), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);

    TableRowInfo row{};
    row.db_id = db;
    row.user_id = owner;
    row.schema_id = name.schema_id;
    row.table_id = table_id;
    row.name = name.obj_name;
    row.table_type = table_type;
    row.temp_type = temp;
    row.field_num = field_num;
    row.hotspot_num = st.hotspots;
    if (s->partitioning) {
        PartiProp* p = s->partitioning;
        if (p->interval) check_auto_parti(db, s->elements, p, s->subpartitioning);
        row.parti_type = p->parti_type;
        row.parti_num = partition_count(p);
        row.parti_key = form_parti_key_str(p->keys);
        row.auto_parti_word = p->interval;
        if (PartiProp* sp = s->subpartitioning) {
            row.subparti_type = sp->parti_type;
            row.subparti_num = partition_count(sp);
            row.subparti_key = form_parti_key_str(sp->keys);
        }
        row.ana_policy = true;
    } else if (table_type == TAB_HEAP && temp == 0) {
        const uint64_t key = uint64_t(uint32_t(db)) << 32 | uint32_t(table_id);
        row.gsto_no = create_gstore(key, st.copies, 0, encry, st.zone < 0 ? 0 : st.zone);
        // a rollback (or the repair after a crash) drops the new chain
        undo_reg_new_gstos(row.gsto_no, key, true);
        row.ana_policy = true;
        if (s->on_commit != -1) om_raise2(ERR_LVL_ERROR, ERR_ON_COMMIT_NOT_TEMP);
    }
    row.copy_num = st.copies;
    row.pct_free = st.pct_free;
    row.on_commit_del = s->on_commit == 1;
    row.comments = s->comment;
    row.encry_id = encry;
    row.zone_policy = st.zone;
    row.compress_level = st.compress;
    reg_table_info(row);
    reg_obj_info(db, owner, name.schema_id, table_id, name.obj_name, OT_TABLE, false);

    write_columns(db, owner, table_id, s->elements);
    if (s->partitioning)
        process_partition(db, table_id, s->partitioning, s->subpartitioning, s->elements, st.copies, temp, encry,
                          st.zone);
    if (temp == 0) make_lob_stores(db, table_id, s->elements, s, st, encry);
    // the key indexes, primary key first; the constraints and the table are published below
    foreach (c, index_stmts) create_index(static_cast<IndexStmt*>(lfirst(c)), true);
    foreach (c, s->constraints) {
        auto* fk = static_cast<FkConstraint*>(lfirst(c));
        if (fk->tag == T_FkConstraint) reg_fkconstraint(db, owner, name.schema_id, table_id, fk);
    }
    register_constraints(db, table_id, s->constraints);
    // every row and store is made, nothing committed: the crash tests stop here
    if (SV_FAULT_POINT("stmt.create_table.rows")) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);

    // Loaded again from the rows just written, so that the rows are known to load.
    Table* t = open_table(db, table_id, LOCK_X);
    if (t) close_table(t, 0);
    t = open_table(db, table_id, LOCK_X);
    if (!t) {
        if (thd->err_level > 2) om_raise2(thd->err_level, thd->err_no);
        om_raise(ERR_LVL_ERROR, ERR_CREATE_TABLE, name.obj_name);
    }
    if (temp == 0 && (t->indexes || t->iot_index)) ddl_notify(db, table_id, DDL_ALTER_OBJ, 0, nullptr);
    // change capture takes the statement when the schema or database is registered
    if (t->reg_modify)
        table_chg_ops->modi_send_ddl(MODI_DDL_CREATE, db, name.schema_id, OT_TABLE, table_id,
                                     stmt_capture_text(curr_mem()));
    if (temp == 2 && !t->on_commit_del) close_table(t, 0);
    if (thd->err_level > 1) {
        thd->err_level = 0;
        thd->err_no = 0;
    }
}

}  // namespace

void ddl_create_table(Node* stmt) { ddl_run(create_table_body, stmt); }
