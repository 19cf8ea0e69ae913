// partition.h: partitions of a loaded table or index: the name-list reader, routing of
// rows and keys to (sub-)partitions, the partition checks and clips of the scans, the
// partition clip of a PARTITION (...) clause and the online switch of a partition.
// Design: catalog/tables/DESIGN-tables.md ("Partitions").
#pragma once
#include "core/containers/xvector.h"
#include <stdint.h>

#include "nodes/parse_nodes.h"
#include "storage/block/row.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btree.h"
#include "storage/table/table.h"

struct Record;

// The PARTITION (...) or SUBPARTITION (...) clause of a table reference.
using PartiClip = PartitionClip;

// Room next_token needs for one name (127 bytes of UTF-8 and the terminator).
constexpr int NAME_TOKEN_CAP = 128;

// The next name of a comma-separated list (PARTI_KEY, SUBPARTI_KEY, CACHE_HASH_KEY) from
// text[*pos]: a double-quoted name with its doubled quotes undone, or a bare word without
// its surrounding blanks. Copies it into out (cap bytes), moves *pos past the name and its
// comma and returns out; null at the end of the text. A name that does not fit out, or a
// quote that is never closed, raises ERR_OBJ_NAME_ERR with the text.
char* next_token(const char* text, int* pos, char* out, int cap = NAME_TOKEN_CAP);

// --- routing. The answer is the partition number, or -1 when no partition holds the
// row; 0 for a table or index without partitions.
// Range: the first partition whose bound is above the key (a key equal to a bound goes
// to the partition after it; a MAXVALUES partition takes the rest). List: the partition
// whose value equals the key, else the OTHERVALUES partition. Hash: |h| mod the count,
// h = tag_hash chained from 0 over each key column's bytes (a NULL column gives no bytes;
// trailing zero bytes of NUMERIC and fixed-width CHAR values, which a stored row pads
// with, are not hashed, so a record and its stored row hash alike).
// Record forms read the table row's cells by field number; Row and BRow forms the stored
// heap or index-organised row of len bytes (a row that does not fit raises the internal
// error); Key forms take the partition values from the key's first columns, in
// partition-key order (columns past the key's end count as below every value).
int get_parti_no(Table* table, Record* rec);
int get_parti_no(Table* table, Row* row, int len);
int get_parti_no(Table* table, BRow* row, int len);
int get_parti_no(Table* table, Key* key);
int get_parti_no(Index* idx, Record* rec);
int get_parti_no(Index* idx, Key* key);
int get_parti_no(Index* idx, BRow* row, int len);
// The same over the sub-partition keys; 0 without sub-partitions.
int get_subparti_no(Table* table, Record* rec);
int get_subparti_no(Table* table, Row* row, int len);
int get_subparti_no(Table* table, BRow* row, int len);
int get_subparti_no(Table* table, Key* key);
int get_subparti_no(Index* idx, Record* rec);
int get_subparti_no(Index* idx, Key* key);
int get_subparti_no(Index* idx, BRow* row, int len);
// A key whose sub-partition values follow its partition values.
int get_subparti_no1(Index* idx, Key* key);

// True when some partition can hold the key: range, when the key is not above the last
// bound (equal counts as held) or the last partition is MAXVALUES; list, an equal value
// or an OTHERVALUES partition; hash and unpartitioned, always.
bool exist_parti(Table* table, Key* key);
bool exist_parti(Index* idx, Key* key);

// --- clips. The ranges are [lows[i], highs[i]], ends included; the keys of each array lie
// back to back (key_size). A null array, a key of no columns, or columns missing at a
// key's end leave that end open (it reaches the first or the last partition). Range
// partition p holds the keys from bound p-1 (included) to bound p (excluded); a list
// partition is reached when its value lies in a range, the OTHERVALUES partition always;
// a hash partition always, unless both ends are equal on every key column, then only
// the one the key hashes to. Unpartitioned levels are always reached.
bool test_parti_cond(Table* table, Key* lows, Key* highs, int ranges, int p);
bool test_parti_cond(Index* idx, Key* lows, Key* highs, int ranges, int p);
bool test_subparti_cond(Table* table, Key* lows, Key* highs, int ranges, int s);
bool test_subparti_cond(Index* idx, Key* lows, Key* highs, int ranges, int s);
// Whether partition p can hold one key.
bool test_parti_cond(Index* idx, Key* key, int p);
// Sets in the zeroed bitmap (bit p of byte p / 8, lowest bit first) the bits of the
// (sub-)partitions that some range can reach. No ranges (n <= 0) restrict nothing: every
// bit is set.
void clip_partitions(Table* table, Key* lower, Key* upper, int n, uint8_t* bitmap);
void clip_partitions(Index* idx, Key* lower, Key* upper, int n, uint8_t* bitmap);
void clip_subpartitions(Table* table, Key* lower, Key* upper, int n, uint8_t* bitmap);
void clip_subpartitions(Index* idx, Key* lower, Key* upper, int n, uint8_t* bitmap);

// True without a clip or when the clip names the other level; else whether the
// (sub-)partition's name is in the clip's list (catalog-case rule).
bool test_parti_name(Table* table, int p, PartiClip* clip);
bool test_subparti_name(Table* table, int s, PartiClip* clip);

// The online state of a partition (SYS_PARTIS.ONLINE) of the table of that name in the
// session's current schema ("schema.table" names another); ERR_TAB_NO_EXIST when there is no such
// table. An unknown partition name changes nothing and answers false; true when a row
// changed.
bool set_parti_online(int db, const char* table, const char* parti, bool online);

// Applies a partition another node added to this node's cached table (nothing when the
// table is not cached): only when the cached count equals old_count (else the trace
// "table %s old_part_num(%d) tab_part_num(%d) new_part_name(%s) from node(%d) failed",
// "ExtPartErr", and nothing changes). The bound text is read by the loader's bound
// parser ("MAXVALUES" / "OTHERVALUES": none). Stores in order: the table partition, one
// per large-object column, one per listed index; each listed local index gets the new
// part (one that has it already: "ExtPartWarning"; not found, not local or not opened:
// "ExtPartErr", and the index is not valid). 1, or 0 after a failure. Tables with
// sub-partitions are not extended (0).
int on_extend_parti(int from_node, int db, int table_id, int position, int old_count, const char* name,
                    const char* bound_text, XVector<int>& index_ids, XVector<unsigned>& gstores);

// The index rows' partition routing (storage/btree/btidx.h), installed by init_table_mgr:
// a record's (sub-)partition, and a key's partition and sub-partition (the sub-partition
// values after the partition values).
extern const IdxPartiOps idx_parti_ops_catalog;
