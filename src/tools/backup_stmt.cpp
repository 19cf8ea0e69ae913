// backup_stmt.cpp: BACKUP TABLE, SCHEMA, USER and DATABASE into a dump file, appending a
// table to an existing dump, the progress texts, and the boot entry that installs the
// BACKUP and RESTORE handlers. The statement runs as DDL: the session's transaction is
// committed first, and an error rolls back and restores it (ddl_run).
#include "tools/backup_stmt.h"

#include <limits.h>
#include <pthread.h>
#include <time.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "core/os_clock.h"
#include "types/seams/catalog_lookups.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/security/auth_cache.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/os/file_io.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "core/console/xmsg.h"
#include "core/containers/hash.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dispatch/dispatch.h"
#include "storage/file/mount.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "storage/table/vtab_rows.h"
#include "tools/backup_file.h"
#include "tools/backup_int.h"
#include "tools/dump_file.h"
#include "tools/sysback_int.h"
#include "tools/import_int.h"
#include "tools/import_stmt.h"
#include "tools/modi_cat.h"
#include "tools/tools_init.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/txn_init.h"
#include "types/charset.h"
#include "types/datetime/calendar.h"
#include "types/value.h"

static void send_export_info(const char* name, int64_t rows);

namespace {

constexpr int KIND_DB = 1, KIND_USER = 2, KIND_SCHEMA = 3, KIND_TABLE = 4;
constexpr int OP_BACKUP = 41;
constexpr int SYS_ALL_RESTORES_ID = 178;

// The container closed and deleted on every way out; close_file is skipped after an
// error so that a half-written new dump never replaces an older file of its name.
struct OpenDump {
    BackupFile* f = nullptr;
    bool closed = false;
    ~OpenDump() { delete f; }
    void close() {
        f->close_file();
        closed = true;
    }
};

// A new dump at path with its header and attribute entries: 834 when it cannot be made.
BackupFile* create_dump(const char* path, const char* password, int compression) {
    refuse_instance_path(path);
    BackupFile* f = create_simple_backup_file(path);
    if (!f) om_raise(ERR_LVL_ERROR, ERR_EXPORT_FILE_CREATE, path);
    try {
        backup_write_header(f);
        backup_write_file_attr(f, password, compression);
    } catch (OMEx&) {
        delete f;
        throw;
    }
    return f;
}

std::string schema_table_name(Table* t) {
    char* schema = get_schema_name(t->hdr.db_id, t->hdr.schema_id);
    return std::string(schema ? schema : "") + "." + t->hdr.name;
}

// The audit record of a backup or restore, when a rule asks for one.
void audit_table(Table* t, int op) {
    ddl_audit(AUDIT_CLS_TABLE, t->hdr.schema_id, t->hdr.obj_id, t->hdr.name, OBJ_TYPE_TABLE, op);
}

// The dump an appended table goes to: the existing one checked, or a new one when the
// path holds none.
BackupFile* open_for_append(const char* path, const char* password, int compression, bool* appended) {
    refuse_instance_path(path);
    BackupFile* f = open_simple_backup_file(path);
    *appended = f != nullptr;
    if (!f) return create_dump(path, password, compression);
    try {
        check_dump_header(f, path, ERR_FILE_VERSION_MISMATCH);
        check_append_attr(f, password, compression);
    } catch (OMEx&) {
        delete f;
        throw;
    }
    return f;
}

void backup_table(BackupStmt* s) {
    Thd* thd = _curr_thd;
    if (!s->name) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "");
    Table* t = open_table(thd->db_id, s->name, LOCK_IS, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, s->name);
    if (t->hdr.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_TABLE), s->name);
    audit_table(t, OP_BACKUP);
    std::string name = schema_table_name(t);
    if (s->all_nodes) {
        int64_t rows = backup_table_allnode(s->path, t, s->encryptor, s->compress);
        send_export_info(name.c_str(), rows);
        return;
    }
    BackupProgress prog(BackupProgress::BACKUP, BackupProgress::TABLE, s->path);
    prog.set_all(1);
    OpenDump d;
    if (s->append) {
        bool appended = false;
        d.f = open_for_append(s->path, s->encryptor, s->compress, &appended);
        if (appended) {
            // a table dumped again replaces its earlier entry
            d.f->delete_entry(name.c_str());
            reg_sys_trace("BACKUP", "backup table %s append to %s start", t->hdr.name, s->path);
        } else {
            reg_sys_trace("BACKUP", "backup table %s to %s start", t->hdr.name, s->path);
        }
    } else {
        d.f = create_dump(s->path, s->encryptor, s->compress);
        reg_sys_trace("BACKUP", "backup table %s to %s start", t->hdr.name, s->path);
    }
    int64_t rows = export_table(d.f, t);
    prog.add_done(rows);
    d.close();
    reg_sys_trace("BACKUP", "backup table %s finish", t->hdr.name);
    send_export_info(name.c_str(), rows);
}

