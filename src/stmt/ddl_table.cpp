// ddl_table.cpp: CREATE TABLE (ddl_create_table): the checks of the definition, then
// the table's catalog rows, stores, partitions, key indexes and constraint rows, all in
// the statement's own transaction, so a failure leaves no row and no store behind.
// The thread's database, schema, user and character set are put back on every exit.
// Design: stmt/README.md ("CREATE TABLE").
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "catalog/cons_rows.h"
#include "catalog/cscan.h"
#include "catalog/databases.h"
#include "catalog/ddl_notify.h"
#include "catalog/depends.h"
#include "catalog/ids.h"
#include "catalog/listeners.h"
#include "catalog/registry.h"
#include "catalog/schemas.h"
#include "catalog/sys_tables.h"
#include "catalog/table_create.h"
#include "catalog/table_open.h"
#include "catalog/table_rows_chg.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/fault.h"
#include "core/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/thd.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "sql/anal_types.h"
#include "stmt/ddl.h"
#include "stmt/ddl_cons.h"
#include "stmt/ddl_index.h"
#include "stmt/ddl_parti.h"
#include "stmt/ddl_table.h"
#include "storage/gstore.h"
#include "storage/mount.h"
#include "storage/table_cons.h"
#include "txn/lock.h"

namespace {

constexpr int OT_TABLE = 5;
constexpr int OT_SEQUENCE = 8;
constexpr int SYSTEM_DB = 1;
constexpr int SYSTEM_SCHEMA = 1;
// The highest number allowed: 1023 columns pass, 1024 are refused.
constexpr int MAX_COLUMNS = 1023;
constexpr int MODI_DDL_CREATE = 8;
// The highest values of signed 4-byte and 8-byte integers; make_serial_sequence picks one as the
// sequence's limit.
constexpr int64_t SERIAL_MAX_I4 = 2147483647;
constexpr int64_t SERIAL_MAX_I8 = 9223372036854775807LL;
constexpr int SERIAL_CACHE = 100;
constexpr int LOB_STORE_KIND = 2;
constexpr int NOLOGGING_FLAG = 0x20;

// The thread's naming context, put back however the statement ends.
struct ThdContext {
    Thd* thd;
    int db, schema, user;
    CharSet* charset;
    explicit ThdContext(Thd* t)
        : thd(t), db(t->db_id), schema(t->schema_id), user(t->user_id), charset(t->client_charset) {}
    // Runs during exception unwinding as well as on a plain return, which matters because
    // create_table_body raises from many places after it has changed schema_id and possibly
    // client_charset.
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
// A 0 for copies, free space or hotspots counts as not given, since the property node has no
// separate mark for a missing figure.
Storage storage_of(CreateTabStmt* s) {
    StoreProp* p = s->store_props;
    Storage st{};
    st.copies = p && p->copy_num ? p->copy_num : g_def_copy_num;
    // Tested after the default is filled in, so a setting outside 1 to 3 is refused like a figure
    // from the statement.
    if (st.copies < 1 || st.copies > 3) om_raise2(ERR_LVL_ERROR, E_313);
    st.pct_free = p && p->pct_free ? p->pct_free : g_def_pctfree;
    // A figure above the maximum is lowered to g_max_hot_num without an error, unlike a wrong copy
    // number.
    st.hotspots = p && p->hotspot ? (p->hotspot > g_max_hot_num ? g_max_hot_num : p->hotspot) : 1;
    st.compress = p ? p->compress : 0;
    // May be negative. It then acts as a policy from which a zone is worked out per store, not as
    // a zone number.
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
    // With several primary keys the last one is used. That does no harm, as they all stay in the
    // list and make_index_list refuses the statement.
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
    // The twins are collected first and removed afterwards, so that no list is changed while it is
    // being walked.
    List* twins = nullptr;
    foreach (c, index_cons) {
        auto* d = static_cast<ConstraintDef*>(lfirst(c));
        if (d->contype == 6 && same(d)) twins = lappend(twins, d);
    }
    foreach (c, twins) {
        index_cons = lremove(lfirst(c), index_cons);
        // Leaving the constraint here would make register_constraints write a 'U' row for a key
        // that no longer counts.
        s->constraints = lremove(lfirst(c), s->constraints);
    }
}

// ---------------------------------------------------------------- external tables

// A path of the clause mapped into the mount table: ".." and anything the mounts do not
// hold is refused (336); a path that cannot be mapped is 816.
char* confined_path(const char* path) {
    // Also handles a missing path: in_dir passes null through, and this is where a clause without
    // a location is refused.
    if (!path || !*path) om_raise(ERR_LVL_ERROR, E_816, path ? path : "");
    // Two dots count only as a whole path component, with a start, slash or backslash before them
    // and an end, slash or backslash behind. So a/../b is refused, while a..b and ..x pass. p[2]
    // is read only once p[1] is known to be a dot, so the scan stays inside the string.
    for (const char* p = path; *p; ++p)
        if (p[0] == '.' && p[1] == '.' && (p == path || p[-1] == '/' || p[-1] == '\\') &&
            (p[2] == '\0' || p[2] == '/' || p[2] == '\\'))
            om_raise2(ERR_LVL_ERROR, ERR_PATH);
    char* os = db_path_to_os_path(path);
    if (!os) om_raise2(ERR_LVL_ERROR, ERR_PATH);
    return os;
}

// Puts the default directory in front of a name. A null name stays null, which marks an optional
// file as not given; without a directory the name is just copied.
char* in_dir(const char* dir, const char* name) {
    if (!name) return nullptr;
    if (!dir) return mc_strdup(curr_mem(), name);
    // Trailing blanks and separators are dropped so that exactly one slash joins the parts. For
    // "/data/ " and "t.csv", n falls from 7 to 5, and 5 + 1 + 5 + 1 = 12 bytes hold "/data/t.csv"
    // and its NUL.
    size_t n = strlen(dir);
    while (n && (dir[n - 1] == ' ' || dir[n - 1] == '/' || dir[n - 1] == '\\')) n--;
    size_t len = n + 1 + strlen(name) + 1;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), len));
    memcpy(out, dir, n);
    out[n] = '/';
    strcpy(out + n + 1, name);
    return out;
}

