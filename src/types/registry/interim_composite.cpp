// interim_composite.cpp: stand-in bodies of the user-defined-type operator routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void udt_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: user-defined type operators are not built yet
void udt_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: user-defined type operators are not built yet
