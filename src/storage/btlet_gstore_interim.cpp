// btlet_gstore_interim.cpp: what the B-tree lets ask of the global stores: how many other
// copies of a let's global store take its changes.
#include "storage/btlet_int.h"

namespace bt {

// interim: singleton mode until the global stores exist: a store has no other copy.
int btlet_copy_count(const Store*) { return 0; }

}  // namespace bt