struct TabName {
    int schema_id;
    std::string name;
};

// The user tables of the current database, in catalog order: those of one schema (> 0),
// of one owner (> 0), or all.
std::vector<TabName> list_tables(int schema, int owner) {
    Thd* thd = _curr_thd;
    std::vector<TabName> out;
    ImportRegion region;
    CScan scan(thd->db_id, sys_tables[SYSTAB_TABLES], nullptr, nullptr, false);
    if (scan.begin()) {
        while (scan.next()) {
            if (get_field_bool(&scan, "IS_SYS")) continue;
            int sid = int(get_field_oid(&scan, "SCHEMA_ID"));
            if (schema > 0 && sid != schema) continue;
            if (owner > 0 && int(get_field_oid(&scan, "USER_ID")) != owner) continue;
            char* n = get_field_str(&scan, "TABLE_NAME");
            out.push_back({sid, n ? n : ""});
        }
    }
    return out;
}

// Every listed table through one table's backup (its rows). A table that cannot be
// opened fails the whole backup with its error: a dump that silently lacks a table it
// was asked to take would restore to less than was there.
template <class Each>
void backup_tables(const std::vector<TabName>& tabs, LockT mode, BackupProgress& prog, Each each) {
    Thd* thd = _curr_thd;
    prog.set_all(int64_t(tabs.size()));
    for (const TabName& tn : tabs) {
        char* schema = get_schema_name(thd->db_id, tn.schema_id);
        if (!schema) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, std::to_string(tn.schema_id).c_str());
        std::string text = std::string(schema) + "." + tn.name;
        Table* t = open_table(thd->db_id, text.c_str(), mode, -1);
        if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, text.c_str());
        int64_t rows = each(t);
        prog.add_done(rows);
        send_export_info(text.c_str(), rows);
    }
}

void export_tables(BackupFile* f, const std::vector<TabName>& tabs, LockT mode, BackupProgress& prog) {
    backup_tables(tabs, mode, prog, [f](Table* t) { return export_table(f, t); });
}

// The name_col texts of the rows of a system table of the current database, in catalog
// order: those whose key_col is key (all for a null key_col), less those whose boolean
// skip_col is true.
std::vector<std::string> list_names(int systab, const char* key_col, int key, const char* name_col,
                                    const char* skip_col = nullptr) {
    Thd* thd = _curr_thd;
    std::vector<std::string> out;
    ImportRegion region;
    CScan scan(thd->db_id, sys_tables[systab], nullptr, nullptr, false);
    if (scan.begin()) {
        while (scan.next()) {
            if (key_col && int(get_field_oid(&scan, key_col)) != key) continue;
            if (skip_col && get_field_bool(&scan, skip_col)) continue;
            char* n = get_field_str(&scan, name_col);
            if (n && *n) out.push_back(n);
        }
    }
    return out;
}

// The folder "<prefix><name>" in path, made on every node: a name holding "/" would
// leave the backup folder (834).
std::string object_folder(const char* path, const char* prefix, const char* name) {
    if (!name || !*name || strchr(name, '/')) om_raise(ERR_LVL_ERROR, ERR_EXPORT_FILE_CREATE, path);
    char* p = make_path_name(path, (std::string(prefix) + name).c_str());
    std::string folder = p;
    mc_free(p);
    make_folder_everywhere(folder);
    return folder;
}

