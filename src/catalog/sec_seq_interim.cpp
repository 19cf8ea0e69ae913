// sec_seq_interim.cpp: the default operation tables of sequences and label security
// before the schema-object catalog and security exist: every operation refuses with
// 3/245, never "not found", which callers would take as an answer.
#include "catalog/sequence.h"
#include "core/error.h"
#include "types/seams/label_security.h"

namespace {
// interim: sequences (schema-object catalog) are not built
Sequence* no_sequence(int, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: sequences (schema-object catalog) are not built
int64_t no_next_val(Sequence*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// interim: sequences (schema-object catalog) are not built; no sequence is ever opened
void no_seq_ids(const Sequence*, int32_t*, int32_t*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: label-security policies are not built
int no_policy(int, const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// interim: label-security policies are not built
int64_t no_label(int, int, char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// interim: label-security policies are not built
char* no_level(int, int, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: label-security policies are not built
void no_categories(int, int, void (*)(void*, int, const char*), void*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const SeqOps seq_ops_default = {no_sequence, no_next_val, no_seq_ids};
const SeqOps* seq_ops = &seq_ops_default;
const LabelSecOps label_sec_ops_default = {no_policy, no_label, no_level, no_categories};
const LabelSecOps* label_sec_ops = &label_sec_ops_default;
