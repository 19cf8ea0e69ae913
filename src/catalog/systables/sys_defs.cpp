// sys_defs.cpp: the fixed definitions of the stored system tables and their system
// indexes. CAUTION: ids, column order and index ranks are stored (rows, fixed store
// numbers); they never change, and a new table or index goes at the end.
#include "catalog/systables/sys_tables.h"

namespace {

// Describes the stored system tables as constant data, with no code that runs. Each table has an
// array of columns, some have an array of indexes, and sys_tables_defs at the end ties these
// together with the table's name, id and counts. The catalog scan and the setters address cells by
// column name, so the spelling here is what callers must use, oddities such as DROPED included.
// Index keys repeat column names of their own table as text, and the counts are written by hand,
// so a change in one place has to be carried to the others.
const SysColDef databases_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},
    {"DB_NAME", TYPE_CHAR, 128, 1},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"CHAR_SET", TYPE_CHAR, 128, 1},
    {"TIME_ZONE", TYPE_CHAR, 64, 1},
    {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
    {"MAX_USER_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAX_DBC_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAX_SIZE", TYPE_I4, PREC_NONE, 0},
    {"MAX_TAB_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAX_VIEW_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAX_SEQ_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAX_TRIG_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAX_PROC_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAX_PACK_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAX_UDT_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAX_JOB_NUM", TYPE_I4, PREC_NONE, 0},
    {"ENABLE_ENCRY", TYPE_BOOL, PREC_NONE, 0},
    {"ENABLE_POLICY", TYPE_BOOL, PREC_NONE, 0},
    {"ENABLE_AUDIT", TYPE_BOOL, PREC_NONE, 0},
    {"MAX_PACK_ID", TYPE_I4, PREC_NONE, 0},
    {"MAX_OBJ_ID", TYPE_I4, PREC_NONE, 0},
    {"MAX_USER_ID", TYPE_I4, PREC_NONE, 0},
    {"CREATE_TIME", TYPE_DT, PREC_NONE, 0},
    {"MODIFY_TIME", TYPE_DT, PREC_NONE, 0},
    {"ONLINE", TYPE_BOOL, PREC_NONE, 0},
    {"DROPED", TYPE_BOOL, PREC_NONE, 0},
    {"ENCRY_ID", TYPE_I4, PREC_NONE, 0},
    {"REG_MODIFY", TYPE_BOOL, PREC_NONE, 0},
    {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// There is no index for this table, so a scan by SCHEMA_ID or SCHEMA_NAME reads sequentially. A
// SCHEMA_NAME key ignores ASCII case here whatever g_cata_caps says.
const SysColDef schemas_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},        {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},      {"SCHEMA_NAME", TYPE_CHAR, 128, 1},
    {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},   {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
    {"REG_MODIFY", TYPE_BOOL, PREC_NONE, 0}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},        {"RESERVED3", TYPE_CHAR, 128, 1},
};
// PASSWORD is binary and is read with get_field_bin, not as text. OLS_CIDS is 64 bits wide while
// OLS_PID and OLS_LID are 32. The reserved columns start at RESERVED2; asking for RESERVED1 on
// this table raises ERR_RELATION_NO_COLUMN.
const SysColDef users_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_NAME", TYPE_CHAR, 128, 1},
    {"IS_ROLE", TYPE_BOOL, PREC_NONE, 0},
    {"PASSWORD", TYPE_BIN, PREC_NONE, 1},
    {"START_TIME", TYPE_DT, PREC_NONE, 0},
    {"UNTIL_TIME", TYPE_DT, PREC_NONE, 0},
    {"LOCKED", TYPE_BOOL, PREC_NONE, 0},
    {"EXPIRED", TYPE_BOOL, PREC_NONE, 0},
    {"PASS_SET_TIME", TYPE_DT, PREC_NONE, 0},
    {"PASS_SET_PERIOD", TYPE_I4, PREC_NONE, 0},
    {"ALIAS", TYPE_CHAR, 128, 1},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
    {"TRUST_IP", TYPE_CHAR, 128, 1},
    {"OLS_PID", TYPE_I4, PREC_NONE, 0},
    {"OLS_LID", TYPE_I4, PREC_NONE, 0},
    {"OLS_CIDS", TYPE_I8, PREC_NONE, 0},
    {"PRIORITY", TYPE_I4, PREC_NONE, 0},
    {"TEMP_SPACE_QUOTA", TYPE_I4, PREC_NONE, 0},
    {"CURSOR_QUOTA", TYPE_I4, PREC_NONE, 0},
    {"SESSION_QUOTA", TYPE_I4, PREC_NONE, 0},
    {"IO_QUOTA", TYPE_I4, PREC_NONE, 0},
    {"CREATE_TIME", TYPE_DT, PREC_NONE, 0},
    {"LAST_MODI_TIME", TYPE_DT, PREC_NONE, 0},
    {"ENCRY_ID", TYPE_I4, PREC_NONE, 0},
    {"RESERVED2", TYPE_CHAR, 128, 1},
    {"RESERVED3", TYPE_CHAR, 128, 1},
};
// The third value is the index's rank, which runs from 0 to 17 without a gap through the index
// arrays of this file; the fourth must equal the number of key names that follow. Neither index
// holds USER_ID, so a lookup by user id can narrow by DB_ID at most and compares the rest row by
// row.
const SysIdxDef users_idxs[] = {
    {"USER_IDX", 160, 0, 2, {"DB_ID", "USER_NAME"}},
    {"ALIAS_IDX", 161, 1, 2, {"DB_ID", "ALIAS"}},
};
// Three integers and no index: finding the roles of a user or the users of a role both read the
// table sequentially.
const SysColDef role_members_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"ROLE_ID", TYPE_I4, PREC_NONE, 0},
};
// AUTHORITY and REGRANT are 64 bits wide, so they go through set_field_i8 and get_field_i8; the
// ids and OBJECT_TYPE beside them are 32-bit. The object's columns are spelled OBJECT_ID and
// OBJECT_TYPE here, but OBJ_ID and OBJ_TYPE in SYS_OBJECTS.
const SysColDef acls_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"GRANTOR_ID", TYPE_I4, PREC_NONE, 0},
    {"GRANTEE_ID", TYPE_I4, PREC_NONE, 0},  {"OBJECT_ID", TYPE_I4, PREC_NONE, 0},
    {"OBJECT_TYPE", TYPE_I4, PREC_NONE, 0}, {"AUTHORITY", TYPE_I8, PREC_NONE, 0},
    {"REGRANT", TYPE_I8, PREC_NONE, 0},     {"ORG_GRANTOR_ID", TYPE_I4, PREC_NONE, 0},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},    {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED3", TYPE_CHAR, PREC_NONE, 1},
};
// Serves the question of what one grantee holds. A scan by OBJECT_ID, as when an object's grants
// are collected, gets no help beyond DB_ID.
const SysIdxDef acls_idxs[] = {
    {"ACL_IDX", 170, 2, 2, {"DB_ID", "GRANTEE_ID"}},
};
// OBJ_ID is stored together with OBJ_TYPE and the owner columns, so one row answers both what an
// id is and where it belongs. DROPED is a flag in the row: a scan that wants live objects has to
// test it or add it as a key.
const SysColDef objects_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},    {"USER_ID", TYPE_I4, PREC_NONE, 0},  {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"OBJ_ID", TYPE_I4, PREC_NONE, 0},   {"OBJ_NAME", TYPE_CHAR, 128, 1},     {"OBJ_TYPE", TYPE_I4, PREC_NONE, 0},
    {"DROPED", TYPE_BOOL, PREC_NONE, 0}, {"IS_SYS", TYPE_BOOL, PREC_NONE, 0}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// One index per way in, by id and by name. The name index does not include SCHEMA_ID, so equal
