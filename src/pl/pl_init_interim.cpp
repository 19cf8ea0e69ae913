// pl_init_interim.cpp: the procedural trace manager, until procedure tracing exists.
#include "pl/pl_init.h"

// interim: procedure tracing is not built
void init_trace_mgr() {}
