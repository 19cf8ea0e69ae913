// interim_text.cpp: stand-in bodies of the CHAR and text-conversion routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"
