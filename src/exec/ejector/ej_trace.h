// ej_trace.h: the line an ejector prints when its work is done and debug printing is on.
#pragma once
#include <stdint.h>

#include "core/base/log.h"
#include "exec/ejector/ejector.h"
#include "storage/btree/btidx.h"  // g_debug_print

inline void ej_debug_trace(const DataEj* e, int64_t eje_num) {
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", e->step, e->lpu, e->aim_step,
                     e->eje_mode, int(eje_num));
}
