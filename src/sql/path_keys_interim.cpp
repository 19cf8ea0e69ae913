// path_keys_interim.cpp: the key records' maker, and the key extraction and partition
// restraints before they are built: every condition serves no index and restrains no
// partition, which is what they answer for a condition that serves neither.
#include <stddef.h>

#include "nodes/nodes.h"
#include "sql/path_keys.h"

BKey* make_bkey(Index* idx, int n_cols) {
    if (n_cols < 0) n_cols = 0;
    auto* k = reinterpret_cast<BKey*>(newNode(int(sizeof(BKey) + sizeof(Expr*) * 2 * size_t(n_cols)), T_BKey));
    k->index = idx;
    k->n_cols = n_cols;
    return k;
}

// interim: index key extraction is not built, so no expression stands for a key column
int get_index_fno(RTable*, Index*, Expr*) { return -1; }
// interim: index key extraction is not built, so no bound is folded
void get_btscan_ikey(RTable*, Index*, Expr*, BKey*, bool, bool) {}
// interim: index key extraction is not built
List* get_btscan_ikeys(RTable*, Index*, Expr*) { return nullptr; }
// interim: index key extraction is not built
Node* get_bmpscan_ikeys(RTable*, List*, Expr*) { return nullptr; }
// interim: index key extraction is not built
FtKey* get_ftscan_ikeys(RTable*, Index*, Expr*) { return nullptr; }
// interim: index key extraction is not built
RKey* get_rtscan_ikeys(RTable*, Index*, Expr*) { return nullptr; }
// interim: partition pruning is not built, so every partition is visited
List* pick_parti_restrains(Table*, Expr*) { return nullptr; }
// interim: partition pruning is not built
List* pick_subparti_restrains(Table*, Expr*) { return nullptr; }
// interim: partition pruning is not built
List* pick_parti_restrains(Index*, Expr*) { return nullptr; }
// interim: partition pruning is not built
List* pick_subparti_restrains(Index*, Expr*) { return nullptr; }