// Tests for existence only, not for the right to read. Any failure of access() counts as not
// there.
bool file_exists(const char* os_path) { return os_path && access(os_path, F_OK) == 0; }

// Rewrites the four paths in the property node with the default directory in front, then checks
// them. The data file must exist already, while the bad, discard and log files must not.
void check_external(PhysiProp* p) {
    // A ROW source skips the tests for existence, but its paths still go through confined_path.
    const bool row_source = p->file_type && strcasecmp(p->file_type, "ROW") == 0;
    p->location = in_dir(p->default_dir, p->location);
    p->bad_file = in_dir(p->default_dir, p->bad_file);
    p->discard_file = in_dir(p->default_dir, p->discard_file);
    p->log_file = in_dir(p->default_dir, p->log_file);
    char* loc = confined_path(p->location);
    if (!row_source && !file_exists(loc)) om_raise(ERR_LVL_ERROR, E_885, p->location);
    for (char* f : {p->bad_file, p->discard_file, p->log_file}) {
        if (!f) continue;
        char* os = confined_path(f);
        if (!row_source && file_exists(os)) om_raise(ERR_LVL_ERROR, ERR_FILE_EXIST, f);
    }
}

// ---------------------------------------------------------------- columns

const char* type_full_name(ColumnDef* cd) {
    // A user-defined type is recorded under the name written in the statement, any other under the
    // name its TType carries. Without a resolved type or a type name, the statement's spelling is
    // used.
    TType* t = cd->type->ttype;
    if (t && t->type_id >= TYPE_UDT_FIRST && cd->type->name) return cd->type->name;
    return t && t->name ? t->name : cd->type->name;
}

// An identity column's sequence, its maximum that of the column's type.
int make_serial_sequence(int db, int owner, int table_id, ColumnDef* cd) {
    // Start and step both default to 1 when the clause, or that part of it, is missing.
    int64_t start = 1, step = 1;
    if (cd->serial) {
        // A literal is either an integer node or text. Text goes through strtoll, which stops at
        // the first character that is not a digit and clamps to the 64-bit limits on overflow.
        if (cd->serial->start && cd->serial->start->tag == T_Integer) start = cd->serial->start->val.ival;
        else if (cd->serial->start) start = strtoll(cd->serial->start->val.str, nullptr, 10);
        if (cd->serial->step && cd->serial->step->tag == T_Integer) step = cd->serial->step->val.ival;
        else if (cd->serial->step) step = strtoll(cd->serial->step->val.str, nullptr, 10);
    }
    // A step of 0 would hand out the same value forever, so it becomes 1.
    if (step == 0) step = 1;
    const int64_t max = cd->type->ttype && cd->type->ttype->type_id == TYPE_I4 ? SERIAL_MAX_I4 : SERIAL_MAX_I8;
    int seq = table_create_ops->cmd_create_sequence(db, nullptr, 1, false, start, start, max, step, SERIAL_CACHE,
                                                    true, nullptr);
    reg_depend(db, OT_SEQUENCE, 1, seq, OT_TABLE, owner, table_id);
    return seq;
}

