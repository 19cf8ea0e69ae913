// index_text.h: texts and sizes derived from an index descriptor: the key text written to
// SYS_INDEXES.KEYS and the summed key length that orders key candidates.
// Design: catalog/table_ddl/DESIGN-table-ddl.md ("Index texts and derived keys").
#pragma once
#include "storage/btree/btidx.h"

// The parse tree of key column i when it is an expression, else null.
inline Node* key_tree(const Index* idx, int i) { return idx->key_trees ? idx->key_trees[i] : nullptr; }

// The key text of an index in curr_mem(): each key column's name in double quotes
// (embedded quotes doubled), or the key expression as SQL, with " DESC" after a
// descending key, joined by ","; "" for an index without keys.
char* index_key2str(Index* idx);
// Summed key length: the declared length of a CHAR column (32767 when it declares none),
// 8 for any other column or key expression.
int compute_idx_key_len(Index* idx);
