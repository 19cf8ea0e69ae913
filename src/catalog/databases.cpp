// databases.cpp: the rows of SYS_DATABASES.
#include "catalog/databases.h"

#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "core/utils.h"
#include "storage/table_row.h"

namespace {

constexpr int32_t FIRST_PACK_ID_WRITTEN = 1024;
constexpr int32_t FIRST_OBJ_ID = 0x100000;

}  // namespace

void reg_database(int id, const char* name, int owner, const char* charset, const char* time_zone, const char* comment,
                  const DBLimits& l, int encryptor) {
    Table* t = sys_tables[SYSTAB_DATABASES];
    Record* r = new_sys_record(t);
    int64_t now = get_sys_time();
    set_field_i4(r, t, "DB_ID", id);
    set_field_str(r, t, "DB_NAME", name);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_str(r, t, "CHAR_SET", charset);
    set_field_str(r, t, "TIME_ZONE", time_zone);
    if (comment && *comment) set_field_str(r, t, "COMMENTS", comment);
    set_field_i4(r, t, "MAX_USER_NUM", l.max_user_num);
    set_field_i4(r, t, "MAX_DBC_NUM", l.max_dbc_num);
    set_field_i4(r, t, "MAX_SIZE", l.max_size);
    set_field_i4(r, t, "MAX_TAB_NUM", l.max_tab_num);
    set_field_i4(r, t, "MAX_VIEW_NUM", l.max_view_num);
    set_field_i4(r, t, "MAX_SEQ_NUM", l.max_seq_num);
    set_field_i4(r, t, "MAX_TRIG_NUM", l.max_trig_num);
    set_field_i4(r, t, "MAX_PROC_NUM", l.max_proc_num);
    set_field_i4(r, t, "MAX_PACK_NUM", l.max_pack_num);
    set_field_i4(r, t, "MAX_UDT_NUM", l.max_udt_num);
    set_field_i4(r, t, "MAX_JOB_NUM", l.max_job_num);
    set_field_bool(r, t, "ENABLE_ENCRY", l.enable_encry);
    set_field_bool(r, t, "ENABLE_POLICY", l.enable_policy);
    set_field_bool(r, t, "ENABLE_AUDIT", l.enable_audit);
    set_field_i4(r, t, "MAX_PACK_ID", FIRST_PACK_ID_WRITTEN);
    set_field_i4(r, t, "MAX_OBJ_ID", FIRST_OBJ_ID);
    set_field_i4(r, t, "MAX_USER_ID", 1);
    set_field_i8(r, t, "CREATE_TIME", now);
    set_field_i8(r, t, "MODIFY_TIME", now);
    set_field_bool(r, t, "ONLINE", true);
    set_field_bool(r, t, "DROPED", false);
    set_field_i4(r, t, "ENCRY_ID", encryptor);
    insert_table_row(t, r, 0);
}

bool database_exists(int id) {
    OMVar k = cata_i4_key(id);
    CScan s(0, sys_tables[SYSTAB_DATABASES], "DB_ID", &k, false);
    if (!s.begin()) return false;
    while (s.next())
        if (!get_field_bool(&s, "DROPED")) return true;
    return false;
}
