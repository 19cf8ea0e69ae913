// udt.h: lookup of user-defined type descriptors (object, varray and nested-table types)
// by their type number. A descriptor's type_id is its kind (1001, 1004, 1005), obj_id
// its own type number (1014 and above). Design: catalog/README.md (user-defined types).
#pragma once

struct TType;

// The descriptor of user-defined type number id; null when unknown. The descriptor
// belongs to the catalog and outlives the caller's use of it.
TType* get_udt(int id);
