// modi_log_cat.cpp: the SYS_MODIFY_LOGS rows, one per (database, partition), with the
// oldest kept and the current file number of its log. Readers run in the caller's
// transaction; writers commit it and run in one of their own, so a recorded number
// survives whatever the caller does next. DB_ID is always a key: database 0 (the shared
// log) never matches another database's row.
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "nodes/nodes.h"
#include "stmt/ddl/ddl.h"
#include "storage/table/table_row.h"
#include "tools/modi_log.h"

namespace {

enum class Col { MAX, MIN };

const char* col_name(Col c) { return c == Col::MAX ? "MAX_FILE_NO" : "MIN_FILE_NO"; }

int read_fn(int db, int parti, Col c) {
    OMVar kp = cata_i4_key(parti), kd = cata_i4_key(db);
    CScan s(0, sys_tables[SYSTAB_MODIFY_LOGS], "PARTI_NO", &kp, false);
    s.add_key("DB_ID", &kd);
    if (!s.begin() || !s.next()) return 0;
    return get_field_i4(&s, col_name(c));
}

struct FnWrite {
    int db, parti, fno;
    Col col;
};

// The writer's body inside the DDL frame (own transaction, caller's one re-begun).
void write_fn(Node* arg) {
    const FnWrite* w = reinterpret_cast<const FnWrite*>(arg);
    Table* t = sys_tables[SYSTAB_MODIFY_LOGS];
    OMVar kp = cata_i4_key(w->parti), kd = cata_i4_key(w->db);
    CScan s(0, t, "PARTI_NO", &kp, true);
    s.add_key("DB_ID", &kd);
    if (s.begin() && s.next()) {
        Record* r = new_sys_record(t);
        init_record(r, &s);
        set_field_i4(r, t, col_name(w->col), w->fno);
        s.update(r);
        return;
    }
    if (w->col != Col::MAX) return;
    // A new row starts at 0: the number given takes effect from the next call.
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", w->db);
    set_field_i4(r, t, "PARTI_NO", w->parti);
    set_field_i4(r, t, "MIN_FILE_NO", 0);
    set_field_i4(r, t, "MAX_FILE_NO", 0);
    (void)insert_table_row(t, r, 0);
}

}  // namespace

int get_modify_log_max_fn(int db, int parti) { return read_fn(db, parti, Col::MAX); }
int get_modify_log_min_fn(int db, int parti) { return read_fn(db, parti, Col::MIN); }

void set_modify_log_max_fn(int db, int parti, int fno) {
    FnWrite w{db, parti, fno, Col::MAX};
    ddl_run(write_fn, reinterpret_cast<Node*>(&w));
}

void set_modify_log_min_fn(int db, int parti, int fno) {
    FnWrite w{db, parti, fno, Col::MIN};
    ddl_run(write_fn, reinterpret_cast<Node*>(&w));
}
