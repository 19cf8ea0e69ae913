// value_hash_set.h: the hash of a value that agrees with its type's comparison, and
// HashTable, a set of values of one type (the DISTINCT aggregates drop duplicates with it).
// Values are equal when the type's comparison says so ("=": NUMERIC 1.0 = 1.00, DOUBLE
// -0 = 0, texts equal under the current collation). The table and its items live in the
// context current when they are made (types README "Value hash and value set").
#pragma once
#include <stdint.h>

#include "types/value.h"

// Hash of a not-NULL value of the type (a TypeID, or a user-defined type number): values
// that the type's comparison calls equal hash equally. NULL hashes as 0.
uint32_t value_hash(TypeID type, const OMVar* value);
// Whether two values of the type are equal by its comparison; NULL equals only NULL (the
// set keeps one NULL). A composite pair that does not compare (a NULL member) is unequal.
bool value_equal(TypeID type, const OMVar* a, const OMVar* b);

// Whether values of the built-in type are equal exactly when their bytes are, and hash as
// their bytes (tag_hash of them, seed 0): every built-in type but those whose comparison
// looks through the bytes (NUMERIC scales, reals, texts, BOOLEAN, zoned times, large
// objects, which compare by content). A composite value (an object cell) never is,
// whatever its type says.
inline bool value_eq_is_bytes(TypeID type) {
    switch (type) {
    case TYPE_NUM:
    case TYPE_R4:
    case TYPE_R8:
    case TYPE_CHAR:
    case TYPE_BOOL:
    case TYPE_TIMEZ:
    case TYPE_DTZ:
    case TYPE_CLOB:
    case TYPE_BLOB: return false;
    default: return type <= MAX_BUILTIN_TYPE;
    }
}

struct HashItem {
    HashItem* next;  // next item of the bucket
    int32_t hash;    // value_hash of the value
    OMVar value;     // the item's own copy of the value
};

struct HashTable {
    int64_t n_buckets;
    HashItem** buckets;
    TypeID type;  // the type of every value of the set
};

// A table of values of the type with that many (at least one) empty buckets, in curr_mem().
HashTable* create_hash_table(int64_t buckets, TypeID type);
// Adds a copy of value unless an equal value is present: returns 1 when added, 0 when
// it was there already. A composite value is cloned; one over 8 bytes gets its own buffer.
int add_hash_item(HashTable* table, OMVar* value);
// Frees every item's own buffer or cloned composite, the bucket array and the table
// record; the items themselves go with their context.
void delete_hash_table(HashTable* table);
