// ddl_alter_fixture.h: AlterDdlTest: the index fixture set up as a server compiles stored
// texts and plans queries inside DDL (one copy per store, the session's heap for its
// temporary-table list), for the ALTER statements made with SQL tables.
#pragma once
#include "core/settings.h"
#include "ddl_index_fixture.h"
#include "sql/stored_text.h"

namespace {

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
};

}  // namespace
