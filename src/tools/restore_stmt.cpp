// restore_stmt.cpp: RESTORE TABLE, SCHEMA and USER (ALL TABLE) from a dump file: the
// dump's opening checks, the row records turned back into rows, and the index rebuild.
// A dump is outside input: every length is bounded by the record or entry that holds it,
// the CREATE texts it carries run only when they are exactly one statement of the
// expected kind, with the restoring user's rights, and names are put into them as quoted
// identifiers by literal replacement.
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cscan.h"
#include "catalog/databases.h"
#include "catalog/sys_tables.h"
#include "catalog/registry.h"
#include "catalog/schemas.h"
#include "catalog/security.h"
#include "catalog/table_open.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/log.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "core/xmsg.h"
#include "nodes/list.h"
#include "nodes/nodes.h"
#include "nodes/hash.h"
#include "nodes/parse_nodes.h"
#include "sql/parse_request.h"
#include "stmt/ddl.h"
#include "stmt/dispatch.h"
#include "stmt/dml_write.h"
#include "storage/table.h"
#include "storage/btree/btidx.h"
#include "storage/gstore.h"
#include "storage/row.h"
#include "storage/table_check.h"
#include "storage/table_row.h"
#include "storage/table_row_seam.h"
#include "tools/backup_file.h"
#include "tools/backup_int.h"
#include "tools/backup_stmt.h"
#include "tools/dump_file.h"
#include "tools/sysback_int.h"
#include "tools/import_stmt.h"
#include "types/lob/lob_store.h"
#include "txn/checkpoint.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/lob/lob.h"
#include "types/value.h"

