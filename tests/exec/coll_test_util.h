// coll_test_util.h: collections for the table-function tests: INTEGER cells, nested
// tables of INTEGERs and objects of INTEGER attributes.
#pragma once
#include <vector>

#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace colltest {

inline void set_i4(OMVar* c, int v) {
    var_clear(c);
    var_set_fixed(c, 4);
    c->val.i4 = v;
}
// A nested table of INTEGERs; -1 stands for NULL.
inline PlsTab* int_tab(const std::vector<int>& vs) {
    PlsTab* t = make_pls_tab(0, false, TYPE_I4);
    tab_append(t, int(vs.size()), false);
    for (size_t i = 0; i < vs.size(); i++)
        if (vs[i] >= 0) set_i4(nth_tab_member(t, int(i) + 1), vs[i]);
    return t;
}
// An object of n INTEGER attributes base, base + 1, ...
inline PlsObject* object(int n, int base) {
    PlsObject* o = make_pls_object(n, false);
    for (int i = 0; i < n; i++) set_i4(o->attrs[i], base + i);
    return o;
}

}  // namespace colltest
