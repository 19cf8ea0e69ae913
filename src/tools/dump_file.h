// dump_file.h: what a logical backup ("dump") of tables, schemas, users and databases
// holds inside a backup container: the header and attribute entries, table entries with
// their rows and index texts, and the stored system tables; the writers and the checked
// readers of the opening entries. Format: tools/format_dump_file.md.
#pragma once
#include <stdint.h>

struct BackupFile;
struct Blob;
struct OMVar;
struct Table;

// CAUTION: entry names and texts are what restores and older dumps look for.
constexpr const char* DUMP_HEADER_ENTRY = "Sarvik Dump File";
constexpr const char* DUMP_VERSION_PREFIX = "Sarvik Dump";
constexpr const char* DUMP_ATTR_ENTRY = "Ombu Dump Attr";
constexpr const char* DUMP_SYS_TABLES_ENTRY = "$SYS_TABLES";
constexpr const char* DUMP_USER_TABLES_ENTRY = "$USER_TABLES";
constexpr int DUMP_SYS_TABLE_LAST = 42;      // system-table positions 0 to 42 are dumped ...
constexpr int DUMP_SYS_TABLE_SKIP = 24;      // ... except this one (snapshot sources)
constexpr int DUMP_DIGEST_BYTES = 16;        // password digest in the attribute entry
constexpr uint32_t DUMP_LONG_VALUE = 32768;  // values this long or longer get an i32 length

// The CREATE TABLE and CREATE INDEX texts of a table; the default is the DDL text
// generator's (pl/ddl_text.h), tests point the table at fakes. Texts are UTF-8 in the
// current memory context.
struct DumpDdlTextOps {
    // The CREATE TABLE text; with name_placeholder its table name is the two characters
    // "%s". Null when no text can be built.
    char* (*table2sql)(Table* table, bool name_placeholder, bool flag2);
    // The CREATE INDEX texts of the table's indexes that belong to no constraint, each
    // ended by ";" and a newline, with placeholders for schema and table; their number in
    // count (0: none, and the result may be null).
    char* (*index2sql)(Table* table, bool placeholders, int& count);
};
extern const DumpDdlTextOps* dump_ddl_text_ops;
extern const DumpDdlTextOps dump_ddl_text_ops_default;

// ---- writers (the file positioned for writing; errors of scans and reads propagate)
// The header entry, in clear.
void backup_write_header(BackupFile* f);
// The attribute entry, in clear; then switches the file to encryption with the password
// (when not empty) and to compression (when above 0) for every later entry.
void backup_write_file_attr(BackupFile* f, const char* password, int compression);
// The table entry "<schema>.<table>"; the number of rows written.
int64_t export_table(BackupFile* f, Table* table);
// The row records of every row of a heap table, into the entry the caller began; the
// number of rows. Tables of other kinds have no rows here; an index-organised table
// raises ERR_NO_SUPPORT, since its rows cannot be read yet and a dump must not lose them.
int64_t export_table_data(BackupFile* f, Table* table);
// One row record of k values (cells), the j-th a large object when lob[j]; bitmap holds
// (k + 3) / 4 bytes of scratch.
void dump_write_row(BackupFile* f, const OMVar* cells, const bool* lob, int k, uint8_t* bitmap);
// One large-object value of a LOB column: its length field and bytes.
void export_blob(BackupFile* f, const OMVar* cell);
// The descriptor of a LOB cell, or null when the cell holds its bytes itself.
const Blob* lob_ref(const OMVar* cell);
// The byte length of a LOB cell's value (0 for NULL); a descriptor that holds no
// readable bytes raises ERR_DATA_FORMAT.
uint32_t lob_dump_len(const OMVar* cell);
// The index count and, when above 0, the index texts.
void export_index_define(BackupFile* f, Table* table);
// The data of the "$SYS_TABLES" entry: every stored system table's rows of the current
// database, into the entry the caller began.
void export_sys_table(BackupFile* f);
// A tagged string: "S", i32 length, the bytes.
void dump_write_sstring(BackupFile* f, const void* data, uint32_t n);

// ---- readers (the opening entries are read with both modes off, as they are written)
// True when the container's first entry and its version text say it is a dump. A
// damaged or cut version text raises ERR_BAD_BACKUP_DATA or ERR_BACKUP_FILE_INCOMPLETE.
bool dump_recognise(BackupFile* f);
struct DumpAttr {
    bool has_password;
    uint8_t digest[DUMP_DIGEST_BYTES];  // str_md5 of the password when has_password
    bool compressed;
};
// Reads the attribute entry; false when the dump has none. Bad fields raise ERR_BAD_BACKUP_DATA, a cut
// entry ERR_BACKUP_FILE_INCOMPLETE.
bool dump_read_attr(BackupFile* f, DumpAttr* out);
// Reads a tagged string of at most max_len bytes from the current entry, NUL-terminated
// in the current memory context; its length in *len. A missing "S" or a length outside
// 0..max_len raises ERR_BAD_BACKUP_DATA; a string cut short
// ERR_BACKUP_FILE_INCOMPLETE. Memory grows only with the bytes actually read.
char* dump_read_sstring(BackupFile* f, uint32_t max_len, uint32_t* len);
