// interim_system.cpp: stand-in bodies of the system-function routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void bldin_clr_vars(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
void get_sys_uuid(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: this system function is not built yet
