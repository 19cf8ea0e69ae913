// cata_name_rule.cpp: the catalog-case name rule, and what a stand-in routine body would
// share (its NULL rule and the "not supported yet" error). Design: types/README.md (routine tables).
#include <string.h>
#include "core/base/error.h"
#include "core/settings.h"
#include "types/registry/registry_int.h"

[[noreturn]] void interim_unsupported() {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // om_raise at level 3 does not return; this keeps the promise visible
}

void interim_builtin(OMVar* args, int n, OMVar* result, char rule) {
    if (rule != 'S') {
        for (int i = 0; i < n; i++) {
            if (!var_is_null(&args[i])) continue;
            if (rule == 'U') var_set_unknown(result);
            else var_set_null(result);
            return;
        }
    }
    interim_unsupported();
}

void interim_convert(OMVar* from, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    interim_unsupported();
}

bool cata_caps_on() { return g_cata_caps; }

bool cata_name_eq(const char* a, const char* b) { return cata_caps_on() ? ascii_name_eq(a, b) : strcmp(a, b) == 0; }

bool ascii_name_eq(const char* a, const char* b) {
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
        if (!x) return true;
    }
}
