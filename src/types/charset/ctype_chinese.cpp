// ctype_chinese.cpp: the operation records of the GBK, GB2312, Big5 and GB18030 sets.
// Their registry entries exist (ids 1-10); until their tables are built every operation
// that needs the encoding raises level 3, error 154 naming the set, never a guess.
// The number slots (13-23) are the shared helpers and work. Design: src/types/README.md.
#include "core/error.h"
#include "types/charset/charset_int.h"

namespace {

int not_yet(const CharSet* cs) {
    // interim: the GBK, GB2312, Big5 and GB18030 handlers and tables are not built yet
    om_raise(ERR_LVL_ERROR, 154, cs->csname);
    return 0;
}

int c_ismbchar(const CharSet* cs, const char*, const char*) { return not_yet(cs); }
int c_numchars(const CharSet* cs, const char*, const char*) { return not_yet(cs); }
int c_charpos(const CharSet* cs, const char*, const char*, int) { return not_yet(cs); }
int c_wfl(const CharSet* cs, const char*, const char*, int, int*) { return not_yet(cs); }
int c_lengthsp(const CharSet* cs, const char*, int) { return not_yet(cs); }
int c_numcells(const CharSet* cs, const char*, const char*) { return not_yet(cs); }
int c_mb_wc(const CharSet* cs, uint64_t*, const char*, const char*) { return not_yet(cs); }
int c_wc_mb(const CharSet* cs, uint64_t, char*, char*) { return not_yet(cs); }
void c_case_str(const CharSet* cs, char*) { not_yet(cs); }
int c_case(const CharSet* cs, char*, int, char*, int) { return not_yet(cs); }

int c_strnncoll(const CharSet* cs, const char*, int, const char*, int, bool) { return not_yet(cs); }
int c_strnncollsp(const CharSet* cs, const char*, int, const char*, int) { return not_yet(cs); }
int c_strnxfrm(const CharSet* cs, char*, int, const char*, int) { return not_yet(cs); }
int c_like_range(const CharSet* cs, const char*, int, int, int, int, int, char*, char*, int*,
                 int*) {
    return not_yet(cs);
}
int c_wildcmp(const CharSet* cs, const char*, const char*, const char*, const char*, int, int,
              int) {
    return not_yet(cs);
}
int c_strcasecmp(const CharSet* cs, const char*, const char*) { return not_yet(cs); }
int c_instr(const CharSet* cs, const char*, int, const char*, int, CsMatch*, int) {
    return not_yet(cs);
}
void c_hash_sort(const CharSet* cs, const char*, int, uint64_t*, uint64_t*) { not_yet(cs); }

}  // namespace

#define OM_CHINESE_CHARSET_OPS                                                                \
    {                                                                                          \
        nullptr, c_ismbchar, c_numchars, c_charpos, c_wfl, c_lengthsp, c_numcells, c_mb_wc,  \
            c_wc_mb, c_case_str, c_case_str, c_case, c_case, om_snprintf_8bit,                \
            om_long10_to_str_8bit, om_longlong10_to_str_8bit, om_fill_8bit, om_strntol_8bit,  \
            om_strntoul_8bit, om_strntoll_8bit, om_strntoull_8bit, om_strntod_8bit,           \
            om_strtoll10_8bit, om_scan_8bit                                                   \
    }

#define OM_CHINESE_COLLATION_OPS                                                              \
    {                                                                                          \
        nullptr, c_strnncoll, c_strnncollsp, c_strnxfrm, om_strnxfrmlen_simple, c_like_range, \
            c_wildcmp, c_strcasecmp, c_instr, c_hash_sort, om_propagate_simple                \
    }

const CharsetOps om_charset_big5_handler = OM_CHINESE_CHARSET_OPS;
const CharsetOps om_charset_gbk_handler = OM_CHINESE_CHARSET_OPS;
const CharsetOps om_charset_gb2312_handler = OM_CHINESE_CHARSET_OPS;
const CharsetOps om_charset_gb18030_handler = OM_CHINESE_CHARSET_OPS;

const CollationOps om_collation_big5_chinese_ci_handler = OM_CHINESE_COLLATION_OPS;
const CollationOps om_collation_gbk_ci_handler = OM_CHINESE_COLLATION_OPS;
const CollationOps om_collation_gb2312_ci_handler = OM_CHINESE_COLLATION_OPS;
const CollationOps om_collation_gb18030_ci_handler = OM_CHINESE_COLLATION_OPS;
