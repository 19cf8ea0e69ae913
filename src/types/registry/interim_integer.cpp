// interim_integer.cpp: stand-in bodies of routines on integer arguments that the built-in tables name
// and that need families not built yet (privilege checks, date/time, text, system). Each answers NULL operands by the
// registry's NULL rule and otherwise raises 3/245; the family's own files replace them (delete the function here when
// adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void int_check_auth_int_int_int_int(OMVar* args, OMVar* result) {
    interim_builtin(args, 5, result, 'U');
}  // interim: the privilege and role checks of the security subsystem are not built yet
void int_check_auth_int_int_str_str(OMVar* args, OMVar* result) {
    interim_builtin(args, 5, result, 'U');
}  // interim: the privilege and role checks of the security subsystem are not built yet
void int_is_role_member(OMVar* args, OMVar* result) {
    interim_builtin(args, 2, result, 'U');
}  // interim: the privilege and role checks of the security subsystem are not built yet
