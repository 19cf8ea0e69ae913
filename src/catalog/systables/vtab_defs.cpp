// vtab_defs.cpp: the definitions of the virtual system tables and the log tables (ids 101
// to 178), in id order. Columns are in the order their row makers fill them.
// CAUTION: row makers and clients read columns by position; a change here changes theirs.
#include "catalog/systables/sys_tables.h"

namespace {

// Holds the fixed shape of the tables that have no stores, as constant data with no code that
// runs. Each cols_ array lists columns as name, type, precision and varying flag, and
// sys_vtab_defs ties a table's name and id to one array and its length. An array is numbered after
// the first id that uses it, and many serve further ids, so one edit can reshape several tables.
// The arrays are private to this file and are reached through the pointers in sys_vtab_defs. The
// lengths there are written by hand and must be kept equal to the arrays.
const SysColDef cols_101[] = {
    {"ID", TYPE_I4, PREC_NONE, 0},
};
// Varying 1 makes a text a VARCHAR. VIEW_NAME has a declared length of 128, while DEFINE, with
// PREC_NONE, is a VARCHAR without one.
const SysColDef cols_102[] = {
    {"DB_ID", TYPE_I4, PREC_NONE, 0},    {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},   {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"VIEW_ID", TYPE_I4, PREC_NONE, 0},  {"VIEW_NAME", TYPE_CHAR, 128, 1},       {"DEFINE", TYPE_CHAR, PREC_NONE, 1},
    {"OPTION", TYPE_I4, PREC_NONE, 0},   {"CREATE_TIME", TYPE_DT, PREC_NONE, 0}, {"VALID", TYPE_BOOL, PREC_NONE, 0},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0}, {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},  {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
    {"RESERVED2", TYPE_CHAR, 128, 1},
};
// sys_errdefs_rows_maker fills these by index: number and code as 4-byte integers, then name and
// message, with an empty text where the error table has a null pointer. Swapping two entries here
// would mislabel its cells.
const SysColDef cols_103[] = {
    {"ERR_NO", TYPE_I4, PREC_NONE, 0},
    {"ERR_CODE", TYPE_I4, PREC_NONE, 0},
    {"ERR_NAME", TYPE_CHAR, 128, 1},
    {"ERR_STR", TYPE_CHAR, PREC_NONE, 1},
};
// systab_rows_maker writes cells 0 to 5 in this order. GSTO_NO is a signed I4, so the unsigned
// store number is cast to int32_t there, and SCHEMA_ID is 1 in each of its rows.
const SysColDef cols_104[] = {
    {"TABLE_ID", TYPE_I4, PREC_NONE, 0},  {"TABLE_NAME", TYPE_CHAR, 128, 1},  {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"FIELD_NUM", TYPE_I4, PREC_NONE, 0}, {"GSTO_NO", TYPE_I4, PREC_NONE, 0}, {"COMMENTS", TYPE_CHAR, PREC_NONE, 1},
};
// Serves SYS_SESSIONS (105) and SYS_ALL_SESSIONS (150), so a column added here needs the 43 raised
// in both entries. CURR_TID and MEM_SIZE are 8-byte integers among 4-byte ones, and a row maker
// has to set those two cells wider.
const SysColDef cols_105[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},
    {"SESSION_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_ID", TYPE_I4, PREC_NONE, 0},
    {"USER_NAME", TYPE_CHAR, 128, 1},
    {"CURR_USER_ID", TYPE_I4, PREC_NONE, 0},
    {"CURR_USER_NAME", TYPE_CHAR, 128, 1},
    {"SCHEMA_ID", TYPE_I4, PREC_NONE, 0},
    {"SCHEMA", TYPE_CHAR, PREC_NONE, 1},
    {"DB_ID", TYPE_I4, PREC_NONE, 0},
    {"DB_NAME", TYPE_CHAR, 128, 1},
    {"IP", TYPE_CHAR, 128, 1},
    {"START_T", TYPE_DT, PREC_NONE, 0},
    {"VISIT_T", TYPE_DT, PREC_NONE, 0},
    {"STATUS", TYPE_I4, PREC_NONE, 0},
    {"CURR_TID", TYPE_I8, PREC_NONE, 0},
    {"CURR_CID", TYPE_I4, PREC_NONE, 0},
    {"AUTO_COMMIT", TYPE_BOOL, PREC_NONE, 0},
    {"ISO_LEVEL", TYPE_I4, PREC_NONE, 0},
    {"TRANS_START_T", TYPE_DT, PREC_NONE, 0},
    {"CMD_START_T", TYPE_DT, PREC_NONE, 0},
    {"CURSOR_NUM", TYPE_I4, PREC_NONE, 0},
    {"MEM_SIZE", TYPE_I8, PREC_NONE, 0},
    {"CHAR_SET", TYPE_CHAR, PREC_NONE, 1},
    {"TIME_ZONE", TYPE_CHAR, PREC_NONE, 1},
    {"TIME_FORMAT", TYPE_CHAR, PREC_NONE, 1},
    {"LOCK_TIMEOUT", TYPE_I4, PREC_NONE, 0},
    {"STRICT_COMMIT", TYPE_BOOL, PREC_NONE, 0},
    {"RESULT", TYPE_CHAR, PREC_NONE, 1},
    {"LANGUAGE", TYPE_CHAR, PREC_NONE, 1},
    {"RETURN_ROWID", TYPE_BOOL, PREC_NONE, 0},
    {"RETURN_SCHEMA", TYPE_BOOL, PREC_NONE, 0},
    {"RETURN_CURSOR_ID", TYPE_BOOL, PREC_NONE, 0},
    {"LOB_RET", TYPE_BOOL, PREC_NONE, 0},
    {"EMPTY_STR_AS_NULL", TYPE_BOOL, PREC_NONE, 0},
    {"OPTIMIZER_MODE", TYPE_CHAR, PREC_NONE, 1},
    {"COMPATIBLE_MODE", TYPE_CHAR, PREC_NONE, 1},
    {"FILTER_POLICY", TYPE_I4, PREC_NONE, 0},
    {"TRANS_RDLY", TYPE_BOOL, PREC_NONE, 0},
    {"DISABLE_BINLOG", TYPE_BOOL, PREC_NONE, 0},
    {"IDENTITY_MODE", TYPE_CHAR, PREC_NONE, 1},
    {"APP_NAME", TYPE_CHAR, PREC_NONE, 1},
    {"KEYWORD_FILTER", TYPE_CHAR, PREC_NONE, 1},
    {"SQL", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 106 and 151. Four lines of three columns and one of two give the 14 written in
// both entries.
const SysColDef cols_106[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},   {"ID", TYPE_I4, PREC_NONE, 0},       {"TYPE", TYPE_I4, PREC_NONE, 0},
    {"STATE", TYPE_I4, PREC_NONE, 0},    {"CURR_TID", TYPE_I8, PREC_NONE, 0}, {"WAIT_TYPE", TYPE_I4, PREC_NONE, 0},
    {"WAIT_OBJ", TYPE_I8, PREC_NONE, 0}, {"DATABASE", TYPE_I4, PREC_NONE, 0}, {"USER_NAME", TYPE_CHAR, 128, 1},
    {"LOOP_NUM", TYPE_I8, PREC_NONE, 0}, {"MEM_SIZE", TYPE_I8, PREC_NONE, 0}, {"SCHED_GRP", TYPE_I4, PREC_NONE, 0},
    {"SCHED_ID", TYPE_I4, PREC_NONE, 0}, {"NUMA_ID", TYPE_I4, PREC_NONE, 0},
};
// NAME has varying 0 with a length of 128, which makes it a fixed-length CHAR, unlike the VARCHAR
// names in the arrays above.
const SysColDef cols_107[] = {
    {"NAME", TYPE_CHAR, 128, 0},
    {"TYPE_UID", TYPE_I4, PREC_NONE, 0},
    {"TYPE_ID", TYPE_I4, PREC_NONE, 0},
    {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
};
// The names here are declared at 32, not at 128 as in cols_107, so a type name that fits there can
// be too long for an operand column here.
const SysColDef cols_108[] = {
    {"NAME", TYPE_CHAR, 32, 1},          {"RET_TYPE", TYPE_CHAR, 32, 1},      {"L_OPERAND_TYP", TYPE_CHAR, 32, 1},
    {"R_OPERAND_TYP", TYPE_CHAR, 32, 1}, {"IS_SYS", TYPE_BOOL, PREC_NONE, 0},
};
// NAME and RET_TYPE are fixed-length CHAR, while PARAMS is the one text here with no declared
// length.
const SysColDef cols_109[] = {
    {"NAME", TYPE_CHAR, 128, 0},         {"RET_TYPE", TYPE_CHAR, 128, 0},     {"PARAM_NUM", TYPE_I4, PREC_NONE, 0},
    {"PARAMS", TYPE_CHAR, PREC_NONE, 1}, {"IS_SYS", TYPE_BOOL, PREC_NONE, 0}, {"OPTION", TYPE_I4, PREC_NONE, 0},
};
// append_setup_rows fills these nine by index and keeps its own N_COLS of 9, so a new column needs
// a change there as well as in the entries of ids 110 and 172. It puts the setting's class number
// in EFFECT, true in IS_GLOBAL and 1 in POSITION.
const SysColDef cols_110[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},   {"VAR_NAME", TYPE_CHAR, 128, 1},        {"VAR_VALUE", TYPE_CHAR, PREC_NONE, 1},
    {"ACCESS", TYPE_CHAR, PREC_NONE, 1}, {"IS_GLOBAL", TYPE_BOOL, PREC_NONE, 0}, {"EFFECT", TYPE_I4, PREC_NONE, 0},
    {"RANGE", TYPE_CHAR, PREC_NONE, 1},  {"POSITION", TYPE_I4, PREC_NONE, 0},    {"DESCRI", TYPE_CHAR, PREC_NONE, 1},
};
// The three XPOS columns are I8 and the three XFN columns I4, so their cells are not
// interchangeable. Five pairs and CHUNK_SIZE make the 11 of id 112.
const SysColDef cols_112[] = {
    {"TRANS_ID", TYPE_I8, PREC_NONE, 0},       {"CHKPT_XPOS", TYPE_I8, PREC_NONE, 0},
    {"RESTORE_XPOS", TYPE_I8, PREC_NONE, 0},   {"REPAIR_XPOS", TYPE_I8, PREC_NONE, 0},
    {"LAST_XFN", TYPE_I4, PREC_NONE, 0},       {"MIN_RESTORE_XFN", TYPE_I4, PREC_NONE, 0},
    {"MIN_REPAIR_XFN", TYPE_I4, PREC_NONE, 0}, {"FIRST_T", TYPE_DT, PREC_NONE, 0},
    {"LAST_T", TYPE_DT, PREC_NONE, 0},         {"NEXT_DB_ID", TYPE_I4, PREC_NONE, 0},
    {"CHUNK_SIZE", TYPE_I4, PREC_NONE, 0},
};
// The node number is called NODE_ID here but NODEID in the arrays that start with it, so a query
// joining the two has to use both spellings.
const SysColDef cols_113[] = {
    {"NODE_ID", TYPE_I4, PREC_NONE, 0},       {"RACK_NO", TYPE_I4, PREC_NONE, 0},
    {"NODE_IP", TYPE_CHAR, PREC_NONE, 1},     {"NODE_PORT", TYPE_I4, PREC_NONE, 0},
    {"NODE_TYPE", TYPE_I4, PREC_NONE, 0},     {"NODE_STATE", TYPE_I4, PREC_NONE, 0},
    {"PROC_NUM", TYPE_I4, PREC_NONE, 0},      {"STORE_NUM", TYPE_I4, PREC_NONE, 0},
    {"MAJOR_NUM", TYPE_I4, PREC_NONE, 0},     {"CPU_LOAD", TYPE_I4, PREC_NONE, 0},
    {"PROTO_VERSION", TYPE_I4, PREC_NONE, 0}, {"MAX_MSG_SIZE", TYPE_I4, PREC_NONE, 0},
    {"BOOT_TIME", TYPE_DT, PREC_NONE, 0},
};
// Stands after cols_113 although its table comes before; the order of the arrays has no effect,
// because sys_vtab_defs names the array it wants. The last column is COMMENT, not COMMENTS as in
// cols_102 and cols_104.
const SysColDef cols_111[] = {
    {"CHARSET_NAME", TYPE_CHAR, PREC_NONE, 1}, {"COLLATE_NAME", TYPE_CHAR, PREC_NONE, 1},
    {"MAX_BYTES", TYPE_I4, PREC_NONE, 0},      {"MIN_BYTES", TYPE_I4, PREC_NONE, 0},
    {"COMMENT", TYPE_CHAR, PREC_NONE, 1},
};
// Four tables share this shape: ids 114, 115, 134 and 177. NODEID is the last column, not the
// first as in the other arrays that have it, so code that takes the node from position 0 would
// read GSTO_NO instead. Six lines of three and NODEID make 19, a number that stands in all four
// entries.
const SysColDef cols_114[] = {
    {"GSTO_NO", TYPE_I4, PREC_NONE, 0},   {"HEAD_NO", TYPE_I4, PREC_NONE, 0},   {"TAIL_NO", TYPE_I4, PREC_NONE, 0},
    {"NEXT_NO", TYPE_I4, PREC_NONE, 0},   {"SPLIT_NUM", TYPE_I4, PREC_NONE, 0}, {"STORE_STA", TYPE_I4, PREC_NONE, 0},
    {"STORE_NUM", TYPE_I4, PREC_NONE, 0}, {"NODE_ID1", TYPE_I4, PREC_NONE, 0},  {"NODE_ID2", TYPE_I4, PREC_NONE, 0},
    {"NODE_ID3", TYPE_I4, PREC_NONE, 0},  {"STORE_NO1", TYPE_I4, PREC_NONE, 0}, {"STORE_NO2", TYPE_I4, PREC_NONE, 0},
    {"STORE_NO3", TYPE_I4, PREC_NONE, 0}, {"LSN", TYPE_I8, PREC_NONE, 0},       {"DB_ID", TYPE_I4, PREC_NONE, 0},
    {"OBJ_ID", TYPE_I4, PREC_NONE, 0},    {"ENCRY_ID", TYPE_I4, PREC_NONE, 0},  {"ZONE_ID", TYPE_I4, PREC_NONE, 0},
    {"NODEID", TYPE_I4, PREC_NONE, 0},
};
// The most shared array: ids 116 to 119 and 152 to 155 use it, so a new column means raising 25 in
// eight entries. The count is twelve pairs plus OV_BLK_NO.
const SysColDef cols_116[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},        {"STORE_NO", TYPE_I4, PREC_NONE, 0},
    {"PREV_NO", TYPE_I4, PREC_NONE, 0},       {"NEXT_NO", TYPE_I4, PREC_NONE, 0},
    {"GSTO_NO", TYPE_I4, PREC_NONE, 0},       {"CHUNK_NO", TYPE_I4, PREC_NONE, 0},
    {"BLK_SIZE", TYPE_I4, PREC_NONE, 0},      {"BLK_NUM", TYPE_I4, PREC_NONE, 0},
    {"SPACE_ID", TYPE_I4, PREC_NONE, 0},      {"HOT_BLK_NO", TYPE_I4, PREC_NONE, 0},
    {"ROOT_BLK_NO", TYPE_I4, PREC_NONE, 0},   {"STORE_TYPE", TYPE_I4, PREC_NONE, 0},
    {"STORE_STA", TYPE_I4, PREC_NONE, 0},     {"MIRROR_STA", TYPE_I4, PREC_NONE, 0},
    {"MIRROR_NID1", TYPE_I4, PREC_NONE, 0},   {"MIRROR_NID2", TYPE_I4, PREC_NONE, 0},
    {"MIRROR_STO1", TYPE_I4, PREC_NONE, 0},   {"MIRROR_STO2", TYPE_I4, PREC_NONE, 0},
    {"ROW_NUM", TYPE_I4, PREC_NONE, 0},       {"DEL_NUM", TYPE_I4, PREC_NONE, 0},
    {"LSN", TYPE_I8, PREC_NONE, 0},           {"DELAY_DROP", TYPE_BOOL, PREC_NONE, 0},
    {"MEDIA_ERROR", TYPE_BOOL, PREC_NONE, 0}, {"OV_STO_NO", TYPE_I4, PREC_NONE, 0},
    {"OV_BLK_NO", TYPE_I4, PREC_NONE, 0},
};
// Shared by ids 120 and 156. The chunk counts are I8 while DATAFILE_NUM is I4, and SPACE_TYPE is
// declared at only 10, so a new type text must stay that short.
const SysColDef cols_120[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},          {"SPACE_ID", TYPE_I4, PREC_NONE, 0},
    {"SPACE_NAME", TYPE_CHAR, 128, 1},          {"DATAFILE_NUM", TYPE_I4, PREC_NONE, 0},
    {"SPACE_TYPE", TYPE_CHAR, 10, 1},           {"MEDIA_ERROR", TYPE_BOOL, PREC_NONE, 0},
    {"TOTAL_CHUNK_NUM", TYPE_I8, PREC_NONE, 0}, {"FREE_CHUNK_NUM", TYPE_I8, PREC_NONE, 0},
};
// Shared by ids 121 and 157. MAX_SIZE and CURR_SIZE are I8 but STEP_SIZE is I4, so a step is
// limited to the range of a 32-bit integer while the sizes are not.
const SysColDef cols_121[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},    {"SPACE_ID", TYPE_I4, PREC_NONE, 0},    {"PATH", TYPE_CHAR, 256, 1},
    {"FILE_NO", TYPE_I4, PREC_NONE, 0},   {"MAX_SIZE", TYPE_I8, PREC_NONE, 0},    {"STEP_SIZE", TYPE_I4, PREC_NONE, 0},
    {"CURR_SIZE", TYPE_I8, PREC_NONE, 0}, {"RESERVED1", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 122 and 174. From here to cols_127 each array has LOCK_TYPE at position 1 and
// LOCK_ID, an I8, at position 2; keeping that alike lets rows of the lock tables be matched on the
// pair.
const SysColDef cols_122[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},
    {"LOCK_TYPE", TYPE_I4, PREC_NONE, 0},
    {"LOCK_ID", TYPE_I8, PREC_NONE, 0},
    {"REF", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 123 and 175. OWNER_NID at position 3 is an I4, where cols_126 has OWNER_TID there
// as an I8, so code that fills one shape does not fit the other.
const SysColDef cols_123[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},    {"LOCK_TYPE", TYPE_I4, PREC_NONE, 0}, {"LOCK_ID", TYPE_I8, PREC_NONE, 0},
    {"OWNER_NID", TYPE_I4, PREC_NONE, 0}, {"OWN_LKS", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 124 and 176. The types equal those of cols_123 position by position and only the
// last two names differ, so rows made for the wrong one of the two would still fit and show up
// merely as wrong values.
const SysColDef cols_124[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},   {"LOCK_TYPE", TYPE_I4, PREC_NONE, 0},  {"LOCK_ID", TYPE_I8, PREC_NONE, 0},
    {"WAIT_NID", TYPE_I4, PREC_NONE, 0}, {"WAIT_LKS", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 125 and 158. The first four columns repeat cols_122, and three more texts follow,
// which gives 7 against its 4.
const SysColDef cols_125[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},        {"LOCK_TYPE", TYPE_I4, PREC_NONE, 0},
    {"LOCK_ID", TYPE_I8, PREC_NONE, 0},       {"REF", TYPE_CHAR, PREC_NONE, 1},
    {"NODE_OWN", TYPE_CHAR, PREC_NONE, 1},    {"NODE_REQ", TYPE_CHAR, PREC_NONE, 1},
    {"WAIT_REVOKE", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 126 and 159. LOCK_LEVEL is a text, so the level has to be written as a name or
// other characters, not as a number cell.
const SysColDef cols_126[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},    {"LOCK_TYPE", TYPE_I4, PREC_NONE, 0},    {"LOCK_ID", TYPE_I8, PREC_NONE, 0},
    {"OWNER_TID", TYPE_I8, PREC_NONE, 0}, {"LOCK_LEVEL", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 127 and 160. WAIT_THD comes before the level, so WAIT_LEVEL is at position 5 where
// LOCK_LEVEL of cols_126 is at 4.
const SysColDef cols_127[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},   {"LOCK_TYPE", TYPE_I4, PREC_NONE, 0}, {"LOCK_ID", TYPE_I8, PREC_NONE, 0},
    {"WAIT_TID", TYPE_I8, PREC_NONE, 0}, {"WAIT_THD", TYPE_I4, PREC_NONE, 0},  {"WAIT_LEVEL", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 128 and 161. TRANID and R_TRANSID are both I8, the same width as CURR_TID in
// cols_105 and cols_106, so the values can be compared without narrowing.
const SysColDef cols_128[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},       {"TRANID", TYPE_I8, PREC_NONE, 0},
    {"START_T", TYPE_DT, PREC_NONE, 0},      {"RSTUBS", TYPE_CHAR, PREC_NONE, 1},
    {"IS_PROXY", TYPE_BOOL, PREC_NONE, 0},   {"R_NODE", TYPE_I4, PREC_NONE, 0},
    {"R_TRANSID", TYPE_I8, PREC_NONE, 0},    {"WANT_SYNC", TYPE_I4, PREC_NONE, 0},
    {"DONE_SYNC", TYPE_I4, PREC_NONE, 0},    {"DONE_DEL_IDX", TYPE_I4, PREC_NONE, 0},
    {"MODIFY_COUNT", TYPE_I4, PREC_NONE, 0},
};
// Shared by ids 129 and 162, with fourteen pairs making 28. Request, disk, network and message
// counters are I8, but the lock counters and ACT_TRANS_NUM are I4, so a wider counter kept for one
// of those would be cut on the way in.
const SysColDef cols_129[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},        {"CURR_T", TYPE_DT, PREC_NONE, 0},
    {"REQ_N", TYPE_I8, PREC_NONE, 0},         {"BUFF_R_N", TYPE_I8, PREC_NONE, 0},
    {"DISK_R_N", TYPE_I8, PREC_NONE, 0},      {"DISK_R_BYTES", TYPE_I8, PREC_NONE, 0},
    {"DISK_W_N", TYPE_I8, PREC_NONE, 0},      {"DISK_W_BYTES", TYPE_I8, PREC_NONE, 0},
    {"NET_R_BYTES", TYPE_I8, PREC_NONE, 0},   {"NET_W_BYTES", TYPE_I8, PREC_NONE, 0},
    {"LOCK_REQ_N", TYPE_I4, PREC_NONE, 0},    {"DEAD_LOCK_N", TYPE_I4, PREC_NONE, 0},
    {"S_LOCK_N", TYPE_I4, PREC_NONE, 0},      {"X_LOCK_N", TYPE_I4, PREC_NONE, 0},
    {"IS_LOCK_N", TYPE_I4, PREC_NONE, 0},     {"IX_LOCK_N", TYPE_I4, PREC_NONE, 0},
    {"SIX_LOCK_N", TYPE_I4, PREC_NONE, 0},    {"LOCK_WAIT_N", TYPE_I4, PREC_NONE, 0},
    {"ACT_TRANS_NUM", TYPE_I4, PREC_NONE, 0}, {"MIN_TRANS_ID", TYPE_I8, PREC_NONE, 0},
    {"MAX_TRANS_ID", TYPE_I8, PREC_NONE, 0},  {"XLOG_WPOS", TYPE_I8, PREC_NONE, 0},
    {"XLOG_CKPT", TYPE_I8, PREC_NONE, 0},     {"SEND_MSG_N", TYPE_I8, PREC_NONE, 0},
    {"RECV_MSG_N", TYPE_I8, PREC_NONE, 0},    {"DELAY_STO_N", TYPE_I8, PREC_NONE, 0},
    {"DROPED_STO_N", TYPE_I8, PREC_NONE, 0},  {"FREE_STO_N", TYPE_I8, PREC_NONE, 0},
};
// Shared by ids 130 and 163. Name and value are rows here, not columns as in cols_129, so a
// further figure needs no change to this array; in return a number has to be turned into text for
// TARG_VALUE.
const SysColDef cols_130[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},
    {"TARG_NAME", TYPE_CHAR, 128, 1},
    {"TARG_VALUE", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 131 and 164. ERR_NO and ERR_CODE have the names and types they have in cols_103,
// which lets a logged error be joined to SYS_ERR_DEFS.
const SysColDef cols_131[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},     {"LEVEL", TYPE_CHAR, 16, 1},         {"ERR_NO", TYPE_I4, PREC_NONE, 0},
    {"ERR_CODE", TYPE_I4, PREC_NONE, 0},   {"ERR_TIME", TYPE_DT, PREC_NONE, 0}, {"CLIENT_IP", TYPE_CHAR, 32, 1},
    {"USER_NAME", TYPE_CHAR, 128, 1},      {"DB_ID", TYPE_I4, PREC_NONE, 0},    {"MESSAGE", TYPE_CHAR, PREC_NONE, 1},
    {"SQL_TEXT", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 132 and 165. KIND and SOURCE are declared at 32, OBJ_NAME at 128, and MESSAGE has
// no declared length.
const SysColDef cols_132[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0}, {"KIND", TYPE_CHAR, 32, 1},      {"EVENT_TIME", TYPE_DT, PREC_NONE, 0},
    {"SOURCE", TYPE_CHAR, 32, 1},      {"OBJ_NAME", TYPE_CHAR, 128, 1}, {"MESSAGE", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 133 and 166. The time is at position 3 here, at 2 in cols_132 and at 4 in
// cols_131, so code common to these tables cannot take it from one fixed position.
const SysColDef cols_133[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},     {"DB_ID", TYPE_I4, PREC_NONE, 0},     {"CATEGORY", TYPE_CHAR, 32, 1},
    {"TRACE_TIME", TYPE_DT, PREC_NONE, 0}, {"MESSAGE", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 135 and 167. THD_ID and SESSION_ID stand in one row, so this shape can link the
// threads of cols_106, where the number is called ID, with the sessions of cols_105.
const SysColDef cols_135[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},   {"THD_ID", TYPE_I4, PREC_NONE, 0},     {"STATE", TYPE_I4, PREC_NONE, 0},
    {"CURR_TID", TYPE_I8, PREC_NONE, 0}, {"SESSION_ID", TYPE_I4, PREC_NONE, 0}, {"DATABASE", TYPE_I4, PREC_NONE, 0},
    {"USER_NAME", TYPE_CHAR, 128, 1},    {"VISIT_T", TYPE_DT, PREC_NONE, 0},    {"SQL", TYPE_CHAR, PREC_NONE, 1},
};
// Shared by ids 136 and 168. It differs from cols_116 by HEAD_NO and TAIL_NO at positions 2 and 3
// and by having none of the five MIRROR_ columns: 25 + 2 - 5 = 22. SPACE_ID is an I2 here and an
// I4 there, so the cell needs another width even though the name is the same.
const SysColDef cols_136[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},       {"STORE_NO", TYPE_I4, PREC_NONE, 0},
    {"HEAD_NO", TYPE_I4, PREC_NONE, 0},      {"TAIL_NO", TYPE_I4, PREC_NONE, 0},
    {"PREV_NO", TYPE_I4, PREC_NONE, 0},      {"NEXT_NO", TYPE_I4, PREC_NONE, 0},
    {"GSTO_NO", TYPE_I4, PREC_NONE, 0},      {"CHUNK_NO", TYPE_I4, PREC_NONE, 0},
    {"BLK_SIZE", TYPE_I4, PREC_NONE, 0},     {"BLK_NUM", TYPE_I4, PREC_NONE, 0},
    {"SPACE_ID", TYPE_I2, PREC_NONE, 0},     {"HOT_BLK_NO", TYPE_I4, PREC_NONE, 0},
    {"ROOT_BLK_NO", TYPE_I4, PREC_NONE, 0},  {"STORE_TYPE", TYPE_I4, PREC_NONE, 0},
    {"STORE_STA", TYPE_I4, PREC_NONE, 0},    {"ROW_NUM", TYPE_I4, PREC_NONE, 0},
    {"DEL_NUM", TYPE_I4, PREC_NONE, 0},      {"LSN", TYPE_I8, PREC_NONE, 0},
    {"DELAY_DROP", TYPE_BOOL, PREC_NONE, 0}, {"MEDIA_ERROR", TYPE_BOOL, PREC_NONE, 0},
    {"OV_STO_NO", TYPE_I4, PREC_NONE, 0},    {"OV_BLK_NO", TYPE_I4, PREC_NONE, 0},
};
// Shared by ids 137 and 169. Apart from the node and the time, all columns are I8, so sizes above
// the 32-bit range fit. Five pairs and PEAK_SGA_MEM make 11.
const SysColDef cols_137[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},        {"CURR_T", TYPE_DT, PREC_NONE, 0},
    {"BUFF_SIZE", TYPE_I8, PREC_NONE, 0},     {"TOTAL_BUFF_NUM", TYPE_I8, PREC_NONE, 0},
    {"FREE_BUFF_NUM", TYPE_I8, PREC_NONE, 0}, {"DIRTY_BUFF_NUM", TYPE_I8, PREC_NONE, 0},
    {"LRU_BUFF_NUM", TYPE_I8, PREC_NONE, 0},  {"SGA_BLK_SIZE", TYPE_I8, PREC_NONE, 0},
    {"TOTAL_SGA_MEM", TYPE_I8, PREC_NONE, 0}, {"FREE_SGA_MEM", TYPE_I8, PREC_NONE, 0},
    {"PEAK_SGA_MEM", TYPE_I8, PREC_NONE, 0},
};
// Shared by ids 138 and 170. FORBIDDEN_TIME is an I4, not a date-time like CURR_T and LAST_T, so
// it cannot be filled or compared as a point in time.
const SysColDef cols_138[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},          {"FORBIDDEN_IP", TYPE_CHAR, 128, 1},
    {"CURR_FAILED_CNT", TYPE_I4, PREC_NONE, 0}, {"MAX_FAILED_CNT", TYPE_I4, PREC_NONE, 0},
    {"CURR_T", TYPE_DT, PREC_NONE, 0},          {"LAST_T", TYPE_DT, PREC_NONE, 0},
    {"FORBIDDEN_TIME", TYPE_I4, PREC_NONE, 0},  {"IS_FORBIDDEN", TYPE_BOOL, PREC_NONE, 0},
};
// Shared by ids 139 and 171. One shape serves more than one list, and LIST_TYPE is what tells the
// rows apart.
const SysColDef cols_139[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0}, {"LIST_TYPE", TYPE_CHAR, 128, 1}, {"DB_NAME", TYPE_CHAR, 128, 1},
    {"USER_NAME", TYPE_CHAR, 128, 1},  {"IP_RANGE", TYPE_CHAR, 128, 1},
};
// Shared by ids 140 and 173. CLIENT_IP is declared at 32, as in cols_131, while the address
// columns of cols_105 and cols_138 have 128.
const SysColDef cols_140[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},     {"DB_ID", TYPE_I4, PREC_NONE, 0}, {"USER_NAME", TYPE_CHAR, 128, 1},
    {"SESSION_ID", TYPE_I4, PREC_NONE, 0}, {"CLIENT_IP", TYPE_CHAR, 32, 1},  {"EXEC_TIME", TYPE_DT, PREC_NONE, 0},
    {"SQL_TEXT", TYPE_CHAR, PREC_NONE, 1},
};
// Used by id 141 alone. Without a NODEID column, a row cannot say which node it came from.
const SysColDef cols_141[] = {
    {"KEYWORD", TYPE_CHAR, 128, 1},
    {"IS_RESERVED", TYPE_BOOL, PREC_NONE, 0},
};
const SysColDef cols_142[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},
    {"ID", TYPE_I4, PREC_NONE, 0},
    {"NAME", TYPE_CHAR, 128, 1},
    {"KEYS", TYPE_CHAR, 128, 1},
};
// Running backup and restore steps of a node (their progress records): type 1 backup, 2
// restore; model the object kind (1 database, 2 user, 3 schema, 4 table, 5 one node's
// table parts); ALL and DONE the items to do and done (-1: a node failed its data file).
const SysColDef cols_178[] = {
    {"NODEID", TYPE_I4, PREC_NONE, 0},     {"TYPE", TYPE_I4, PREC_NONE, 0}, {"MODEL", TYPE_I4, PREC_NONE, 0},
    {"PATH", TYPE_CHAR, 256, 1},           {"ALL", TYPE_I8, PREC_NONE, 0},  {"DONE", TYPE_I8, PREC_NONE, 0},
    {"START_TIME", TYPE_DT, PREC_NONE, 0},
};
// Used by id 143 alone. Both names are fixed-length CHAR of 128 like NAME in cols_107, so they can
// be matched against SYS_DATATYPES with equal types.
const SysColDef cols_143[] = {
    {"TYPE_NAME", TYPE_CHAR, 128, 0},
    {"TARGET_NAME", TYPE_CHAR, 128, 0},
    {"LOSS_PRECISION", TYPE_BOOL, PREC_NONE, 0},
    {"SCORE", TYPE_I4, PREC_NONE, 0},
};

}  // namespace

// The last two fields are nullptr and 0 because these tables have no indexes. Ids rise but have a
// gap: 150 follows 143, so id 150 is at index 43, not at 150 - 101 = 49, and the subtraction works
// only up to 143. A SYS_ALL_ entry points to the array of its plain namesake, which keeps the two
// shapes equal; SYS_ALL_RESTORES has no namesake and brings its own. Change a count together with
// its array: 24 in place of 25 would hide OV_BLK_NO, and 26 would reach past the end of cols_116.
const SysTabDef sys_vtab_defs[] = {
    {"DUAL", 101, cols_101, 1, nullptr, 0},
    {"SYS_SYSTEM_VIEWS", 102, cols_102, 13, nullptr, 0},
    {"SYS_ERR_DEFS", 103, cols_103, 4, nullptr, 0},
    {"SYS_SYSTEM_TABLES", 104, cols_104, 6, nullptr, 0},
    {"SYS_SESSIONS", 105, cols_105, 43, nullptr, 0},
    {"SYS_THD_STATUS", 106, cols_106, 14, nullptr, 0},
    {"SYS_DATATYPES", 107, cols_107, 4, nullptr, 0},
    {"SYS_OPERATORS", 108, cols_108, 5, nullptr, 0},
    {"SYS_METHODS", 109, cols_109, 6, nullptr, 0},
    {"SYS_VARS", 110, cols_110, 9, nullptr, 0},
    {"SYS_CHARSETS", 111, cols_111, 5, nullptr, 0},
    {"SYS_CTL_VARS", 112, cols_112, 11, nullptr, 0},
    {"SYS_CLUSTERS", 113, cols_113, 13, nullptr, 0},
    {"SYS_GSTORES", 114, cols_114, 19, nullptr, 0},
    {"SYS_LGSTORES", 115, cols_114, 19, nullptr, 0},
    {"SYS_STORES", 116, cols_116, 25, nullptr, 0},
    {"SYS_FREE_STORES", 117, cols_116, 25, nullptr, 0},
    {"SYS_DROPPED_STORES", 118, cols_116, 25, nullptr, 0},
    {"SYS_DELAY_STORES", 119, cols_116, 25, nullptr, 0},
    {"SYS_TABLESPACES", 120, cols_120, 8, nullptr, 0},
    {"SYS_DATAFILES", 121, cols_121, 8, nullptr, 0},
    {"SYS_GLOCKS", 122, cols_122, 4, nullptr, 0},
    {"SYS_GOWNERS", 123, cols_123, 5, nullptr, 0},
    {"SYS_GWAITERS", 124, cols_124, 5, nullptr, 0},
    {"SYS_LOCKS", 125, cols_125, 7, nullptr, 0},
    {"SYS_LOWNERS", 126, cols_126, 5, nullptr, 0},
    {"SYS_LWAITERS", 127, cols_127, 6, nullptr, 0},
    {"SYS_TRANS", 128, cols_128, 11, nullptr, 0},
    {"SYS_RUN_INFO", 129, cols_129, 28, nullptr, 0},
    {"SYS_MONITORS", 130, cols_130, 3, nullptr, 0},
    {"SYS_ERROR_LOG", 131, cols_131, 10, nullptr, 0},
    {"SYS_EVENT_LOG", 132, cols_132, 6, nullptr, 0},
    {"SYS_TRACE_LOG", 133, cols_133, 5, nullptr, 0},
    {"SYS_FREE_GSTORES", 134, cols_114, 19, nullptr, 0},
    {"SYS_THD_SESSION", 135, cols_135, 9, nullptr, 0},
    {"SYS_OV_STORES", 136, cols_136, 22, nullptr, 0},
    {"SYS_MEM_STATUS", 137, cols_137, 11, nullptr, 0},
    {"SYS_FORBIDDEN_IPS", 138, cols_138, 8, nullptr, 0},
    {"SYS_BLACK_WHITE_LIST", 139, cols_139, 5, nullptr, 0},
    {"SYS_COMMAND_LOG", 140, cols_140, 7, nullptr, 0},
    {"SYS_KEYWORDS", 141, cols_141, 2, nullptr, 0},
    {"SYS_ENCRYPTORS", 142, cols_142, 4, nullptr, 0},
    {"SYS_DT_CONVERT_LIST", 143, cols_143, 4, nullptr, 0},
    {"SYS_ALL_SESSIONS", 150, cols_105, 43, nullptr, 0},
    {"SYS_ALL_THD_STATUS", 151, cols_106, 14, nullptr, 0},
    {"SYS_ALL_STORES", 152, cols_116, 25, nullptr, 0},
    {"SYS_ALL_FREE_STORES", 153, cols_116, 25, nullptr, 0},
    {"SYS_ALL_DROPPED_STORES", 154, cols_116, 25, nullptr, 0},
    {"SYS_ALL_DELAY_STORES", 155, cols_116, 25, nullptr, 0},
    {"SYS_ALL_TABLESPACES", 156, cols_120, 8, nullptr, 0},
    {"SYS_ALL_DATAFILES", 157, cols_121, 8, nullptr, 0},
    {"SYS_ALL_LOCKS", 158, cols_125, 7, nullptr, 0},
    {"SYS_ALL_LOWNERS", 159, cols_126, 5, nullptr, 0},
    {"SYS_ALL_LWAITERS", 160, cols_127, 6, nullptr, 0},
    {"SYS_ALL_TRANS", 161, cols_128, 11, nullptr, 0},
    {"SYS_ALL_RUN_INFO", 162, cols_129, 28, nullptr, 0},
    {"SYS_ALL_MONITORS", 163, cols_130, 3, nullptr, 0},
    {"SYS_ALL_ERROR_LOG", 164, cols_131, 10, nullptr, 0},
    {"SYS_ALL_EVENT_LOG", 165, cols_132, 6, nullptr, 0},
    {"SYS_ALL_TRACE_LOG", 166, cols_133, 5, nullptr, 0},
    {"SYS_ALL_THD_SESSION", 167, cols_135, 9, nullptr, 0},
    {"SYS_ALL_OV_STORES", 168, cols_136, 22, nullptr, 0},
    {"SYS_ALL_MEM_STATUS", 169, cols_137, 11, nullptr, 0},
    {"SYS_ALL_FORBIDDEN_IPS", 170, cols_138, 8, nullptr, 0},
    {"SYS_ALL_BLACK_WHITE_LIST", 171, cols_139, 5, nullptr, 0},
    {"SYS_ALL_VARS", 172, cols_110, 9, nullptr, 0},
    {"SYS_ALL_COMMAND_LOG", 173, cols_140, 7, nullptr, 0},
    {"SYS_ALL_GLOCKS", 174, cols_122, 4, nullptr, 0},
    {"SYS_ALL_GOWNERS", 175, cols_123, 5, nullptr, 0},
    {"SYS_ALL_GWAITERS", 176, cols_124, 5, nullptr, 0},
    {"SYS_ALL_FREE_GSTORES", 177, cols_114, 19, nullptr, 0},
    {"SYS_ALL_RESTORES", 178, cols_178, 7, nullptr, 0},
};
// Taken from the array itself, so it follows added entries: 43 for ids 101 to 143 and 29 for ids
// 150 to 178 give 72. The extern declaration in the header gives this constant external linkage; a
// plain const at this level would be visible in this file only.
const int sys_vtab_num = int(sizeof(sys_vtab_defs) / sizeof(sys_vtab_defs[0]));
// sys_vtables has SYS_VTAB_MAX slots, one per definition. With 72 entries the limit is reached, so
// the next entry stops the build until SYS_VTAB_MAX is raised.
static_assert(sizeof(sys_vtab_defs) / sizeof(sys_vtab_defs[0]) <= SYS_VTAB_MAX, "at most 72 virtual and log tables");
