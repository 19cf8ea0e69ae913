// bldin_backup_plan.cpp: the backup-plan routines: plans (SYS_BACKUP_PLANS) and their
// items (SYS_BACKUP_ITEMS) of the session's current database, created, changed and
// dropped. The server stores plans and does not run them. Every check comes before the
// routine's first change, so a failing call leaves both tables as they were.
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "catalog/security/security.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "pl/bldin/bldin_int.h"
#include "storage/block/row.h"
#include "storage/file/mount.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"

namespace {

// A plan of type BAK can be created only while this is the current database; EXP plans are
// accepted in any database.
constexpr int SYSTEM_DB_ID = 1;
constexpr int OP_BACKUP = 41;
// Minutes, as are PERIOD, TIME_OFF and IPERIOD, while START_T and NEXT_RUN_T are in microseconds.
constexpr int MIN_PERIOD_MIN = 10;
// Held in 64 bits: an offset of 36 minutes already comes to 2,160,000,000 microseconds, past the
// 32-bit range.
constexpr int64_t US_PER_MIN = 60000000;
// The plans of one database change one caller at a time: the uniqueness and numbering
// checks and the row they allow happen under this lock, held to the transaction's end.
constexpr uint64_t PLAN_LOCK_CLASS = uint64_t(0x14) << 56;

Table* plans() { return sys_tables[SYSTAB_BACKUP_PLANS]; }
Table* items() { return sys_tables[SYSTAB_BACKUP_ITEMS]; }

// Plans describe backups of the database and files in its folders: the backup right on
// the current database is needed to keep them.
// Also takes the database's plan lock.
void need_backup_right() {
    Thd* thd = _curr_thd;
    // The right is checked before the lock, so a caller without it fails here and never waits for
    // or holds the plan lock.
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, OP_BACKUP)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    // The class fills the top byte of the key and the database id the low 32 bits: database 1
    // locks 0x1400000000000001. The cast to uint32_t keeps a negative id from spreading its sign
    // into the class byte.
    if (glock(PLAN_LOCK_CLASS | uint32_t(thd->db_id), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

// Covers the first n arguments only. A routine with optional trailing arguments passes a smaller n
// and tests those itself before reading them.
void need_args(OMVar* args, int n) {
    for (int i = 0; i < n; i++)
        if (arg_null(&args[i])) om_raise2(ERR_LVL_ERROR, ERR_NULL_ARGUMENT);
}

char* text_arg(OMVar* a) { return bldin_text_utf8(a); }

// Changes the text in place. Only ASCII letters move, so the bytes of multi-byte UTF-8 characters
// stay as they are.
void upper_ascii(char* s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
}

// A text key cell over s (not copied: s outlives the scan).
OMVar text_key(const char* s) {
    OMVar k{};
    // The length leaves out the terminating zero, so the key holds just the characters of the
    // name.
    var_set_bytes(&k, s, uint32_t(strlen(s)));
    return k;
}

// The folder maps through the mount table (the disk is not looked at).
bool dir_maps(const char* folder) {
    // A null result means the folder has no mapping. Otherwise the path is a buffer the caller
    // must free, and here only its existence matters.
    char* os = db_path_to_os_path(folder);
    if (!os) return false;
    mc_free(os);
    return true;
}

// A file name of a plan stays inside the plan's folder: no folder part, no "..".
void check_file_name(const char* name, int argno) {
    // The ".." test looks anywhere in the name, so "a..b" is refused as well. argno is the
    // argument's position counted from 1, for the error text.
    if (strchr(name, '/') || strchr(name, '\\') || strstr(name, ".."))
        om_raise(ERR_LVL_ERROR, ERR_BAD_ARG_VALUE, argno, "a file name without a folder");
}

// A copy of the plan row's fields, usable after the scan that read it is gone. With found false
// the other fields hold only their defaults.
struct Plan {
    bool found = false;
    std::string type, path;
    int32_t period = 0;
    int64_t start = 0;
};

Plan find_plan(const char* name) {
    Plan p;
    OMVar k = text_key(name);
    // The last argument is false in the scans here that only read, and true in those that go on to
    // update or remove a row.
    CScan s(_curr_thd->db_id, plans(), "PLAN_NAME", &k, false);
    if (s.begin() && s.next()) {
        p.found = true;
        char* t = get_field_str(&s, "PTYPE");
        char* f = get_field_str(&s, "PATH");
        // A null column becomes an empty string, because a std::string must not be built from a
        // null pointer.
        p.type = t ? t : "";
        p.path = f ? f : "";
        p.period = get_field_i4(&s, "PERIOD");
        p.start = get_field_i8(&s, "START_T");
    }
    return p;
}

// Raises unless the plan exists and, when type is given, has that type in any letter case. A null
// type accepts both kinds, which is how file rules reach BAK and EXP plans alike.
Plan need_plan(const char* name, const char* type) {
    Plan p = find_plan(name);
    if (!p.found) om_raise(ERR_LVL_ERROR, ERR_BACKUP_PLAN_NOT_FOUND, name);
    if (type && strcasecmp(p.type.c_str(), type) != 0) om_raise(ERR_LVL_ERROR, ERR_BACKUP_PLAN_KIND, type);
    return p;
}

// The operating-system path of a file in the plan's folder.
std::string plan_file_os(const Plan& p, const char* file) {
    // The plan row keeps the folder as the caller wrote it, so it is mapped again on each use and
    // can fail here even though it mapped when the plan was created.
    char* os = db_path_to_os_path(p.path.c_str());
    if (!os) om_raise(ERR_LVL_ERROR, ERR_DIR_NO_EXIST, p.path.c_str());
    std::string r = os;
    mc_free(os);
    // Adds the separator only when it is missing: "/data/bak" and "/data/bak/" both give
    // "/data/bak/a.dmp" for the file a.dmp. The empty test must come first, since back() on an
    // empty string is undefined.
    if (r.empty() || r.back() != '/') r += '/';
    return r + file;
}

void refuse_existing_file(const Plan& p, const char* file) {
    std::string os = plan_file_os(p, file);
    struct stat st;
    // Whatever stat finds under that name refuses the item, a directory as much as a file.
    if (file_ops->stat(os.c_str(), &st) == 0) om_raise(ERR_LVL_ERROR, ERR_FILE_EXISTS_ON_DISK, os.c_str());
}

// One new item row of the plan.
struct NewItem {
    int32_t no;
    // The four text pointers are borrowed, so they must stay valid until insert_item has stored
    // the row.
    const char* obj_name;
    const char* obj_type;
    const char* op_type;
    const char* file;
    // Minutes after the plan's start at which the item first runs.
    int32_t time_off;
    bool incremental;
    int32_t iperiod;
};

// Writes the row without any check of its own: the caller must already hold the plan lock and have
// verified number, offset and file name.
void insert_item(const char* plan, const Plan& p, const NewItem& it) {
    Table* t = items();
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", _curr_thd->db_id);
    set_field_str(r, t, "PLAN_NAME", plan);
    set_field_i4(r, t, "ITEM_NO", it.no);
    set_field_str(r, t, "OBJ_NAME", it.obj_name);
    set_field_str(r, t, "OBJ_TYPE", it.obj_type);
    set_field_str(r, t, "OP_TYPE", it.op_type);
    set_field_str(r, t, "FILE_NAME", it.file);
    set_field_i4(r, t, "FILE_KEEP_CNT", 0);
    set_field_i4(r, t, "TIME_OFF", it.time_off);
    // The first run is the plan's start plus the offset: an offset of 15 gives START_T +
    // 900,000,000. It is worked out once, here; bldin_bak_modify_item_run_time can replace it
    // later.
    set_field_i8(r, t, "NEXT_RUN_T", p.start + int64_t(it.time_off) * US_PER_MIN);
    // Other items get no incremental period or start, and their iperiod of 0 is never stored.
    if (it.incremental) {
        set_field_i4(r, t, "IPERIOD", it.iperiod);
        set_field_i8(r, t, "ISTART_T", p.start);
    }
    insert_table_row(t, r, 0);
}

}  // namespace

void bldin_bak_create_plan(OMVar* args, OMVar*) {
    need_args(args, 5);
    // An empty plan name is refused with the same error as a null one.
    if (arg_len(&args[0]) == 0) om_raise2(ERR_LVL_ERROR, ERR_NULL_ARGUMENT);
    // The lock must be held before find_plan looks for the name; otherwise two callers could both
    // find it free and both insert it.
    need_backup_right();
    char* name = text_arg(&args[0]);
    char* type = text_arg(&args[1]);
    char* folder = text_arg(&args[2]);
    int64_t start = arg_i8(&args[3]);
    int32_t period = arg_i4(&args[4]);
    // The type is stored in upper case, the form in which bldin_bak_modify_plan_state looks for
    // "EXP" and "BAK".
    upper_ascii(type);
    if (strcmp(type, "BAK") != 0 && strcmp(type, "EXP") != 0)
        om_raise(ERR_LVL_ERROR, ERR_BAD_ARG_VALUE, 2, "BAK or EXP");
    Thd* thd = _curr_thd;
    if (strcmp(type, "BAK") == 0 && thd->db_id != SYSTEM_DB_ID) om_raise2(ERR_LVL_ERROR, ERR_SYS_BACKUP_NOT_SYS_DB);
    if (!dir_maps(folder)) om_raise(ERR_LVL_ERROR, ERR_DIR_NO_EXIST, folder);
    if (find_plan(name).found) om_raise(ERR_LVL_ERROR, ERR_BACKUP_PLAN_EXISTS, name);
    Table* t = plans();
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", thd->db_id);
    set_field_str(r, t, "PLAN_NAME", name);
    set_field_str(r, t, "PTYPE", type);
    set_field_i8(r, t, "START_T", start);
    // A short period is raised, not refused: 3 is stored as 10, and the offsets of later items are
    // then measured against 10.
    set_field_i4(r, t, "PERIOD", period < MIN_PERIOD_MIN ? MIN_PERIOD_MIN : period);
    // A new plan starts disabled, so items can be added before bldin_bak_modify_plan_state turns
    // it on.
    set_field_bool(r, t, "ENABLE", false);
    set_field_str(r, t, "PATH", folder);
    set_field_i4(r, t, "CURR_ITEM", 1);
    insert_table_row(t, r, 0);
}

void bldin_bak_modify_plan_state(OMVar* args, OMVar*) {
    need_args(args, 2);
    need_backup_right();
    char* name = text_arg(&args[0]);
    bool on = args[1].val.b[0] != 0;
    Thd* thd = _curr_thd;
    Table* t = plans();
    auto set_enable = [&](CScan& s) {
        Record* r = new_sys_record(t);
        // Fills the new record from the row the scan stands on, so that the columns not set
        // afterwards keep their stored values.
        init_record(r, &s);
        set_field_bool(r, t, "ENABLE", on);
        s.update(r);
    };
    OMVar kn = text_key(name), kexp = text_key("EXP");
    {
        // The name is tried as an EXP plan first. Any number of those may be active at once, so a
        // match is switched and the routine ends before the check for BAK plans.
        CScan s(thd->db_id, t, "PLAN_NAME", &kn, true);
        s.add_key("PTYPE", &kexp);
        if (s.begin() && s.next()) {
            set_enable(s);
            return;
        }
    }
    // At most one BAK plan may be active, so enabling one looks for an active one under any name,
    // the named plan included. This precedes the search for the name: with a BAK plan active, an
    // unknown name gets this error and not the "not found" one. Disabling needs no such check.
    if (on) {
        OMVar kbak = text_key("BAK");
        OMVar kon{};
        var_set_bool(&kon, 1);
        CScan s(thd->db_id, t, "PTYPE", &kbak, false);
        s.add_key("ENABLE", &kon);
        if (s.begin()) om_raise2(ERR_LVL_ERROR, ERR_ACTIVE_SYS_PLAN_EXISTS);
    }
    CScan s(thd->db_id, t, "PLAN_NAME", &kn, true);
    if (!(s.begin() && s.next())) om_raise(ERR_LVL_ERROR, ERR_BACKUP_PLAN_NOT_FOUND, name);
    set_enable(s);
}

// A plan that does not exist is no error: the first scan finds nothing, and any items stored under
// the name are still removed.
void bldin_bak_drop_plan(OMVar* args, OMVar*) {
    need_args(args, 1);
    need_backup_right();
    char* name = text_arg(&args[0]);
    Thd* thd = _curr_thd;
    OMVar kn = text_key(name);
    CScan s(thd->db_id, plans(), "PLAN_NAME", &kn, true);
    if (s.begin()) {
        // every check first: an active plan leaves plan and items in place
        while (s.next())
            if (get_field_bool(&s, "ENABLE")) om_raise2(ERR_LVL_ERROR, ERR_DROP_ACTIVE_PLAN);
        // The check loop has run the scan to its end, so it must be started again before the rows
        // can be removed.
        s.begin();
        while (s.next()) s.remove();
    }
    CScan si(thd->db_id, items(), "PLAN_NAME", &kn, true);
    if (si.begin())
        while (si.next()) si.remove();
}

void bldin_bak_modify_plan_curr_item(OMVar* args, OMVar*) {
    need_args(args, 2);
    need_backup_right();
    char* name = text_arg(&args[0]);
    OMVar kn = text_key(name);
    Table* t = plans();
    CScan s(_curr_thd->db_id, t, "PLAN_NAME", &kn, true);
    if (!(s.begin() && s.next())) om_raise(ERR_LVL_ERROR, ERR_BACKUP_PLAN_NOT_FOUND, name);
    Record* r = new_sys_record(t);
    // Loads the stored row first, so that only CURR_ITEM changes.
    init_record(r, &s);
    set_field_i4(r, t, "CURR_ITEM", arg_i4(&args[1]));
    s.update(r);
}

void bldin_bak_add_bak_item(OMVar* args, OMVar*) {
    need_args(args, 3);
    if (arg_len(&args[1]) == 0) om_raise2(ERR_LVL_ERROR, ERR_NULL_ARGUMENT);
    need_backup_right();
    char* name = text_arg(&args[0]);
    char* file = text_arg(&args[1]);
    int32_t off = arg_i4(&args[2]);
    check_file_name(file, 2);
    Plan p = need_plan(name, "BAK");
    // The offset must fall inside one period: with a period of 60, 59 is accepted and 60 refused.
    if (off >= p.period) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_OFFSET_TOO_LONG);
    OMVar kn = text_key(name);
    {
        CScan s(_curr_thd->db_id, items(), "PLAN_NAME", &kn, false);
        if (s.begin())
            while (s.next()) {
                char* op = get_field_str(&s, "OP_TYPE");
                // A plan holds one full backup item; a second is refused whatever its file or
                // offset.
                if (op && strcasecmp(op, "BACKUP") == 0) om_raise2(ERR_LVL_ERROR, ERR_PLAN_TWO_FULL_ITEMS);
            }
    }
    refuse_existing_file(p, file);
    // Number 1 is free once the loop has found no full item, because an incremental item is
    // numbered one above its full item and that full item cannot be dropped by number before it.
    insert_item(name, p, {1, "SYSTEM", "SYSTEM", "BACKUP", file, off, false, 0});
}

void bldin_bak_add_inc_item(OMVar* args, OMVar*) {
    need_args(args, 3);
    need_backup_right();
    char* name = text_arg(&args[0]);
    int32_t off = arg_i4(&args[1]);
    int32_t iperiod = arg_i4(&args[2]);
    Plan p = need_plan(name, "BAK");
    if (off >= p.period) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_OFFSET_TOO_LONG);
    // A period below one minute is raised to 1, while one as long as the plan's period or longer
    // is refused.
    if (iperiod < 1) iperiod = 1;
    if (iperiod >= p.period) om_raise2(ERR_LVL_ERROR, ERR_INCR_PERIOD_TOO_LONG);
    int32_t full_no = 0, full_off = 0;
    std::string full_file;
    OMVar kn = text_key(name);
    {
        CScan s(_curr_thd->db_id, items(), "PLAN_NAME", &kn, false);
        if (s.begin())
            while (s.next()) {
                char* op = get_field_str(&s, "OP_TYPE");
                // Any item other than a full backup must be the incremental one already there, so
                // a plan gets at most one of each.
                if (!op || strcasecmp(op, "BACKUP") != 0) om_raise2(ERR_LVL_ERROR, ERR_PLAN_TWO_INCR_ITEMS);
                full_no = get_field_i4(&s, "ITEM_NO");
                full_off = get_field_i4(&s, "TIME_OFF");
                char* f = get_field_str(&s, "FILE_NAME");
                full_file = f ? f : "";
            }
    }
    // full_no is still 0 when the loop met no full item, and an incremental backup needs one as
    // its base.
    if (full_no <= 0) om_raise2(ERR_LVL_ERROR, ERR_INCR_BASE_MISSING);
    // The incremental item must start strictly after its base: with the full item at offset 10,
    // the earliest accepted is 11.
    if (off <= full_off) om_raise2(ERR_LVL_ERROR, ERR_INCR_OFFSET_TOO_EARLY);
    // The row takes the full item's file name to tie it to its base, so no file name is asked of
    // the caller and none is looked for on disk.
    insert_item(name, p, {full_no + 1, "SYSTEM", "SYSTEM", "BACKUP_INC", full_file.c_str(), off, true, iperiod});
}

