// ddl_text_int.h: helpers shared by the table and index DDL texts (pl only).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct Table;
struct XString;

// The body of a single-quoted literal: every "'" doubled (null: nothing).
void ddl_append_literal(XString& text, const char* body);
void ddl_append_int(XString& text, long long v);

// One row of a partition or sub-partition catalog table.
struct DdlPartRow {
    int32_t no;
    std::string name;
    std::string val;
};
// The rows of systab whose DB_ID is db and whose owner_col is owner_id, in partition-number
// order; sub: the SUBPARTI_ columns.
std::vector<DdlPartRow> ddl_read_parts(int db, int systab, const char* owner_col, int owner_id, bool sub);
// "PARTITION BY " or "SUBPARTITION BY " (after a blank when lead_blank), the method of
// partition type 1 range, 2 list or 3 hash, "(" and the quoted key columns; false and
// nothing written for another type.
bool ddl_append_parti_head(XString& text, Table* table, int type, bool sub, const int32_t* keys, int key_num,
                           bool lead_blank);
// The quoted name, then the bound by partition type: 1 " VALUES LESS THAN(v)", 2 " VALUES(v)".
void ddl_append_bound(XString& text, int type, const DdlPartRow& row);
// The text in one block of curr_mem() followed by two NUL bytes.
char* ddl_text_copy(const XString& text);
