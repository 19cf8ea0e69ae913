// interim_datetime.cpp: stand-in bodies of the date and time routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

TType* make_type_date() { return make_sys_type_from_def(10); }  // interim: the date and time routines are not built yet
TType* make_type_datetime() {
    return make_sys_type_from_def(13);
}  // interim: the date and time routines are not built yet
