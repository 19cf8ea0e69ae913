// compile_args.h: the reading of a formal parameter list (routine and cursor
// declarations, for the procedural compiler and the statement layer's cursors): names,
// types, defaults and modes. Design: pl/README.md.
#pragma once

struct List;
struct MemCtx;

// The FormalParam (catalog/seams/schema_objs.h) of each FuncArg of args, in order, made in mem (the
// thread's context when null): the type resolved (623 for a parameter without a usable
// type, 674 for an unknown %TYPE), the default's tree copied, the mode 1 IN, 2 OUT or 3
// IN OUT (IN when none was written).
List* compile_args_list(MemCtx* mem, List* args);
