// ddl_parti.h: partition definitions of CREATE TABLE (and the bounds CREATE INDEX and
// ALTER TABLE read): the key and bound texts stored in the catalog, partition bounds and
// their order, the checks of a partition clause, and the rows and stores of a new
// table's partitions. Design: stmt/tables/DESIGN-tables.md ("Partitions").
#pragma once
#include <stdint.h>

#include <vector>

#include "types/value.h"

struct Index;
struct IndexStmt;
struct Table;
struct List;
struct PartiProp;

// One key column of a bound: its type number, a MAXVALUE mark (1 for a MAXVALUES or
// OTHERVALUES bound) and the value converted to the key column's type and precision.
struct PartiBoundCol {
    int32_t type_id;
    int32_t is_max;
    OMVar value;
};
// A partition bound, one contiguous record in the current memory context. A bound-less
// definition has col_num 0 and the first column's MAXVALUE mark set.
struct PartiBound {
    int32_t col_num;
    PartiBoundCol cols[1];  // as many as keys
};
// One definition while definitions are sorted.
struct PartiKeyInfo {
    char* name;
    char* text;  // bound text as stored
    PartiBound* bound;
};
// The resolved type of one key column.
struct PartiKeyType {
    TType* type;
    int32_t precision;
};

// Key names each in double quotes (embedded quotes doubled) joined by ',' (curr_mem()).
char* form_parti_key_str(List* names);
// Bound expressions rendered to SQL text joined by ','; null for none (curr_mem()).
char* parti_key2str(List* values);
// The bound of the values for the key types (key_num of them); values null: the
// MAXVALUE bound. ERR_PART_COND_NOT_CONST a value that is no constant,
// ERR_PART_COND_TYPE_MISMATCH a value of another type.
PartiBound* parse_parti_key(const PartiKeyType* keys, int key_num, List* values);
// Sorts entries lo..hi by bound; pivot_state starts at 2 and cycles 2, 3, 1 across the
// whole sort.
void QuickSort(PartiKeyInfo* a, int lo, int hi, int& pivot_state);

// The clause's keys against the statement's column definitions (ColumnDef): ERR_BAD_PART_KEY a key
// that is no column or has no raw comparator; ERR_PART_VALUE_COUNT a definition whose value count is
// not the key count; ERR_PART_COND_NOT_CONST, ERR_PART_COND_TYPE_MISMATCH as parse_parti_key.
void check_parti_keys(int db, List* columns, List* key_names, List*& definitions);
// The partition keys must be a prefix of the organising index's keys (ERR_IOT_PART_KEY_NOT_PREFIX).
void check_iot_parti_keys(int db, IndexStmt* index, PartiProp* partition);
// INTERVAL of a range clause (extension word not 0): one DATE or DATETIME key (ERR_BAD_AUTO_PART_KEY,
// ERR_BAD_PART_KEY), no HOUR on DATE (ERR_DATE_HOURLY_EXTEND), no subpartitions
// (ERR_AUTO_PART_NO_SUBPART), no MAXVALUES (ERR_TAB_PARTI_5262).
void check_auto_parti(int db, List* columns, PartiProp* partition, PartiProp* subpartition);

// Names the partitions (PART%d / SUBPART%d counting unnamed definitions;
// ERR_PART_NAME_REPEATED, ERR_SUBPART_NAME_REPEATED for a name given twice), writes
// SYS_PARTIS and SYS_SUBPARTIS rows in bound order (ERR_PART_VALUE_REPEATED,
// ERR_SUBPART_VALUE_REPEATED for equal bounds) and, for temporary kind 0, makes the
// stores: one per partition, or one per subpartition whose numbers GSTO_NOS holds as
// 32-bit little-endian values. A negative zone policy places store n in zone n mod the
// zone count plus 1, or zone 0 when there are no zones.
void process_partition(int db, int table_id, PartiProp* partition, PartiProp* subpartition, List* columns,
                       int copies, int temp_kind, int encryptor, int zone_policy);

