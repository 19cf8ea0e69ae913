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
};
// Defined by the catalog (catalog/udt.cpp: only descriptors a test registered until the
// schema-object catalog exists).
extern const UdtLookupOps* udt_lookup_ops;
extern const UdtLookupOps udt_lookup_ops_default;

inline TType* get_udt(int id) { return udt_lookup_ops->get_udt(id); }
