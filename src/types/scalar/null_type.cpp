// null_type.cpp: the NULL type, the descriptor of the untyped NULL literal: TypeID 1,
// name "NULL", every value equal to every other. Design: types/scalar/README.md.
#include "registry_routines.h"
#include "types/value.h"

int null_cmp(const void*, int, const void*, int) { return 0; }

TType* make_type_null() { return new_sys_type(TYPE_NULL, "NULL", 0, 0, null_cmp, nullptr); }
