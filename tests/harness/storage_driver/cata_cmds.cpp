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
//   tabmake ID           one committed transaction writing the catalog rows of table ID
//                        "TAB<ID>" of database 1: columns ID INTEGER, NAME VARCHAR(20),
//                        DOC CLOB; two hash partitions; a large-object store per
//                        partition; an index IX<ID> on NAME with its own store; its
//                        SYS_OBJECTS row                    -> DRV tabmake ID
//   tabopen ID           open_table by id, then by name     -> DRV tab <descriptor>,
//                                                              DRV tabsame 1 | none
#include "cata_cmds.h"

#include <stdio.h>

#include <string>

#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "driver_out.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/txn_init.h"
#include "txn/trans.h"

void bind_own_trans() {
    Thd* t = _curr_thd;
    if (!t->own_trans) {
        TransCtl* c = alloc_trans_ctl();
        c->iso_level = 1;
        t->own_trans = c;
    }
    bind_trans(t->own_trans);
}

namespace {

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

Record* sys_row(Table*& t, int pos) {
    t = sys_tables[pos];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    return r;
}

void add_column(int id, int no, const char* name, const char* type, int scale, bool varying) {
    Table* t;
    Record* r = sys_row(t, SYSTAB_COLUMNS);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_i4(r, t, "COL_NO", no);
    set_field_str(r, t, "COL_NAME", name);
    set_field_str(r, t, "TYPE_NAME", type);
    set_field_i4(r, t, "SCALE", scale);
    set_field_bool(r, t, "VARYING", varying);
    insert_table_row(t, r, 0);
}

void add_hash2_table_row(int id, const char* name, int fields, int pct_free) {
    Table* t;
    Record* r = sys_row(t, SYSTAB_TABLES);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_str(r, t, "TABLE_NAME", name);
    set_field_i4(r, t, "TABLE_TYPE", 0);
    set_field_i4(r, t, "TEMP_TYPE", 0);
    set_field_i4(r, t, "FIELD_NUM", fields);
    set_field_i4(r, t, "HOTSPOT_NUM", 1);
    set_field_i4(r, t, "PARTI_TYPE", 3);
    set_field_i4(r, t, "PARTI_NUM", 2);
    set_field_str(r, t, "PARTI_KEY", "\"ID\"");
    set_field_i4(r, t, "SUBPARTI_NUM", 1);
    set_field_i4(r, t, "COPY_NUM", 1);
    set_field_i4(r, t, "PCTFREE", pct_free);
    set_field_i4(r, t, "ACL_MASK", 14);
    set_field_bool(r, t, "ONLINE", true);
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
}

void add_parti_row(int id, int p, uint32_t gsto) {
    Table* t;
    Record* r = sys_row(t, SYSTAB_PARTIS);
    std::string pn = "P" + std::to_string(p);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_i4(r, t, "PARTI_NO", p);
    set_field_str(r, t, "PARTI_NAME", pn.c_str());
    set_field_data(r, t, "GSTO_NOS", &gsto, 4);
    set_field_bool(r, t, "ONLINE", true);
    insert_table_row(t, r, 0);
}

void add_table_obj_row(int id, const char* name) {
    Table* t;
    Record* r = sys_row(t, SYSTAB_OBJECTS);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "OBJ_ID", id);
    set_field_str(r, t, "OBJ_NAME", name);
    set_field_i4(r, t, "OBJ_TYPE", 5);
    set_field_bool(r, t, "DROPED", false);
    insert_table_row(t, r, 0);
}

namespace {

// The catalog rows of a table with partitions, large-object stores and an index.
void make_table(int id) {
    uint64_t key = uint64_t(1) << 32 | uint32_t(id);
    std::string name = "TAB" + std::to_string(id), ix = "IX" + std::to_string(id);
    add_hash2_table_row(id, name.c_str(), 3, 20);
    Table* t;
    Record* r;
    add_column(id, 0, "ID", "INTEGER", -1, false);
    add_column(id, 1, "NAME", "CHAR", 20, true);
    add_column(id, 2, "DOC", "CLOB", -1, false);
    for (int p = 0; p < 2; p++) {
        uint32_t rows = create_gstore(key, 1, 0, 0, 0), lob = create_gstore(key, 1, 0, 0, 0);
        add_parti_row(id, p, rows);
        r = sys_row(t, SYSTAB_LOBS);
        set_field_i4(r, t, "TABLE_ID", id);
        set_field_i4(r, t, "PARTI_NO", p);
        set_field_i4(r, t, "COL_NO", 2);
        set_field_data(r, t, "LOB_GSTOS", &lob, 4);
        insert_table_row(t, r, 0);
    }
    r = sys_row(t, SYSTAB_INDEXES);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_i4(r, t, "INDEX_ID", id + 1);
    set_field_str(r, t, "INDEX_NAME", ix.c_str());
    set_field_i4(r, t, "INDEX_TYPE", 0);
    set_field_oid(r, t, "GSTO_NO", create_gstore(uint64_t(1) << 32 | uint32_t(id + 1), 1, 0, 0, 0));
    set_field_str(r, t, "KEYS", "\"NAME\"");
    set_field_bool(r, t, "IS_PRIMARY", false);
    set_field_bool(r, t, "IS_UNIQUE", false);
    set_field_bool(r, t, "IS_LOCAL", false);
    set_field_i4(r, t, "PARTI_TYPE", 0);
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
    add_table_obj_row(id, name.c_str());
}

// The descriptor as one line: what must read back the same after a restart.
void print_table(Table* t) {
    std::string d = std::string(t->hdr.name) + " kind " + std::to_string(t->kind) + " cols";
    for (int i = 0; i < t->field_num; i++)
        d += " " + std::string(t->fields[i].name) + ":" + t->fields[i].type->name + (t->fields[i].is_lob ? ":lob" : "");
    d += " parti " + std::to_string(t->parti_type) + "/" + std::to_string(t->parti_num) + " key";
    for (int i = 0; i < t->parti_key_num; i++) d += " " + std::to_string(t->parti_keys[i]);
    for (int p = 0; p < t->parti_num; p++) {
        d += " " + std::string(t->parti_names[p]) + "=" + std::to_string(t->gsto_nos[p]);
        for (int k = 0; k < t->lob_field_num; k++) d += "/lob" + std::to_string(t->lob_cols[k].gsto_nos[p]);
    }
    d += " pctfree " + std::to_string(t->pct_free) + " indexes";
    foreach (c, t->indexes) {
        auto* x = static_cast<Index*>(lfirst(c));
        d += " " + std::string(x->name) + "(" + (x->keys_text ? x->keys_text : "") + ")@" +
             std::to_string(x->slots[0].head) + (x->valid ? ":valid" : ":invalid");
    }
    out("tab %s", d.c_str());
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
    } else if (op == "tabmake" || op == "tabopen") {
        int id = 0;
        in >> id;
        bind_own_trans();
        begin_trans(false, false);
        if (op == "tabmake") {
            make_table(id);
            commit_trans(nullptr);
            flush_redo_log(0);
            out("tabmake %d", id);
            return true;
        }
        Table* t = open_table(1, id, LOCK_S);
        std::string name = "TAB" + std::to_string(id);
        if (t) {
            print_table(t);
            out("tabsame %d", open_table(1, name.c_str(), LOCK_S, -1) == t ? 1 : 0);
        } else {
            out("tab none");
        }
        commit_trans(nullptr);
    } else {
        return false;
    }
    return true;
}
