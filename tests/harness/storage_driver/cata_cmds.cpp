// cata_cmds.cpp: catalog commands of sv_storage_driver, over the system tables the boot
// opened.
//   catstores            every stored system table and system index has its fixed store,
//                        in use under the table's key       -> DRV catstores ok N | bad ...
//   catdb                the rows of database 1     -> DRV catdb ID NAME ROWS | catdb none
//   catins N BASE        one committed transaction of N SYS_OBJECTS rows of database 1
//                        (OBJ_ID BASE + i, OBJ_NAME "OBJ<BASE + i>", OBJ_TYPE 5), reported
//                        once the commit is on disk        -> DRV catins done N
//   catid ID             CScan by (DB_ID 1, OBJ_ID ID) through its index
//                                                  -> DRV catrow ID NAME ..., DRV catid ID N idx
//   catname NAME         CScan by (DB_ID 1, OBJ_NAME NAME)  -> rows, DRV catname NAME N
//   cattype T            CScan by OBJ_TYPE T alone (no index) -> DRV cattype T N seq
#include "cata_cmds.h"

#include <stdio.h>

#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "core/utils.h"
#include "driver_out.h"
#include "storage/gstore.h"
#include "storage/table.h"
#include "storage/table_row.h"
#include "txn/txn_init.h"
#include "txn/trans.h"

namespace {

void bind_own_trans() {
    Thd* t = _curr_thd;
    if (!t->own_trans) {
        TransCtl* c = alloc_trans_ctl();
        c->iso_level = 1;
        t->own_trans = c;
    }
    bind_trans(t->own_trans);
}

OMVar i4(int v) {
    OMVar k{};
    var_set_fixed(&k, 4);
    k.val.i4 = v;
    return k;
}

void cat_stores() {
    int n = 0;
    for (const SysTabDef& d : sys_tables_defs) {
        if (!d.name) continue;  // an empty position
        uint64_t key = uint64_t(1) << 32 | uint32_t(d.id);
        auto check = [&](uint32_t g) {
            GStore r;
            if (!get_gstore(g, r) || !gsto_in_use(r) || gsto_key(r) != key) {
                out("catstores bad %s %u", d.name, g);
                return false;
            }
            n++;
            return true;
        };
        if (!check(sys_table_store(d))) return;
        for (int i = 0; i < d.idx_num; i++)
            if (!check(sys_index_store(d.idxs[i]))) return;
    }
    out("catstores ok %d", n);
}

// Prints the rows of a scan; their count.
int print_rows(CScan& s) {
    int n = 0;
    if (s.begin())
        while (s.next()) {
            out("catrow %d %s", get_field_i4(&s, "OBJ_ID"), get_field_str(&s, "OBJ_NAME"));
            n++;
        }
    return n;
}

}  // namespace

bool run_cata_line(const std::string& op, std::istringstream& in) {
    Table* objs = sys_tables[SYSTAB_OBJECTS];
    if (op == "catstores") {
        cat_stores();
    } else if (op == "catdb") {
        bind_own_trans();
        OMVar k = i4(1);
        CScan s(0, sys_tables[SYSTAB_DATABASES], "DB_ID", &k, false);
        if (s.begin() && s.next())
            out("catdb %d %s %d", get_field_i4(&s, "DB_ID"), get_field_str(&s, "DB_NAME"), s.row_count());
        else out("catdb none");
        commit_trans(nullptr);
    } else if (op == "catins") {
        long n = 0, base = 0;
        in >> n >> base;
        bind_own_trans();
        begin_trans(false, false);
        for (long i = 0; i < n; i++) {
            Record* r = new_sys_record(objs);
            std::string name = "OBJ" + std::to_string(base + i);
            set_field_i4(r, objs, "DB_ID", 1);
            set_field_i4(r, objs, "USER_ID", 1);
            set_field_i4(r, objs, "SCHEMA_ID", 1);
            set_field_i4(r, objs, "OBJ_ID", int(base + i));
            set_field_str(r, objs, "OBJ_NAME", name.c_str());
            set_field_i4(r, objs, "OBJ_TYPE", 5);
            set_field_bool(r, objs, "DROPED", false);
            insert_table_row(objs, r, 0);
        }
        commit_trans(nullptr);
        flush_redo_log(0);
        out("catins done %ld", n);
    } else if (op == "catid" || op == "catname" || op == "cattype") {
        std::string arg;
        in >> arg;
        bind_own_trans();
        begin_trans(false, false);
        OMVar k{};
        if (op == "catname") var_set_bytes(&k, arg.data(), uint32_t(arg.size()));
        else k = i4(atoi(arg.c_str()));
        if (op == "cattype") {
            CScan s(0, objs, "OBJ_TYPE", &k, false);
            int n = print_rows(s);
            out("cattype %s %d %s", arg.c_str(), n, s.chosen_index() ? "idx" : "seq");
        } else {
            CScan s(1, objs, op == "catid" ? "OBJ_ID" : "OBJ_NAME", &k, false);
            int n = print_rows(s);
            out("%s %s %d %s", op.c_str(), arg.c_str(), n, s.chosen_index() ? "idx" : "seq");
        }
        var_clear(&k);
        commit_trans(nullptr);
    } else {
        return false;
    }
    return true;
}