// names from different schemas of a database share a key; a caller that wants one schema adds
// SCHEMA_ID with add_key.
const SysIdxDef objects_idxs[] = {
    {"OBJ_ID_IDX", 177, 3, 2, {"DB_ID", "OBJ_ID"}},
    {"OBJ_NAME_IDX", 165, 4, 2, {"DB_ID", "OBJ_NAME"}},
};
// RECORD_NUM is the one 64-bit integer in this table. GSTO_NO is a plain integer, unlike the
// binary GSTO_NOS of the partition tables, so the two need different getters. PARTI_KEY,
// SUBPARTI_KEY and CACHE_HASH_KEY are ordinary text without a length limit given here, not large
// objects, and are read with get_field_str.
const SysColDef tables_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},           {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},       {"TABLE_ID", TYPE_I4, PREC_NONE, 0},
    {"TABLE_NAME", TYPE_CHAR, 128, 1},          {"TABLE_TYPE", TYPE_I4, PREC_NONE, 0},
    {"TEMP_TYPE", TYPE_I4, PREC_NONE, 0},       {"FIELD_NUM", TYPE_I4, PREC_NONE, 0},
    {"HOTSPOT_NUM", TYPE_I4, PREC_NONE, 0},     {"PARTI_TYPE", TYPE_I4, PREC_NONE, 0},
    {"PARTI_NUM", TYPE_I4, PREC_NONE, 0},       {"PARTI_KEY", TYPE_CHAR, PREC_NONE, 1},
    {"AUTO_PARTI_TYPE", TYPE_I4, PREC_NONE, 0}, {"AUTO_PARTI_SPAN", TYPE_I4, PREC_NONE, 0},
    {"AUTO_PARTI_NO", TYPE_I4, PREC_NONE, 0},   {"SUBPARTI_TYPE", TYPE_I4, PREC_NONE, 0},
    {"SUBPARTI_NUM", TYPE_I4, PREC_NONE, 0},    {"SUBPARTI_KEY", TYPE_CHAR, PREC_NONE, 1},
    {"GSTO_NO", TYPE_I4, PREC_NONE, 0},         {"COPY_NUM", TYPE_I4, PREC_NONE, 0},
    {"PCTFREE", TYPE_I4, PREC_NONE, 0},         {"RECORD_NUM", TYPE_I8, PREC_NONE, 0},
    {"BLOCK_SIZE", TYPE_I4, PREC_NONE, 0},      {"CHUNK_SIZE", TYPE_I4, PREC_NONE, 0},
    {"IS_ENCRY", TYPE_BOOL, PREC_NONE, 0},      {"USE_CACHE", TYPE_BOOL, PREC_NONE, 0},
    {"ONLINE", TYPE_BOOL, PREC_NONE, 0},        {"ENA_TRANS", TYPE_BOOL, PREC_NONE, 0},
    {"ENA_LOGGING", TYPE_BOOL, PREC_NONE, 0},   {"VALID", TYPE_BOOL, PREC_NONE, 0},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},        {"SLOW_MODIFY", TYPE_BOOL, PREC_NONE, 0},
    {"OLS_PID", TYPE_I4, PREC_NONE, 0},         {"OLS_COL_NO", TYPE_I4, PREC_NONE, 0},
    {"OLS_COL_OPT", TYPE_I4, PREC_NONE, 0},     {"ON_COMMIT_DEL", TYPE_BOOL, PREC_NONE, 0},
    {"REG_MODIFY", TYPE_BOOL, PREC_NONE, 0},    {"ACL_MASK", TYPE_I4, PREC_NONE, 0},
    {"ANA_POLICY", TYPE_I4, PREC_NONE, 0},      {"ANA_PERIOD", TYPE_I4, PREC_NONE, 0},
    {"ANA_THRESHOLD", TYPE_I4, PREC_NONE, 0},   {"ANA_LEVEL", TYPE_I4, PREC_NONE, 0},
    {"ENCRY_ID", TYPE_I4, PREC_NONE, 0},        {"ZONE_POLICY", TYPE_I4, PREC_NONE, 0},
    {"COMPRESS_LEVEL", TYPE_I4, PREC_NONE, 0},  {"CACHE_HASH_KEY", TYPE_CHAR, PREC_NONE, 1},
    {"CREATE_TIME", TYPE_DT, PREC_NONE, 0},     {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
};
// As with SYS_OBJECTS, the id and the name each have an index, and the name key leaves the schema
// out.
const SysIdxDef tables_idxs[] = {
    {"TAB_ID_IDX", 174, 5, 2, {"DB_ID", "TABLE_ID"}},
    {"TAB_NAME_IDX", 164, 6, 2, {"DB_ID", "TABLE_NAME"}},
};
// Rows are told apart by TABLE_ID and PARTI_NO, yet no index covers them, so reading one table's
// partitions is a sequential scan. GSTO_NOS is a binary cell, read with get_field_bin and measured
// with get_field_len.
const SysColDef partis_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},    {"TABLE_ID", TYPE_I4, PREC_NONE, 0},    {"PARTI_NO", TYPE_I4, PREC_NONE, 0},
    {"PARTI_NAME", TYPE_CHAR, 128, 1},   {"PARTI_VAL", TYPE_CHAR, PREC_NONE, 1}, {"GSTO_NOS", TYPE_BIN, PREC_NONE, 1},
    {"ONLINE", TYPE_BOOL, PREC_NONE, 0}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED2", TYPE_CHAR, 128, 1},
};
// A row names its table but has no PARTI_NO, so it does not say which partition it lies under. It
// has no store column either, unlike SYS_PARTIS.
const SysColDef subpartis_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},          {"TABLE_ID", TYPE_I4, PREC_NONE, 0},
    {"SUBPARTI_NO", TYPE_I4, PREC_NONE, 0},    {"SUBPARTI_NAME", TYPE_CHAR, 128, 1},
    {"SUBPARTI_VAL", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// MAX_VAL and MIN_VAL are text of up to 1024 here, while the columns of the same names in
// SYS_SEQUENCES are 64-bit integers; a helper shared by both tables would have to tell them apart.
// TIMESTAMP_T is a single character for get_field_char, ON_NULL and ANA_FLAG are one-byte integers
// for get_field_i1, and HISTOGRAM is a large object for get_field_clob.
const SysColDef columns_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},        {"TABLE_ID", TYPE_I4, PREC_NONE, 0},
    {"COL_NO", TYPE_I4, PREC_NONE, 0},       {"COL_NAME", TYPE_CHAR, 128, 1},
    {"DOMAIN_ID", TYPE_I4, PREC_NONE, 0},    {"TYPE_NAME", TYPE_CHAR, 128, 1},
    {"SCALE", TYPE_I4, PREC_NONE, 0},        {"VARYING", TYPE_BOOL, PREC_NONE, 0},
    {"NOT_NULL", TYPE_BOOL, PREC_NONE, 0},   {"IS_SERIAL", TYPE_BOOL, PREC_NONE, 0},
    {"SERIAL_ID", TYPE_I4, PREC_NONE, 0},    {"TIMESTAMP_T", TYPE_CHAR, 1, 0},
    {"COLLATOR", TYPE_CHAR, 128, 1},         {"DEF_VAL", TYPE_CHAR, PREC_NONE, 1},
    {"ON_NULL", TYPE_I1, PREC_NONE, 0},      {"DELETED", TYPE_BOOL, PREC_NONE, 0},
    {"IS_VIRTUAL", TYPE_BOOL, PREC_NONE, 0}, {"ANA_FLAG", TYPE_I1, PREC_NONE, 0},
    {"MAX_VAL", TYPE_CHAR, 1024, 1},         {"MIN_VAL", TYPE_CHAR, 1024, 1},
    {"REPET_RATE", TYPE_R8, PREC_NONE, 0},   {"DISPERSION", TYPE_R8, PREC_NONE, 0},
    {"HISTOGRAM", TYPE_CLOB, PREC_NONE, 0},  {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
};
// The key ends at TABLE_ID, so one lookup finds the rows of every column of a table. COL_NO is not
// part of the key: a reader places columns by its value, not by the order in which rows arrive.
const SysIdxDef columns_idxs[] = {
    {"COL_IDX", 175, 7, 2, {"DB_ID", "TABLE_ID"}},
};
// A row is found by table, partition and column number together, and without an index. LOB_GSTOS
// is binary like GSTO_NOS in SYS_PARTIS.
const SysColDef lobs_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},  {"TABLE_ID", TYPE_I4, PREC_NONE, 0},   {"PARTI_NO", TYPE_I4, PREC_NONE, 0},
    {"COL_NO", TYPE_I4, PREC_NONE, 0}, {"LOB_GSTOS", TYPE_BIN, PREC_NONE, 1},
};
// A constraint has no id of its own; TABLE_ID with CONS_NAME is what picks one out. CONS_TYPE,
// MATCH_TYPE, UPDATE_ACTION and DELETE_ACTION are single characters, so get_field_char reads them
// and a NULL comes back as 0.
const SysColDef constraints_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},          {"TABLE_ID", TYPE_I4, PREC_NONE, 0},
    {"CONS_NAME", TYPE_CHAR, 128, 1},          {"CONS_TYPE", TYPE_CHAR, 1, 0},
    {"DEFINE", TYPE_CHAR, PREC_NONE, 1},       {"REF_TABLE_ID", TYPE_I4, PREC_NONE, 0},
    {"MATCH_TYPE", TYPE_CHAR, 1, 0},           {"UPDATE_ACTION", TYPE_CHAR, 1, 0},
    {"DELETE_ACTION", TYPE_CHAR, 1, 0},        {"DEFERRABLE", TYPE_BOOL, PREC_NONE, 0},
    {"INITDEFERRED", TYPE_BOOL, PREC_NONE, 0}, {"ENABLE", TYPE_BOOL, PREC_NONE, 0},
    {"VALID", TYPE_BOOL, PREC_NONE, 0},        {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
};
// Covers the table that owns the constraint, not REF_TABLE_ID. Finding the constraints that refer
// to a table therefore narrows by DB_ID at most and checks every row left.
const SysIdxDef constraints_idxs[] = {
    {"CONS_IDX", 178, 8, 2, {"DB_ID", "TABLE_ID"}},
};
// KEYS is text, with FIELD_NUM beside it as an integer, so a change to the key list has to keep
// both in step. TABLE_ID and INDEX_ID are both stored, which lets the partition tables below refer
// to an index by INDEX_ID alone.
const SysColDef indexes_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},         {"TABLE_ID", TYPE_I4, PREC_NONE, 0},
    {"INDEX_ID", TYPE_I4, PREC_NONE, 0},      {"INDEX_NAME", TYPE_CHAR, 128, 1},
    {"INDEX_TYPE", TYPE_I4, PREC_NONE, 0},    {"GSTO_NO", TYPE_I4, PREC_NONE, 0},
    {"FIELD_NUM", TYPE_I4, PREC_NONE, 0},     {"KEYS", TYPE_CHAR, PREC_NONE, 1},
    {"COPY_NUM", TYPE_I4, PREC_NONE, 0},      {"FILTER", TYPE_CHAR, 128, 1},
    {"VOCABLE", TYPE_CHAR, 128, 1},           {"LEXER", TYPE_CHAR, 128, 1},
    {"WORD_LEN", TYPE_I4, PREC_NONE, 0},      {"ENABLE_TRANS", TYPE_BOOL, PREC_NONE, 0},
    {"IS_PRIMARY", TYPE_BOOL, PREC_NONE, 0},  {"IS_UNIQUE", TYPE_BOOL, PREC_NONE, 0},
    {"NOLOGGING", TYPE_BOOL, PREC_NONE, 0},   {"IS_LOCAL", TYPE_BOOL, PREC_NONE, 0},
    {"PARTI_TYPE", TYPE_I4, PREC_NONE, 0},    {"PARTI_NUM", TYPE_I4, PREC_NONE, 0},
    {"PARTI_KEY", TYPE_CHAR, PREC_NONE, 1},   {"SUBPARTI_TYPE", TYPE_I4, PREC_NONE, 0},
    {"SUBPARTI_NUM", TYPE_I4, PREC_NONE, 0},  {"SUBPARTI_KEY", TYPE_CHAR, PREC_NONE, 1},
    {"SLOW_MODIFY", TYPE_BOOL, PREC_NONE, 0}, {"CREATE_TIME", TYPE_DT, PREC_NONE, 0},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},      {"VALID", TYPE_BOOL, PREC_NONE, 0},
};
// Fetches the indexes of one table in a single lookup. INDEX_ID and INDEX_NAME are not in the key,
// so a caller that knows the table should pass TABLE_ID as well.
const SysIdxDef indexes_idxs[] = {
    {"IDX_IDX", 176, 9, 2, {"DB_ID", "TABLE_ID"}},
};
// There is no TABLE_ID here: going from a table to its index partitions leads through SYS_INDEXES
// to get each INDEX_ID first. Unlike SYS_PARTIS it has no ONLINE column.
const SysColDef idx_partis_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"INDEX_ID", TYPE_I4, PREC_NONE, 0},
    {"PARTI_NO", TYPE_I4, PREC_NONE, 0},    {"PARTI_NAME", TYPE_CHAR, 128, 1},
    {"PARTI_VAL", TYPE_CHAR, PREC_NONE, 1}, {"GSTO_NOS", TYPE_BIN, PREC_NONE, 1},
    {"RESERVED1", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED2", TYPE_CHAR, 128, 1},
};
// The same seven columns as SYS_SUBPARTIS with INDEX_ID in place of TABLE_ID, so code written for
// one fits the other only if that column name is passed in.
const SysColDef idx_subpartis_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},          {"INDEX_ID", TYPE_I4, PREC_NONE, 0},
    {"SUBPARTI_NO", TYPE_I4, PREC_NONE, 0},    {"SUBPARTI_NAME", TYPE_CHAR, 128, 1},
    {"SUBPARTI_VAL", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// DEFINE is a large object: set_field_str makes it a memory value that the row's insert or update
// stores, and get_field_clob reads the whole text back whether it lies in the row or outside it.
const SysColDef views_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},    {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},   {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"VIEW_ID", TYPE_I4, PREC_NONE, 0},  {"VIEW_NAME", TYPE_CHAR, 128, 1},       {"DEFINE", TYPE_CLOB, PREC_NONE, 0},
    {"OPTION", TYPE_I4, PREC_NONE, 0},   {"CREATE_TIME", TYPE_DT, PREC_NONE, 0}, {"VALID", TYPE_BOOL, PREC_NONE, 0},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0}, {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},  {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// A lookup by name, again without the schema in the key. VIEW_ID is not indexed in this table,
// although VIEW_COL_IDX uses it for the view's columns.
const SysIdxDef views_idxs[] = {
    {"VIEW_IDX", 162, 10, 2, {"DB_ID", "VIEW_NAME"}},
};
// CURR_VAL, MAX_VAL, MIN_VAL and STEP_VAL are 64-bit, but CACHE_VAL is 32-bit and needs the i4
// getter and setter.
const SysColDef sequences_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},     {"SEQ_ID", TYPE_I4, PREC_NONE, 0},
    {"SEQ_NAME", TYPE_CHAR, 128, 1},        {"IS_CYCLE", TYPE_BOOL, PREC_NONE, 0},
    {"IS_ORDER", TYPE_BOOL, PREC_NONE, 0},  {"CACHE_VAL", TYPE_I4, PREC_NONE, 0},
    {"CURR_VAL", TYPE_I8, PREC_NONE, 0},    {"MAX_VAL", TYPE_I8, PREC_NONE, 0},
    {"MIN_VAL", TYPE_I8, PREC_NONE, 0},     {"STEP_VAL", TYPE_I8, PREC_NONE, 0},
    {"CREATE_TIME", TYPE_DT, PREC_NONE, 0}, {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
    {"VALID", TYPE_BOOL, PREC_NONE, 0},     {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED1", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED2", TYPE_CHAR, 128, 1},
};
// Keyed by SEQ_ID, where views, procedures, packages and synonyms are keyed by name. A lookup by
// SEQ_NAME therefore gets no more than DB_ID from this index; a name is better resolved to an id
// first.
const SysIdxDef sequences_idxs[] = {
    {"SEQ_IDX", 171, 11, 2, {"DB_ID", "SEQ_ID"}},
};
// The source text is one large object in DEFINE, whereas packages and types split theirs into SPEC
// and BODY. LANGUAGE holds at most 8 and RET_TYPE at most 128, so RET_TYPE carries a type as text,
// not as an id.
const SysColDef procedures_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},     {"PROC_ID", TYPE_I4, PREC_NONE, 0},
    {"PROC_NAME", TYPE_CHAR, 128, 1},       {"LANGUAGE", TYPE_CHAR, 8, 0},
    {"RET_TYPE", TYPE_CHAR, 128, 0},        {"DEFINE", TYPE_CLOB, PREC_NONE, 0},
    {"CREATE_TIME", TYPE_DT, PREC_NONE, 0}, {"VALID", TYPE_BOOL, PREC_NONE, 0},
    {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},  {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
    {"RESERVED1", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED2", TYPE_CHAR, 128, 1},
    {"RESERVED3", TYPE_CHAR, 128, 1},
};
// Finds a routine by name; PROC_ID is not indexed, so a search by id compares it row by row.
const SysIdxDef procedures_idxs[] = {
    {"PROC_IDX", 168, 12, 2, {"DB_ID", "PROC_NAME"}},
};
// SPEC and BODY are separate cells, so a new body can be written alone: CScan::update fills the
// cells no setter assigned from the current row. VALID and ALL_OK are two flags, and assigning one
// leaves the other at its old value in the same way. PACK_ID comes from alloc_pack_id, which stays
// between 8192 and 0x3FFFF.
const SysColDef packages_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},    {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},   {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"PACK_ID", TYPE_I4, PREC_NONE, 0},  {"PACK_NAME", TYPE_CHAR, 128, 1},       {"LANGUAGE", TYPE_CHAR, 8, 0},
    {"SPEC", TYPE_CLOB, PREC_NONE, 0},   {"BODY", TYPE_CLOB, PREC_NONE, 0},      {"CREATE_TIME", TYPE_DT, PREC_NONE, 0},
    {"VALID", TYPE_BOOL, PREC_NONE, 0},  {"ALL_OK", TYPE_BOOL, PREC_NONE, 0},    {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED2", TYPE_CHAR, 128, 1},
    {"RESERVED3", TYPE_CHAR, 128, 1},
};
// By name without the schema, like PROC_IDX; PACK_ID has no index.
const SysIdxDef packages_idxs[] = {
    {"PACK_IDX", 169, 13, 2, {"DB_ID", "PACK_NAME"}},
};
// TRIG_ID is the trigger's own id and OBJ_ID a separate column, so in this table OBJ_ID must not
// be taken for the row's identity as in SYS_OBJECTS. TRIG_COND is plain text for get_field_str,
// while DEFINE is a large object for get_field_clob.
const SysColDef triggers_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},     {"OBJ_ID", TYPE_I4, PREC_NONE, 0},
    {"TRIG_ID", TYPE_I4, PREC_NONE, 0},     {"TRIG_NAME", TYPE_CHAR, 128, 1},
    {"TRIG_TIME", TYPE_I4, PREC_NONE, 0},   {"TRIG_EVENT", TYPE_I4, PREC_NONE, 0},
    {"TRIG_TYPE", TYPE_I4, PREC_NONE, 0},   {"TRIG_COND", TYPE_CHAR, PREC_NONE, 1},
    {"LANGUAGE", TYPE_CHAR, 8, 0},          {"DEFINE", TYPE_CLOB, PREC_NONE, 0},
    {"CREATE_TIME", TYPE_DT, PREC_NONE, 0}, {"ENABLE", TYPE_BOOL, PREC_NONE, 0},
    {"VALID", TYPE_BOOL, PREC_NONE, 0},     {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
    {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},  {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// Brings the triggers of one object together in a single lookup. Searching by TRIG_ID or TRIG_NAME
// gains at most the DB_ID part.
const SysIdxDef triggers_idxs[] = {
    {"TRIG_IDX", 173, 14, 2, {"DB_ID", "OBJ_ID"}},
};
// Some names differ from their likes in SYS_COLUMNS: NOTNULL here is NOT_NULL there, and
// PRECI_SCALE here is SCALE there. Using the other table's spelling raises ERR_RELATION_NO_COLUMN
// in a getter. There is no VALID or CREATE_TIME column either.
const SysColDef domains_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},     {"DOMAIN_ID", TYPE_I4, PREC_NONE, 0},
    {"DOMAIN_NAME", TYPE_CHAR, 128, 1},     {"TYPE_NAME", TYPE_CHAR, 128, 1},
    {"PRECI_SCALE", TYPE_I4, PREC_NONE, 0}, {"VARYING", TYPE_BOOL, PREC_NONE, 0},
    {"NOTNULL", TYPE_BOOL, PREC_NONE, 0},   {"DEF_VAL", TYPE_CHAR, PREC_NONE, 1},
    {"CONS_NAME", TYPE_CHAR, 128, 1},       {"CHECK_VAL", TYPE_CHAR, PREC_NONE, 1},
    {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},  {"IS_GLOBAL", TYPE_BOOL, PREC_NONE, 0},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
};
// SPEC and BODY are large objects as in SYS_PACKAGES, but this table has no ALL_OK and no reserved
// columns. It has no index, so both TYPE_ID and TYPE_NAME are searched sequentially.
const SysColDef types_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},        {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},      {"TYPE_ID", TYPE_I4, PREC_NONE, 0},
    {"TYPE_NAME", TYPE_CHAR, 128, 1},        {"UDT_TYPE", TYPE_I4, PREC_NONE, 0},
    {"SUPER_ID", TYPE_I4, PREC_NONE, 0},     {"MEMBER_DT", TYPE_CHAR, 256, 1},
    {"MEMBER_SCALE", TYPE_I4, PREC_NONE, 0}, {"MEMBER_NUM", TYPE_I4, PREC_NONE, 0},
    {"LANGUAGE", TYPE_CHAR, 8, 0},           {"SPEC", TYPE_CLOB, PREC_NONE, 0},
    {"BODY", TYPE_CLOB, PREC_NONE, 0},       {"CREATE_TIME", TYPE_DT, PREC_NONE, 0},
    {"VALID", TYPE_BOOL, PREC_NONE, 0},      {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
};
// A job belongs to a user and has no SCHEMA_ID, so a scan that adds a schema key fails with
// ERR_RELATION_NO_COLUMN. JOB_PARAM is one binary cell of up to 512 with JOB_PARAM_NUM beside it;
// both have to be written together. STATE is limited to 10 characters.
const SysColDef jobs_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"JOB_ID", TYPE_I4, PREC_NONE, 0},      {"JOB_NAME", TYPE_CHAR, 128, 1},
    {"JOB_GRP_ID", TYPE_I4, PREC_NONE, 0},  {"JOB_NO", TYPE_I4, PREC_NONE, 0},
    {"JOB_TYPE", TYPE_CHAR, 16, 1},         {"JOB_PARAM_NUM", TYPE_I4, PREC_NONE, 0},
    {"JOB_PARAM", TYPE_BIN, 512, 0},        {"JOB_ACTION", TYPE_CLOB, PREC_NONE, 0},
    {"BEGIN_T", TYPE_DT, PREC_NONE, 0},     {"END_T", TYPE_DT, PREC_NONE, 0},
    {"REPET_INTERVAL", TYPE_CHAR, 256, 1},  {"TRIG_EVENTS", TYPE_CHAR, 256, 1},
    {"LAST_RUN_T", TYPE_DT, PREC_NONE, 0},  {"STATE", TYPE_CHAR, 10, 0},
    {"ENABLE", TYPE_BOOL, PREC_NONE, 0},    {"AUTO_DROP", TYPE_BOOL, PREC_NONE, 0},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},    {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED1", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED2", TYPE_CHAR, 128, 1},
};
// The query text is not kept here but in QUERY_STR of SYS_SNAPSRCS, whose rows share SNAPSHOT_ID.
// PERIOD is a 32-bit integer, unlike the PERIOD of SYS_BACKUP_PLANS.
const SysColDef snapshots_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},        {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},      {"SNAPSHOT_ID", TYPE_I4, PREC_NONE, 0},
    {"SNAPSHOT_NAME", TYPE_CHAR, 128, 1},    {"TABLE_ID", TYPE_I4, PREC_NONE, 0},
    {"REFRESH_MODE", TYPE_I4, PREC_NONE, 0}, {"PERIOD", TYPE_I4, PREC_NONE, 0},
    {"START_T", TYPE_DT, PREC_NONE, 0},      {"CREATE_TIME", TYPE_DT, PREC_NONE, 0},
    {"VALID", TYPE_BOOL, PREC_NONE, 0},      {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
};
// The one table here whose first column is not DB_ID. A CScan given a db above 0 raises
// ERR_RELATION_NO_COLUMN on it, so it is scanned with db 0 and SNAPSHOT_ID as the key.
const SysColDef snapsrcs_cols[] = {
    {"SNAPSHOT_ID", TYPE_I4, PREC_NONE, 0},   {"DBLINK_NAME", TYPE_CHAR, 128, 1},
    {"SRC_SITE_ID", TYPE_I4, PREC_NONE, 0},   {"QUERY_STR", TYPE_CHAR, PREC_NONE, 1},
    {"REFRESH_MODE", TYPE_I4, PREC_NONE, 0},  {"REDUCE_PRECI", TYPE_BOOL, PREC_NONE, 0},
    {"LAST_SYNC_POS", TYPE_I8, PREC_NONE, 0}, {"LAST_TRANS_ID", TYPE_I8, PREC_NONE, 0},
};
// The target is stored as a schema id and a name, with no object id. It therefore has to be looked
// up by name when used, and nothing in the row changes when the target is dropped and made again.
const SysColDef synonyms_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},     {"SYNO_ID", TYPE_I4, PREC_NONE, 0},
    {"SYNO_NAME", TYPE_CHAR, 128, 1},       {"TARG_SCHE_ID", TYPE_I4, PREC_NONE, 0},
    {"TARG_NAME", TYPE_CHAR, 128, 1},       {"IS_PUBLIC", TYPE_BOOL, PREC_NONE, 0},
    {"VALID", TYPE_BOOL, PREC_NONE, 0},     {"CREATE_TIME", TYPE_DT, PREC_NONE, 0},
    {"RESERVED1", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED2", TYPE_CHAR, 128, 1},
};
// Finds a synonym by its own name; TARG_NAME is not indexed, so searching for the synonyms of a
// target narrows by DB_ID at most.
const SysIdxDef synonyms_idxs[] = {
    {"SYNO_IDX", 163, 15, 2, {"DB_ID", "SYNO_NAME"}},
};
// Each row joins two objects, each described by type, owner and id; the digit at the end of a
// column name tells which of the two it describes. Swapping the sides on insert would still store
// cleanly but reverse the meaning.
const SysColDef depends_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},   {"OBJ_TYPE1", TYPE_I4, PREC_NONE, 0}, {"OWNER_ID1", TYPE_I4, PREC_NONE, 0},
    {"OBJ_ID1", TYPE_I4, PREC_NONE, 0}, {"OBJ_TYPE2", TYPE_I4, PREC_NONE, 0}, {"OWNER_ID2", TYPE_I4, PREC_NONE, 0},
    {"OBJ_ID2", TYPE_I4, PREC_NONE, 0},
};
// Covers only the first side. Starting from OBJ_ID2 the scan can use no more than DB_ID and
// compares the remaining rows one by one.
const SysIdxDef depends_idxs[] = {
    {"DEP_IDX", 179, 16, 2, {"DB_ID", "OBJ_ID1"}},
};
// PASSWORD is text of up to 128 in this table but binary in SYS_USERS, so the same column name
// needs get_field_str here and get_field_bin there.
const SysColDef dblinks_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},   {"DBLK_ID", TYPE_I4, PREC_NONE, 0}, {"DB_TYPE", TYPE_I4, PREC_NONE, 0},
    {"DBLK_NAME", TYPE_CHAR, 128, 1},   {"IP", TYPE_CHAR, 128, 1},          {"PORT", TYPE_I4, PREC_NONE, 0},
    {"RDB_NAME", TYPE_CHAR, 128, 1},    {"USER", TYPE_CHAR, 128, 1},        {"PASSWORD", TYPE_CHAR, 128, 1},
    {"CONNECT_STR", TYPE_CHAR, 256, 1}, {"VALID", TYPE_BOOL, PREC_NONE, 0}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// Keeps OBJECT_NAME and RECYCLE_NAME side by side, so either name can be turned into the other
