// backup_stmt.h: the BACKUP and RESTORE statements of tables, schemas, users and
// databases (logical dumps, tools/format_dump_file.md): their statement handlers, the
// row loader that turns dumped row records back into table rows, the index rebuild that
// follows, and the progress texts sent to the client. Design: tools/DESIGN-backup.md ("Backup
// and restore statements").
#pragma once
#include <stdint.h>

#include <string>

struct BackupFile;
struct CharSet;
struct Node;
struct Record;
struct Table;

// Statement handlers (installed by init_backup_info). BACKUP and RESTORE kinds 0 to 4
// (system, database, user, schema, table); with ALL NODE, BACKUP of kinds 1 to 4 writes
// and RESTORE of kinds 1 to 4 walks a cluster-wide backup folder tree, while the system
// kind backs up or restores this node's own files; BACKUP kinds 6 and 7 are the export
// streams below.
void do_restore(Node* stmt);

// The export kinds of BACKUP (run between the start and the end of a command): the rows
// that a synchronisation scan finds between the two stamps sent to the client as a
// result set per table: "#F1" (T for a row, F for a deletion), "#F2" (the row's position,
// BIGINT), then every column not dropped, named "schema.table.column" (a deletion sends
// an empty value for each). 191 for a table that cannot be opened; with the database
// form the tables before it have been sent.
void export_table(const char* name, int64_t low, int64_t high);
void export_database(int64_t low, int64_t high);

// The limit of a RESTORE SYSTEM ... UNTIL: the restore keeps it beside the control file,
// and the first start after it rolls the redo log forward only that far. True with the
// limit (a local DATETIME in microseconds, 0 none; a transaction id, 0 none) when one is
// kept for a replay from the current checkpoint position (a limit left from an earlier
// checkpoint is dropped); a kept limit that cannot be read stops the start (status 3)
// rather than replay past it. Done: the start has saved a checkpoint past the replay.
bool restore_until_limits(int64_t& time_limit, uint64_t& tid_limit);
// A start after a RESTORE SYSTEM that stopped while it overwrote the instance's files
// (the process killed, an I/O error) prints how to redo the restore and stops (status 3):
// the half-restored files are never served. Returns when no restore was left unfinished.
void restore_unfinished_check();
void restore_until_done();

// The progress name of a table in a client message: the name, a blank and '-' up to 63
// characters; a name of 63 characters or more stands alone.
std::string pad_progress_name(const char* name);

// Opens a dump by database path and checks its header and version entries: 839 when it
// cannot be opened, 835 for a header entry that is not a dump's, 71 for a missing "S"
// marker, 841 for a version text that is not a dump's. The caller deletes the result.
BackupFile* open_dump_file(const char* path);
// Reads the attribute entry at which the file stands and switches deciphering (1121 for
// a password that does not match the stored digest, or a missing one) and decompression
// on for what follows its fields (a node's rows in its data file) and the later entries.
// A password given for a dump without one is ignored.
void read_dump_attr(BackupFile* f, const char* password);

// One dumped row record (the bytes after its u64 length, len of them) into record, whose
// cells are the table's columns: the j-th dumped value goes to the j-th live column.
// Text is converted from dump_cs to the database's character set when they differ. Every
// length is checked against the record; a value that does not fit its column's type, or
// a record whose values do not match the table's live columns, raises ERR_DATA_FORMAT (a BOOLEAN of
// more than one byte records warning 71 and keeps its first byte). Row versions come back
// NULL (the insert gives a new one).
void dat2record(Table* table, const uint8_t* row, uint64_t len, Record* record, CharSet* dump_cs);
// The row records of one table from the current position of f up to the u64 0 that ends
// them, each inserted through the table's insert checks; the number of rows. A record
// longer than max_row or cut short is refused (ERR_DATA_FORMAT,
// ERR_BACKUP_FILE_INCOMPLETE). direct: a heap table's rows are loaded by whole chunks
// outside the transaction, without index entries; the caller then rebuilds every index
// and checkpoints (the rows have no redo).
int64_t data_import(BackupFile* f, Table* table, CharSet* dump_cs, bool direct = false);
// Rebuilds every index of the table, then runs the dumped CREATE INDEX texts (one per
// line, "%s"."%s" standing for schema and table); a text naming an index the table has
// already is skipped, a text that is not exactly one CREATE INDEX is refused (ERR_DATA_FORMAT).
void restore_index(int count, const char* text, Table* table);
// The stored system tables of a database dump (the data of its "$SYS_TABLES" entry, at
// which f stands) inserted into the current database: the database's own schemas, users
// and grants (ids up to 10) and system objects are left out, every table, partition,
// large-object and index store is a new one, indexes are marked not valid; an object id
// the database holds already raises 364, an index partition whose index the dump lacks
// ERR_DATA_FORMAT.
void restore_sys_tables(BackupFile* f);
// --- the cluster-wide restore from a backup folder tree (RESTORE ... ALL NODE), the
// node-local steps. Paths are database paths.
// Loads the data files ("dat..." plain files) of a table folder into the table of that
// name in the current database; 0 without opening a file when no such table exists.
// Files that cannot be opened or hold no attribute entry are passed over; 835, 841, 71,
// 1121 and load errors pass on. The rows of all files loaded.
int64_t restore_table_data(const char* folder, const char* table, const char* charset, const char* password);
// The catalog rows of a database folder's "META.INFO" put in (restore_sys_tables); false
// when that file cannot be opened here.
bool restore_local_sys_tables(const char* folder, const char* password);
// The character-set name that the table entry (the backed-up schema.table) of the
// folder's "META.INFO" holds, read on whichever node can open it: 839 when none can,
// 1176 without the entry.
std::string load_meta_info(const char* folder, const char* entry);
// The CREATE TABLE text of a "table.sql" and the index count and texts of an
// "index.sql" at path, read on node (this one, or through its pipe); 839 when the file
// cannot be opened, 71 without the "S" marker.
std::string get_table_define(int node, const char* path);
std::string get_index_define(int node, const char* path, int& count);
// Installs the node-local restore work behind the backup pipes (cluster/stores/backup_pipes.h)
// and the handler of the load reports (message 67). From init_backup_info.
void install_restore_node_ops();

// True when the current database holds no user objects: its schemas, users, role
// members and grants carry ids from 0 to 100 only, and no other stored system table
// has a row of it.
bool is_empty_database();
