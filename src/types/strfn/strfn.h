// strfn.h: what the regular-expression and pinyin functions share: the character set
// their texts are held in. The routines themselves are reached through the function
// table (registry_routines.h). Design: src/types/DESIGN-text.md ("Regular expressions, pinyin").
#pragma once
#include "core/base/thd.h"
#include "types/charset.h"

// The current database's character set; UTF-8 general when there is none.
inline CharSet* strfn_cur_cs() {
    Thd* t = _curr_thd;
    return t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}

// Reading texts of the GBK code space ((lead - 0x81) * 190 + column; column trail - 0x40,
// or trail - 0x41 above 0x7F) and of Big5 ((lead - 0xA1) * 157 + column; column trail -
// 0x40, or trail - 0xA1 + 63); null where a code has no reading (pinyin_tables.cpp).
extern const char* const gb_py[126 * 190];
extern const char* const big_py[94 * 157];
