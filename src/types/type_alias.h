// type_alias.h: the alias file of type names ("types.ini" in the SETUP folder beside the
// program's folder) and the translation the grammar applies to every type name written as
// a plain identifier. Design: types/README.md ("Type aliases").
#pragma once

// (Re)loads the alias list from "<folder>/../SETUP/types.ini" (folder null: the path of
// the last load, else "../SETUP/types.ini"). A missing file is created with the default
// aliases (BOOL, INT, VARCHAR2 ...) and used at once; a file that can be neither opened
// nor created leaves the list as it was, and so does a word over 255 bytes, which raises
// ERR_NAME_TOO_LONG. Runs at start-up, before any session.
void load_type_maps(const char* folder);

// The next word of an open file (blanks, tabs, carriage returns and line feeds separate
// words), a copy in curr_mem(); null at the end of the file or after a failed read. A
// word over 255 bytes raises ERR_NAME_TOO_LONG: cutting it would make two words of another meaning.
char* read_text(int fd);

// The type name that an alias of that name (compared ignoring ASCII letter case) stands
// for, or name itself when no alias matches. The result is never null for a non-null name.
const char* xlateSqlType(const char* name);
