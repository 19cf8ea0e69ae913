// pack_load.h: a package's specification and body compiled into its PLPackage: its
// declarations (compiler/compile_pack.h), the member routines made from their headings and
// compiled from the body, and "$INIT". The package catalog
// reaches this through pack_compile_ops (catalog/stored_code/package.h), which
// install_pack_compile_ops points here. Design: pl/DESIGN-compiler.md ("Packages").
#pragma once

// Installs the package compiler as pack_compile_ops (init_pl_seams).
void install_pack_compile_ops();
