// composite_interim.cpp: stand-in bodies of free_obj and clone_obj until the composite
// values exist. No composite value can be made yet, so any real one reaching these is
// refused with a clear error. Design: types/README.md (composite values).
#include "types/composite/composite.h"
#include "core/error.h"

void free_obj(PlsObj* obj) {
    if (!obj) return;
    om_raise(3, 245);  // interim: composite values are not built yet
}

PlsObj* clone_obj(MemCtx*, PlsObj* obj, int) {
    if (!obj) return nullptr;
    om_raise(3, 245);  // interim: composite values are not built yet
    return nullptr;
}

// interim: user-defined types cannot be declared yet, so no operator exists between them
Operator* get_udt_operator(const char*, TType*, TType*) { return nullptr; }