// The cluster-wide user and database backups go on with the next schema or user when one
// fails, and end with the first error, so that a backup missing a part never reports
// success.
struct FirstError {
    bool failed = false;
    ErrSlot slot;
    template <class F>
    void run(const char* what, const std::string& name, F body) {
        try {
            body();
        } catch (OMEx1&) {
            Thd* thd = _curr_thd;
            reg_sys_trace("BACKUP", "backup %s %s failed: %s", what, name.c_str(), thd->err_text);
            if (!failed) slot.save(thd);
            failed = true;
            clear_error_record();
        }
    }
    void raise() {
        if (!failed) return;
        slot.restore(_curr_thd);
        om_raise0();
    }
};

// A copy of the statement for one child object of a cluster-wide backup.
BackupStmt child_stmt(const BackupStmt* s, int kind, const std::string& name, const std::string& path) {
    BackupStmt c = *s;
    c.kind = kind;
    c.name = const_cast<char*>(name.c_str());
    c.path = const_cast<char*>(path.c_str());
    return c;
}

void backup_schema(BackupStmt* s) {
    Thd* thd = _curr_thd;
    int sid = s->name ? get_schema_id(thd->db_id, s->name) : 0;
    if (sid <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, s->name ? s->name : "");
    if (s->all_nodes) {
        BackupProgress prog(BackupProgress::BACKUP, BackupProgress::SCHEMA, s->path);
        std::string folder = object_folder(s->path, "SCHEMA$", s->name);
        reg_sys_trace("BACKUP", "backup schena %s to %s start", s->name, s->path);
        backup_tables(list_tables(sid, 0), LOCK_S, prog, [&](Table* t) {
            return backup_table_allnode(folder.c_str(), t, s->encryptor, s->compress);
        });
        reg_sys_trace("BACKUP", "backup schena %s finish", s->name);
        return;
    }
    OpenDump d;
    d.f = create_dump(s->path, s->encryptor, s->compress);
    d.f->entry_begin(DUMP_USER_TABLES_ENTRY);
    d.f->entry_end();
    reg_sys_trace("BACKUP", "backup schena %s to %s start", s->name, s->path);
    BackupProgress prog(BackupProgress::BACKUP, BackupProgress::SCHEMA, s->path);
    export_tables(d.f, list_tables(sid, 0), LOCK_S, prog);
    d.close();
    reg_sys_trace("BACKUP", "backup schena %s finish", s->name);
}

void backup_user(BackupStmt* s) {
    Thd* thd = _curr_thd;
    int uid = s->name ? get_user_id(thd->db_id, s->name) : 0;
    if (uid <= 0) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, s->name ? s->name : "");
    if (s->all_nodes) {
        BackupProgress prog(BackupProgress::BACKUP, BackupProgress::USER, s->path);
        std::string folder = object_folder(s->path, "USER$", s->name);
        reg_sys_trace("BACKUP", "backup user %s to %s start", s->name, s->path);
        std::vector<std::string> schemas = list_names(SYSTAB_SCHEMAS, "USER_ID", uid, "SCHEMA_NAME");
        prog.set_all(int64_t(schemas.size()));
        FirstError first;
        for (const std::string& sch : schemas) {
            first.run("schema", sch, [&] {
                BackupStmt c = child_stmt(s, KIND_SCHEMA, sch, folder);
                backup_schema(&c);
            });
            prog.add_done(0);
        }
        reg_sys_trace("BACKUP", "backup user %s finish", s->name);
        first.raise();
        return;
    }
    OpenDump d;
    d.f = create_dump(s->path, s->encryptor, s->compress);
    d.f->entry_begin(DUMP_USER_TABLES_ENTRY);
    d.f->entry_end();
    reg_sys_trace("BACKUP", "backup user %s to %s start", s->name, s->path);
    BackupProgress prog(BackupProgress::BACKUP, BackupProgress::USER, s->path);
    export_tables(d.f, list_tables(0, uid), LOCK_S, prog);
    d.close();
    reg_sys_trace("BACKUP", "backup user %s finish", s->name);
}

