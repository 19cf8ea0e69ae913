// table_fkey.cpp: the actions of the foreign keys that reference a table (the parent
// side): reference tests, cascaded deletes and updates, SET NULL and SET DEFAULT, over a
// prepared scan of the child table.
#include "core/err_names.h"
#include "core/error.h"
#include "storage/table_cons.h"

int on_fk_chged(Constraint*, Table*, Record*, Record*, char) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
FkeyCons* make_fkey_ref(Table*, Table*, CheckFKey*, char, char) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
bool check_fk_ref(FkeyCons*, Record*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
void del_fk_refs(FkeyCons*, Record*) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void set_fk_refs_null(FkeyCons*, Record*) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void set_fk_refs_def_val(FkeyCons*, Record*) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void update_fk_refs(Table*, FkeyCons*, Record*, Record*) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
Scan* make_fkey_scan(Table*, FkeyCons*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
Eval* make_fkscan_filter(Table*, FkeyCons*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
