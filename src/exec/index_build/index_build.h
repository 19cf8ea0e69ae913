// index_build.h: filling a new or emptied index from its table's rows (CREATE INDEX,
// REINDEX, partition maintenance). The build reads the table through the index-source
// scan and inserts each row's key with the ordinary index-row insert, so a unique index
// over duplicates fails with ERR_DUP_VAL_ON_INDEX exactly as an insert would. Design:
// exec/index_build/DESIGN-index-builds.md ("Index builds").
#pragma once
#include <stdint.h>
#include "core/base/cluster_facts.h"

struct Index;
struct Table;

// Fills idx (its parts open and empty, the table held in X) by its kind: a B-tree by its
// build below, a full-text or bitmap index by its own, an R-tree by entering every row's
// extent one by one. Any other kind raises ERR_NO_SUPPORT before anything is written, so that no
// index of it is ever left empty and ready. online is passed on; parallel and
// scans below 1 mean the settings "max_parallel" and "para_eje_seqscan_num".
void build_index(Index* idx, Table* table, bool online, int parallel, int scans);
// The whole B-tree index: every row of the table inserted under its ROWID, with the
// unique check of the index-row insert.
void build_btree_index(Index* idx, Table* table, bool online, int parallel, int scans);
// One slot of a local or unpartitioned B-tree index on this node (node, unit: the
// processing element): part is partition x sub-partition count + sub-partition of the
// table; for an unpartitioned index the whole table. Sorted sources merged into the
// slot's parts; a temporary table, or a small one on a one-node cluster, row by row.
void build_btidx_lparti(uint16_t node, uint8_t unit, Index* idx, int part, int scans);
// Every partition of a local partitioned B-tree index, parallel: slot v (of at most
// parallel, capped at the processing elements and 256) builds on entry v of the
// processing-element table, one partition at a time, by request to its node
// (bld_idx_seam.h). The first error (a slot's node gone: ERR_NODE_FAILED) or else the highest
// level answered is raised once every slot is idle; the index is marked valid, here and
// on the other building nodes, only when every partition was built.
void build_lparti_btidx(Index* idx, int parallel, int scans);
// Every partition of a global partitioned B-tree index, in batches of at most parallel
// partitions: each data node prepares, per batch, the sorted rows of each partition from
// its own stores (scans streams per node), then slot j builds partition base + j on entry
// j of the processing-element table from those files. The first error ends the build
// after its batch; the index is marked valid only when every partition was built.
void build_gparti_btidx(Index* idx, int parallel, int scans);
// One partition of a global index on this node (node, unit: the processing element) from
// the n prepared files handles[i] on pes[i]'s node.
void build_btidx_gparti(uint16_t node, uint8_t unit, Index* idx, int part, int n, const PE* pes,
                        const uint64_t* handles);