// The database's DDL lock in shared mode, held to the statement's end: no table, user or
// grant changes while the dump is taken, so that its catalog rows and its tables agree.
// Writes of rows go on.
void lock_db_shared(int db) {
    if (glock(DDL_LOCK_DB | uint64_t(uint32_t(db)), LOCK_S, -1) == LOCK_NOT_GRANTED)
        om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

void backup_db(BackupStmt* s) {
    Thd* thd = _curr_thd;
    DBInfo info{};
    if (!load_db_info(thd->db_id, info) || !info.name) om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, "");
    const char* db = info.name;
    ddl_audit(AUDIT_CLS_DATABASE, 0, thd->db_id, db, 1, OP_BACKUP);
    forcibly_checkpoint(true);
    if (s->all_nodes) {
        reg_sys_trace("BACKUP", "backup database %s to %s start", db, s->path);
        BackupProgress prog(BackupProgress::BACKUP, BackupProgress::DATABASE, s->path);
        std::string folder = object_folder(s->path, "DB$", db);
        {
            char* meta = make_path_name(folder.c_str(), "META.INFO");
            std::string path = meta;
            mc_free(meta);
            OpenDump d;
            d.f = create_dump(path.c_str(), s->encryptor, s->compress);
            lock_db_shared(thd->db_id);
            d.f->entry_begin(DUMP_SYS_TABLES_ENTRY);
            d.f->entry_end();
            export_sys_table(d.f);
            d.f->entry_end();
            d.close();
        }
        std::vector<std::string> users = list_names(SYSTAB_USERS, nullptr, 0, "USER_NAME", "IS_ROLE");
        prog.set_all(int64_t(users.size()));
        FirstError first;
        for (const std::string& u : users) {
            first.run("user", u, [&] {
                BackupStmt c = child_stmt(s, KIND_USER, u, folder);
                backup_user(&c);
            });
            prog.add_done(0);
        }
        reg_sys_trace("BACKUP", "backup database %s finish", db);
        first.raise();
        return;
    }
    OpenDump d;
    d.f = create_dump(s->path, s->encryptor, s->compress);
    reg_sys_event("BACKUP", db, db, "Backup database %s to %s", db, s->path);
    reg_sys_trace("BACKUP", "Backup database %s to %s start", db, s->path);
    lock_db_shared(thd->db_id);
    forcibly_checkpoint(true);
    // Every table is read from one snapshot taken now: a transaction that commits while
    // the dump runs is in it whole or not at all, whichever table it touched.
    StmtSnapshot snap;
    d.f->entry_begin(DUMP_SYS_TABLES_ENTRY);
    d.f->entry_end();
    export_sys_table(d.f);
    d.f->entry_end();
    d.f->entry_begin(DUMP_USER_TABLES_ENTRY);
    d.f->entry_end();
    BackupProgress prog(BackupProgress::BACKUP, BackupProgress::DATABASE, s->path);
    export_tables(d.f, list_tables(0, 0), LOCK_IS, prog);
    d.close();
    reg_sys_trace("BACKUP", "backup database %s finish", db);
}

void backup_body(Node* n) {
    auto* s = stmt_cast<BackupStmt>(n);
    if (!s->path || !*s->path) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_PATH_MISSING);
    // a whole-system backup copies this node's own files: on a node other than the master
    // of a small cluster it must say that every node is backed up (each on its own)
    if (s->kind == 0 && !s->all_nodes && (!(my_node_bits() & NODE_STORE_SERVER) || stosrv_num > 3))
        om_raise2(ERR_LVL_ERROR, ERR_CLUSTER_SYSTEM_BACKUP);
    switch (s->kind) {
    case 0: do_backup_sys(s); return;
    case KIND_DB: backup_db(s); return;
    case KIND_USER: backup_user(s); return;
    case KIND_SCHEMA: backup_schema(s); return;
    case KIND_TABLE: backup_table(s); return;
    default: om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
}