void bldin_bak_add_exp_item(OMVar* args, OMVar*) {
    need_args(args, 5);
    if (arg_len(&args[3]) == 0) om_raise2(ERR_LVL_ERROR, ERR_NULL_ARGUMENT);
    need_backup_right();
    char* name = text_arg(&args[0]);
    char* obj = text_arg(&args[1]);
    char* type = text_arg(&args[2]);
    char* file = text_arg(&args[3]);
    int32_t off = arg_i4(&args[4]);
    upper_ascii(type);
    if (strcmp(type, "DATABASE") != 0 && strcmp(type, "TABLE") != 0)
        om_raise(ERR_LVL_ERROR, ERR_BAD_ARG_VALUE, 3, "DATABASE or TABLE");
    check_file_name(file, 4);
    Plan p = need_plan(name, "EXP");
    if (off >= p.period) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_OFFSET_TOO_LONG);
    refuse_existing_file(p, file);
    int32_t top = 0;
    OMVar kn = text_key(name);
    {
        CScan s(_curr_thd->db_id, items(), "PLAN_NAME", &kn, false);
        if (s.begin())
            while (s.next()) {
                int32_t no = get_field_i4(&s, "ITEM_NO");
                // Numbering goes on from the highest number in use and leaves gaps alone: items 1
                // and 3 are followed by 4.
                if (no > top) top = no;
                char* f = get_field_str(&s, "FILE_NAME");
                // File names are compared without regard to case, so "A.dmp" and "a.dmp" cannot
                // both be in one plan.
                if (f && strcasecmp(f, file) == 0) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_ITEM_FILE_EXISTS);
            }
    }
    insert_item(name, p, {top + 1, obj, type, "EXPORT", file, off, false, 0});
}

