// schema_objs_defaults.cpp: the name lookups of routines, packages and types until the
// boot installs their catalogs' (install_procedure_ops, install_package_ops,
// install_udt_ops): none of those objects can have been found yet, so the analysis goes
// on to the identifier's next meaning. Sequences are looked up in their
// catalog (sequence.cpp).
#include "catalog/schema_objects/sequence.h"
#include "catalog/seams/schema_objs.h"

namespace {
// Before the routine catalog installs its lookup at start (install_procedure_ops), no
// routine is known.
Procedure* no_procedure(int, int, const char*, int) { return nullptr; }
// Before the package catalog installs its lookups at start (install_package_ops), no
// package is known.
PLPackage* no_package(int, int, const char*, int) { return nullptr; }
// Before the type catalog installs its lookups at start (install_udt_ops), no type is
// known.
TType* no_udt(int, int, const char*, int) { return nullptr; }
Procedure* no_pack_member(PLPackage*, const char*, List*) { return nullptr; }
Procedure* no_member_func(TType*, const char*, int, List*) { return nullptr; }
PLPackage* no_package_by_id(int, int, int) { return nullptr; }
}  // namespace

const SchemaObjOps schema_obj_ops_default = {open_sequence, no_procedure,   no_package,
                                             no_udt,      no_pack_member, no_member_func};
const SchemaObjOps* schema_obj_ops = &schema_obj_ops_default;

const PackageOps package_ops_default = {no_package_by_id};
const PackageOps* package_ops = &package_ops_default;
