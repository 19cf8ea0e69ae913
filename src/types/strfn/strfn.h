// strfn.h: what the regular-expression and pinyin functions share: the character set
// their texts are held in. The routines themselves are reached through the function
// table (registry_routines.h). Design: src/types/README.md ("Regular expressions, pinyin").
#pragma once
#include "core/thd.h"
#include "types/charset.h"

// The current database's character set; UTF-8 general when there is none.
inline CharSet* strfn_cur_cs() {
    Thd* t = _curr_thd;
    return t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}
