// bldin_bind.cpp: the code of a definition bound to a built-in routine (LANGUAGE C): its
// parameters are the frame's only variables and its body is one SYS_CALL; no exception
// table and no end-of-segment marker. Lookups happen here, never at run time.
#include <strings.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "nodes/parse_nodes.h"
#include "pl/bldin/bldin.h"
#include "pl/compiler/compiler.h"
#include "pl/vm/opcodes.h"
#include "types/value.h"

void bldin_bind_routine(Compiler* c, ProcDef* def, int n) {
    set_src_pos(def);
    if (def->library) {
        add_parse_error(ERR_EXTERNAL_PROC_UNSUPPORTED);
        return;
    }
    BldinRoutine fn = get_buildin_func(def->external_name);
    if (!fn) {
        add_parse_error(ERR_LOCAL_FUNC_UNDEFINED, def->external_name ? def->external_name : "");
        return;
    }
    // A declaration with fewer parameters than the routine reads would have it read
    // cells above the frame, which hold nothing of this call.
    const BldinEntry* e = bldin_entry_of(reinterpret_cast<const void*>(fn));
    if (e && n < e->n_args) {
        add_parse_error(ERR_ARG_COUNT_MISMATCH);
        return;
    }
    TType* rt = def->return_type ? def->return_type->ttype : nullptr;
    int32_t more[2] = {n, rt ? int32_t(rt->type_id) : int32_t(TYPE_NULL)};
    emit(c, OP_ADJ_SP, 0, n);
    emit_wide(c, OP_SYS_CALL, reinterpret_cast<uint64_t>(fn), 2, more);
    uint32_t ret = def->method_kind == 1 ? OP_RET_SELF : def->return_type ? OP_RET : OP_RET_NULL;
    emit(c, ret, c->frame_depth + 1);
}