// from one row. The id column is OBJECT_ID, as in SYS_ACLS, not OBJ_ID.
const SysColDef recycler_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"OBJECT_ID", TYPE_I4, PREC_NONE, 0},
    {"OBJECT_TYPE", TYPE_I4, PREC_NONE, 0}, {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"OBJECT_NAME", TYPE_CHAR, 128, 1},     {"RECYCLE_NAME", TYPE_CHAR, 128, 1},
    {"DROPED_TIME", TYPE_DT, PREC_NONE, 0},
};
// Both file numbers are 32-bit and stored as a pair, so a writer moving one end keeps MIN_FILE_NO
// no larger than MAX_FILE_NO.
const SysColDef modify_logs_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},       {"PARTI_NO", TYPE_I4, PREC_NONE, 0},
    {"SRV_NID", TYPE_I4, PREC_NONE, 0},     {"MIN_FILE_NO", TYPE_I4, PREC_NONE, 0},
    {"MAX_FILE_NO", TYPE_I4, PREC_NONE, 0}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// SUBS_ID is the column this table shares with SYS_STREAMS; a name is resolved to an id here
// before the stream rows are read.
const SysColDef subscribers_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0}, {"USER_ID", TYPE_I4, PREC_NONE, 0},     {"SUBS_ID", TYPE_I4, PREC_NONE, 0},
    {"SUBS_NAME", TYPE_CHAR, 128, 1}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED2", TYPE_CHAR, 128, 1},
};
// Similar to SYS_COLUMNS but much shorter: it has no NOT_NULL, DEF_VAL or statistics columns, so
// code that reads both must not ask for those here. The rows hang on VIEW_ID, not TABLE_ID.
const SysColDef view_columns_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},     {"VIEW_ID", TYPE_I4, PREC_NONE, 0},    {"COL_NAME", TYPE_CHAR, 128, 1},
    {"COL_NO", TYPE_I4, PREC_NONE, 0},    {"TYPE_NAME", TYPE_CHAR, 128, 1},      {"SCALE", TYPE_I4, PREC_NONE, 0},
    {"VARYING", TYPE_BOOL, PREC_NONE, 0}, {"COMMENTS", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},     {"RESERVED3", TYPE_CHAR, 128, 1},
};
// With VIEW_IDX this makes two steps from a view's name to its columns: the name gives VIEW_ID,
// and VIEW_ID gives the rows. COL_NO, not arrival order, tells their position.
const SysIdxDef view_columns_idxs[] = {
    {"VIEW_COL_IDX", 172, 17, 2, {"DB_ID", "VIEW_ID"}},
};
// IMPORT_NO and IMPORT_POS are both 64-bit, so set_field_i8 is needed even for small values.
const SysColDef import_logs_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},     {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},  {"TABLE_ID", TYPE_I4, PREC_NONE, 0},
    {"IMPORT_NO", TYPE_I8, PREC_NONE, 0}, {"IMPORT_POS", TYPE_I8, PREC_NONE, 0},
};
// The position is split in two widths: FILE_NO is 32-bit and FILE_OFF 64-bit. Together with
// SUBS_ID and PARTI_NO they give one position for each subscriber and partition.
const SysColDef streams_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},   {"SUBS_ID", TYPE_I4, PREC_NONE, 0},  {"PARTI_NO", TYPE_I4, PREC_NONE, 0},
    {"FILE_NO", TYPE_I4, PREC_NONE, 0}, {"FILE_OFF", TYPE_I8, PREC_NONE, 0}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
};
// SEL, INS, UPD, DEL and IDX are text, not flags, and are read with get_field_str; CHK_OPTION,
// ENABLE, STATIC_POLICY and VALID are the booleans. The object is stored by owner and name as well
// as by OBJECT_ID, so a rename has to touch these rows although the id stays the same.
const SysColDef vpd_policies_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"POLICY_ID", TYPE_I4, PREC_NONE, 0},
    {"OBJECT_OWNER", TYPE_CHAR, 128, 1},
    {"OBJECT_NAME", TYPE_CHAR, 128, 1},
    {"OBJECT_ID", TYPE_I4, PREC_NONE, 0},
    {"POLICY_GROUP", TYPE_CHAR, 128, 1},
    {"POLICY_NAME", TYPE_CHAR, 128, 1},
    {"PF_OWNER", TYPE_CHAR, 128, 1},
    {"PACKAGE", TYPE_CHAR, 128, 1},
    {"FUNCTION", TYPE_CHAR, 128, 1},
    {"SEL", TYPE_CHAR, 128, 1},
    {"INS", TYPE_CHAR, 128, 1},
    {"UPD", TYPE_CHAR, 128, 1},
    {"DEL", TYPE_CHAR, 128, 1},
    {"IDX", TYPE_CHAR, 128, 1},
    {"CHK_OPTION", TYPE_BOOL, PREC_NONE, 0},
    {"ENABLE", TYPE_BOOL, PREC_NONE, 0},
    {"STATIC_POLICY", TYPE_BOOL, PREC_NONE, 0},
    {"POLICY_TYPE", TYPE_CHAR, 128, 1},
    {"VALID", TYPE_BOOL, PREC_NONE, 0},
    {"CREATE_TIME", TYPE_DT, PREC_NONE, 0},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
    {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// The id is spelled POLICY_ID here and PID in the two tables that follow, so a key name cannot be
// reused between them.
const SysColDef policies_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},      {"POLICY_ID", TYPE_I4, PREC_NONE, 0},   {"POLICY_NAME", TYPE_CHAR, 128, 1},
    {"COMMENTS", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED2", TYPE_CHAR, 128, 1},
};
// LID is stored beside PID, so a scan for one level gives both: one as the constructor's key, the
// other through add_key.
const SysColDef levels_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0}, {"PID", TYPE_I4, PREC_NONE, 0},        {"LID", TYPE_I4, PREC_NONE, 0},
    {"NAME", TYPE_CHAR, 128, 1},      {"COMMENTS", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// The same layout as SYS_LEVELS with CID in place of LID.
const SysColDef categories_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0}, {"PID", TYPE_I4, PREC_NONE, 0},        {"CID", TYPE_I4, PREC_NONE, 0},
    {"NAME", TYPE_CHAR, 128, 1},      {"COMMENTS", TYPE_CHAR, PREC_NONE, 1}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// AUDIT_MASK is 64-bit; going through the 32-bit getter or setter would not carry the upper half.
