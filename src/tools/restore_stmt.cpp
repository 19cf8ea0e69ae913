// restore_stmt.cpp: RESTORE TABLE, SCHEMA and USER (ALL TABLE) from a dump file: the
// dump's opening checks, the row records turned back into rows, and the index rebuild.
// A dump is outside input: every length is bounded by the record or entry that holds it,
// the CREATE texts it carries run only when they are exactly one statement of the
// expected kind, with the restoring user's rights, and names are put into them as quoted
// identifiers by literal replacement.
#include <ctype.h>
#include <string.h>
#include <unistd.h>
#include <strings.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/table_ddl/cons_rows.h"
#include "catalog/systables/cscan.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "core/os_clock.h"
#include "types/seams/catalog_lookups.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "cluster/stores/backup_pipes.h"
#include "cluster/services/cat_calls.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/udp_comm.h"
#include "core/os/file_io.h"
#include "core/base/cluster_facts.h"
#include "storage/file/mount.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/console/xmsg.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "core/containers/hash.h"
#include "nodes/analyze_names.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parse_request.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dml/dml_write.h"
#include "storage/table/table.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/block/row.h"
#include "storage/table/table_check.h"
#include "storage/table/table_cons.h"
#include "tools/bulk_import.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_seam.h"
#include "tools/backup_file.h"
#include "tools/backup_int.h"
#include "tools/backup_stmt.h"
#include "tools/dump_file.h"
#include "tools/sysback_int.h"
#include "tools/import_stmt.h"
#include "types/lob/lob_store.h"
#include "txn/recovery/checkpoint.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/lob/lob.h"
#include "types/value.h"

namespace {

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
    if (f->read_file(b, 4) != 4) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, "");
    uint32_t n = get_u32le(b);
    if (n > MAX_TEXT) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    std::string out;
    char piece[8192];
    while (out.size() < n) {
        int c = int(std::min<size_t>(sizeof piece, n - out.size()));
        if (f->read_file(piece, c) != c) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, "");
        out.append(piece, size_t(c));
    }
    return out;
}

// The next row record into buf (a zero byte after it), its length in *len; false at the
// u64 0 that ends the rows, or where the entry ends (a length cut short raises ERR_BACKUP_FILE_INCOMPLETE
// when cut_is_error). The buffer grows only with bytes actually read, so a length that
// lies costs no memory.
bool read_row(BackupFile* f, std::vector<uint8_t>& buf, uint64_t* len, bool cut_is_error) {
    uint8_t h[8];
    int got = f->read_file(h, 8);
    if (got != 8) {
        if (got != 0 && cut_is_error) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, "");
        return false;
    }
    uint64_t n = get_u64le(h);
    if (n == 0) return false;
    if (n > MAX_ROW) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    uint64_t have = 0;
    while (have < n) {
        uint64_t c = std::min<uint64_t>(n - have, FIRST_ROW_BUF);
        if (buf.size() < have + c + 1) buf.resize(std::max<uint64_t>(have + c + 1, buf.size() * 2));
        if (f->read_file(buf.data() + have, int(c)) != int(c)) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, "");
        have += c;
    }
    buf[n] = 0;
    *len = n;
    return true;
}

struct ObjName {
    std::string schema, obj;
    std::string plain() const { return schema + "." + obj; }
    std::string quoted() const { return quote_name(schema.c_str(), obj.c_str()); }
};

// The session's current schema name, else the name of the user of that id.
std::string current_schema_name() {
    Thd* thd = _curr_thd;
    if (char* s = get_schema_name(thd->db_id, thd->schema_id)) return s;
    char* u = sys_get_user_name(thd->db_id, thd->schema_id);
    return u ? u : "";
}

// Split at the first dot; a second dot is 279; no dot: the current schema.
ObjName split_name(const char* name) {
    std::string n = name ? name : "";
    size_t dot = n.find('.');
    if (dot == std::string::npos) return {current_schema_name(), n};
    if (n.find('.', dot + 1) != std::string::npos) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, n.c_str());
    return {n.substr(0, dot), n.substr(dot + 1)};
}

// The text with its first occurrence of pattern replaced by value (literally: the dump's
// text is never a format).
std::string replace_first(const std::string& text, const char* pattern, const std::string& value) {
    size_t at = text.find(pattern);
    if (at == std::string::npos) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    return text.substr(0, at) + value + text.substr(at + strlen(pattern));
}