// The instance's own storage folders: a backup never writes there and a restore never
// reads a dump from there.
const char* const INSTANCE_FOLDERS[] = {"/CATA", "/DATA", "/REDO", "/UNDO", "/TEMP", "/ARCH", "/OMLOG"};

bool within(const char* path, const char* folder) {
    size_t n = strlen(folder);
    return strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == 0);
}

}  // namespace

// The attribute entry of an existing dump agrees with the statement: 1241 for a password
// that differs, 1242 for another compression; then both modes are switched on.
void check_append_attr(BackupFile* f, const char* password, int compression) {
    const bool has_pw = password && *password;
    DumpAttr a{};
    bool found = dump_read_attr(f, &a);
    if (found && a.has_password) {
        unsigned char d[DUMP_DIGEST_BYTES];
        if (!has_pw) om_raise2(ERR_LVL_ERROR, ERR_2043);
        str_md5(password, int(strlen(password)), d);
        bool same = memcmp(d, a.digest, DUMP_DIGEST_BYTES) == 0;
        explicit_bzero(d, sizeof d);
        if (!same) om_raise2(ERR_LVL_ERROR, ERR_2043);
    } else if (has_pw) {
        om_raise2(ERR_LVL_ERROR, ERR_2043);
    }
    if ((found && a.compressed) != (compression > 0)) om_raise2(ERR_LVL_ERROR, ERR_2044);
    if (has_pw) f->set_encrypt_mode(1, password, int(strlen(password)));
    if (compression > 0) f->set_compress_mode(compression);
}

void refuse_instance_path(const char* path) {
    char* os = db_path_to_os_path(path);
    if (!os) om_raise(ERR_LVL_ERROR, ERR_PATH_NOT_MAPPED, path);
    char canon[PATH_MAX];
    // the file may not exist yet: its folder decides
    char* slash = strrchr(os, '/');
    if (slash == os) slash++;  // a file right under the root
    if (slash) *slash = 0;
    if (!realpath(slash ? os : ".", canon)) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, path);
    std::string dir_canon = canon;
    for (const char* logical : INSTANCE_FOLDERS) {
        const char* folder = find_path_map(logical);
        if (!folder) continue;
        char fc[PATH_MAX];
        if (!realpath(folder, fc)) continue;
        if (within(dir_canon.c_str(), fc)) om_raise(ERR_LVL_ERROR, ERR_SYS_FILE_PROTECTED, path);
    }
}


// ---- progress records of running backups and restores (BackupProgress)

struct BackupInfo {
    int16_t node;
    int32_t type;
    int32_t model;
    std::string path;
    int64_t all = 0;
    int64_t done = 0;
    int64_t rows = 0;
    int64_t start_us;
    BackupInfo* next = nullptr;
};