namespace {

constexpr int KIND_DB = 1, KIND_USER = 2, KIND_SCHEMA = 3, KIND_TABLE = 4;
constexpr int OP_RESTORE = 42;
constexpr uint32_t MAX_TEXT = 64u << 20;               // a CREATE text or character-set name
constexpr uint64_t MAX_ROW = VAR_LEN_MASK + 65536ull;  // one row record
constexpr uint32_t FIRST_ROW_BUF = 65536;
constexpr uint32_t MAX_NUMERIC = 17;

// The container closed and deleted on every way out.
struct DumpIn {
    BackupFile* f = nullptr;
    ~DumpIn() {
        if (!f) return;
        try {
            f->close_file();
        } catch (OMEx&) {
            clear_error_record();
        }
        delete f;
    }
};

int32_t read_i32_or0(BackupFile* f) {
    uint8_t b[4];
    return f->read_file(b, 4) == 4 ? int32_t(get_u32le(b)) : 0;
}

// An "S" string of the current entry; 71 without the marker, 1199 when cut short.
std::string read_sstr(BackupFile* f) {
    uint8_t tag = 0;
    if (f->read_file(&tag, 1) != 1 || tag != 'S') om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    uint8_t b[4];
    if (f->read_file(b, 4) != 4) om_raise(ERR_LVL_ERROR, E_1199, "");
    uint32_t n = get_u32le(b);
    if (n > MAX_TEXT) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    std::string out;
    char piece[8192];
    while (out.size() < n) {
        int c = int(std::min<size_t>(sizeof piece, n - out.size()));
        if (f->read_file(piece, c) != c) om_raise(ERR_LVL_ERROR, E_1199, "");
        out.append(piece, size_t(c));
    }
    return out;
}

// The next row record into buf (a zero byte after it), its length in *len; false at the
// u64 0 that ends the rows, or where the entry ends (a length cut short raises 3/1199
// when cut_is_error). The buffer grows only with bytes actually read, so a length that
// lies costs no memory.
bool read_row(BackupFile* f, std::vector<uint8_t>& buf, uint64_t* len, bool cut_is_error) {
    uint8_t h[8];
    int got = f->read_file(h, 8);
    if (got != 8) {
        if (got != 0 && cut_is_error) om_raise(ERR_LVL_ERROR, E_1199, "");
        return false;
    }
    uint64_t n = get_u64le(h);
    if (n == 0) return false;
    if (n > MAX_ROW) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    uint64_t have = 0;
    while (have < n) {
        uint64_t c = std::min<uint64_t>(n - have, FIRST_ROW_BUF);
        if (buf.size() < have + c + 1) buf.resize(std::max<uint64_t>(have + c + 1, buf.size() * 2));
        if (f->read_file(buf.data() + have, int(c)) != int(c)) om_raise(ERR_LVL_ERROR, E_1199, "");
        have += c;
    }
    buf[n] = 0;
    *len = n;
    return true;
}

// "schema"."object" with embedded double quotes doubled: what a CREATE text receives.
std::string quote_ident(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

struct ObjName {
    std::string schema, obj;
    std::string plain() const { return schema + "." + obj; }
    std::string quoted() const { return quote_ident(schema) + "." + quote_ident(obj); }
};

// The session's current schema name, else the name of the user of that id.
std::string current_schema_name() {
    Thd* thd = _curr_thd;
    if (char* s = cache_get_schema_name(thd->db_id, thd->schema_id)) return s;
    char* u = sys_get_user_name(thd->db_id, thd->schema_id);
    return u ? u : "";
}

// Split at the first dot; a second dot is 279; no dot: the current schema.
ObjName split_name(const char* name) {
    std::string n = name ? name : "";
    size_t dot = n.find('.');
    if (dot == std::string::npos) return {current_schema_name(), n};
    if (n.find('.', dot + 1) != std::string::npos) om_raise(ERR_LVL_ERROR, OBJ_NAME_ERR, n.c_str());
    return {n.substr(0, dot), n.substr(dot + 1)};
}

// The text with its first occurrence of pattern replaced by value (literally: the dump's
// text is never a format).
std::string replace_first(const std::string& text, const char* pattern, const std::string& value) {
    size_t at = text.find(pattern);
    if (at == std::string::npos) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    return text.substr(0, at) + value + text.substr(at + strlen(pattern));
}

// The one statement of a dumped text, which must be of the tag given; else 71.
Node* parse_one(const std::string& text, int tag) {
    List* stmts = parse_str(text.c_str(), false, int(text.size()));
    Node* n = length(stmts) == 1 ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!n || n->tag != tag) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    return n;
}

// Runs a checked CREATE text with the user's rights; false with the error in the slot.
bool run_create(std::string text, int tag) {
    (void)parse_one(text, tag);
    return exec_sql(text.data(), int(text.size()));
}

void need_restore_priv() {
    Thd* thd = _curr_thd;
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, OP_RESTORE)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

void send_table_restore_info(const std::string& name, int64_t rows) {
    std::string padded = pad_progress_name(name.c_str());
    std::vector<char> buf(padded.size() + 128);
    snprintf(buf.data(), buf.size(), get_xmsg("restore table %s data rows %ld success"), padded.c_str(), long(rows));
    send_progress_text(buf.data());
}

void send_restore_failed(const std::string& name, const char* err) {
    std::string padded = pad_progress_name(name.c_str());
    std::vector<char> buf(padded.size() + strlen(err) + 64);
    snprintf(buf.data(), buf.size(), get_xmsg("restore table %s failed,%s"), padded.c_str(), err);
    send_progress_text(buf.data());
}

void send_restore_reindex(const char* label, const std::string& table, const std::string& second) {
    std::string joined = table + "." + second;
    std::vector<char> buf(joined.size() + 128);
    if (joined.size() <= 63) {
        snprintf(buf.data(), buf.size(), get_xmsg("%s %s success."), label, pad_progress_name(joined.c_str()).c_str());
    } else {
        snprintf(buf.data(), buf.size(), get_xmsg("%s %s.%s success."), label, table.c_str(), second.c_str());
    }
    send_progress_text(buf.data());
}

// Positions the file after the attribute entry (when there is one) with its modes on.
void read_attr_if_any(BackupFile* f, const char* password) {
    const char* e = f->next_entry();
    if (e && strcasecmp(e, DUMP_ATTR_ENTRY) == 0) read_dump_attr(f, password);
}

// The character set a table entry names (the database's when unknown or empty).
CharSet* dump_charset(const std::string& name) {
    CharSet* cs = name.empty() ? nullptr : load_charset(name.c_str());
    return cs ? cs : _curr_thd->db_charset;
}

// The index count and texts after a table's rows, then the rebuild.
void restore_table_indexes(BackupFile* f, Table* t) {
    uint8_t b[4];
    int32_t count = f->read_file(b, 4) == 4 ? int32_t(get_u32le(b)) : 0;
    if (count < 0) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    std::string text;
    if (count > 0) text = read_sstr(f);
    restore_index(count, count > 0 ? text.c_str() : nullptr, t);
}

void finish_method() {
    commit_trans(_curr_thd->trans);
    begin_trans(false, false);
    sys_checkpoint();
}

void restore_table(ImportStmt* s) {
    Thd* thd = _curr_thd;
    need_restore_priv();
    ObjName src = split_name(s->name);
    std::string entry = src.plain();
    BackupProgress prog(BackupProgress::RESTORE, BackupProgress::TABLE, s->path);
    prog.set_all(1);
    DumpIn d;
    d.f = open_dump_file(s->path);
    read_attr_if_any(d.f, s->encryptor);
    if (!d.f->to_entry(entry.c_str())) om_raise(ERR_LVL_ERROR, E_1176, entry.c_str());
    CharSet* cs = dump_charset(read_sstr(d.f));
    std::string def = read_sstr(d.f);
    Table* t = nullptr;
    std::string target;
    if (!s->new_name) {
        target = s->name;
        t = open_table(thd->db_id, target.c_str(), LOCK_IX, -1);
        if (!t) {
            if (!run_create(replace_first(def, "%s", src.quoted()), T_CreateTabStmt)) om_raise0();
            t = open_table(thd->db_id, target.c_str(), LOCK_IX, -1);
        }
    } else {
        target = s->new_name;
        ObjName dst = split_name(s->new_name);
        if (!run_create(replace_first(def, "%s", dst.quoted()), T_CreateTabStmt)) om_raise0();
        t = open_table(thd->db_id, target.c_str(), LOCK_IX, -1);
    }
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, target.c_str());
    ddl_audit(AUDIT_CLS_TABLE, t->hdr.schema_id, t->hdr.obj_id, t->hdr.name, OBJ_TYPE_TABLE, OP_RESTORE);
    int64_t rows = data_import(d.f, t, cs);
    prog.add_done(rows);
    restore_table_indexes(d.f, t);
    reg_sys_trace("RESTORE", "import table %s data row %ld", entry.c_str(), long(rows));
    finish_method();
    send_table_restore_info(entry, rows);
}

