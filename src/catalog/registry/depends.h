// depends.h: dependencies between objects (SYS_DEPENDS): object 2 depends on object 1.
// A column as a dependant is keyed table id << 10 | column number. Design:
// catalog/DESIGN-cache.md ("Dependencies").
#pragma once
#include <stdint.h>

struct AuthChk;
struct List;

// One dependency as get_depend_list gives it.
struct DependItem {
    int32_t type1, id1;  // depended on
    int32_t type2, id2;  // dependant
};

// Inserts the row unless id1 = id2 or a row for (id1, id2) exists.
void reg_depend(int db, int type1, int owner1, int id1, int type2, int owner2, int id2);
// Makes the object (type, owner, id) depend on every object a privilege tree names, both
// sides of its AND and OR nodes alike, each through reg_depend with the type and owner of
// its registry row. Passed over: column and view-column leaves, object 0 (every object of
// a kind), temporary ids, system objects (ids below 8192, or the registry's system flag)
// and ids without a registry row. A null tree records nothing.
void reg_proc_depend_items(int db, const AuthChk* tree, int type, int owner, int id);
// Deletes the object's own dependencies (rows whose dependant it is).
void remove_depend(int db, int id);
// Deletes the rows of objects that depend on it; the flag is accepted and has no effect.
void remove_depended(int db, int id, bool unused);
// Something depends on the object.
bool check_depend(int db, int id);
// A table or an index depends on the object.
bool check_tab_depend(int db, int id);
// An object of another owner depends on an object of the user.
bool check_user_depend(int db, int user);
// Every object that depends on the object, directly or through others, breadth first,
// each once and never the object itself; tables and indexes are not followed further.
// A List of DependItem* in curr_mem() (null when none).
List* get_depend_list(int db, int id);
