// cata_cache_interim.cpp: stand-in binding cache until the catalog cache exists: it
// keeps nothing, so every lookup misses and callers bind from the tables each time
// (slower, never wrong). Design: catalog/README.md.
#include "types/seams/binding_cache.h"

namespace {
// interim: the catalog cache is not built yet; a miss makes the caller bind afresh
Operator* no_operator(const char*, const char*, const char*) { return nullptr; }
void keep_no_operator(const char*, const char*, const char*, Operator*) {}  // interim: nothing is kept
Method* no_method(const char*, List*) { return nullptr; }                   // interim: always a miss
void keep_no_method(const char*, List*, Method*) {}                         // interim: nothing is kept
Aggre* no_aggr(const char*, const char*) { return nullptr; }                // interim: always a miss
void keep_no_aggr(const char*, const char*, Aggre*) {}                      // interim: nothing is kept
}  // namespace

const CataCacheOps cata_cache_ops_default = {no_operator,    keep_no_operator, no_method,
                                             keep_no_method, no_aggr,          keep_no_aggr};
const CataCacheOps* cata_cache_ops = &cata_cache_ops_default;