void restore_schemas(ImportStmt* s, int kind) {
    Thd* thd = _curr_thd;
    need_restore_priv();
    BackupProgress prog(BackupProgress::RESTORE, kind == KIND_SCHEMA ? BackupProgress::SCHEMA : BackupProgress::USER,
                        s->path);
    DumpIn d;
    d.f = open_dump_file(s->path);
    if (kind == KIND_SCHEMA) {
        const char* sch = s->new_name ? s->new_name : s->name;
        if (!sch || get_schema_id(thd->db_id, sch) <= 0)
            (void)create_schema(thd->db_id, sch ? sch : "", thd->user_id, false, false, nullptr);
    }
    while (const char* e = d.f->next_entry()) {
        std::string entry = e;
        if (strcasecmp(entry.c_str(), DUMP_ATTR_ENTRY) == 0) {
            read_dump_attr(d.f, s->encryptor);
            continue;
        }
        if (strcasecmp(entry.c_str(), DUMP_SYS_TABLES_ENTRY) == 0 ||
            strcasecmp(entry.c_str(), DUMP_USER_TABLES_ENTRY) == 0)
            continue;
        CharSet* cs = dump_charset(read_sstr(d.f));
        std::string def = read_sstr(d.f);
        size_t dot = entry.find('.');
        // the writer always names the schema; an entry without one is not a table's
        if (dot == std::string::npos) continue;
        ObjName src = split_name(entry.c_str());
        if (kind == KIND_SCHEMA && strcasecmp(src.schema.c_str(), s->name ? s->name : "") != 0) continue;
        ObjName dst = src;
        if (s->new_name && strcasecmp(s->new_name, src.schema.c_str()) != 0) dst.schema = s->new_name;
        if (get_schema_id(thd->db_id, dst.schema.c_str()) < 1)
            (void)create_schema(thd->db_id, dst.schema.c_str(), thd->user_id, false, false, nullptr);
        if (!run_create(replace_first(def, "%s", dst.quoted()), T_CreateTabStmt)) {
            reg_sys_trace("RESTORE", "create table %s failed ", dst.plain().c_str());
            send_restore_failed(dst.quoted(), thd->err_text);
            clear_error_slot();
            continue;
        }
        Table* t = open_table(thd->db_id, dst.plain().c_str(), LOCK_IX, -1);
        if (!t) {
            reg_sys_trace("RESTORE", "open table %s failed after created  ", dst.plain().c_str());
            continue;
        }
        int64_t rows = data_import(d.f, t, cs);
        prog.add_done(rows);
        reg_sys_trace("RESTORE", "import table %s data row %ld", entry.c_str(), long(rows));
        restore_table_indexes(d.f, t);
        send_table_restore_info(entry, rows);
    }
    finish_method();
}


