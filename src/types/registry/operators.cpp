// operators.cpp: the built-in operator table: start-up resolution and numbering,
// lookup by number (checked: numbers arrive from plans and other nodes) and binding by
// name and operand types with the overload scores. Design: types/README.md (routine tables).
#include <stdio.h>
#include <string.h>
#include "core/base/error.h"
#include "core/session.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/registry/registry_int.h"
#include "types/seams/binding_cache.h"

Operator* buildin_ops[OPER_COUNT];
Operator* buildin_ops_by_name[OPER_COUNT];
// One past the last place in buildin_ops_by_name with the same name as place i (the end
// of its overload run).
static int16_t op_run_end[OPER_COUNT];

static TType* resolve_operand(const char* name) { return *name ? get_sys_type(name) : nullptr; }

static void resolve_op(Operator* o, bool report) {
    o->left = resolve_operand(o->left_name);
    o->right = resolve_operand(o->right_name);
    o->result = resolve_operand(o->result_name);
    if (!report) return;
    if (*o->left_name && !o->left && strcmp(o->left_name, UDT_TYPE_NAME) != 0)
        printf("operator: [%s] %s %s => %s error.\r\n", o->left_name, o->name, o->right_name, o->result_name);
    if (*o->right_name && !o->right && strcmp(o->right_name, UDT_TYPE_NAME) != 0)
        printf("operator: %s %s [%s] => %s error.\r\n", o->left_name, o->name, o->right_name, o->result_name);
    if (*o->result_name && !o->result)
        printf("operator: %s %s %s => [%s] error.\r\n", o->left_name, o->name, o->right_name, o->result_name);
}

void init_buildin_ops() {
    // The table is held by number (the numbers every node must agree on); the generated
    // name index gives the name order, equal names in number order, which decides ties.
    // Sorting here instead would permute entries of equal name.
    for (int i = 0; i < OPER_COUNT; i++) {
        Operator* o = &buildin_op_recs[i];
        resolve_op(o, true);
        o->number = i + 1;
        buildin_ops[i] = o;
    }
    for (int i = 0; i < OPER_COUNT; i++) buildin_ops_by_name[i] = buildin_ops[buildin_op_name_index[i] - 1];
    for (int i = OPER_COUNT - 1; i >= 0; i--) {
        bool same =
            i + 1 < OPER_COUNT && bldin_name_cmp(buildin_ops_by_name[i]->name, buildin_ops_by_name[i + 1]->name) == 0;
        op_run_end[i] = static_cast<int16_t>(same ? op_run_end[i + 1] : i + 1);
    }
    for (Operator& e : buildin_op_exts) resolve_op(&e, false);
    for (int i = 0; i < OPER_COUNT; i++) {
        const OperLink& l = buildin_op_links[i];
        Operator* o = buildin_ops[i];
        o->commutator =
            l.commutator ? buildin_ops[l.commutator - 1] : (l.ext_comm >= 0 ? &buildin_op_exts[l.ext_comm] : nullptr);
        o->negator = l.negator ? buildin_ops[l.negator - 1] : nullptr;
        if (l.ext_comm >= 0) buildin_op_exts[l.ext_comm].commutator = o;
    }
    // The outside records lead back to the entry that links to them, and DISJOINT and
    // INTERSECTS among them negate each other like those of the table.
    for (Operator& e : buildin_op_exts) {
        if (strcmp(e.name, "DISJOINT") != 0 && strcmp(e.name, "INTERSECTS") != 0) continue;
        const char* other = strcmp(e.name, "DISJOINT") == 0 ? "INTERSECTS" : "DISJOINT";
        for (Operator& f : buildin_op_exts)
            if (strcmp(f.name, other) == 0 && strcmp(f.left_name, e.left_name) == 0 &&
                strcmp(f.right_name, e.right_name) == 0)
                e.negator = &f;
    }
}

Operator* get_operator(int number) {
    if (number < 1 || number > OPER_COUNT) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    return buildin_ops[number - 1];
}

// First place whose name is not below name (in a table in name order).
template <class T>
static int first_of_name(T* const* tab, int n, const char* name) {
    int lo = 0, hi = n;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (bldin_name_cmp(tab[mid]->name, name) < 0) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

static bool is_udt_operand(TType* t) {
    return t && (t->type_id == TYPE_OBJECT || t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTTAB);
}

// Score of one side: 100 for the same type, else the implicit-conversion score.
static inline int side_score(TType* entry_type, TType* arg) {
    if (entry_type && arg) {
        TypeID e = entry_type->type_id, a = arg->type_id;
        if (e >= 1 && e <= MAX_BUILTIN_TYPE && a >= 1 && a <= MAX_BUILTIN_TYPE)
            return e == a ? 100 : conv_score_tab[a][e];
    }
    return is_same_type(entry_type, arg) ? 100 : get_conver_core(arg, entry_type);
}

Operator* get_operator(const char* name, TType* left, TType* right) {
    if (!name) return nullptr;
    if (is_udt_operand(left) && is_udt_operand(right)) return get_udt_operator(name, left, right);
    const char* lname = left && left->name ? left->name : "";
    const char* rname = right && right->name ? right->name : "";
    if (Operator* hit = cache_get_operator(lname, name, rname)) return hit;
    Operator* best = nullptr;
    int best_score = 0;
    int first = first_of_name(buildin_ops_by_name, OPER_COUNT, name);
    if (first >= OPER_COUNT || bldin_name_cmp(buildin_ops_by_name[first]->name, name) != 0) return nullptr;
    for (int i = first, end = op_run_end[first]; i < end; i++) {
        Operator* o = buildin_ops_by_name[i];
        int ls = side_score(o->left, left);
        if (ls <= 0) continue;
        int rs = side_score(o->right, right);
        if (rs <= 0) continue;
        if (ls + rs > best_score) {
            best_score = ls + rs;
            best = o;
        }
    }
    if (best) cache_add_operator(lname, name, rname, best);
    return best;
}

int operator_score(const Operator* o, TType* left, TType* right) {
    int ls = side_score(o->left, left);
    if (ls <= 0) return -1;
    int rs = side_score(o->right, right);
    return rs <= 0 ? -1 : ls + rs;
}

void send_operator_info(DBC* c) {
    static const ListingColumn cols[] = {{"NAME", TYPE_CHAR, 32},
                                         {"RET_TYPE", TYPE_CHAR, 32},
                                         {"L_OPERAND_TYPE", TYPE_CHAR, 32},
                                         {"R_OPERAND_TYPE", TYPE_CHAR, 32},
                                         {"IS_SYS", TYPE_BOOL, -1}};
    listing_header(c, cols, 5);
    for (int i = 0; i < OPER_COUNT; i++) {
        const Operator* o = buildin_ops_by_name[i];
        dbc_send(c, "R", 1);
        listing_text(c, o->name);
        listing_text(c, o->result_name);
        listing_text(c, o->left_name);
        listing_text(c, o->right_name);
        dbc_send_lv(c, "T", 1);
        if (listing_pause(c, i + 1)) return;
    }
}
