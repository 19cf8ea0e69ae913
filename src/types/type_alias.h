// type_alias.h: the alias file of type names ("types.ini" in the SETUP folder beside the
// program's folder) and the translation the grammar applies to every type name written as
// a plain identifier. Design: types/README.md ("Type aliases").
#pragma once

// (Re)loads the alias list from "<folder>/../SETUP/types.ini" (folder null: the path of
// the last load, else "../SETUP/types.ini"). A missing file is created with the default
// aliases (BOOL, INT, VARCHAR2 ...) and used at once; a file that can be neither opened
// nor created leaves the list as it was. Runs at start-up, before any session.
void load_type_maps(const char* folder);

// The type name that an alias of that name (compared ignoring ASCII letter case) stands
// for, or name itself when no alias matches. The result is never null for a non-null name.
const char* xlateSqlType(const char* name);
