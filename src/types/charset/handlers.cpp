// handlers.cpp: the character-set and collation operation records of the UTF-8, Latin-1,
// table-driven 8-bit and binary sets (the Chinese sets' records are in ctype_chinese.cpp).
// Slot order is fixed by CharsetOps/CollationOps; every record is complete as built.
// Design: src/types/DESIGN-charsets.md ("Character sets").
#include "types/charset/charset_int.h"

// Slots 13-23: the same number helpers in every record.
#define OM_NUMBER_SLOTS                                                                                \
    om_snprintf_8bit, om_long10_to_str_8bit, om_longlong10_to_str_8bit, om_fill_8bit, om_strntol_8bit, \
        om_strntoul_8bit, om_strntoll_8bit, om_strntoull_8bit, om_strntod_8bit, om_strtoll10_8bit, om_scan_8bit

// Binds the character and collation routines of each family into constant records of function
// pointers. The initialisers are positional, so swapping two entries of the same signature still
// compiles but sends calls to the wrong routine. A character set reaches its collation record
// through its coll pointer. The strnncollsp entry also acts as an identity: cs_sort_image_usable
// and cs_sort_image compare that pointer to decide whether and how to build sort images, so a new
// function in that slot gets none until usable_for lists it.
const CharsetOps om_charset_utf8_handler = {
    nullptr,        om_ismbchar_utf8, om_numchars_mb, om_charpos_mb,      om_well_formed_len_mb, om_lengthsp_8bit,
    om_numcells_mb, om_utf8_uni,      om_uni_utf8,    om_caseup_str_utf8, om_casedn_str_utf8,    om_caseup_utf8,
    om_casedn_utf8, OM_NUMBER_SLOTS,
};

// Differs from the table-driven 8-bit record in five slots: no init routine, and Latin-1 versions
// of both conversions and of the two counted case routines.
const CharsetOps om_charset_latin1_handler = {
    nullptr,          nullptr,         om_numchars_8bit, om_charpos_8bit,    om_well_formed_len_8bit, om_lengthsp_8bit,
    om_numcells_8bit, om_mb_wc_latin1, om_wc_mb_latin1,  om_caseup_str_8bit, om_casedn_str_8bit,      om_caseup_latin1,
    om_casedn_latin1, OM_NUMBER_SLOTS,
};

const CharsetOps om_charset_8bit_handler = {
    om_init_8bit,       nullptr,          om_numchars_8bit, om_charpos_8bit, om_well_formed_len_8bit,
    om_lengthsp_8bit,   om_numcells_8bit, om_mb_wc_8bit,    om_wc_mb_8bit,   om_caseup_str_8bit,
    om_casedn_str_8bit, om_caseup_8bit,   om_casedn_8bit,   OM_NUMBER_SLOTS,
};

// One routine fills both the upper and lower slot of each case pair, so either direction runs the
// same code.
const CharsetOps om_charset_bin_handler = {
    nullptr,          nullptr,         om_numchars_8bit, om_charpos_8bit, om_well_formed_len_8bit, om_lengthsp_binary,
    om_numcells_8bit, om_mb_wc_bin,    om_wc_mb_bin,     om_case_str_bin, om_case_str_bin,         om_case_bin,
    om_case_bin,      OM_NUMBER_SLOTS,
};

const CollationOps om_collation_mb_bin_handler = {
    nullptr,
    om_strnncoll_mb_bin,
    om_strnncollsp_mb_bin,
    om_strnxfrm_mb_bin,
    om_strnxfrmlen_simple,
    om_like_range_simple,
    om_wildcmp_mb_bin,
    om_strcasecmp_mb_bin,
    om_instr_mb,
    om_hash_sort_mb_bin,
    om_propagate_simple,
};

// The only record here without om_strnxfrmlen_simple. Its sort images also depend on the set:
// usable_for needs a first caseinfo page and the consent of om_sort_image_utf8_ok.
const CollationOps om_collation_utf8_ci_handler = {
    nullptr,         om_strnncoll_utf8,  om_strnncollsp_utf8, om_strnxfrm_utf8,  om_strnxfrmlen_utf8,  om_like_range_mb,
    om_wildcmp_utf8, om_strcasecmp_utf8, om_instr_mb,         om_hash_sort_utf8, om_propagate_complex,
};

// Sort images are used only if the weight table keeps every byte on its side of 0x20; a table
// weighing 0x41 as 0x10 rules them out.
const CollationOps om_collation_8bit_simple_ci_handler = {
    nullptr,
    om_strnncoll_simple,
    om_strnncollsp_simple,
    om_strnxfrm_simple,
    om_strnxfrmlen_simple,
    om_like_range_simple,
    om_wildcmp_8bit,
    om_strcasecmp_8bit,
    om_instr_simple,
    om_hash_sort_simple,
    om_propagate_simple,
};

const CollationOps om_collation_8bit_bin_handler = {
    nullptr,
    om_strnncoll_8bit_bin,
    om_strnncollsp_8bit_bin,
    om_strnxfrm_8bit_bin,
    om_strnxfrmlen_simple,
    om_like_range_simple,
    om_wildcmp_bin,
    om_strcasecmp_bin,
    om_instr_bin,
    om_hash_sort_mb_bin,
    om_propagate_simple,
};

// Shares om_strnncoll_8bit_bin with the record above but not strnncollsp. Sort images show the
// difference: "a" and "a " tie when padded with 0x20, while here the pad is 0 and "a" comes first.
const CollationOps om_collation_binary_handler = {
    nullptr,
    om_strnncoll_8bit_bin,
    om_strnncollsp_binary,
    om_strnxfrm_binary,
    om_strnxfrmlen_simple,
    om_like_range_simple,
    om_wildcmp_bin,
    om_strcasecmp_bin,
    om_instr_bin,
    om_hash_sort_bin,
    om_propagate_simple,
};

// Comparison, sort key and hash change together, because texts that compare equal must also hash
// equal.
const CollationOps om_collation_german2_ci_handler = {
    nullptr,
    om_strnncoll_latin1_de,
    om_strnncollsp_latin1_de,
    om_strnxfrm_latin1_de,
    om_strnxfrmlen_simple,
    om_like_range_simple,
    om_wildcmp_8bit,
    om_strcasecmp_8bit,
    om_instr_simple,
    om_hash_sort_latin1_de,
    om_propagate_complex,
};

const CollationOps om_collation_latin2_czech_ci_handler = {
    nullptr,
    om_strnncoll_czech,
    om_strnncollsp_czech,
    om_strnxfrm_czech,
    om_strnxfrmlen_simple,
    om_like_range_czech,
    om_wildcmp_bin,
    om_strcasecmp_8bit,
    om_instr_simple,
    om_hash_sort_simple,
    om_propagate_simple,
};

const CollationOps om_collation_czech_ci_handler = {
    nullptr,
    om_strnncoll_win1250ch,
    om_strnncollsp_win1250ch,
    om_strnxfrm_win1250ch,
    om_strnxfrmlen_simple,
    om_like_range_win1250ch,
    om_wildcmp_8bit,
    om_strcasecmp_8bit,
    om_instr_simple,
    om_hash_sort_simple,
    om_propagate_simple,
};
