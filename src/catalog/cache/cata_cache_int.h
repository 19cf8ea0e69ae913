// cata_cache_int.h: the catalog cache's key families and its generic entry points, for
// the catalog's own files (the binding caches). Design: catalog/README.md.
#pragma once
#include <stdint.h>

// Key families: which thing a key names and which key values it has.
enum CataKeyFamily : uint8_t {
    CF_T3 = 1,  // object by (db, schema, NAME)
    CF_T03,     // object by (db, object id)
    CF_T2,      // schema by (db, NAME)
    CF_T02,     // schema by (db, schema id)
    CF_T5,      // synonym by (db, schema, NAME)
    CF_T05,     // synonym by (db, synonym id)
    CF_T6,      // global temporary-table record by (db, id)
    CF_T1,      // database descriptor by id
    CF_T01,     // database descriptor by NAME
    CF_OP,      // operator binding by "left\1name\1right"
    CF_MT,      // function binding by "name\1type\1type..."
    CF_AG,      // aggregate binding by "name\1type"
};

// The entry of (family, k1, k2, text), or null.
void* cata_cache_get(uint8_t fam, int32_t k1, int32_t k2, const char* text);
// Enters obj unless the key is taken; false then.
bool cata_cache_put(uint8_t fam, int32_t k1, int32_t k2, const char* text, void* obj);
