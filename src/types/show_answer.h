// show_answer.h: the single-value answers of SHOW (one column named as asked, one row)
// and the cursor list answer, written straight onto a session's connection through its
// send operation. They neither flush nor write the closing 'K': the request handler ends
// the reply. Names and texts are converted from UTF-8 to the session's character set
// before they are measured. Layouts: net/format_wire.md "SHOW answers".
#pragma once
#include <stdint.h>

struct DBC;

void send_bool_var(DBC* dbc, const char* name, bool value);
// The numeric senders hand the value to the type's wire writer, so RESULT=CHAR applies.
void send_int_var(DBC* dbc, const char* name, int32_t value);
void send_long_var(DBC* dbc, const char* name, int64_t value);
void send_str_var(DBC* dbc, const char* name, const char* text);
// The bytes go out unchanged.
void send_lob_var(DBC* dbc, const char* name, const void* bytes, uint32_t len);

// One cursor of a session as SHOW CURSORS lists it.
struct ShowCursor {
    const char* name;  // UTF-8
    int32_t type;
    bool for_update;
    bool is_open;
};
// The four-column header, then one row per cursor in list order (the header alone when
// n is 0).
void send_cursors_info(DBC* dbc, const ShowCursor* cursors, int n);

// Result sets of several columns and rows, built piece by piece in the same framing:
// 'A' and the column count, each column (name, type number, precision -1, flags 0), then
// per row 'R' and each value in column order, by the writer of its column's type.
void send_result_head(DBC* dbc, int n_columns);
void send_result_column(DBC* dbc, const char* name, int type_id);
void send_result_row(DBC* dbc);
void send_result_text(DBC* dbc, const char* text);
void send_result_bool(DBC* dbc, bool value);
void send_result_int(DBC* dbc, int32_t value);
void send_result_long(DBC* dbc, int64_t value);

// The column-description rule of result headers: object, varray and nested-table columns
// are described as CHAR; a NUMERIC precision word that is negative or has a precision of
// 39 or more as precision 38, scale 6.
uint32_t wire_column_type(uint32_t type_id);
uint32_t wire_column_prec(uint32_t type_id, uint32_t prec_word);
// One column of an 'A' header exactly as given: the name converted from UTF-8 to the
// session's character set, the type number, the precision word and the flags word.
void send_result_column(DBC* dbc, const char* name, int type_id, int32_t prec, uint32_t flags);