// A dumped CREATE TABLE text whose constraint names are all free in the database: a
// name some constraint already carries (the dumped table's own, when it is restored
// beside itself under another name or schema) loses its "CONSTRAINT name" and the new
// table's constraint gets a name of its own. Quoted texts and identifiers are passed over.
std::string with_free_constraint_names(const std::string& def, int db) {
    static const char kw[] = "CONSTRAINT";
    const size_t kn = sizeof kw - 1;
    std::string out;
    size_t i = 0, n = def.size();
    auto word_char = [](char c) { return isalnum((unsigned char)c) || c == '_' || c == '$' || c == '#' || (c & 0x80); };
    while (i < n) {
        char c = def[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < n && !(def[j] == c && (j + 1 >= n || def[j + 1] != c))) j += def[j] == c ? 2 : 1;
            out.append(def, i, j + 1 - i);
            i = j + 1;
            continue;
        }
        bool at_kw = n - i >= kn && strncasecmp(def.c_str() + i, kw, kn) == 0 && (i == 0 || !word_char(def[i - 1])) &&
                     (i + kn >= n || !word_char(def[i + kn]));
        if (!at_kw) {
            out += c;
            i++;
            continue;
        }
        size_t j = i + kn;
        while (j < n && isspace((unsigned char)def[j])) j++;
        std::string name;
        size_t end = j;
        if (j < n && def[j] == '"') {
            end = j + 1;
            while (end < n) {
                if (def[end] == '"' && end + 1 < n && def[end + 1] == '"') {
                    name += '"';
                    end += 2;
                } else if (def[end] == '"') {
                    break;
                } else {
                    name += def[end++];
                }
            }
            end++;
        } else {
            while (end < n && word_char(def[end])) name += char(toupper((unsigned char)def[end++]));
        }
        if (name.empty() || cons_name_free(db, name.c_str())) {
            out.append(def, i, std::min(end, n) - i);
        } else {
            while (end < n && isspace((unsigned char)def[end])) end++;
            out += ' ';
        }
        i = std::min(end, n);
    }
    return out;
}

// The dumped CREATE TABLE text for the table name, its constraint names made free.
std::string create_text(const std::string& def, const ObjName& name, int db) {
    return with_free_constraint_names(replace_first(def, "%s", name.quoted()), db);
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
    if (!d.f->to_entry(entry.c_str())) om_raise(ERR_LVL_ERROR, ERR_BACKUP_NO_OBJECT_ENTRY, entry.c_str());
    CharSet* cs = dump_charset(read_sstr(d.f));
    std::string def = read_sstr(d.f);
    Table* t = nullptr;
    std::string target;
    // only a table made here is loaded directly: rows appended to an existing table go
    // through its keys one by one
    bool created = true;
    if (!s->new_name) {
        target = s->name;
        t = open_table(thd->db_id, target.c_str(), LOCK_IX, -1);
        created = t == nullptr;
        if (!t) {
            if (!run_create(create_text(def, src, thd->db_id), T_CreateTabStmt)) om_raise0();
            t = open_table(thd->db_id, target.c_str(), LOCK_IX, -1);
        }
    } else {
        target = s->new_name;
        ObjName dst = split_name(s->new_name);
        if (!run_create(create_text(def, dst, thd->db_id), T_CreateTabStmt)) om_raise0();
        t = open_table(thd->db_id, target.c_str(), LOCK_IX, -1);
    }
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, target.c_str());
    ddl_audit(AUDIT_CLS_TABLE, t->hdr.schema_id, t->hdr.obj_id, t->hdr.name, OBJ_TYPE_TABLE, OP_RESTORE);
    int64_t rows = data_import(d.f, t, cs, created);
    prog.add_done(rows);
    restore_table_indexes(d.f, t);
    reg_sys_trace("RESTORE", "import table %s data row %ld", entry.c_str(), long(rows));
    finish_method();
    send_table_restore_info(entry, rows);
}