// Numbers the columns from 0 in list order and writes one row each. make_lob_stores counts the
// same list the same way, so both must see it in the same order.
void write_columns(int db, int owner, int table_id, List* columns) {
    int no = 0;
    foreach (c, columns) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        char* def_text = nullptr;
        // The expression is checked against the column's type before its text is stored, so a
        // default that does not fit raises here and not at the first insert.
        if (cd->default_expr) {
            Expr* e = check_default_expr(db, cd->type, cd->default_expr);
            def_text = default_to_str(cd->default_expr, e);
        }
        // Must come before reg_attr, which takes the flag as an argument.
        if (cd->default_on_null || cd->is_serial) cd->not_null = 1;
        // The sequence is made before the column's row because the row holds its id; 0 stands for
        // no sequence.
        int seq = cd->is_serial ? make_serial_sequence(db, owner, table_id, cd) : 0;
        TType* t = cd->type->ttype;
        // 'n' marks a column without automatic update; a timestamp column that has it stores the
        // code from its type instead.
        char ts = cd->type->is_timestamp && cd->type->auto_update ? char(cd->type->auto_update) : 'n';
        reg_attr(db, table_id, cd->name, no, 0, type_full_name(cd), cd->type->type_mod, cd->type->varying != 0,
                 cd->not_null != 0, cd->is_serial != 0, seq, ts, nullptr, def_text, cd->comment,
                 (signed char)cd->default_on_null);
        if (t && t->type_id >= TYPE_UDT_FIRST) reg_depend(db, 19, owner, int(t->obj_id), OT_TABLE, owner, table_id);
        cd->col_no = no++;
    }
}

// One SYS_LOBS row per large-object column and partition, each with its stores.
void make_lob_stores(int db, int table_id, List* columns, CreateTabStmt* s, const Storage& st, int encry) {
    const int partis = s->partitioning ? s->partitioning->parti_num : 1;
    const int subs = s->subpartitioning ? s->subpartitioning->parti_num : 1;
    // The owner key of a store: database id in the upper 32 bits, table id in the lower. Database
    // 2 and table 1000 give 2 * 4294967296 + 1000 = 8589935592. The casts to uint32_t keep a
    // negative id from spilling its sign into the upper half.
    const uint64_t key = uint64_t(uint32_t(db)) << 32 | uint32_t(table_id);
    const int copies = st.copies < 1 ? 1 : st.copies > 3 ? 3 : st.copies;
    int col_no = 0;
    foreach (c, columns) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        // Counted for every column, before the test for large objects, so that the number matches
        // the one write_columns gave the column.
        const int this_col = col_no++;
        if (!cd->type->ttype || !cd->type->ttype->is_lob) continue;
        int k = 0;  // stores made for this column so far
        for (int p = 0; p < partis; p++) {
            uint32_t stores[1024];
            const int n = subs > 1 ? (subs > 1024 ? 1024 : subs) : 1;
            for (int j = 0; j < n; j++, k++) {
                // A zone of 0 or more is used for every store. A negative one is a policy, and
                // parti_store_zone gets a running number to choose by: with 3 partitions of 2
                // subpartitions k runs from 0 to 5, so the first store of the second partition has
                // k = 2.
                int zone = st.zone >= 0 ? st.zone : parti_store_zone(st.zone, n > 1 ? k : p);
                stores[j] = create_gstore(key, copies, LOB_STORE_KIND, encry, zone);
                // Registered straight after each store is made, so that an error at a later store
                // also drops the ones before it.
                undo_reg_new_gstos(stores[j], key, true);
            }
            reg_lob_info(db, table_id, p, this_col, stores, n);
        }
    }
}

// Explicitly listed partitions are counted; otherwise the number given in the clause holds. No
// clause gives 0.
int partition_count(PartiProp* p) { return p ? (p->items ? length(p->items) : p->parti_num) : 0; }

// ---------------------------------------------------------------- the statement

