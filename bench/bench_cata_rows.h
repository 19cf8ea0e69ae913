// bench_cata_rows.h: the catalog rows benchmarks write for their tables (database 1,
// user and schema 1): a system-table row, a heap table's SYS_TABLES row, a column and the
// table's SYS_OBJECTS row.
#pragma once
#include <stdint.h>

#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table_row.h"

// A new row of system table pos (t: the table) with DB_ID 1.
inline Record* bench_sys_row(Table*& t, int pos) {
    t = sys_tables[pos];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    return r;
}

// The SYS_TABLES row of unpartitioned heap table id with cols columns, PCTFREE 5, one
// copy, online and valid; over global store gsto (GSTO_NO) unless 0; rows, when not
// negative, its row count (RECORD_NUM, which planning reads).
inline void bench_table_row_on(int id, const char* name, int cols, uint32_t gsto, int64_t rows = -1) {
    Table* t;
    Record* r = bench_sys_row(t, SYSTAB_TABLES);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_str(r, t, "TABLE_NAME", name);
    set_field_i4(r, t, "TABLE_TYPE", 0);
    set_field_i4(r, t, "FIELD_NUM", cols);
    set_field_i4(r, t, "HOTSPOT_NUM", 1);
    set_field_i4(r, t, "PARTI_NUM", 1);
    set_field_i4(r, t, "SUBPARTI_NUM", 1);
    set_field_i4(r, t, "COPY_NUM", 1);
    set_field_i4(r, t, "PCTFREE", 5);
    set_field_i4(r, t, "ACL_MASK", 14);
    if (gsto) set_field_oid(r, t, "GSTO_NO", gsto);
    if (rows >= 0) set_field_i8(r, t, "RECORD_NUM", rows);
    set_field_bool(r, t, "ONLINE", true);
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
}

// The same row; with_store: over a new global store of its own.
inline void bench_table_row(int id, const char* name, int cols, bool with_store, int64_t rows = -1) {
    bench_table_row_on(id, name, cols, with_store ? create_gstore(uint64_t(1) << 32 | uint32_t(id), 1, 0, 0, 0) : 0,
                       rows);
}

// Column no of table id: INTEGER, or VARCHAR(20) when text.
inline void bench_column_row(int id, int no, const char* name, bool text) {
    Table* t;
    Record* r = bench_sys_row(t, SYSTAB_COLUMNS);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_i4(r, t, "COL_NO", no);
    set_field_str(r, t, "COL_NAME", name);
    set_field_str(r, t, "TYPE_NAME", text ? "CHAR" : "INTEGER");
    set_field_i4(r, t, "SCALE", text ? 20 : -1);
    set_field_bool(r, t, "VARYING", text);
    insert_table_row(t, r, 0);
}

// The SYS_OBJECTS row of table id, so that it is found by name.
inline void bench_obj_row(int id, const char* name) {
    Table* t;
    Record* r = bench_sys_row(t, SYSTAB_OBJECTS);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "OBJ_ID", id);
    set_field_str(r, t, "OBJ_NAME", name);
    set_field_i4(r, t, "OBJ_TYPE", 5);
    set_field_bool(r, t, "DROPED", false);
    insert_table_row(t, r, 0);
}
