// value_hash_set.cpp: the value set. Items are pushed at the head of their bucket; only
// the copies an item owns (buffers, cloned composites) are freed one by one.
#include "types/value_hash_set.h"

#include <string.h>

#include "core/memctx.h"
#include "nodes/hash.h"
#include "types/composite/composite.h"

// The count is raised to at least 1 because add_hash_item takes a remainder by it. It never
// changes afterwards, so more items only lengthen the chains.
HashTable* create_hash_table(int64_t buckets) {
    if (buckets < 1) buckets = 1;
    MemCtx* ctx = curr_mem();
    auto* t = static_cast<HashTable*>(mc_alloc(ctx, sizeof(HashTable)));
    t->n_buckets = buckets;
    t->buckets = static_cast<HashItem**>(mc_alloc0(ctx, sizeof(HashItem*) * (size_t)buckets));
    return t;
}

int add_hash_item(HashTable* table, OMVar* value) {
    const void* data = var_data(value);
    uint32_t len = var_len(value);
    int32_t hash = tag_hash(0, data, (int)len);
    // The hash is made unsigned first, so a negative one still gives a valid index: -1 with 10
    // buckets becomes 4294967295 % 10 = 5.
    HashItem** bucket = &table->buckets[(uint32_t)hash % (uint64_t)table->n_buckets];
    for (HashItem* it = *bucket; it; it = it->next)
        if (it->hash == hash && var_len(&it->value) == len && memcmp(var_data(&it->value), data, len) == 0) return 0;
    MemCtx* ctx = curr_mem();
    auto* item = static_cast<HashItem*>(mc_alloc0(ctx, sizeof(HashItem)));
    item->hash = hash;
    OMVar* v = &item->value;
    if (value->len_word & VAR_OBJECT) {
        v->len_word = value->len_word;
        v->val.ptr = clone_obj(ctx, static_cast<PlsObj*>(value->val.ptr), (int)len);
        // own_buf stays null from the zeroed allocation, so var_clear takes its composite path and
        // frees the clone.
        v->buf_word = VAR_OWNS_OBJ;
    } else if (len > 8) {
        void* buf = mc_alloc(ctx, len);
        memcpy(buf, data, len);
        v->own_buf = buf;
        v->buf_word = len;
        v->val.ptr = buf;
        v->len_word = (value->len_word & ~VAR_LEN_MASK) | VAR_INDIRECT | len;
    } else {
        // A short source may still sit out of line; with VAR_INDIRECT kept, var_data would take
        // the inline bytes for a pointer.
        v->len_word = value->len_word & ~VAR_INDIRECT;  // short values are copied inline
        memcpy(v->val.b, data, len);
    }
    item->next = *bucket;
    *bucket = item;
    return 1;
}

// Items are reachable only through the buckets, so their cells are cleared before the array goes.
void delete_hash_table(HashTable* table) {
    for (int64_t b = 0; b < table->n_buckets; b++)
        for (HashItem* it = table->buckets[b]; it; it = it->next) var_clear(&it->value);
    mc_free(table->buckets);
    mc_free(table);
}
