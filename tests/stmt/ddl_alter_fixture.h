// ddl_alter_fixture.h: AlterDdlTest: the index fixture set up as a server compiles stored
// texts and plans queries inside DDL (one copy per store, the session's heap for its
// temporary-table list), for the ALTER statements made with SQL tables, with readers of
// a table's constraint and index rows and a writer of two-integer rows.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.h"
#include "ddl_index_fixture.h"
#include "sql/stored/stored_text.h"

namespace {

using Strs = std::vector<std::string>;

struct AlterDdlTest : DdlIndexTest {
    const ConsTextOps* saved_text = nullptr;
    const TableLoadOps* saved_load = nullptr;
    int saved_copies = 0;
    void start() override {
        DdlIndexTest::start();
        saved_text = cons_text_ops;
        saved_load = table_load_ops;
        install_stored_text_ops();
        saved_copies = g_def_copy_num;
        g_def_copy_num = 1;
        fs.dbc.heap = create_link_mem(cata_mem, true);
    }
    void TearDown() override {
        g_def_copy_num = saved_copies;
        cons_text_ops = saved_text;
        table_load_ops = saved_load;
        fs.dbc.temp_tables = nullptr;
        destroy_mem_ctx(fs.dbc.heap);
        fs.dbc.heap = nullptr;
        DdlIndexTest::TearDown();
    }
    static int id_of(const char* name) {
        Table* t = table(name);
        return t ? t->hdr.obj_id : 0;
    }
    // "NAME ENABLE" per SYS_CONSTRAINTS row of the table, sorted; ENABLE as 1 or 0.
    static Strs cons(const char* name) {
        OMVar k = i4(id_of(name));
        CScan s(DB, tab(SYSTAB_CONSTRAINTS), "TABLE_ID", &k, false);
        Strs v;
        if (s.begin())
            while (s.next())
                v.push_back(std::string(get_field_str(&s, "CONS_NAME")) + " " +
                            (get_field_bool(&s, "ENABLE") ? "1" : "0"));
        std::sort(v.begin(), v.end());
        return v;
    }
    // "KEYS P/U" per SYS_INDEXES row of the table, sorted.
    static Strs indexes(const char* name) {
        OMVar k = i4(id_of(name));
        CScan s(DB, tab(SYSTAB_INDEXES), "TABLE_ID", &k, false);
        Strs v;
        if (s.begin())
            while (s.next())
                v.push_back(std::string(get_field_str(&s, "KEYS")) + " " + (get_field_bool(&s, "IS_PRIMARY") ? "P" : "") +
                            (get_field_bool(&s, "IS_UNIQUE") ? "U" : ""));
        std::sort(v.begin(), v.end());
        return v;
    }
    // Stores a row (A, B) of a two-integer table through the row road; NULL for a
    // negative value. The error number, 0 when none.
    static int put(const char* name, int a, int b) {
        return raised([&] {
            Table* t = table(name);
            Record* r = new_sys_record(t);
            int v[2] = {a, b};
            for (int i = 0; i < 2; i++)
                if (v[i] >= 0) {
                    var_set_fixed(&r->cols[i], 4);
                    r->cols[i].val.i4 = v[i];
                }
            insert_table_row(t, r, 0);
        });
    }
};

}  // namespace
