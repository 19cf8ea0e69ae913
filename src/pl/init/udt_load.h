// udt_load.h: what the type catalog (catalog/stored_code/udt.h) needs of the parser and the
// procedural compiler to build an object type: its stored texts parsed, the types its
// declarations name resolved, and its member routines' headings and bodies compiled.
// install_udt_compile_ops points udt_compile_ops here.
// Design: pl/DESIGN-compiler.md ("Entry points in detail"), pl/DESIGN-interpreter.md
// ("Object types in routines").
#pragma once

// Installs the above as udt_compile_ops (init_pl_seams).
void install_udt_compile_ops();
