// aggregates.cpp: the built-in aggregate table, numbered in its declared order, and
// binding by name and argument type (exact name first, then the first convertible
// entry). Design: types/README.md (routine tables).
#include "core/base/error.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/registry/registry_int.h"
#include "types/seams/binding_cache.h"

Aggre* buildin_aggrs[AGGR_COUNT];

void init_buildin_aggrs() {
    for (int i = 0; i < AGGR_COUNT; i++) {
        buildin_aggr_recs[i].number = i + 1;
        buildin_aggrs[i] = &buildin_aggr_recs[i];
    }
}

Aggre* get_aggregate(int number) {
    if (number < 1 || number > AGGR_COUNT) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    return buildin_aggrs[number - 1];
}

Aggre* get_aggregate(const char* name, TType* arg) {
    if (!name || !arg || !arg->name) return nullptr;
    if (ascii_name_eq(name, "COUNT")) return buildin_aggrs[0];
    if (Aggre* hit = cache_get_aggr(name, arg->name)) return hit;
    for (Aggre* a : buildin_aggrs) {
        if (cata_name_eq(a->name, name) && cata_name_eq(a->arg_name, arg->name)) {
            cache_add_aggr(name, arg->name, a);
            return a;
        }
    }
    for (Aggre* a : buildin_aggrs) {
        if (!cata_name_eq(a->name, name)) continue;
        TType* t = get_type(a->arg_name);
        if (t && can_convert(arg->type_id, -1, t->type_id, -1)) {
            cache_add_aggr(name, arg->name, a);
            return a;
        }
    }
    return nullptr;
}
