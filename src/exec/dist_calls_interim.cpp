// dist_calls_interim.cpp: the distributed forms before ejectors exist.
#include "exec/dist_calls.h"

#include "core/error.h"

// interim: ejectors and their creation calls are not built
int dist_not_built() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
