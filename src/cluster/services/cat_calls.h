// cat_calls.h: catalog caches, partitions, trust rules and backup metadata kept in step
// over several nodes by many-node call (codes 49, 50, 52, 56, 57), under the family's
// rules (many_node.h). Design: cluster/DESIGN-transport.md ("Many-node operations").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

// Code 49: each listed node opens the table and its index in its catalog cache. While
// the calling thread runs an ALTER TABLE that changes columns (Thd::alter_fields), each
// node first drops its cached copy and marks the reloaded one stale (ERR_TAB_CACHE_ERROR for its
// other users until it is replaced). Refused when a listed node is not alive; the error
// answered last is raised.
void rmc_nlock_open_table(const XVector<unsigned short>& nodes, int db_id, int table_id, int index_id);
// Code 50: each listed node marks its cached index valid or not. Refused when a listed
// node is not alive.
void rmc_set_index_valid(const XVector<unsigned short>& nodes, int db_id, int table_id, int index_id, bool valid);
// Code 52: a partition this node added to a table, for the listed nodes' cached copies
// (catalog/tables/partition.h on_extend_parti). gsto_nos: the new partition's store, one per
// large-object column, one per index in the order of index_ids. Nothing of a listed
// node's failure (dead, or its change refused) reaches the caller.
void rmc_extend_parti(const XVector<unsigned short>& nodes, int db_id, int table_id, int part_no, int old_part_num,
                      const char* part_name, const char* bound_text, const XVector<int>& index_ids,
                      const XVector<unsigned int>& gsto_nos);
// Code 57 to every live node, this one included: the id of the first node in node-table
// order that holds a backup container at path (the backup's metadata file), else 0.
int rmc_check_meta_info(const char* path);
// (Code 56, the trust-rule change, is net/trust.h rmc_alter_conn_policy.)

// Registers the handlers of codes 49, 50, 52, 56 and 57. Boot (init_upd_comm, after install_many_node_calls).
void install_cat_calls();