void bldin_bak_add_file_item(OMVar* args, OMVar*) {
    need_args(args, 4);
    need_backup_right();
    char* name = text_arg(&args[0]);
    char* file = text_arg(&args[1]);
    int32_t keep = arg_i4(&args[2]);
    char* op = text_arg(&args[3]);
    upper_ascii(op);
    bool move = strcmp(op, "MOVE") == 0;
    if (!move && strcmp(op, "DELETE") != 0) om_raise(ERR_LVL_ERROR, ERR_BAD_ARG_VALUE, 4, "DELETE or MOVE");
    // The target folder is required for MOVE only; for DELETE the fifth argument is not read at
    // all.
    if (move && arg_null(&args[4])) om_raise(ERR_LVL_ERROR, ERR_BAD_ARG_VALUE, 5, "not null");
    char* target = move ? text_arg(&args[4]) : nullptr;
    Plan p = need_plan(name, nullptr);
    if (move && strncasecmp(p.path.c_str(), target, strlen(target)) == 0)
        om_raise2(ERR_LVL_ERROR, ERR_MOVE_TO_SOURCE_FOLDER);
    Table* t = items();
    OMVar kn = text_key(name), kf = text_key(file);
    CScan s(_curr_thd->db_id, t, "PLAN_NAME", &kn, true);
    s.add_key("FILE_NAME", &kf);
    // A file rule is not a row of its own but is written into an existing item with that file
    // name, so the item has to be added first.
    if (!(s.begin() && s.next())) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_DEPENDENCY_MISSING);
    // a rule would steer a runner's moves: the target must map, and without ".."
    if (move && (strstr(target, "..") || !dir_maps(target))) om_raise(ERR_LVL_ERROR, ERR_DIR_NO_EXIST, target);
    Record* r = new_sys_record(t);
    init_record(r, &s);
    // DELETE leaves a move path stored by an earlier MOVE rule in the row; FILE_OP tells which
    // rule holds.
    if (move) set_field_str(r, t, "FILE_MOVE_PATH", target);
    set_field_str(r, t, "FILE_OP", op);
    set_field_i4(r, t, "FILE_KEEP_CNT", keep);
    s.update(r);
}

