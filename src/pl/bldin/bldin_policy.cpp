// bldin_policy.cpp: the row-policy routines: adding and dropping a policy of a table or
// view through the policy catalog (each in a transaction of its own), and enabling, which
// changes nothing. The texts go on as the caller gave them.
#include "catalog/policies/vpd_policy.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "pl/bldin/bldin_int.h"

namespace {

// The texts of the first n arguments, each required non-NULL and not empty (1179).
void required_texts(OMVar* args, int n, char** out) {
    for (int i = 0; i < n; i++)
        if (arg_null(&args[i]) || arg_len(&args[i]) == 0) om_raise2(ERR_LVL_ERROR, ERR_NULL_ARGUMENT);
    for (int i = 0; i < n; i++) out[i] = bldin_text(&args[i]);
}

bool first_byte_set(const OMVar* a) { return !arg_null(a) && arg_len(a) > 0 && arg_bytes(a)[0] != 0; }

}  // namespace

// object schema, object, policy, function schema, function, statement types, check
// option, enable
void bldin_add_policy(OMVar* args, OMVar* result) {
    char* t[6];
    required_texts(args, 6, t);
    cata_cre_vpd_policy(t[2], t[0], t[1], t[3], t[4], t[5], first_byte_set(&args[6]), first_byte_set(&args[7]));
    set_res_bool(result, true);
}

void bldin_enable_policy(OMVar*, OMVar* result) { set_res_bool(result, true); }

// object schema, object, policy
void bldin_drop_policy(OMVar* args, OMVar* result) {
    char* t[3];
    required_texts(args, 3, t);
    drop_vpd_policy_by_name(_curr_thd->db_id, t[0], t[1], t[2]);
    set_res_bool(result, true);
}