void restore_schemas(ImportStmt* s, int kind) {
    Thd* thd = _curr_thd;
    need_restore_priv();
    BackupProgress prog(BackupProgress::RESTORE, kind == RESTORE_SCHEMA ? BackupProgress::SCHEMA : BackupProgress::USER,
                        s->path);
    DumpIn d;
    d.f = open_dump_file(s->path);
    if (kind == RESTORE_SCHEMA) {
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
        if (kind == RESTORE_SCHEMA && strcasecmp(src.schema.c_str(), s->name ? s->name : "") != 0) continue;
        ObjName dst = src;
        if (s->new_name && strcasecmp(s->new_name, src.schema.c_str()) != 0) dst.schema = s->new_name;
        if (get_schema_id(thd->db_id, dst.schema.c_str()) < 1)
            (void)create_schema(thd->db_id, dst.schema.c_str(), thd->user_id, false, false, nullptr);
        if (!run_create(create_text(def, dst, thd->db_id), T_CreateTabStmt)) {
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
        int64_t rows = data_import(d.f, t, cs, true);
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
                    om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(o.type), o.name ? o.name : "");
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

// A database restore loads into the session's current database: a statement naming
// another (a database just made, while the session is still in SYSTEM) is refused with
// the rule, rather than reported as a restore into a database that is not empty.
void refuse_other_db(const ImportStmt* s, const char* current) {
    if (s->name && *s->name && strcasecmp(s->name, current) != 0)
        om_raise(ERR_LVL_ERROR, ERR_RESTORE_DB_NOT_CURRENT, current, s->name);
}

// The indexes that back a primary or unique key of t, by name. A key whose index is not
// valid stops every write to its table (and to the children of its foreign keys).
std::vector<std::string> key_index_names(Table* t) {
    std::vector<std::string> names;
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        auto* k = static_cast<Constraint*>(lfirst(c));
        if (k->kind != CONS_UNIQUE) continue;
        Index* idx = static_cast<CheckUKey*>(k)->index;
        if (idx && idx->name && !idx->valid) names.push_back(idx->name);
    }
    return names;
}

void reindex_one_index(const std::string& table, const std::string& index) {
    auto* r = makeNode(ReindexStmt, T_ReindexStmt);
    r->scope = 1;
    r->wait = -2;
    r->name = mc_strdup(curr_mem(), (table + "." + index).c_str());
    run_command(reinterpret_cast<Node*>(r));
    send_restore_reindex("Reindex", table, index);
}

// After a database's tables are loaded: with the index option every index of the tables
// named is rebuilt, once; without it only the indexes backing keys are, so that the
// restored tables can be written (the others stay empty and not valid until a REINDEX).
void reindex_tables(const std::vector<std::string>& restored, bool all) {
    Thd* thd = _curr_thd;
    reg_sys_trace("RESTORE", all ? "rebuild all tables indexes" : "rebuild key indexes");
    for (const std::string& name : restored) {
        Table* t = open_table(thd->db_id, name.c_str(), LOCK_NONE, -1);
        if (!t) continue;
        reg_sys_trace("RESTORE", "rebuild index of %s", t->hdr.name);
        if (all) {
            restore_index(0, nullptr, t);
            continue;
        }
        std::vector<std::string> keys = key_index_names(t);
        close_table(t, 0);
        for (const std::string& idx : keys) reindex_one_index(name, idx);
    }
    finish_method();
    // the constraints were loaded while their indexes were not valid: the next
    // opening loads the tables again with their rebuilt indexes
    for (const std::string& name : restored)
        if (Table* t = open_table(thd->db_id, name.c_str(), LOCK_NONE, -1)) close_table(t, 0);
}

void restore_db(ImportStmt* s) {
    Thd* thd = _curr_thd;
    DBInfo info{};
    if (!load_db_info(thd->db_id, info) || !info.name) om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, "");
    const std::string dbname = info.name;
    need_restore_priv();
    refuse_other_db(s, dbname.c_str());
    if (!is_empty_database()) om_raise2(ERR_LVL_ERROR, ERR_RESTORE_DB_NOT_EMPTY);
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
            // the database holds no user object but the dump's own tables: every dumped
            // constraint name is free (no look-up per constraint)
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
    reindex_tables(restored, s->reindex != 0);
    reg_sys_event("RESTORE", dbname.c_str(), "", "database %s restore complete", dbname.c_str());
}

// ---- cluster-wide restore from a backup folder tree
//
// A cluster-wide backup writes "DB$x" / "USER$x" / "SCHEMA$x" / "TABLE$x" folders; a table
// folder holds "META.INFO" (its character set), "table.sql", "index.sql" and one data file
// per node that held rows of it. The statement's node walks the tree and reads the small
// files wherever some node can open them; each worker node loads the data files its own
// view of the table folder shows and reports its row count by message 67.

// The tables a cluster-wide database restore has loaded, whose indexes it rebuilds once
// at its end; null outside one.
thread_local std::vector<std::string>* db_restored_tables = nullptr;

constexpr int PREFIX_USER = 5, PREFIX_SCHEMA = 7, PREFIX_TABLE = 6;  // "USER$", "SCHEMA$", "TABLE$"