// ---- database restore: the dumped catalog rows, then the tables' rows

constexpr int BUILTIN_ID_MAX = 10;  // schemas, users and grantees up to this id are the database's own
constexpr int EMPTY_ID_MAX = 100;   // ids above this are user objects (empty-database check)
constexpr int IDX_BUCKETS = 1024;

int field_of(Table* st, const char* col) {
    int f = get_field_no(st, col);
    if (f < 0 || f >= st->field_num) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, col);
    return f;
}

int64_t cell_int(Record* r, Table* st, const char* col) {
    const OMVar* v = &r->cols[field_of(st, col)];
    if (var_is_null(v)) return 0;
    switch (var_len(v)) {
    case 1: return v->val.i1;
    case 2: return v->val.i2;
    case 4: return v->val.i4;
    case 8: return v->val.i8;
    default: om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    }
    return 0;
}

bool cell_true(Record* r, Table* st, const char* col) {
    const OMVar* v = &r->cols[field_of(st, col)];
    return !var_is_null(v) && var_len(v) >= 1 && v->val.b[0] != 0;
}

void set_cell_i4(Record* r, Table* st, const char* col, int32_t x) {
    OMVar* v = &r->cols[field_of(st, col)];
    var_clear(v);
    var_set_fixed(v, 4);
    v->val.i4 = x;
}

// A new global store of the current database's table, dropped again by a rollback.
uint32_t new_store(int table_id, int copies, int kind) {
    const uint64_t key = uint64_t(uint32_t(_curr_thd->db_id)) << 32 | uint32_t(table_id);
    uint32_t g = create_gstore(key, copies < 1 ? 1 : copies > 3 ? 3 : copies, kind, 0, 0);
    undo_reg_new_gstos(g, key, true);
    return g;
}

// Every 4-byte store number of an array column replaced by a new store of the table.
void renew_store_array(Record* r, Table* st, const char* col, int table_id, int copies, int kind) {
    OMVar* v = &r->cols[field_of(st, col)];
    if (var_is_null(v)) return;
    uint32_t n = var_len(v);
    if (n % 4) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < n; i += 4) put_u32le(&out[i], new_store(table_id, copies, kind));
    var_set_bytes(v, out.data(), n);
}

struct IdxEntry {
    int db, table, index;
};

}  // namespace

