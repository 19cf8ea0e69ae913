// methods.cpp: the built-in function table: numbering, lookup by number (checked),
// binding by name and argument types with the overload scores and the ambiguity rule,
// and the function listing. Design: types/README.md (routine tables).
#include <string.h>

#include <vector>
#include "core/base/error.h"
#include "core/session.h"
#include "core/containers/list.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/registry/registry_int.h"
#include "types/seams/binding_cache.h"

Method* buildin_mthds[METHOD_COUNT];
Method* buildin_mthds_by_name[METHOD_COUNT];

void init_buildin_mthds() {
    // Held by number, with the name order beside it (see init_buildin_ops).
    for (int i = 0; i < METHOD_COUNT; i++) {
        Method* m = &buildin_mthd_recs[i];
        m->number = i + 1;
        buildin_mthds[i] = m;
        // Built-in names always win over user-defined ones, so a parameter naming a
        // built-in type resolves to the same descriptor at every lookup: keep it.
        for (MethodParam* p = m->params; p; p = p->next) p->type = get_sys_type(p->type_name);
    }
    for (int i = 0; i < METHOD_COUNT; i++) buildin_mthds_by_name[i] = buildin_mthds[buildin_mthd_name_index[i] - 1];
}

Method* get_method(int number) {
    if (number < 1 || number > METHOD_COUNT) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    return buildin_mthds[number - 1];
}

static int name_cmp(const char* a, const char* b) { return cata_caps_on() ? bldin_name_cmp(a, b) : strcmp(a, b); }

static int first_of_name(const char* name) {
    int lo = 0, hi = METHOD_COUNT;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (name_cmp(buildin_mthds_by_name[mid]->name, name) < 0) lo = mid + 1;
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

namespace {

TypeID param_type_id(const MethodParam* p) {
    TType* t = p->type ? p->type : get_type(p->type_name);
    return t ? t->type_id : 0;
}

bool is_int_id(int id) { return id >= TYPE_I1 && id <= TYPE_I8; }
bool has_fraction_id(int id) { return id >= TYPE_NUM && id <= TYPE_R8; }

// Whether binding m takes every argument that may hold a fraction (NUMERIC, FLOAT,
// DOUBLE) into a parameter that keeps it (one of those three). An entry that does not
// may drop the fraction: POWER(-8, 0.5) on the INTEGER entry is POWER(-8, 0).
bool keeps_fractions(const Method* m, List* arg_types) {
    const MethodParam* p = m->params;
    for (List* a = arg_types; p && a; p = p->next, a = lnext(a)) {
        auto* at = static_cast<TType*>(lfirst(a));
        if (at && has_fraction_id(at->type_id) && !has_fraction_id(param_type_id(p))) return false;
    }
    return true;
}

// Every value of type a is a value of type b (a numeric widening, or the same type).
bool widens(int a, int b) {
    if (a == b) return true;
    if (is_int_id(a)) return (is_int_id(b) && a < b) || b == TYPE_NUM || b == TYPE_R8 || (b == TYPE_R4 && a <= TYPE_I2);
    return a == TYPE_R4 && b == TYPE_R8;
}

// m's parameters are each at least as wide as o's.
bool covers(const Method* m, const Method* o) {
    const MethodParam* p = m->params;
    const MethodParam* q = o->params;
    for (; p && q; p = p->next, q = q->next)
        if (!widens(param_type_id(q), param_type_id(p))) return false;
    return !p && !q;
}

}  // namespace

// Binding. The highest score wins (the earliest entry of it), two entries sharing it are
// ambiguous (976), with two refinements that only decide calls the scores left wrong or
// refused: when some entry takes every NUMERIC or real argument into a NUMERIC or real
// parameter, only such entries are scored (else an exact match elsewhere would send 0.5
// to an INTEGER parameter); and among entries
// sharing the best score, one whose parameters are each at least as wide as every other's
// (DOUBLE over FLOAT, BIGINT over INTEGER) is the one meant, so POWER(2, 0.5) computes
// in DOUBLE instead of being refused.
Method* get_method(const char* name, List* arg_types, bool probe) {
    if (!name) return nullptr;
    if (Method* hit = cache_get_method(name, arg_types)) return hit;
    const int first = first_of_name(name);
    int end = first;
    while (end < METHOD_COUNT && name_cmp(buildin_mthds_by_name[end]->name, name) == 0) end++;
    Method* chosen = nullptr;
    int best = 0, ties = 0;
    for (int pass = 0; pass < 2 && !chosen; pass++) {
        for (int i = first; i < end; i++) {
            Method* m = buildin_mthds_by_name[i];
            if (m->n_params < 0) {
                chosen = m;
                break;
            }
            if (pass == 0 && !keeps_fractions(m, arg_types)) continue;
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
    }
    if (!chosen) return nullptr;
    if (ties > 1 && chosen->n_params >= 0) {
        // one of the tied entries that covers all the others settles the tie
        std::vector<Method*> tied;
        for (int i = first; i < end; i++) {
            Method* m = buildin_mthds_by_name[i];
            if (m->n_params >= 0 && method_score(m, arg_types) == best &&
                (keeps_fractions(m, arg_types) || !keeps_fractions(chosen, arg_types)))
                tied.push_back(m);
        }
        for (Method* m : tied) {
            bool all = true;
            for (Method* o : tied) all = all && (o == m || covers(m, o));
            if (all) {
                chosen = m;
                ties = 1;
                break;
            }
        }
    }
    if (ties > 1 && !probe) om_raise(ERR_LVL_ERROR, ERR_AMBIGUOUS_FUNCTION, name);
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
        const Method* m = buildin_mthds_by_name[i];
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
