// table_default.cpp: column defaults of new rows and the calls of row triggers.
#include "core/err_names.h"
#include "core/error.h"
#include "storage/table_cons.h"

void get_default_val(Table*, Record*, int) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
bool check_trig_cond(Trigger*, Record*, Record*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
int run_trigger(Trigger*, Record*, Record*, int, int) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