void restore_sys_tables(BackupFile* f) {
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    std::vector<std::vector<IdxEntry>> idx(IDX_BUCKETS);
    std::vector<std::pair<int, int>> copies_of;  // table id, copies
    auto copies = [&](int table_id) {
        for (auto& c : copies_of)
            if (c.first == table_id) return c.second;
        return 1;
    };
    std::vector<uint8_t> buf(FIRST_ROW_BUF);
    for (int pos = 0; pos <= DUMP_SYS_TABLE_LAST; pos++) {
        if (pos == DUMP_SYS_TABLE_SKIP) continue;
        (void)read_i32_or0(f);
        int32_t count = read_i32_or0(f);
        Table* st = sys_tables[pos];
        if (count <= 0) continue;
        if (!st) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        Record* rec = new_sys_record(st);
        for (int32_t i = 0; i < count; i++) {
            uint64_t len = 0;
            if (!read_row(f, buf, &len, false)) break;
            dat2record(st, buf.data(), len, rec, thd->db_charset);
            switch (pos) {
            case SYSTAB_DATABASES: {
                OMVar key = cata_i4_key(db);
                CScan scan(0, st, "DB_ID", &key, true);
                if (scan.begin() && scan.next()) {
                    Record* upd = new_sys_record(st);
                    for (const char* col : {"MAX_PACK_ID", "MAX_OBJ_ID", "MAX_USER_ID"}) {
                        const OMVar* v = &rec->cols[field_of(st, col)];
                        if (!var_is_null(v)) set_field_data(upd, st, col, var_data(v), int(var_len(v)));
                    }
                    scan.update(upd);
                }
                continue;
            }
            case SYSTAB_SCHEMAS:
                if (cell_int(rec, st, "SCHEMA_ID") <= BUILTIN_ID_MAX) continue;
                break;
            case SYSTAB_USERS:
            case SYSTAB_ROLE_MEMBERS:
                if (cell_int(rec, st, "USER_ID") <= BUILTIN_ID_MAX) continue;
                break;
            case SYSTAB_ACLS:
                if (cell_int(rec, st, "GRANTEE_ID") <= BUILTIN_ID_MAX) continue;
                break;
            case SYSTAB_OBJECTS: {
                if (cell_true(rec, st, "IS_SYS")) continue;
                ObjInfo o = get_obj_info(db, int(cell_int(rec, st, "OBJ_ID")));
                if (o.type != 0 && o.type == cell_int(rec, st, "OBJ_TYPE"))
                    om_raise(ERR_LVL_ERROR, E_364, obj_type_name(o.type), o.name ? o.name : "");
                break;
            }
            case SYSTAB_TABLES: {
                int tid = int(cell_int(rec, st, "TABLE_ID"));
                int cp = int(cell_int(rec, st, "COPY_NUM"));
                copies_of.push_back({tid, cp});
                if (cell_int(rec, st, "PARTI_TYPE") == 0 && !var_is_null(&rec->cols[field_of(st, "GSTO_NO")]))
                    set_cell_i4(rec, st, "GSTO_NO", int32_t(new_store(tid, cp, 0)));
                break;
            }
            case SYSTAB_PARTIS: {
                int tid = int(cell_int(rec, st, "TABLE_ID"));
                renew_store_array(rec, st, "GSTO_NOS", tid, copies(tid), 0);
                break;
            }
            case SYSTAB_LOBS: {
                int tid = int(cell_int(rec, st, "TABLE_ID"));
                renew_store_array(rec, st, "LOB_GSTOS", tid, copies(tid), 2);
                break;
            }
            case SYSTAB_INDEXES: {
                IdxEntry e{int(cell_int(rec, st, "DB_ID")), int(cell_int(rec, st, "TABLE_ID")),
                           int(cell_int(rec, st, "INDEX_ID"))};
                idx[size_t(uint32_t(e.index) % IDX_BUCKETS)].push_back(e);
                if (cell_int(rec, st, "PARTI_TYPE") == 0)
                    set_cell_i4(rec, st, "GSTO_NO", int32_t(new_store(e.table, copies(e.table), 0)));
                OMVar* v = &rec->cols[field_of(st, "VALID")];
                var_clear(v);
                var_set_bool(v, 0);
                break;
            }
            case SYSTAB_IDX_PARTIS: {
                int iid = int(cell_int(rec, st, "INDEX_ID"));
                int idb = int(cell_int(rec, st, "DB_ID"));
                int tid = 0;
                for (const IdxEntry& e : idx[size_t(uint32_t(iid) % IDX_BUCKETS)])
                    if (e.index == iid && e.db == idb) tid = e.table;
                // a partition whose index is not in the dump would keep another
                // database's store numbers
                if (tid == 0) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
                renew_store_array(rec, st, "GSTO_NOS", tid, copies(tid), 0);
                break;
            }
            case SYSTAB_PACKAGES:
                if (cell_true(rec, st, "IS_SYS")) continue;
                break;
            default: break;
            }
            set_cell_i4(rec, st, "DB_ID", db);
            // The dumped texts of system CLOB columns are the catalog's UTF-8, whatever
            // the database's character set: their values say so, as the catalog's own do.
            for (int k = 0; k < st->lob_field_num; k++) {
                OMVar* c = &rec->cols[st->lob_cols[k].field_no];
                if (var_is_null(c) || !(c->len_word & VAR_INDIRECT) || !c->val.ptr) continue;
                static_cast<Blob*>(c->val.ptr)->charset = cata_clob_charset();
            }
            (void)insert_table_row(st, rec, 0);
        }
    }
}

namespace {

// The rows of a database dump's table as a bulk load: column checks and large objects,
// then the heap row stored with the entries of the indexes that are valid (the restored
// ones are not until rebuilt), without triggers or constraint checks; a row that fails
// is traced and left out. The number of rows read; the table's row count is set to the
// rows stored.
int64_t bulk_import(BackupFile* f, Table* t, CharSet* dump_cs, const std::string& entry) {
    Record* rec = dml_record(t->field_num);
    std::vector<uint8_t> buf(FIRST_ROW_BUF);
    int64_t rows = 0, stored = 0;
    try {
        for (;;) {
            uint64_t len = 0;
            if (!read_row(f, buf, &len, true)) break;
            rows++;
            try {
                dat2record(t, buf.data(), len, rec, dump_cs);
                if (t->kind == TAB_HEAP) {
                    check_insert_record(t, rec);
                    row_road_ops->try_insert_blob(t, rec, 0);
                    Row* row = make_heap_row(curr_mem(), t, rec, false);
                    (void)import_heap_table(t, row, 0);
                    mc_free(row);
                } else {
                    (void)insert_table_row(t, rec, 0);
                }
                stored++;
            } catch (OMEx1&) {
                reg_sys_trace("RESTORE", "import table %s data row %ld exception", entry.c_str(), long(rows));
                clear_error_slot();
            }
        }
    } catch (OMEx&) {
        dml_clear_record(rec);
        throw;
    }
    dml_clear_record(rec);
    if (t->kind == TAB_HEAP && t->parti_type == 0) t->record_num = stored;
    return rows;
}

}  // namespace

