// ddl_text.h: the CREATE TABLE and CREATE INDEX texts of a table regenerated from the
// catalog, for the DDL routines and for backup, export and dump. Every text is UTF-8.
// Names go between double quotes with embedded double quotes doubled, and single-quoted
// names and comments have their apostrophes doubled, so that no stored name can step out
// of its quoting in a text that restore or a user runs again. Design: pl/DESIGN-builtins.md
// ("DDL text").
#pragma once

struct Table;
struct XString;

// The parenthesised body of the table's CREATE TABLE: " (", a line feed, the live columns
// separated by "," and a line feed, the constraint clauses, a line feed, ")", a line feed.
// identity_from_minimum: IDENTITY clauses start at the sequence's minimum value, else at
// the value it hands out next.
void get_tab_fields(Table* table, XString& text, bool identity_from_minimum);
// The whole CREATE TABLE statement (ending in ";" and a line feed, then two NUL bytes in
// memory) in curr_mem(); never null. placeholder_name: "%s" stands where the name goes;
// else qualified_name: "schema"."table"; else "table". qualified_name is also the
// identity_from_minimum of get_tab_fields.
char* table2sql(Table* table, bool placeholder_name, bool qualified_name);
// The CREATE INDEX statements of the table's valid secondary indexes (not the indexes of
// its key constraints), one per line ending in ";", in curr_mem() followed by two NUL
// bytes; null exactly when none was written. count receives the statements written.
// placeholder_name: the ON clause reads "%s"."%s" for restore to fill in.
char* index2sql(Table* table, bool placeholder_name, int& count);
