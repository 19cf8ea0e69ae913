// prep_idx_route.cpp: the routing the preparation tests probe, kept apart from the
// transport fixtures (whose node record shares its name with the parse tree's).
#include <string.h>

#include <vector>

#include "catalog/tables/partition.h"
#include "types/composite/composite.h"

// The partition and sub-partition idx routes a record of the two text values to.
void prep_test_route(Index* idx, const char* v0, const char* v1, int* part, int* sub) {
    std::vector<uint8_t> mem(sizeof(Record) + 2 * sizeof(OMVar));
    auto* rec = reinterpret_cast<Record*>(mem.data());
    rec->n_cols = 2;
    const char* v[2] = {v0, v1};
    for (int i = 0; i < 2; i++) var_set_bytes(&rec->cols[i], v[i], uint32_t(strlen(v[i])));
    *part = get_parti_no(idx, rec);
    *sub = get_subparti_no(idx, rec);
    for (int i = 0; i < 2; i++) var_clear(&rec->cols[i]);
}