// The node that can open a backup container at path: this one when it can (the file is
// read here, no round trip), else the first that answers yes; 839 when none can.
int meta_node(const std::string& path) {
    if (BackupFile* f = open_simple_backup_file(path.c_str())) {
        f->close_file();
        delete f;
        return my_node_id;
    }
    int node = clu_node_num > 1 ? rmc_check_meta_info(path.c_str()) : 0;
    if (node <= 0) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, path.c_str());
    return node;
}

std::string join_path(const char* folder, const char* name) {
    char* p = make_path_name(folder, name);
    std::string out = p;
    mc_free(p);
    return out;
}

// The texts a peer answered (current memory context) as a string; empty for none.
std::string take_text(char* s) {
    std::string out = s ? s : "";
    if (s) mc_free(s);
    return out;
}

// A container of a table folder ("table.sql", "index.sql") opened at its first entry.
void open_first_entry(DumpIn& d, const char* path) {
    refuse_instance_path(path);
    d.f = open_simple_backup_file(path);
    if (!d.f) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, path);
    (void)d.f->first_entry();
}

std::string local_table_define(const char* path) {
    DumpIn d;
    open_first_entry(d, path);
    return read_sstr(d.f);
}

std::string local_index_define(const char* path, int& count) {
    DumpIn d;
    open_first_entry(d, path);
    uint8_t b[4];
    count = 0;
    if (d.f->read_file(b, 4) != 4) return {};
    count = int32_t(get_u32le(b));
    if (count < 0) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    return count ? read_sstr(d.f) : std::string();
}

// The character-set name that the table's entry of "META.INFO" holds, read here.
std::string local_meta_info(const char* folder, const char* entry) {
    std::string path = join_path(folder, "META.INFO");
    refuse_instance_path(path.c_str());
    DumpIn d;
    d.f = open_simple_backup_file(path.c_str());
    if (!d.f) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, path.c_str());
    check_dump_header(d.f, folder, ERR_BACKUP_VERSION_MISMATCH);
    const char* e = d.f->next_entry();
    if (e && strcasecmp(e, DUMP_ATTR_ENTRY) == 0) {
        // the digest is not compared: the character-set name is no secret
        if (read_i32_or0(d.f) > 0) (void)read_sstr(d.f);
        d.f->set_compress_mode(read_i32_or0(d.f));
    }
    if (!d.f->to_entry(entry)) om_raise(ERR_LVL_ERROR, ERR_BACKUP_NO_OBJECT_ENTRY, entry);
    return read_sstr(d.f);
}

std::mutex load_wait_mu;
std::map<uint64_t, NodeResultWait*> load_waits;  // guarded by: load_wait_mu
uint64_t load_wait_next = 0;                     // guarded by: load_wait_mu

constexpr int MSG_LOAD_RESULT = 67;
// +24 u64 cookie, +32 i64 rows, +40 i32 slot
constexpr int LOAD_RESULT_LEN = 44;

// A report counts only for the slot of the node that sent it.
void on_load_result(MsgBuff* b) {
    const int src = msg_src(b);
    const bool whole = msg_len(b) >= uint32_t(LOAD_RESULT_LEN);
    const uint64_t cookie = whole ? get_u64le(msg_bytes(b) + 24) : 0;
    const int64_t rows = whole ? int64_t(get_u64le(msg_bytes(b) + 32)) : 0;
    const int slot = whole ? int32_t(get_u32le(msg_bytes(b) + 40)) : -1;
    free_udp_buff(b);
    std::lock_guard<std::mutex> g(load_wait_mu);
    auto it = load_waits.find(cookie);
    if (it == load_waits.end() || slot < 0 || size_t(slot) >= it->second->nodes.size()) return;
    NodeResultWait* w = it->second;
    if (w->nodes[size_t(slot)] != src) return;
    w->rows[size_t(slot)] = rows;
    w->pending[size_t(slot)] = 0;
}

bool node_alive(int n) {
    return n >= 1 && n <= clu_node_num && n <= CLU_MAX_NODES && clu_nodes[n].state == NODE_STATE_ALIVE;
}

}  // namespace

void post_node_result(uint64_t cookie, int64_t rows, uint16_t node, int slot) {
    MsgBuff* b = alloc_udp_sbuff(-1);
    msg_set_type(b, MSG_LOAD_RESULT);
    put_u16le(msg_bytes(b) + MSG_OFF_FRAG_NUM, 1);
    msg_set_len(b, LOAD_RESULT_LEN);
    put_u64le(msg_bytes(b) + 24, cookie);
    put_u64le(msg_bytes(b) + 32, uint64_t(rows));
    put_u32le(msg_bytes(b) + 40, uint32_t(slot));
    udp_post_msg(node, b);
}

