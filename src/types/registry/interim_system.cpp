// interim_system.cpp: stand-in bodies of the system-function routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void bldin_clr_vars(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_curdate(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_database(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_date(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_datetime(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_db(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_db_id(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_ip(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_nodeid(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_schema(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_schemaid(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_time(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_timestamp(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_user(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_current_userid(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_curtime(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_database(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_dbts(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_is_sys_dba(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_localtime(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_localtimestamp(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_max_node_num(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_now(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_pi(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_session_user(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_sqlcode(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_sqlerrm(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_sys_userid(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_sysdate(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_sysdatetime(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_system_user(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_systime(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_systimestamp(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_uid(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_user(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_utc_date(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_utc_time(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_utc_timestamp(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void bldin_version(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void get_sys_uuid(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