void bldin_bak_drop_item_by_no(OMVar* args, OMVar*) {
    need_args(args, 2);
    need_backup_right();
    char* name = text_arg(&args[0]);
    int32_t no = arg_i4(&args[1]);
    Thd* thd = _curr_thd;
    OMVar kn = text_key(name), kinc = text_key("BACKUP_INC"), kno = cata_i4_key(no);
    {
        CScan s(thd->db_id, items(), "PLAN_NAME", &kn, false);
        s.add_key("OP_TYPE", &kinc);
        // While an incremental item exists it must go first. With full item 1 and incremental item
        // 2, dropping 1 fails here and dropping 2 passes. A number that matches no item also gets
        // this error in such a plan. One row is enough to look at, since a plan has at most one
        // incremental item.
        if (s.begin() && s.next() && get_field_i4(&s, "ITEM_NO") != no)
            om_raise2(ERR_LVL_ERROR, ERR_DROP_FULL_WITH_INCRS);
    }
    CScan s(thd->db_id, items(), "PLAN_NAME", &kn, true);
    s.add_key("ITEM_NO", &kno);
    if (!(s.begin() && s.next())) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_ITEM_NOT_FOUND);
    s.remove();
}

void bldin_bak_drop_item_by_objname(OMVar* args, OMVar*) {
    need_args(args, 3);
    need_backup_right();
    char* name = text_arg(&args[0]);
    char* type = text_arg(&args[1]);
    char* obj = text_arg(&args[2]);
    OMVar kn = text_key(name), kt = text_key(type), ko = text_key(obj);
    CScan s(_curr_thd->db_id, items(), "PLAN_NAME", &kn, true);
    s.add_key("OBJ_TYPE", &kt);
    s.add_key("OBJ_NAME", &ko);
    // One call removes one row, the first that matches plan, type and object name; further items
    // on the same object need further calls.
    if (!(s.begin() && s.next())) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_ITEM_NOT_FOUND);
    s.remove();
}

void bldin_bak_modify_item_run_time(OMVar* args, OMVar*) {
    // Only the plan name and item number are required; the two times after them may be null and
    // are tested below.
    need_args(args, 2);
    need_backup_right();
    char* name = text_arg(&args[0]);
    int32_t no = arg_i4(&args[1]);
    // a missing next run time means now: a run time is never in the past
    int64_t now = sys_time_us;
    int64_t next = arg_null(&args[2]) ? now : arg_i8(&args[2]);
    // A time already past is moved up to now, not refused.
    if (next < now) next = now;
    Table* t = items();
    OMVar kn = text_key(name), kno = cata_i4_key(no);
    CScan s(_curr_thd->db_id, t, "PLAN_NAME", &kn, true);
    s.add_key("ITEM_NO", &kno);
    if (!(s.begin() && s.next())) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_ITEM_NOT_FOUND);
    Record* r = new_sys_record(t);
    init_record(r, &s);
    set_field_i8(r, t, "NEXT_RUN_T", next);
    // a missing incremental start time leaves the stored one
    if (!arg_null(&args[3])) set_field_i8(r, t, "ISTART_T", arg_i8(&args[3]));
    s.update(r);
}