NodeResultWait::NodeResultWait() {
    std::lock_guard<std::mutex> g(load_wait_mu);
    cookie = ++load_wait_next;
    load_waits[cookie] = this;
}

NodeResultWait::~NodeResultWait() {
    std::lock_guard<std::mutex> g(load_wait_mu);
    load_waits.erase(cookie);
}

void NodeResultWait::add(uint16_t node) {
    std::lock_guard<std::mutex> g(load_wait_mu);
    nodes.push_back(node);
    pending.push_back(1);
    rows.push_back(0);
}

void NodeResultWait::report(size_t slot, int64_t n) {
    std::lock_guard<std::mutex> g(load_wait_mu);
    rows[slot] = n;
    pending[slot] = 0;
}

int64_t NodeResultWait::wait() {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(load_wait_mu);
            int64_t sum = 0;
            bool all = true;
            for (size_t i = 0; i < nodes.size(); i++) {
                if (!pending[i]) {
                    sum += rows[i];
                    continue;
                }
                all = false;
                if (!node_alive(nodes[i])) om_raise(ERR_LVL_ERROR, ERR_NODE_FAILED, "");
            }
            if (all) return sum;
        }
        sleep_us(100 * 1000);
    }
}

int64_t run_in_own_trans(const std::function<int64_t()>& body) {
    try {
        int64_t rows = body();
        commit_trans(_curr_thd->trans);
        begin_trans(false, false);
        return rows;
    } catch (OMEx&) {
        abort_trans(_curr_thd->trans);
        begin_trans(false, false);
        throw;
    }
}

int64_t restore_table_data(const char* folder, const char* table, const char* charset, const char* password) {
    Thd* thd = _curr_thd;
    Table* t = open_table(thd->db_id, table, LOCK_IX, -1);
    if (!t) return 0;
    CharSet* cs = dump_charset(charset ? charset : "");
    // A database restore puts its catalog rows in first, with every index not valid
    // until it is rebuilt: such a table is loaded as the database form loads it, the rows
    // stored without the checks of indexes that are not there yet.
    bool unbuilt = false;
    foreach (c, t->indexes) unbuilt |= !static_cast<Index*>(lfirst(c))->valid;
    DirItem* items = nullptr;
    int n = get_dirs(folder, &items);
    int64_t rows = 0;
    for (int i = 0; i < n; i++) {
        if (items[i].is_dir) continue;
        const char* base = strrchr(items[i].logical, '/');
        base = base ? base + 1 : items[i].logical;
        if (strncmp(base, "dat", 3) != 0) continue;
        DumpIn d;
        d.f = open_simple_backup_file(items[i].logical);
        if (!d.f) continue;
        check_dump_header(d.f, folder, ERR_BACKUP_VERSION_MISMATCH);
        const char* e = d.f->next_entry();
        if (!e || strcasecmp(e, DUMP_ATTR_ENTRY) != 0) continue;
        BackupProgress prog(BackupProgress::RESTORE, 5, folder);
        read_dump_attr(d.f, password);
        int64_t got = unbuilt ? bulk_import(d.f, t, cs, table) : data_import(d.f, t, cs);
        prog.add_done(got);
        rows += got;
    }
    return rows;
}

bool restore_local_sys_tables(const char* folder, const char* password) {
    std::string path = join_path(folder, "META.INFO");
    refuse_instance_path(path.c_str());
    DumpIn d;
    d.f = open_simple_backup_file(path.c_str());
    if (!d.f) return false;
    check_dump_header(d.f, folder, ERR_BACKUP_VERSION_MISMATCH);
    const char* e = d.f->next_entry();
    if (e && strcasecmp(e, DUMP_ATTR_ENTRY) == 0) {
        read_dump_attr(d.f, password);
        e = d.f->next_entry();
    }
    if (e && strcasecmp(e, DUMP_SYS_TABLES_ENTRY) == 0) restore_sys_tables(d.f);
    return true;
}

std::string load_meta_info(const char* folder, const char* entry) {
    std::string path = join_path(folder, "META.INFO");
    int node = meta_node(path);
    if (node == my_node_id) return local_meta_info(folder, entry);
    return take_text(rfc_restore_meta_info(uint16_t(node), const_cast<char*>(folder), const_cast<char*>(entry)));
}

std::string get_table_define(int node, const char* path) {
    if (node != my_node_id) return take_text(rpc_restore_table_define(uint16_t(node), const_cast<char*>(path)));
    return local_table_define(path);
}

