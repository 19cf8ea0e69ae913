// pack_load.h: a package specification compiled into its PLPackage: the package
// variables counted and their declarations kept, the member routines made from their
// headings (parameters and return types resolved; not yet compiled). The package catalog
// reaches this through pack_compile_ops (catalog/package.h), which
// install_pack_compile_ops points here. Design: pl/README.md ("Packages").
#pragma once

// Installs the package compiler as pack_compile_ops (init_pl_seams).
void install_pack_compile_ops();
