// interim_null.cpp: stand-in bodies of the NULL-type routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

TType* make_type_null() { return make_sys_type_from_def(1); }  // interim: the NULL type routines are not built yet
int null_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the NULL type routines are not built yet