std::string get_index_define(int node, const char* path, int& count) {
    if (node != my_node_id) return take_text(rpc_restore_index_define(uint16_t(node), const_cast<char*>(path), count));
    return local_index_define(path, count);
}

namespace {

Table* restore_table_define(const char* folder, const ObjName& name) {
    Thd* thd = _curr_thd;
    const std::string plain = name.plain();
    if (Table* t = open_table(thd->db_id, plain.c_str(), LOCK_IX, -1)) return t;
    std::string path = join_path(folder, "table.sql");
    std::string def = get_table_define(meta_node(path), path.c_str());
    if (def.empty()) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, folder);
    if (!run_create(replace_first(def, "%s", name.quoted()), T_CreateTabStmt)) om_raise0();
    Table* t = open_table(thd->db_id, plain.c_str(), LOCK_IX, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, plain.c_str());
    return t;
}

void restore_table_allnode(ImportStmt* s) {
    Thd* thd = _curr_thd;
    commit_trans(thd->trans);
    begin_trans(false, false);
    BackupProgress prog(BackupProgress::RESTORE, BackupProgress::TABLE, s->path);
    prog.set_all(1);
    ObjName name = split_name(s->new_name && *s->new_name ? s->new_name : s->name);
    const std::string plain = name.plain();
    // the backup names the character-set entry after the backed-up table
    ObjName src = split_name(s->name);
    std::string charset = load_meta_info(s->path, src.plain().c_str());
    Table* t = restore_table_define(s->path, name);
    ddl_audit(AUDIT_CLS_TABLE, t->hdr.schema_id, t->hdr.obj_id, t->hdr.name, OBJ_TYPE_TABLE, OP_RESTORE);
    int64_t rows = 0;
    {
        NodeResultWait reg;
        for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
            if (!(clu_nodes[id].bits & NODE_PE) || clu_nodes[id].node_id != id) continue;
            reg.add(uint16_t(id));
        }
        // every other worker is asked first and loads while this node loads its own
        // files; each pipe's close then brings that node's error, if any
        run_with_node_pipes(
            [&](std::vector<RpcPipe*>& pipes) {
                for (size_t slot = 0; slot < reg.nodes.size(); slot++) {
                    int id = reg.nodes[slot];
                    if (id == my_node_id) continue;
                    pipes.push_back(rpc_restore_table_data_begin(
                        uint16_t(id), s->path, const_cast<char*>(plain.c_str()), reg.cookie, int(slot),
                        const_cast<char*>(charset.c_str()), s->encryptor));
                }
            },
            [&] {
                for (size_t slot = 0; slot < reg.nodes.size(); slot++) {
                    if (reg.nodes[slot] != my_node_id) continue;
                    reg.report(slot, restore_table_data(s->path, plain.c_str(), charset.c_str(), s->encryptor));
                }
            });
        rows = reg.wait();
    }
    if (t->kind == TAB_HEAP && t->parti_type == 0) t->record_num = rows;
    reg_sys_trace("RESTORE", "import table %s data row %ld", plain.c_str(), long(rows));
    if (s->reindex) {
        std::string path = join_path(s->path, "index.sql");
        int count = 0;
        std::string text = get_index_define(meta_node(path), path.c_str(), count);
        restore_index(count, count > 0 ? text.c_str() : nullptr, t);
    }
    prog.add_done(rows);
    finish_method();
    if (db_restored_tables && t->indexes) db_restored_tables->push_back(plain);
    send_table_restore_info(s->name ? s->name : plain, rows);
}

void restore_allnode(ImportStmt* s);

// Each sub-folder of the statement's folder restored as an object of the child kind,
// its name being the folder name after the prefix; plain files are counted, not restored.
void do_next_level_restore(BackupProgress& prog, ImportStmt* s, int kind, size_t prefix, bool qualify) {
    DirItem* items = nullptr;
    int n = get_dirs(s->path, &items);
    if (n < 0) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, s->path);
    prog.set_all(n);
    for (int i = 0; i < n; i++) {
        if (!items[i].is_dir) continue;
        const char* base = strrchr(items[i].logical, '/');
        base = base ? base + 1 : items[i].logical;
        // a folder with nothing after its prefix names no object
        if (strlen(base) <= prefix) {
            reg_sys_trace("RESTORE", "folder %s names no object", items[i].logical);
            continue;
        }
        std::string child = base + prefix;
        std::string path = join_path(s->path, base);
        std::string name = child, new_name;
        if (qualify) {
            name = std::string(s->name ? s->name : "") + "." + child;
            if (s->new_name && *s->new_name) new_name = std::string(s->new_name) + "." + child;
        }
        ImportStmt c = *s;
        c.kind = kind;
        c.path = path.data();
        c.name = name.data();
        c.new_name = new_name.empty() ? nullptr : new_name.data();
        restore_allnode(&c);
        prog.add_done(0);
    }
}

