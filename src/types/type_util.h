// type_util.h: small helpers shared by the BOOLEAN, BINARY, large-object, GUID, date/time and
// system-function files of this folder (not for other folders). Wire integers are always
// big-endian. Design: types/lob/README.md.
#pragma once
#include "core/session.h"
#include "types/value.h"

// Raw comparators: a null pointer sorts after every value; true, with *c set, when either
// pointer is null.
inline bool lob_raw_nulls(const void* a, const void* b, int* c) {
    if (a && b) return false;
    *c = a ? -1 : (b ? 1 : 0);
    return true;
}
// Value of one hexadecimal digit, -1 for any other character.
inline int lob_hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

#include "core/base/thd.h"
#include "types/charset.h"

// The character set texts are held in: the current database's, UTF-8 general without one.
inline CharSet* lob_cur_cs() {
    Thd* t = _curr_thd;
    return t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}
