// table_load_int.h: helpers shared by the table, index and partition loaders (not for
// other folders).
#pragma once
#include <stdint.h>

#include <functional>

struct MemCtx;
struct OMVar;
struct Table;

// What to read of the partition rows of one object.
struct PartiLoad {
    int count;  // partitions (rows numbered 0..count - 1)
    int per;    // store-chain heads per partition (the sub-partition count)
    const int32_t* keys;
    int key_num;
    const char* no_col;
    const char* name_col;
    const char* val_col;
    bool online;  // read ONLINE into a bit set
    bool heads;   // read GSTO_NOS
};
struct PartiOut {
    char** names;
    OMVar** bounds;
    uint8_t* online;
    uint32_t* heads;  // count x per, partition-major
};
// Reads the rows of system table position systab whose key_col equals id.
void load_parti_rows(Table* t, int systab, const char* key_col, int id, const PartiLoad& in, PartiOut& out);
// Field numbers (in the table's memory) of a comma-separated column list; ERR_FIELD_NO_EXIST for a
// name that is no live column. Null and a count of 0 for an empty list.
int32_t* resolve_key_list(Table* t, const char* text, int* count);
// Opens part slot of an index over the chain at head, under the store's S and the
// table's IX global locks; false when it did not open (no store, a kind without lets,
// a failure).
struct Index;
bool open_part(Index* idx, int slot, uint32_t head);

// Runs fn with the table's database, schema and owner as the thread's naming context
// (and its database's character set), as the table's stored texts were written; the
// thread's own are put back however fn ends.
void with_table_naming(Table* table, const std::function<void()>& fn);