bool is_empty_database() {
    const int db = _curr_thd->db_id;
    static const char* const own_cols[] = {nullptr, "SCHEMA_ID", "USER_ID", "ROLE_ID", "GRANTEE_ID"};
    for (int pos = 1; pos <= DUMP_SYS_TABLE_LAST; pos++) {
        if (pos == DUMP_SYS_TABLE_SKIP || !sys_tables[pos]) continue;
        CScan scan(db, sys_tables[pos], nullptr, nullptr, false);
        if (!scan.begin()) continue;
        if (pos > 4) return false;
        while (scan.next()) {
            int64_t id = int32_t(get_field_oid(&scan, own_cols[pos]));
            if (id == -1 || id > EMPTY_ID_MAX) return false;
        }
    }
    return true;
}

namespace {

void restore_db(ImportStmt* s) {
    Thd* thd = _curr_thd;
    DBInfo info{};
    if (!load_db_info(thd->db_id, info) || !info.name) om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, "");
    const std::string dbname = info.name;
    need_restore_priv();
    if (!is_empty_database()) om_raise2(ERR_LVL_ERROR, E_1234);
    BackupProgress prog(BackupProgress::RESTORE, BackupProgress::DATABASE, s->path);
    DumpIn d;
    d.f = open_dump_file(s->path);
    std::vector<std::string> restored;
    while (const char* e = d.f->next_entry()) {
        std::string entry = e;
        if (strcasecmp(entry.c_str(), DUMP_ATTR_ENTRY) == 0) {
            read_dump_attr(d.f, s->encryptor);
            continue;
        }
        if (strcasecmp(entry.c_str(), DUMP_USER_TABLES_ENTRY) == 0) continue;
        if (strcasecmp(entry.c_str(), DUMP_SYS_TABLES_ENTRY) == 0) {
            restore_sys_tables(d.f);
            continue;
        }
        CharSet* cs = dump_charset(read_sstr(d.f));
        std::string def = read_sstr(d.f);
        if (entry.find('.') == std::string::npos) continue;
        ObjName src = split_name(entry.c_str());
        Table* t = nullptr;
        try {
            t = open_table(thd->db_id, entry.c_str(), LOCK_IX, -1);
        } catch (OMEx1&) {
            reg_sys_trace("RESTORE", "open table %s  exception", entry.c_str());
            clear_error_slot();
            continue;
        }
        if (!t) {
            if (!run_create(replace_first(def, "%s", src.quoted()), T_CreateTabStmt)) {
                reg_sys_trace("RESTORE", "create table %s failed ", src.quoted().c_str());
                clear_error_slot();
                continue;
            }
            t = open_table(thd->db_id, entry.c_str(), LOCK_IX, -1);
            if (!t) {
                reg_sys_trace("RESTORE", "open table %s failed after created  ", entry.c_str());
                continue;
            }
        }
        int64_t rows = bulk_import(d.f, t, cs, entry);
        prog.add_done(rows);
        send_table_restore_info(entry, rows);
        reg_sys_trace("RESTORE", "import table %s data row %ld", entry.c_str(), long(rows));
        if (t->indexes) restored.push_back(entry);
    }
    finish_method();
    // without the option the restored indexes stay empty and marked not valid
    if (s->reindex) {
        reg_sys_trace("RESTORE", "rebuild all tables indexes");
        for (const std::string& name : restored) {
            Table* t = open_table(thd->db_id, name.c_str(), LOCK_NONE, -1);
            if (!t) continue;
            reg_sys_trace("RESTORE", "rebuild index of %s", t->hdr.name);
            restore_index(0, nullptr, t);
        }
        finish_method();
        // the constraints were loaded while their indexes were not valid: the next
        // opening loads the tables again with their rebuilt indexes
        for (const std::string& name : restored)
            if (Table* t = open_table(thd->db_id, name.c_str(), LOCK_NONE, -1)) close_table(t, 0);
    }
    reg_sys_event("RESTORE", dbname.c_str(), "", "database %s restore complete", dbname.c_str());
}