void create_table_body(Node* n) {
    // Name, rights and definition are checked before a table id is allocated; only a missing
    // schema may be created that early. From the id on, rows and stores are written, and an error
    // there relies on the rollback to remove them. Keep new checks above that point where
    // possible.
    auto* s = reinterpret_cast<CreateTabStmt*>(n);
    Thd* thd = _curr_thd;
    ThdContext saved(thd);
    const int db = thd->db_id;

    int encry = 0;
    if (s->encrypt_by) {
        encry = table_create_ops->get_encryptor_id(db, s->encrypt_by);
        if (encry == 0) om_raise(ERR_LVL_ERROR, E_1172, s->encrypt_by);
    } else {
        // Without a clause the session's encryptor applies, and after that the database's.
        // Whatever id results, even 0, must pass exist_encryptor.
        encry = thd->session ? thd->session->encryptor_id : 0;
        if (encry == 0) {
            DBInfo info{};
            if (get_db_info(db, info)) encry = info.encryptor_id;
        }
        if (!table_create_ops->exist_encryptor(db, encry)) om_raise(ERR_LVL_ERROR, E_1172, "");
    }
    // 0 is a permanent table, 1 a session-local temporary one and 2 a global one, which needs
    // g_support_global_tab. The value changes below for external tables.
    int temp = s->temp_kind;
    if (temp != 0 && !table_create_ops->has_temp_quota(db, thd->user_id)) om_raise2(ERR_LVL_ERROR, E_1038);
    if (temp == 2 && !g_support_global_tab) om_raise(ERR_LVL_ERROR, E_403, s->name);

    DdlName name = ddl_resolve_name(s->name);
    // Called before the check of rights, so the audit call is also made for a statement that is
    // then refused.
    ddl_audit(AUDIT_CLS_TABLE, name.schema_id, 0, name.obj_name, OT_TABLE, DDL_OP_CREATE);
    thd->schema_id = name.schema_id;
    if (!thd->client_charset) thd->client_charset = thd->db_charset;
    ddl_check_auth(db, 0, name.schema_id, 0, OT_TABLE, DDL_OP_CREATE);
    if (!s->elements) om_raise2(ERR_LVL_ERROR, E_469);
    // An external table not declared temporary still has temp 0 at this point, so it takes the
    // database lock too.
    if (temp != 1) ddl_lock_db(db);

    // The table belongs to the current user unless it goes into another user's schema; then the
    // schema's owner gets it. User 7 creating in schema 9, owned by 12, makes a table owned by 12.
    int owner = thd->user_id;
    int schema_owner_id = get_schema_owner(db, name.schema_id);
    if (schema_owner_id == 0) {
        // a user's own schema is made on first use
        const char* schema_name = name.schema_name;
        // An unqualified name in the user's own schema brings no schema name along, so the
        // session's user name is used. A missing schema that cannot be named this way is an error.
        if (!schema_name && name.schema_id == thd->user_id && thd->session) schema_name = thd->session->user_name;
        if (!schema_name) om_raise(ERR_LVL_ERROR, SCHEMA_NOT_EXIST, "");
        table_chg_ops->create_schema(db, schema_name, name.schema_id);
        // The new schema has its user's id, so that id is the owner as well.
        schema_owner_id = name.schema_id;
    }
    if (name.schema_id != thd->user_id && schema_owner_id > 0) owner = schema_owner_id;

    // Comes before the IF NOT EXISTS test, so a session-local temporary table of the same name is
    // an error even with that clause.
    if (Table* t = get_temp_table(s->name); t && t->temp_type == 1)
        om_raise(ERR_LVL_ERROR, ERR_TAB_EXIST, name.obj_name);
    ObjInfo o = get_obj_info(db, name.schema_id, name.obj_name);
    if (o.type != 0) {
        // A plain return and no error, whatever kind of object holds the name.
        if (s->if_not_exists) return;
        om_raise(ERR_LVL_ERROR, E_364, obj_type_name(o.type), name.obj_name);
    }
    // The name of a system object in the system schema is refused in every schema, and IF NOT
    // EXISTS does not soften that.
    ObjInfo sys_o = get_obj_info(SYSTEM_DB, SYSTEM_SCHEMA, name.obj_name);
    if (sys_o.type != 0 && sys_o.is_sys) om_raise(ERR_LVL_ERROR, E_364, obj_type_name(sys_o.type), name.obj_name);

    List* index_cons = process_table_elements(db, s);
    // Counted after process_table_elements has worked on the list. From here on each element is
    // taken for a column: write_columns casts without looking at the tag.
    const int field_num = length(s->elements);
    if (field_num > MAX_COLUMNS) om_raise2(ERR_LVL_ERROR, E_882);
    const bool iot = s->physical && s->physical->index_organized;
    if (temp != 0) {
        if (s->partitioning) om_raise2(ERR_LVL_ERROR, E_479);
        if (iot) om_raise2(ERR_LVL_ERROR, E_888);
        if (has_fk(s)) om_raise2(ERR_LVL_ERROR, ERR_TAB_5257);
    }
    int table_type = TAB_HEAP;
    if (s->physical && s->physical->external) {
        // Set after the tests for temporary tables above, so an external table gets its own error
        // codes for constraints and partitions. It then meets the refusal of temp 1 further down.
        temp = 1;
        if (s->constraints) om_raise2(ERR_LVL_ERROR, E_883);
        if (s->partitioning) om_raise2(ERR_LVL_ERROR, E_884);
        check_external(s->physical);
        table_type = TAB_FILE;
    }
    // Has to run before make_index_list. That would merge the two indexes anyway, but the UNIQUE
    // constraint would keep its catalog row.
    drop_unique_twins(s, index_cons);
    List* index_stmts = make_index_list(db, s, index_cons);
    check_constraints(db, s, name.obj_name, index_stmts);
    if (iot) {
        process_iot_idx(s, index_stmts);
        table_type = TAB_IOT;
    }
    if (s->partitioning) {
        check_parti_keys(db, s->elements, s->partitioning->keys, s->partitioning->items);
        // Reads the first index definition as the primary key, so the list must not be empty and
        // must keep the order make_index_list gave it.
        if (iot) check_iot_parti_keys(db, static_cast<IndexStmt*>(lfirst(index_stmts)), s->partitioning);
    }
    if (s->subpartitioning) {
        if (!s->partitioning || iot || s->partitioning->parti_type == 3) om_raise2(ERR_LVL_ERROR, E_480);
        check_parti_keys(db, s->elements, s->subpartitioning->keys, s->subpartitioning->items);
    }
    Storage st = storage_of(s);

    if (temp == 1) {
        // interim: session-local temporary and external tables are built in the
        // session's memory with node-local stores, which need temporary object ids
        // and the session's compiled defaults; until those exist they are refused
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }

    const int table_id = alloc_oid(db);
    // The exclusive lock is taken on the new id before the first row that carries it is written.
    if (glock(table_obj_lock(db, table_id), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, E_874);

    // Starts out zeroed, so fields not set below stay 0, such as gsto_no for a partitioned or
    // index-organized table.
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
    // A partitioned table has no store of its own in this row; process_partition gets the copies,
    // encryptor and zone below.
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
        // A single store has nothing to spread, so a negative zone policy becomes zone 0 here,
        // while zone_policy in the row keeps the negative figure.
        row.gsto_no = create_gstore(key, st.copies, 0, encry, st.zone < 0 ? 0 : st.zone);
        // a rollback (or the repair after a crash) drops the new chain
        undo_reg_new_gstos(row.gsto_no, key, true);
        row.ana_policy = true;
        // A permanent heap table takes no ON COMMIT setting. The store exists by now, and its undo
        // entry just above covers this error.
        if (s->on_commit != -1) om_raise2(ERR_LVL_ERROR, E_1221);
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
        // The cast above is made before the kind is known, so nothing but the tag may be read
        // until this test has passed.
        if (fk->tag == T_FkConstraint) reg_fkconstraint(db, owner, name.schema_id, table_id, fk);
    }
    register_constraints(db, table_id, s->constraints);
    // every row and store is made, nothing committed: the crash tests stop here
    if (SV_FAULT_POINT("stmt.create_table.rows")) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);

    // Loaded again from the rows just written, so that the rows are known to load.
    Table* t = open_table(db, table_id, LOCK_X);
    // The first copy is closed and the table opened again; the checks and notices below work on
    // the second one.
    if (t) close_table(t, 0);
    t = open_table(db, table_id, LOCK_X);
    if (!t) {
        // A load that failed with a recorded error passes that error on; otherwise the general
        // E_820 names the table.
        if (thd->err_level > 2) om_raise2(thd->err_level, thd->err_no);
        om_raise(ERR_LVL_ERROR, E_820, name.obj_name);
    }
    if (temp == 0 && (t->indexes || t->iot_index)) ddl_notify(db, table_id, DDL_ALTER_OBJ, 0, nullptr);
    // change capture takes the statement when the schema or database is registered
    if (t->reg_modify)
        table_chg_ops->modi_send_ddl(MODI_DDL_CREATE, db, name.schema_id, OT_TABLE, table_id,
                                     thd->cur_sql ? thd->cur_sql : "");
    if (temp == 2 && !t->on_commit_del) close_table(t, 0);
    // The table has loaded, so an error level still in the slot is cleared. The dispatcher raises
    // what it finds there after the handler returns, which would fail a statement that succeeded.
    if (thd->err_level > 1) {
        thd->err_level = 0;
        thd->err_no = 0;
    }
}

}  // namespace

void ddl_create_table(Node* stmt) { ddl_run(create_table_body, stmt); }
