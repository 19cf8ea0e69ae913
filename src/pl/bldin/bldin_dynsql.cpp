// bldin_dynsql.cpp: the dynamic SQL routines that need no prepared statement: a text run
// once, and the comparison of parameter names the way binding by name compares them.
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "pl/bldin/bldin_int.h"
#include "pl/vm/vm_sql.h"

void dbms_exec_sql(OMVar* args, OMVar* result) {
    if (arg_null(&args[0]) || arg_len(&args[0]) == 0) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    char* text = bldin_text_utf8(&args[0]);
    const bool ran = pl_sql_ops->exec_sql(text, int(strlen(text)));
    mc_free(text);
    if (!ran) om_raise0();  // the error the run recorded, unchanged
    set_res_i4(result, 0);
}

void dbms_para_name_cmp(OMVar* args, OMVar* result) {
    if (arg_null(&args[0]) || arg_null(&args[1])) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    // names of a parameter table are UTF-8 already; the user's is in the database's set
    char* a = bldin_text(&args[0]);
    char* b = bldin_text_utf8(&args[1]);
    set_res_bool(result, bldin_name_eq(a, b, g_cata_caps != 0));
    mc_free(a);
    mc_free(b);
}