void restore_body(Node* n) {
    auto* s = reinterpret_cast<ImportStmt*>(n);
    if (s->kind < 0 || s->kind > KIND_TABLE) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    // the cluster-wide forms need the cluster's pipes, which are not built
    if (s->all_nodes || s->kind == 0) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (!s->path || !*s->path) om_raise(ERR_LVL_ERROR, E_839, "");
    switch (s->kind) {
    case KIND_DB: restore_db(s); return;
    case KIND_TABLE: restore_table(s); return;
    case KIND_SCHEMA: restore_schemas(s, KIND_SCHEMA); return;
    case KIND_USER: restore_schemas(s, KIND_USER); return;
    default: om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
}

// The i-th live (not dropped) column numbers of a table; their count in *k.
std::vector<int> live_columns(Table* t) {
    std::vector<int> cols;
    for (int i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted) cols.push_back(i);
    return cols;
}

// The byte limit of a type's dumped value, 0 when any length is taken.
uint32_t fixed_limit(const TType* ty) {
    switch (ty->type_id) {
    case TYPE_I1: return 1;
    case TYPE_I2: return 2;
    case TYPE_I4:
    case TYPE_R4: return 4;
    case TYPE_I8:
    case TYPE_R8:
    case TYPE_DT: return 8;
    case TYPE_NUM: return MAX_NUMERIC;
    default: return ty->len > 0 ? uint32_t(ty->len) : 0;
    }
}

}  // namespace

void check_dump_header(BackupFile* f, const char* path, int version_err) {
    const char* first = f->first_entry();
    const char* tail = first ? strchr(first, ' ') : nullptr;
    if (!tail || strncasecmp(tail, " Dump Fil", 9) != 0) om_raise(ERR_LVL_ERROR, E_835, path);
    std::string ver = read_sstr(f);
    size_t blank = ver.find(' ');
    if (blank == std::string::npos || strncasecmp(ver.c_str() + blank, " Dump", 5) != 0) {
        if (version_err == E_836) om_raise(ERR_LVL_ERROR, E_836, path);
        om_raise2(ERR_LVL_ERROR, version_err);
    }
}

BackupFile* open_dump_file(const char* path) {
    refuse_instance_path(path);
    BackupFile* f = open_simple_backup_file(path);
    if (!f) om_raise(ERR_LVL_ERROR, E_839, path);
    try {
        check_dump_header(f, path, E_841);
    } catch (OMEx&) {
        f->close_file();
        delete f;
        throw;
    }
    return f;
}

void read_dump_attr(BackupFile* f, const char* password) {
    int32_t has_pw = read_i32_or0(f);
    if (has_pw > 0) {
        std::string stored = read_sstr(f);
        const bool given = password && *password;
        unsigned char d[DUMP_DIGEST_BYTES];
        if (given) str_md5(password, int(strlen(password)), d);
        bool ok = given && stored.size() >= DUMP_DIGEST_BYTES && memcmp(d, stored.data(), DUMP_DIGEST_BYTES) == 0;
        explicit_bzero(d, sizeof d);
        if (!ok) om_raise2(ERR_LVL_ERROR, E_1121);
        f->set_encrypt_mode(has_pw, password, int(strlen(password)));
    }
    int32_t comp = read_i32_or0(f);
    f->set_compress_mode(comp);
}

