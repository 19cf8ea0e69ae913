// type_alias.h: translation of user-defined type aliases in type names written in SQL.
// The grammar calls it for every type name that is not built in.
// Design: types/README.md.
#pragma once

// The type name that a user-defined alias of that name (compared ignoring case) stands
// for, or name itself when no alias matches. The result is never null for a non-null name.
const char* xlateSqlType(const char* name);