// The rules live here, while the results go to SYS_AUDIT_RESULTS, which script.cpp creates with
// SQL and which is not defined in this file.
const SysColDef audit_defs_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},    {"USER_ID", TYPE_I4, PREC_NONE, 0},    {"OBJ_ID", TYPE_I4, PREC_NONE, 0},
    {"OBJ_TYPE", TYPE_I4, PREC_NONE, 0}, {"AUDIT_MASK", TYPE_I8, PREC_NONE, 0}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// A plan has no id: PLAN_NAME is what SYS_BACKUP_ITEMS refers to, so renaming a plan means
// updating its items in the same transaction. PERIOD is of type TYPE_D2M, not an integer.
const SysColDef backup_plans_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},   {"PLAN_NAME", TYPE_CHAR, 128, 1},     {"PTYPE", TYPE_CHAR, 16, 1},
    {"START_T", TYPE_DT, PREC_NONE, 0}, {"PERIOD", TYPE_D2M, PREC_NONE, 0},   {"ENABLE", TYPE_BOOL, PREC_NONE, 0},
    {"PATH", TYPE_CHAR, PREC_NONE, 1},  {"CURR_ITEM", TYPE_I4, PREC_NONE, 0},
};
// PLAN_NAME with ITEM_NO picks out one item. TIME_OFF and IPERIOD are TYPE_D2M spans, while
// NEXT_RUN_T and ISTART_T are TYPE_DT points in time.
const SysColDef backup_items_cols[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},         {"PLAN_NAME", TYPE_CHAR, 128, 1},
    {"ITEM_NO", TYPE_I4, PREC_NONE, 0},       {"OBJ_NAME", TYPE_CHAR, 128, 1},
    {"OBJ_TYPE", TYPE_CHAR, 16, 1},           {"OP_TYPE", TYPE_CHAR, 16, 1},
    {"FILE_NAME", TYPE_CHAR, 256, 1},         {"FILE_OP", TYPE_CHAR, 16, 1},
    {"FILE_KEEP_CNT", TYPE_I4, PREC_NONE, 0}, {"FILE_MOVE_PATH", TYPE_CHAR, 256, 1},
    {"TIME_OFF", TYPE_D2M, PREC_NONE, 0},     {"NEXT_RUN_T", TYPE_DT, PREC_NONE, 0},
    {"IPERIOD", TYPE_D2M, PREC_NONE, 0},      {"ISTART_T", TYPE_DT, PREC_NONE, 0},
};

}  // namespace

