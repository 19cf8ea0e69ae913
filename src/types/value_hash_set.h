// value_hash_set.h: HashTable, a set of values (the DISTINCT aggregates drop duplicates
// with it). Values are equal when their bytes are equal, whatever their types. The table
// and its items live in the context current when they are made (types README "Value set").
#pragma once
#include <stdint.h>

#include "types/value.h"

struct HashItem {
    HashItem* next;  // next item of the bucket
    int32_t hash;    // tag_hash of the value's bytes
    OMVar value;     // the item's own copy of the value
};

struct HashTable {
    int64_t n_buckets;
    HashItem** buckets;
};

// A table with that many (at least one) empty buckets, in curr_mem().
HashTable* create_hash_table(int64_t buckets);
// Adds a copy of value unless an equal value is present: returns 1 when added, 0 when
// it was there already. A composite value is cloned; one over 8 bytes gets its own buffer.
int add_hash_item(HashTable* table, OMVar* value);
// Frees every item's own buffer or cloned composite, the bucket array and the table
// record; the items themselves go with their context.
void delete_hash_table(HashTable* table);
