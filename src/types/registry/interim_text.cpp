// interim_text.cpp: where a CHAR or text-conversion routine that the built-in tables name
// gets a stand-in body while its type file has none. It holds none: every such routine has
// its family's body. A stand-in answers NULL operands by the registry's NULL rule
// (interim_support.cpp) and otherwise raises 3/245, and goes when the real one of the same
// name is added. Design: types/DESIGN-registry.md ("Routine tables").
#include "registry_routines.h"
#include "types/registry/registry_int.h"