// A table's id is not its position. Up to SYS_STREAMS the id is the slot plus one (slot 33, id
// 34), but slot 34 holds id 36 and slot 35 holds id 51. The two rows with a null name fill slots
// 39 and 40 and keep the backup tables at 41 and 42; a loop over the array has to skip them before
// using the name or columns.
const SysTabDef sys_tables_defs[SYS_STORED_NUM] = {
    {"SYS_DATABASES", 1, databases_cols, 31, nullptr, 0},
    {"SYS_SCHEMAS", 2, schemas_cols, 10, nullptr, 0},
    {"SYS_USERS", 3, users_cols, 27, users_idxs, 2},
    {"SYS_ROLE_MEMBERS", 4, role_members_cols, 3, nullptr, 0},
    {"SYS_ACLS", 5, acls_cols, 12, acls_idxs, 1},
    {"SYS_OBJECTS", 6, objects_cols, 10, objects_idxs, 2},
    {"SYS_TABLES", 7, tables_cols, 48, tables_idxs, 2},
    {"SYS_PARTIS", 8, partis_cols, 9, nullptr, 0},
    {"SYS_SUBPARTIS", 9, subpartis_cols, 7, nullptr, 0},
    {"SYS_COLUMNS", 10, columns_cols, 24, columns_idxs, 1},
    {"SYS_LOBS", 11, lobs_cols, 5, nullptr, 0},
    {"SYS_CONSTRAINTS", 12, constraints_cols, 14, constraints_idxs, 1},
    {"SYS_INDEXES", 13, indexes_cols, 28, indexes_idxs, 1},
    {"SYS_IDX_PARTIS", 14, idx_partis_cols, 8, nullptr, 0},
    {"SYS_IDX_SUBPARTIS", 15, idx_subpartis_cols, 7, nullptr, 0},
    {"SYS_VIEWS", 16, views_cols, 13, views_idxs, 1},
    {"SYS_SEQUENCES", 17, sequences_cols, 18, sequences_idxs, 1},
    {"SYS_PROCEDURES", 18, procedures_cols, 15, procedures_idxs, 1},
    {"SYS_PACKAGES", 19, packages_cols, 16, packages_idxs, 1},
    {"SYS_TRIGGERS", 20, triggers_cols, 19, triggers_idxs, 1},
    {"SYS_DOMAINS", 21, domains_cols, 15, nullptr, 0},
    {"SYS_TYPES", 22, types_cols, 17, nullptr, 0},
    {"SYS_JOBS", 23, jobs_cols, 22, nullptr, 0},
    {"SYS_SNAPSHOTS", 24, snapshots_cols, 12, nullptr, 0},
    {"SYS_SNAPSRCS", 25, snapsrcs_cols, 8, nullptr, 0},
    {"SYS_SYNONYMS", 26, synonyms_cols, 12, synonyms_idxs, 1},
    {"SYS_DEPENDS", 27, depends_cols, 7, depends_idxs, 1},
    {"SYS_DBLINKS", 28, dblinks_cols, 13, nullptr, 0},
    {"SYS_RECYCLER", 29, recycler_cols, 7, nullptr, 0},
    {"SYS_MODIFY_LOGS", 30, modify_logs_cols, 7, nullptr, 0},
    {"SYS_SUBSCRIBERS", 31, subscribers_cols, 6, nullptr, 0},
    {"SYS_VIEW_COLUMNS", 32, view_columns_cols, 11, view_columns_idxs, 1},
    {"SYS_IMPORT_LOGS", 33, import_logs_cols, 5, nullptr, 0},
    {"SYS_STREAMS", 34, streams_cols, 6, nullptr, 0},
    {"SYS_VPD_POLICIES", 36, vpd_policies_cols, 26, nullptr, 0},
    {"SYS_POLICIES", 51, policies_cols, 6, nullptr, 0},
    {"SYS_LEVELS", 52, levels_cols, 7, nullptr, 0},
    {"SYS_CATEGORIES", 53, categories_cols, 7, nullptr, 0},
    {"SYS_AUDIT_DEFS", 54, audit_defs_cols, 7, nullptr, 0},
    {nullptr, 0, nullptr, 0, nullptr, 0},
    {nullptr, 0, nullptr, 0, nullptr, 0},
    {"SYS_BACKUP_PLANS", 56, backup_plans_cols, 8, nullptr, 0},
    {"SYS_BACKUP_ITEMS", 57, backup_items_cols, 14, nullptr, 0},
};