namespace {

pthread_mutex_t backup_info_lock = PTHREAD_MUTEX_INITIALIZER;
BackupInfo* backup_info_list = nullptr;

int64_t clock_us() {
    struct timespec ts;
    wall_time(&ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// START_TIME: the record's clock as a local DATETIME.
int64_t local_datetime(int64_t us) {
    time_t secs = time_t(us / 1000000);
    struct tm lt;
    localtime_r(&secs, &lt);
    tagDateTime t{};
    t.year = lt.tm_year + 1900;
    t.month = lt.tm_mon + 1;
    t.day = lt.tm_mday;
    t.day_secs = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
    t.micros = int32_t(us % 1000000);
    return tm2dt(&t);
}

// SYS_ALL_RESTORES: MODEL is the object kind worked on, ALL the items to do, DONE the
// items finished.
void sys_restores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    std::vector<BackupInfo> copy;
    pthread_mutex_lock(&backup_info_lock);
    for (BackupInfo* r = backup_info_list; r; r = r->next) copy.push_back(*r);
    pthread_mutex_unlock(&backup_info_lock);
    sysview::RowRecord rr(7);
    for (const BackupInfo& r : copy) {
        sysview::set_int(rr.col(0), r.node);
        sysview::set_int(rr.col(1), r.type);
        sysview::set_int(rr.col(2), r.model);
        sysview::set_text(rr.col(3), r.path.c_str());
        sysview::set_bigint(rr.col(4), r.all);
        sysview::set_bigint(rr.col(5), r.done);
        var_set_i8(rr.col(6), local_datetime(r.start_us));
        rows.append(make_srow(ctx, rr.rec));
    }
}

}  // namespace

BackupProgress::BackupProgress(int type, int model, const char* path) : rec(new BackupInfo) {
    rec->node = int16_t(my_node_id);
    rec->type = type;
    rec->model = model;
    rec->path = path ? path : "";
    rec->start_us = clock_us();
    pthread_mutex_lock(&backup_info_lock);
    rec->next = backup_info_list;
    backup_info_list = rec;
    pthread_mutex_unlock(&backup_info_lock);
}

BackupProgress::~BackupProgress() {
    pthread_mutex_lock(&backup_info_lock);
    for (BackupInfo** p = &backup_info_list; *p; p = &(*p)->next)
        if (*p == rec) {
            *p = rec->next;
            break;
        }
    pthread_mutex_unlock(&backup_info_lock);
    delete rec;
}

void BackupProgress::set_all(int64_t n) {
    pthread_mutex_lock(&backup_info_lock);
    rec->all = n;
    pthread_mutex_unlock(&backup_info_lock);
}

void BackupProgress::set_failed() {
    pthread_mutex_lock(&backup_info_lock);
    rec->done = -1;
    pthread_mutex_unlock(&backup_info_lock);
}

void BackupProgress::add_done(int64_t rows) {
    pthread_mutex_lock(&backup_info_lock);
    rec->done++;
    rec->rows += rows;
    pthread_mutex_unlock(&backup_info_lock);
}

std::string pad_progress_name(const char* name) {
    std::string s = name ? name : "";
    if (s.size() >= 63) return s;
    s += ' ';
    while (s.size() < 63) s += '-';
    return s;
}

void send_progress_text(const std::string& utf8) {
    Thd* thd = _curr_thd;
    DBC* c = thd ? thd->session : nullptr;
    if (!c || !c->ops) return;
    const char* p = utf8.data();
    int n = int(utf8.size());
    CharSet* from = om_charset_utf8_general_ci;
    CharSet* to = c->client_charset;
    if (from && to && from != to) p = strconv(curr_mem(), from, to, p, n, &n);
    if (dbc_send(c, "M", 1) < 0 || dbc_send_lv(c, p, uint32_t(n)) < 0) return;
    if (c->ops->flush) c->ops->flush(c);
}

// "backup table %s data rows %ld success" (translated) with the padded name.
static void send_export_info(const char* name, int64_t rows) {
    std::string padded = pad_progress_name(name);
    std::vector<char> buf(padded.size() + 128);
    snprintf(buf.data(), buf.size(), get_xmsg("backup table %s data rows %ld success"), padded.c_str(), long(rows));
    send_progress_text(buf.data());
}

static void do_backup(Node* stmt) {
    auto* s = stmt_cast<BackupStmt>(stmt);
    // the export kinds answer a result set inside the dispatcher's command frame
    if (s->kind == 7) return export_table(s->name ? s->name : "", s->trans_from, s->trans_to);
    if (s->kind == 6) return export_database(s->trans_from, s->trans_to);
    ddl_run(backup_body, stmt);
}

// The boot calls this once: the list of running steps, its system view and the
// statements' handlers.
void init_backup_info() {
    pthread_mutex_lock(&backup_info_lock);
    backup_info_list = nullptr;
    pthread_mutex_unlock(&backup_info_lock);
    reg_vtab_rows_maker(SYS_ALL_RESTORES_ID, sys_restores_rows_maker);
    set_stmt_handler(T_BackupStmt, do_backup);
    set_stmt_handler(T_ImportStmt, do_restore);
    install_restore_node_ops();
    install_backup_node_ops();
    init_import_services();
    init_modi_catalog();
}
