// table_cons.cpp: the constraint handlers of the row roads: unique keys, foreign keys
// (child side), check conditions, view conditions and the deferred and delayed checks,
// with the builders of their entries.
#include "storage/table_cons.h"

#include "core/err_names.h"
#include "core/error.h"

int check_ukey(Constraint*, Table*, Record*, Record*, char) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
int check_fkey(Constraint*, Table*, Record*, Record*, char) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
int check_val(Constraint*, Table*, Record*, Record*, char) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
void check_constraint(Constraint*, Table*, Record*, Record*, char) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void check_view_cond(Table*, Eval*, Record*) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void queue_delay_chk(Constraint*, Table*, ROWID, bool) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void delay_chk_cons(void*, bool) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
Constraint* make_check_ukey(const char*, Index*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
Constraint* make_check_val(Table*, const char*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
Constraint* make_fkey_cons(Table*, const char*, const char*, int32_t, char, bool) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
