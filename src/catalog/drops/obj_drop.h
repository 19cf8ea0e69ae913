// obj_drop.h: the drop of an object by id, which the drops of a schema, a user's objects
// and a database go through. Design: catalog/DESIGN-drops.md ("Dropping objects").
#pragma once

// Drops the object of that id by its kind: a table for good (drop_table, table_drop.h),
// a view (drop_view, view.h), a sequence (drop_sequence, sequence.h); routines,
// triggers, packages and user-defined types through obj_drop_ops; other kinds and
// missing objects are ignored. In the caller's transaction.
void drop_obj(int db, int id);
