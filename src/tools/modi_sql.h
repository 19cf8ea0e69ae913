// modi_sql.h: captured changes written back as SQL: the literal text of a value taken
// from a change item's row image (bin2str) or from a value cell (bin2utf8str), and the
// SQL / SQL_UNDO texts of one modify-log item. Item layouts: format_modify_log.md (row
// items); design: tools/DESIGN-change-capture.md ("Changes as SQL").
#pragma once
#include <stdint.h>

struct DBC;
struct OMVar;
struct XString;

// What the texts need of a table at the item's log position (the DDL cache entry that
// describes it): its name without schema and its column names by column number.
struct ModiSqlTable {
    const char* name;              // table name, no schema
    int32_t col_num;               // entries of col_names
    const char* const* col_names;  // by column number; a null entry is an unknown column
};

// Appends the SQL literal of one value of a change item's row image and advances cursor
// past it. type is the entry's TypeID, length its u16 value length (not 0: NULL is the
// caller's); end limits the bytes that may be read. Texts are copied without conversion,
// quotes doubled, each piece between quotes ending at a zero byte. A value whose length
// does not fit its type or runs past end raises ERR_DATA_FORMAT; a type with no literal appends
// nothing and leaves the cursor where it is.
void bin2str(XString& text, int type, const uint8_t*& cursor, int length, const uint8_t* end);

// Appends the UTF-8 SQL literal of a non-NULL value cell of type type (callers write NULL
// themselves). Texts are converted from their character set; large binary and spatial
// values give NULL, objects nothing. A GUID is written byte 0 first, as its text reads
// back.
void bin2utf8str(XString& text, int type, const OMVar* value);

// Builds the SQL text of the item (action, data[0..len)) into sql and, when undo is not
// null, its SQL_UNDO text into undo (left empty when the item has no old image). table
// describes a row item's table and may be null for DDL items. Answers whether an undo
// text was made. An item whose lengths, counts or column numbers do not fit its data or
// its table raises ERR_DATA_FORMAT.
bool modi_sql_texts(const ModiSqlTable* table, int action, const uint8_t* data, int len, XString& sql,
                    XString* undo);

// Sends the item's SQL text and then its SQL_UNDO text (only while "log_supplement" is
// on; otherwise length 0) to the session's client as the last two columns of the current
// row: each a 4-byte big-endian length and the text converted from the database's to the
// client's character set. Network failures are the connection's (net_error).
void send_modi_sql(DBC* client, const ModiSqlTable* table, int action, const uint8_t* data, int len);

// The sending half of send_modi_sql for texts already built by modi_sql_texts (so that a
// damaged item is refused before its row starts): sql, then undo, or length 0 when undo
// is null.
void send_modi_texts(DBC* client, const XString& sql, const XString* undo);
