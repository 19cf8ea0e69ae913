// idx_scan_keys.cpp: the search keys that the index join and the index link hand to the
// keyed start of a B-tree index scan.
#include "exec/scan/idx_scan_keys.h"

#include "core/base/memctx.h"
#include "exec/expr/eval.h"
#include "nodes/eval_nodes.h"
#include "storage/btree/btree.h"
#include "types/value.h"

Key* make_search_key(Eval** exprs, int n, char* ws) {
    Key* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(n))));
    k->col_num = n;
    for (int i = 0; i < n; i++) {
        KeyCol* c = &k->cols[i];
        c->type_id = exprs[i]->type;
        OMVar tmp{};
        try {
            compute_expr(exprs[i], &tmp, ws);
            var_assign(&tmp, &c->val);
        } catch (...) {
            var_clear(&tmp);
            for (int j = 0; j < i; j++) var_clear(&k->cols[j].val);
            mc_free(k);
            throw;
        }
        var_clear(&tmp);
    }
    return k;
}

void free_search_keys(XVector<Key*>& keys) {
    for (int i = 0; i < keys.size(); i++) {
        Key* k = keys[i];
        for (int c = 0; c < k->col_num; c++) var_clear(&k->cols[c].val);
        mc_free(k);
    }
    keys.clear();
}
