// lob.h: the large-object values (BLOB and CLOB): the descriptor of a cell, making an
// owned '+' value, and the content comparison other evaluators share. A LOB cell keeps
// its descriptor and bytes in its own buffer. Design: types/lob/README.md.
#pragma once
#include "types/lob/lob_store.h"

// The descriptor of a LOB cell; null for NULL or a cell without one.
// The descriptor of a LOB cell: null for NULL. A value kept in a row ('(' with its bytes
// from byte 8) may be longer than the 16-byte descriptor; its length is checked against
// the cell's (ERR_DATA_FORMAT), and an empty one of 8 bytes may sit in the cell's value slot.
const Blob* lob_desc(const OMVar* v);
// The bytes of a LOB cell in the form a table row keeps it: in the row ('(') or in a stored
// object ('"', read whole into hold, which the caller clears). False for NULL and for a
// cell without a value (tag 0). Any other form names memory of another time and is
// never followed (ERR_BAD_PARAMETER), nor is a descriptor longer than its cell (ERR_DATA_FORMAT).
bool lob_row_bytes(const OMVar* v, OMVar* hold, const char** data, uint32_t* len);
// Makes res a LOB cell owning a '+' descriptor with a copy of n bytes.
void lob_make_owned(OMVar* res, const void* data, uint32_t n, int8_t charset);
// Content comparison: 1 for different lengths, else the memcmp result (0 equal).
int lob_cmp(const Blob* a, const Blob* b);

struct DBC;
// The locators the wire writers sent to a client are remembered in its session (in its
// heap), so that GET LOB honours only those: a locator names any stored object of any
// table, and a client must not reach one it was never given.
bool lob_was_issued(DBC* c, const uint8_t* locator);
