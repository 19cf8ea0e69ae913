// registry_setup.h: builds the type registry once per test program (descriptors,
// conversion matrix, operator, function and aggregate tables), as the boot does.
#pragma once
#include "types/convert.h"
#include "types/registry.h"

inline void ensure_type_registry() {
    static bool done = false;
    if (done) return;
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    done = true;
}
