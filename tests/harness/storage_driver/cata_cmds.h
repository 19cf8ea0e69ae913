// cata_cmds.h: the catalog commands of sv_storage_driver (cata_cmds.cpp describes them).
#pragma once
#include <stdint.h>
#include <sstream>
#include <string>

struct Record;
struct Table;

// Runs a catalog command; false when op is not one.
bool run_cata_line(const std::string& op, std::istringstream& in);
// Shared with the other commands: binds the thread's own transaction (made on first
// use); a new row of system table pos with DB_ID 1 (t: the table); a SYS_COLUMNS row.
void bind_own_trans();
Record* sys_row(Table*& t, int pos);
void add_column(int id, int no, const char* name, const char* type, int scale, bool varying);
// The SYS_TABLES row of heap table id of schema 1: fields columns, two hash partitions
// on "ID", one copy, the given PCTFREE, every change allowed, online and valid.
void add_hash2_table_row(int id, const char* name, int fields, int pct_free);
// Partition p of table id (name "P<p>", online) with its one store; the SYS_OBJECTS row
// of table id (user and schema 1).
void add_parti_row(int id, int p, uint32_t gsto);
void add_table_obj_row(int id, const char* name);
