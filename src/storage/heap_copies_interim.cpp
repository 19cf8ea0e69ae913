// heap_copies_interim.cpp: how many other copies a heap store has, which decides whether
// its replica-sync messages go anywhere.
#include "storage/heap_int.h"

// interim: global stores are not built; this node's local store is the only copy
int heap_other_copies(const Store*) { return 0; }