void restore_db_allnode(ImportStmt* s) {
    const bool reindex = s->reindex;
    {
        DBInfo info{};
        if (load_db_info(_curr_thd->db_id, info) && info.name) refuse_other_db(s, info.name);
    }
    if (!is_empty_database()) om_raise2(ERR_LVL_ERROR, ERR_RESTORE_DB_NOT_EMPTY);
    if (!restore_local_sys_tables(s->path, s->encryptor)) {
        std::string path = join_path(s->path, "META.INFO");
        int node = clu_node_num > 1 ? rmc_check_meta_info(path.c_str()) : 0;
        if (node <= 0) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, path.c_str());
        // the pipe returns once that node has put the catalog rows in, so the table
        // folders below find them
        rpc_restore_sys_tables(uint16_t(node), s->path, s->encryptor);
    }
    BackupProgress prog(BackupProgress::RESTORE, BackupProgress::DATABASE, s->path);
    ImportStmt c = *s;
    c.reindex = 0;  // the indexes are rebuilt once, after every table
    std::vector<std::string> restored;
    db_restored_tables = &restored;
    try {
        do_next_level_restore(prog, &c, RESTORE_USER, PREFIX_USER, false);
    } catch (OMEx&) {
        db_restored_tables = nullptr;
        throw;
    }
    db_restored_tables = nullptr;
    reindex_tables(restored, reindex);
}

void restore_user_allnode(ImportStmt* s) {
    BackupProgress prog(BackupProgress::RESTORE, BackupProgress::USER, s->path);
    do_next_level_restore(prog, s, RESTORE_SCHEMA, PREFIX_SCHEMA, false);
}

void restore_schema_allnode(ImportStmt* s) {
    Thd* thd = _curr_thd;
    const char* sch = s->new_name && *s->new_name ? s->new_name : s->name;
    if (!sch || !*sch) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, s->path);
    if (get_schema_id(thd->db_id, sch) <= 0) (void)create_schema(thd->db_id, sch, thd->user_id, false, false, nullptr);
    BackupProgress prog(BackupProgress::RESTORE, BackupProgress::SCHEMA, s->path);
    do_next_level_restore(prog, s, RESTORE_TABLE, PREFIX_TABLE, true);
}