void dat2record(Table* t, const uint8_t* row, uint64_t len, Record* rec, CharSet* dump_cs) {
    for (int i = 0; i < rec->n_cols; i++) var_clear(&rec->cols[i]);
    std::vector<int> cols = live_columns(t);
    const uint64_t k = cols.size();
    const uint64_t bm = (k + 3) / 4;
    if (len < bm) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    uint64_t p = bm;
    CharSet* to = _curr_thd->db_charset;
    for (uint64_t j = 0; j < k; j++) {
        const uint8_t bits = uint8_t(row[j / 4] >> (2 * (j % 4)));
        if (bits & 1) continue;  // NULL: nothing is consumed
        uint32_t n;
        if (bits & 2) {
            if (len - p < 4) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            n = get_u32le(row + p);
            p += 4;
        } else {
            if (len - p < 2) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            n = get_u16le(row + p);
            p += 2;
        }
        if (len - p < n) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        const uint8_t* v = row + p;
        p += n;
        const TField& f = t->fields[cols[j]];
        OMVar* cell = &rec->cols[cols[j]];
        const TType* ty = f.type;
        if (!ty) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        const TypeID id = ty->type_id;
        if (id == TYPE_ROWVER) continue;  // the insert gives the row a new version
        if (ty->is_lob) {
            if (id == TYPE_CLOB && n && dump_cs && to && dump_cs != to) {
                int m = 0;
                char* c = strconv(curr_mem(), dump_cs, to, reinterpret_cast<const char*>(v), int(n), &m);
                lob_make_owned(cell, c, uint32_t(m), 0);
                mc_free(c);
            } else {
                lob_make_owned(cell, v, n, 0);
            }
            continue;
        }
        if (id == TYPE_BOOL) {
            if (n == 0) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            if (n > 1) om_raise(ERR_LVL_NOTICE, ERR_DATA_FORMAT);
            var_set_bytes(cell, v, 1);
            continue;
        }
        if (id == TYPE_CHAR && n && dump_cs && to && dump_cs != to) {
            int m = 0;
            char* c = strconv(curr_mem(), dump_cs, to, reinterpret_cast<const char*>(v), int(n), &m);
            var_set_bytes(cell, c, uint32_t(m));
            mc_free(c);
            continue;
        }
        uint32_t lim = fixed_limit(ty);
        if (lim && n > lim) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        var_set_bytes(cell, v, n);
    }
    // bytes left over mean the record was written for other columns
    if (p != len) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
}

int64_t data_import(BackupFile* f, Table* t, CharSet* dump_cs) {
    Record* rec = dml_record(t->field_num);
    std::vector<uint8_t> buf(FIRST_ROW_BUF);
    int64_t rows = 0;
    try {
        for (;;) {
            uint64_t len = 0;
            if (!read_row(f, buf, &len, true)) break;
            rows++;
            dat2record(t, buf.data(), len, rec, dump_cs);
            (void)insert_table_row(t, rec, 0);
        }
    } catch (OMEx&) {
        dml_clear_record(rec);
        throw;
    }
    dml_clear_record(rec);
    return rows;
}

void restore_index(int count, const char* text, Table* t) {
    Thd* thd = _curr_thd;
    char* sch = cache_get_schema_name(t->hdr.db_id, t->hdr.schema_id);
    const std::string schema = sch ? sch : "";
    const std::string tname = t->hdr.name;
    // the rebuild of every index, through REINDEX of the whole table
    std::vector<std::string> names;
    foreach (c, t->indexes) names.push_back(static_cast<Index*>(lfirst(c))->name);
    if (!names.empty()) {
        auto* r = makeNode(ReindexStmt, T_ReindexStmt);
        r->scope = 2;
        r->wait = -2;
        std::string plain = schema + "." + tname;
        r->name = mc_strdup(curr_mem(), plain.c_str());
        run_command(reinterpret_cast<Node*>(r));
        for (const std::string& n : names) {
            send_restore_reindex("Reindex", tname, n);
            reg_sys_trace("RESTORE", "Import table %s.%s reindex done.", tname.c_str(), n.c_str());
        }
    }
    if (count <= 0 || !text) return;
    const std::string quoted = quote_ident(schema) + "." + quote_ident(tname);
    const char* p = text;
    for (int line = 1; const char* nl = strchr(p, '\n'); line++, p = nl + 1) {
        std::string stmt(p, size_t(nl - p));
        std::string sql = replace_first(stmt, "\"%s\".\"%s\"", quoted);
        auto* is = reinterpret_cast<IndexStmt*>(parse_one(sql, T_IndexStmt));
        // an index the table has already (an append to an existing table) is kept
        Table* cur = open_table(thd->db_id, (schema + "." + tname).c_str(), LOCK_NONE, -1);
        if (is->name && cur && get_index(cur, is->name)) continue;
        if (!exec_sql(sql.data(), int(sql.size()))) om_raise0();
        char label[32];
        snprintf(label, sizeof label, "%d-%d", count, line);
        send_restore_reindex("Create index", tname, label);
        reg_sys_trace("RESTORE", "Import table %s create index %s done.", tname.c_str(), label);
    }
}

void do_restore(Node* stmt) {
    // IMPORT and LOAD share the statement record
    auto* s = reinterpret_cast<ImportStmt*>(stmt);
    if (s->kind == 5 || s->kind == 6) {
        (void)do_import(stmt);
        return;
    }
    if (s->kind < 0 || s->kind > KIND_TABLE) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    // the whole-system restore runs its own frame: it ends the process when it succeeds
    if (s->kind == 0 && !s->all_nodes) return restore_sys(s);
    ddl_run(restore_body, stmt);
}
