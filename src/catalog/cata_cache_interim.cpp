// cata_cache_interim.cpp: stand-in binding cache until the catalog cache exists: it
// keeps nothing, so every lookup misses and callers bind from the tables each time
// (slower, never wrong). Design: catalog/README.md.
#include "catalog/cata_cache.h"

// interim: the catalog cache is not built yet; a miss makes the caller bind afresh
Operator* cache_get_operator(const char*, const char*, const char*) { return nullptr; }
void cache_add_operator(const char*, const char*, const char*, Operator*) {}  // interim: nothing is kept
Method* cache_get_method(const char*, List*) { return nullptr; }  // interim: always a miss
void cache_add_method(const char*, List*, Method*) {}  // interim: nothing is kept
Aggre* cache_get_aggr(const char*, const char*) { return nullptr; }  // interim: always a miss
void cache_add_aggr(const char*, const char*, Aggre*) {}  // interim: nothing is kept
