// type_alias.cpp: translation of user-defined type aliases. No alias can be defined yet,
// so every name stands for itself.
// Design: types/README.md.
#include "types/type_alias.h"

// interim: user-defined type aliases (their catalog) do not exist yet; no name is an alias
const char* xlateSqlType(const char* name) { return name; }
