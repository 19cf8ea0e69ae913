// file_table.h: the file table, a Table of kind TAB_FILE whose rows live in one
// operating-system file (binary heap records or delimited text). The catalog makes the
// descriptors; the row road appends heap records and the file scans read both formats.
// Design: storage/README.md (R6).
#pragma once
#include <stdint.h>

#include "storage/table/table.h"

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
    CharSet* file_cs;       // character set of the file's texts, null: the session's
    char* time_fmt;         // date-format model of DATE and DATETIME fields
    uint8_t path_from_sql;  // the path was written by a user: confined before opening
    // An external table's clause as the user wrote it (null for the server's own file
    // tables): the readers use path and the separators only.
    char* location;       // LOCATION, joined to DEFAULT DIR
    char* bad_file;       // BADFILE, DISCORDFILE and LOGFILE names, or null
    char* discard_file;
    char* log_file;
    char* missing_value;  // MISSING FIELD VALUES ARE, as SQL text, or null
};
