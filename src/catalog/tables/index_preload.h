// index_preload.h: opening an index with more tablets than "index_preload_cnt" (0: never)
// first asks every node that holds some of them to bring block 1 of each into its buffer
// pool, one request per node for its run of tablets (sorted by node). The requests go
// through an operation table the cluster installs at start; the default refuses (ERR_NO_SUPPORT).
// A preload is a hint: a request that fails leaves the opening of the index unchanged.
// Design: catalog/tables/DESIGN-tables.md ("Loading tables").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"

struct Index;

struct IndexPreloadOps {
    // One node's run: the stores of tablets [first, first + c), all held by node.
    void (*preload)(uint16_t node, XVector<Tablet>& tablets, int first, int c);
};
extern const IndexPreloadOps* index_preload_ops;
extern const IndexPreloadOps index_preload_ops_default;

// The tablets of every slot of the index (the major copy of each store of each slot's
// chain, in chain order), when they outnumber the setting sorted by node (stable) and
// sent as one request per node; the number of requests made (failed ones included).
int preload_index_tablets(Index* idx);
// The same over a given list (sorted in place): the runs sent when the list is longer
// than the setting.
int preload_tablets(XVector<Tablet>& tablets);
