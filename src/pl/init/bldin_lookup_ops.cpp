// bldin_lookup_ops.cpp: the built-in routine table's lookups, as the disassembler and the
// compiler below it reach them.
#include "pl/bldin/bldin.h"
#include "pl/bldin_lookup.h"

const BldinLookupOps bldin_lookup_ops_default = {bldin_entry_of, bldin_bind_routine};
const BldinLookupOps* bldin_lookup_ops = &bldin_lookup_ops_default;
