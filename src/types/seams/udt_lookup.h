// udt_lookup.h: lookup of user-defined type descriptors (object, varray and nested-table
// types) by their type number, through udt_lookup_ops, which the catalog defines. A
// descriptor's type_id is its kind (1001, 1004, 1005), obj_id its own type number (1014
// and above). Design: types/seams/README.md.
#pragma once

struct TType;

struct UdtLookupOps {
    // The descriptor of user-defined type number id; null when unknown. The descriptor
    // belongs to the catalog and outlives the caller's use of it.
    TType* (*get_udt)(int id);
    // The type of that name as the session sees it (its current database and schema, or
    // "schema.name"); null when there is none or it cannot be loaded.
    TType* (*get_udt_by_name)(const char* name);
};
// Defined by the catalog (catalog/stored_code/udt.cpp): descriptors a test registered; the type
// catalog installs its lookups at start (install_udt_ops).
extern const UdtLookupOps* udt_lookup_ops;

inline TType* get_udt(int id) { return udt_lookup_ops->get_udt(id); }
