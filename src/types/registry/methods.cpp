// methods.cpp: the built-in function table: numbering, lookup by number (checked),
// binding by name and argument types with the overload scores and the ambiguity rule,
// and the function listing. Design: types/README.md (routine tables).
#include <string.h>
#include "core/error.h"
#include "core/session.h"
#include "nodes/list.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/registry/registry_int.h"
#include "types/seams/binding_cache.h"

Method* buildin_mthds[METHOD_COUNT];

void init_buildin_mthds() {
    // Held in its sorted order; numbered as it stands (see init_buildin_ops).
    for (int i = 0; i < METHOD_COUNT; i++) {
        Method* m = &buildin_mthd_recs[i];
        m->number = i + 1;
        buildin_mthds[i] = m;
        // Built-in names always win over user-defined ones, so a parameter naming a
        // built-in type resolves to the same descriptor at every lookup: keep it.
        for (MethodParam* p = m->params; p; p = p->next) p->type = get_sys_type(p->type_name);
    }
}

Method* get_method(int number) {
    if (number < 1 || number > METHOD_COUNT) om_raise(ERR_LVL_ERROR, E_578);
    return buildin_mthds[number - 1];
}

static int name_cmp(const char* a, const char* b) { return cata_caps_on() ? bldin_name_cmp(a, b) : strcmp(a, b); }

static int first_of_name(const char* name) {
    int lo = 0, hi = METHOD_COUNT;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (name_cmp(buildin_mthds[mid]->name, name) < 0) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

int method_score(const Method* m, List* arg_types) {
    const MethodParam* p = m->params;
    if (!p && !arg_types) return 1;
    if (!p || !arg_types) return -1;
    if (length(arg_types) != m->n_params) return -1;
    int score = 1;
    List* a = arg_types;
    for (; p && a; p = p->next, a = lnext(a)) {
        TType* pt = p->type ? p->type : get_type(p->type_name);
        if (!pt) return -1;
        TType* at = static_cast<TType*>(lfirst(a));
        if (at && at->type_id == pt->type_id) {
            score += 100;
        } else if (at && at->type_id == TYPE_NULL) {
            score += 10;
        } else {
            int s = at && at->type_id >= 1 && at->type_id <= MAX_BUILTIN_TYPE && pt->type_id >= 1 &&
                            pt->type_id <= MAX_BUILTIN_TYPE
                        ? conv_score_tab[at->type_id][pt->type_id]
                        : get_conver_core(at, pt);
            if (s <= 0) return -1;
            score += s;
        }
    }
    return score;
}

Method* get_method(const char* name, List* arg_types, bool probe) {
    if (!name) return nullptr;
    if (Method* hit = cache_get_method(name, arg_types)) return hit;
    Method* chosen = nullptr;
    int best = 0, ties = 0;
    for (int i = first_of_name(name); i < METHOD_COUNT && name_cmp(buildin_mthds[i]->name, name) == 0; i++) {
        Method* m = buildin_mthds[i];
        if (m->n_params < 0) {
            chosen = m;
            break;
        }
        int s = method_score(m, arg_types);
        if (s < 0) continue;
        if (s > best) {
            chosen = m;
            best = s;
            ties = 1;
        } else if (s == best) {
            ties++;
        }
    }
    if (!chosen) return nullptr;
    if (ties > 1 && !probe) om_raise(ERR_LVL_ERROR, E_976, name);
    if (probe) return chosen;
    cache_add_method(name, arg_types, chosen);
    return chosen;
}

// The parameter type names joined by ',' within 128 bytes (a name that would reach the
// limit is left out with its comma).
void method_params_text(const Method* m, char* out) {
    size_t len = 0;
    out[0] = 0;
    for (const MethodParam* p = m->params; p; p = p->next) {
        size_t n = strlen(p->type_name);
        if (len + 2 + n >= 128) continue;
        memcpy(out + len, p->type_name, n);
        len += n;
        if (p->next) out[len++] = ',';
        out[len] = 0;
    }
}

void send_method_info(DBC* c) {
    static const ListingColumn cols[] = {{"NAME", TYPE_CHAR, 32},    {"RET_TYPE", TYPE_CHAR, 32},
                                         {"PARAM_NUM", TYPE_I4, -1}, {"PARAMS", TYPE_CHAR, 128},
                                         {"IS_SYS", TYPE_BOOL, -1},  {"OPTION", TYPE_I4, -1}};
    listing_header(c, cols, 6);
    char params[160];
    for (int i = 0; i < METHOD_COUNT; i++) {
        const Method* m = buildin_mthds[i];
        dbc_send(c, "R", 1);
        listing_text(c, m->name);
        listing_text(c, m->ret_name);
        OMVar v = {};
        var_set_fixed(&v, 4);
        v.val.i4 = m->n_params;
        SysTypeI4->output(&v, c);
        method_params_text(m, params);
        listing_text(c, params);
        dbc_send_lv(c, "T", 1);
        v.val.i4 = m->option;
        SysTypeI4->output(&v, c);
        if (listing_pause(c, i + 1)) return;
    }
}