// An index's partition clause over its existing table: ERR_BAD_PART_KEY,
// ERR_PART_VALUE_COUNT, ERR_PART_COND_NOT_CONST, ERR_PART_COND_TYPE_MISMATCH as the table form.
void check_parti_keys(Table* table, List* key_names, List* definitions);
// Gives a new index (IS_LOCAL, db, ids, table and memory set) its partitioning, stores
// and rows: a local index takes the table's partitioning (its descriptors shared) with
// one store per table partition and subpartition; a global index with its own clause
// gets its partitions in bound order (hash: in name order; unnamed ones IDX_PART%d,
// IDX_SUBPART%d; ERR_PART_NAME_REPEATED, ERR_SUBPART_NAME_REPEATED,
// ERR_PART_VALUE_REPEATED, ERR_SUBPART_VALUE_REPEATED before any store is made), names
// and bounds copied into its memory; otherwise one store, never spread over zones.
// Stores belong to the table's key, are registered in the undo (undo_reg_new_gstos)
// and, for a permanent table, listed in SYS_IDX_PARTIS (GSTO_NOS as 32-bit
// little-endian numbers) with the global clause's SYS_IDX_SUBPARTIS rows; an
// unpartitioned index writes no row (its store goes to SYS_INDEXES.GSTO_NO). Zones as process_partition.
void process_idx_partis(IndexStmt* stmt, Index* idx);

// --- partitions added to or dropped from an existing table or index (ALTER TABLE and
// ALTER INDEX; ddl_alter_parti.cpp)
// n new stores of the kind under the table's key (db << 32 | table id), each registered
// in the undo so a rollback or the repair after a crash drops it, as the 32-bit
// little-endian list GSTO_NOS and LOB_GSTOS hold.
std::vector<uint8_t> new_store_list(uint64_t key, int n, int copies, int kind, int encry);
// The catalog rows and stores of a new partition of an existing table at number pos
// (later partitions already moved up): its SYS_PARTIS row (bound_text as PARTI_VAL when
// given), PARTI_NUM, a large-object chain per large-object column and a part of every
// local partitioned index. The caller checks the name and the bound.
void add_parti_rows(Table* table, int pos, const char* name, const char* bound_text);
// Installs the addition of interval partitions to tables with automatic partitioning,
// which the table storage asks for when a row's key lies past the last bound.
void install_auto_parti();
struct Key;
// A new partition's name and values against the partitions of an existing table or
// index (names and key columns given): ERR_SUBPART_NAME_REPEATED a name in use
// (catalog-case rule), ERR_PART_KEY_COUNT_DIFFERS a value count other than the key
// count; then the bound of the values over the key columns' types and precisions (parse_parti_key's errors).
PartiBound* new_parti_bound(Table* table, char** names, int parti_num, const int32_t* keys, int key_num,
                            const char* name, List* values);
// The search key of a parsed bound, as exist_parti reads it (curr_mem()).
Key* parti_bound_key(const PartiBound* bound);
// The number a new LIST partition of that bound takes among parti_num existing ones
// (bounds: key_num cells per partition over the table's columns keys, null for the
// OTHERVALUES one): the first whose value sorts after the new one, else parti_num.
// Column by column: a MAXVALUE mark on the new key sorts it after, one on the existing
// bound before; a NULL new value before, a NULL existing value (the new one not NULL)
// after; otherwise the column type's raw comparator; fully equal keys sort after.
int list_parti_position(Table* table, const int32_t* keys, int key_num, OMVar** bounds, int parti_num,
                        const PartiBound* bound);
// Partition rows of a system table (SYS_PARTIS, SYS_LOBS, SYS_IDX_PARTIS) whose key_col
// is id (and, col_no not negative, whose COL_NO is col_no): shift_parti_rows adds 1 to
// PARTI_NO at or above from, so that number from is free; drop_parti_row deletes the row
// of PARTI_NO k and takes 1 from every PARTI_NO above k.
void shift_parti_rows(int db, int systab, const char* key_col, int id, int col_no, int from);
void drop_parti_row(int db, int systab, const char* key_col, int id, int col_no, int k);

// The zone of store n under a zone policy: the policy itself when not negative, else n
// mod the number of storage zones plus 1, or zone 0 when the cluster has none.
int parti_store_zone(int zone_policy, int n);
