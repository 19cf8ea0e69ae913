// cata_seams.h: the catalog's seams that only a floor above the analysis can fill; the
// boot installs them (server README "Seams").
#pragma once
#include "catalog/registry/obj_depends.h"

// rebuild_tab_depends's expression half: the routines, packages, sequences and object
// types that a default or CHECK text calls, each recorded as a dependency of the table
// (reg_depend). The text must parse as exactly one expression (ERR_PARSE otherwise); it is
// analysed over the table with the thread's database, schema and user switched to the
// table's, restored afterwards; analysis errors pass on. A table without its
// SYS_TABLES row records nothing.
extern const TabDependOps tab_depend_ops_anal;