void restore_allnode(ImportStmt* s) {
    refuse_instance_path(s->path);
    switch (s->kind) {
    case RESTORE_DATABASE: restore_db_allnode(s); return;
    case RESTORE_USER: restore_user_allnode(s); return;
    case RESTORE_SCHEMA: restore_schema_allnode(s); return;
    case RESTORE_TABLE: restore_table_allnode(s); return;
    default: om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
}

void restore_body(Node* n) {
    auto* s = stmt_cast<ImportStmt>(n);
    if (s->kind < 0 || s->kind > RESTORE_TABLE) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    // the whole-system restore never comes here: do_restore runs it in its own frame
    if (s->kind == RESTORE_SYSTEM) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (!s->path || !*s->path) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, "");
    if (s->all_nodes) {
        need_restore_priv();
        restore_allnode(s);
        return;
    }
    switch (s->kind) {
    case RESTORE_DATABASE: restore_db(s); return;
    case RESTORE_TABLE: restore_table(s); return;
    case RESTORE_SCHEMA: restore_schemas(s, RESTORE_SCHEMA); return;
    case RESTORE_USER: restore_schemas(s, RESTORE_USER); return;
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
    if (!tail || strncasecmp(tail, " Dump Fil", 9) != 0) om_raise(ERR_LVL_ERROR, ERR_BAD_FILE_HEADER, path);
    std::string ver = read_sstr(f);
    size_t blank = ver.find(' ');
    if (blank == std::string::npos || strncasecmp(ver.c_str() + blank, " Dump", 5) != 0) {
        if (version_err == ERR_FILE_VERSION_MISMATCH) om_raise(ERR_LVL_ERROR, ERR_FILE_VERSION_MISMATCH, path);
        om_raise2(ERR_LVL_ERROR, version_err);
    }
}

BackupFile* open_dump_file(const char* path) {
    refuse_instance_path(path);
    BackupFile* f = open_simple_backup_file(path);
    if (!f) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, path);
    try {
        check_dump_header(f, path, ERR_BACKUP_VERSION_MISMATCH);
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
        if (!ok) om_raise2(ERR_LVL_ERROR, ERR_BAD_DECRYPT_PASSWORD);
        f->set_encrypt_mode(has_pw, password, int(strlen(password)));
    }
    int32_t comp = read_i32_or0(f);
    f->set_compress_mode(comp);
    // What follows the fields in this entry (a node's rows in its data file) is
    // enciphered; a later entry starts the cipher again.
    if (has_pw > 0) f->init_encryptor();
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

int64_t data_import(BackupFile* f, Table* t, CharSet* dump_cs, bool direct) {
    Record* rec = dml_record(t->field_num);
    std::vector<uint8_t> buf(FIRST_ROW_BUF);
    int64_t rows = 0;
    std::unique_ptr<TableImport3> imp;
    if (direct && t->kind == TAB_HEAP && !t->auto_parti_type) imp = std::make_unique<TableImport3>(t);
    try {
        for (;;) {
            uint64_t len = 0;
            if (!read_row(f, buf, &len, true)) break;
            rows++;
            dat2record(t, buf.data(), len, rec, dump_cs);
            if (imp) {
                check_insert_record(t, rec);
                row_road_ops->try_insert_blob(t, rec, 0);
                imp->insert(rec);
                dml_clear_record(rec);
            } else {
                (void)insert_table_row(t, rec, 0);
            }
        }
        if (imp) imp->flush();
    } catch (OMEx&) {
        dml_clear_record(rec);
        throw;
    }
    dml_clear_record(rec);
    return rows;
}

void restore_index(int count, const char* text, Table* t) {
    Thd* thd = _curr_thd;
    char* sch = get_schema_name(t->hdr.db_id, t->hdr.schema_id);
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
    const std::string quoted = quote_name(schema.c_str(), tname.c_str());
    const char* p = text;
    for (int line = 1; const char* nl = strchr(p, '\n'); line++, p = nl + 1) {
        std::string stmt(p, size_t(nl - p));
        std::string sql = replace_first(stmt, "\"%s\".\"%s\"", quoted);
        auto* is = stmt_cast<IndexStmt>(parse_one(sql, T_IndexStmt));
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
    auto* s = stmt_cast<ImportStmt>(stmt);
    if (s->kind == IMPORT_TABLE || s->kind == LOAD_TABLE) {
        (void)do_import(stmt);
        return;
    }
    if (s->kind < 0 || s->kind > RESTORE_TABLE) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    // the whole-system restore runs its own frame: it ends the process when it succeeds
    // ALL NODE names the same restore of this node's own files
    if (s->kind == RESTORE_SYSTEM) return restore_sys(s);
    ddl_run(restore_body, stmt);
}

namespace {

// A text for a pipe's answer, in the current memory context; null for an empty one.
char* mc_text(const std::string& s) {
    if (s.empty()) return nullptr;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), s.size() + 1));
    memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// The pipe services' forms: a load asked by another node is this node's own
// transaction, committed when every data file is in and rolled back when one fails.
int64_t node_restore_table_data(const char* folder, char* table, char* charset, char* password) {
    return run_in_own_trans([&] { return restore_table_data(folder, table, charset, password); });
}
bool node_restore_local_sys_tables(char* folder, char* password) {
    int64_t done = run_in_own_trans([&] { return int64_t(restore_local_sys_tables(folder, password)); });
    // the asking node learns of no answer: a container missing here is an error
    if (!done) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, folder);
    return true;
}
char* node_load_meta_info(const char* folder, char* entry) { return mc_text(local_meta_info(folder, entry)); }
char* node_get_table_define(uint16_t, char* path) { return mc_text(local_table_define(path)); }
char* node_get_index_define(uint16_t, char* path, int& count) { return mc_text(local_index_define(path, count)); }

}  // namespace

void install_restore_node_ops() {
    static BackupNodeOps ops;
    ops = *backup_node_ops;
    ops.send_backup_sto_rows = post_node_result;
    ops.restore_table_data = node_restore_table_data;
    ops.restore_local_sys_tables = node_restore_local_sys_tables;
    ops.load_meta_info = node_load_meta_info;
    ops.get_table_define = node_get_table_define;
    ops.get_index_define = node_get_index_define;
    backup_node_ops = &ops;
    msg_set_handler(MSG_LOAD_RESULT, on_load_result);
}
