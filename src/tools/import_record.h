// import_record.h: one record of an import or load stream turned into the value cells
// of a table row: the text form (fields each followed by a one-byte separator) and the
// binary form (a null bitmap, then length-prefixed fields). Design: tools/DESIGN-import.md
// ("Import and load").
#pragma once
#include <stdint.h>

struct OMVar;
struct Record;
struct Table;

// Field forms of str2var: the text form, and the binary form (where an empty CHAR field
// is the empty string, not NULL).
constexpr int FIELD_TEXT = 1;
constexpr int FIELD_BINARY = 2;

// Fills every cell of rec (one per column of table) from the record text of len bytes.
// sep non-zero: text form; 0: binary form. text[len] must be a zero byte that the
// caller owns; the bytes are changed while read and are the same afterwards. True when
// at least one column received a field. Raises ERR_BAD_STREAM_FORMAT for a text record short of
// fields or a binary record whose lengths run past its end, and the errors of str2var;
// the cells converted before an error stay filled, the others NULL.
bool text2record(Table* table, char* text, uint32_t len, char sep, Record* rec);

// The bytes [start, end) as a value of type type_id (precision word prec) into cell;
// *end must be a zero byte and the field holds none. The CLOB and BLOB forms point into
// the field (or, for a converted CLOB, into memory of the current context): the caller
// stores the large objects before the text is reused. ERR_DATA_FORMAT not a number, a bad GUID;
// ERR_DATA_LEN a number beyond its type; the date, time and interval parsers' own errors.
void str2var(int type_id, int32_t prec, char* start, char* end, OMVar* cell, int form);
