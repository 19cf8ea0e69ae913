// file_table.h: the file table (a Table of kind 2 whose rows live in one operating-system
// file, binary heap records or delimited text), the lock id every reader and writer of
// such a file takes on its name, and the confinement of a path that came from SQL.
// Design: catalog/README.md ("Virtual and log tables").
#pragma once
#include <stdint.h>

#include "storage/table.h"

struct CharSet;

enum FileFormat : int32_t {
    FILE_FMT_HEAP = 1,  // records {u16 N LE, N-byte packed row, u16 N LE}
    FILE_FMT_TEXT = 2,  // an optional UTF-8 BOM, rows ended by row_sep, fields by col_sep
};
// CAUTION: the text reader's shift table holds one byte per separator position.
constexpr int FILE_ROW_SEP_MAX = 32;

// A Table of kind TAB_FILE; the descriptor and every text live in the table's memory.
struct FileTable : Table {
    char* path;           // the file, as the operating system opens it
    int32_t file_format;  // FileFormat
    char* row_sep;        // row separator bytes (text format)
    int32_t row_sep_len;  // 0..FILE_ROW_SEP_MAX
    char* col_sep;        // column separator bytes (text format)
    int32_t col_sep_len;
    CharSet* file_cs;     // character set of the file's texts, null: the session's
    char* time_fmt;       // date-format model of DATE and DATETIME fields
    uint8_t path_from_sql;  // the path was written by a user: confined before opening
};

// The resource id of the lock on a file's name: 0x9000000000000000 | (h mod 1048583),
// h = h * 37 XOR c over the path's bytes as signed chars, a-z taken as A-Z, 32-bit
// wrap-around. CAUTION: every writer of file tables takes the same id.
uint64_t file_name_lock_id(const char* path);

// The path a scan opens: the table's own, or for a path from SQL its canonical form when
// it lies (links resolved, no "..") inside the instance's mount folders; 3/336 otherwise.
// The result is the table's path or a copy in the current memory context.
const char* file_table_os_path(const FileTable* table);
