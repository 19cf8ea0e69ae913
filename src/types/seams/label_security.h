// label_security.h: label security as the label functions call it: policy ids, labels
// from their text, and the level and category names of a policy (its SYS_LEVELS and
// SYS_CATEGORIES rows). A label is level id << 48 | one bit per category id (bit id mod
// 64). Reached through label_sec_ops, which security defines. Design: types/seams/README.md.
#pragma once
#include <stdint.h>

struct LabelSecOps {
    // The policy id of SYS_POLICIES (POLICY_NAME key); 0 when there is none.
    int (*get_policy_id)(int database, const char* name);
    // The label of a text "level:category,category..." (no ':' means categories only,
    // level 0); an unknown level raises ERR_PLEVEL_NOT_EXIST, an unknown category ERR_PCATA_NOT_EXIST. text is split
    // in place.
    int64_t (*str_to_label)(int database, int policy, char* text);
    // NAME of the SYS_LEVELS row (PID, LID) as a copy in curr_mem(), null when none.
    char* (*level_name)(int database, int policy, int level_id);
    // Every SYS_CATEGORIES row of the policy, in the catalog scan's order: fn(arg, CID,
    // NAME) per row.
    void (*each_category)(int database, int policy, void (*fn)(void* arg, int cid, const char* name), void* arg);
};
// Defined by the catalog's label security (catalog/policies/label_policy.cpp).
extern const LabelSecOps* label_sec_ops;
extern const LabelSecOps label_sec_ops_default;

inline int get_policy_id(int database, const char* name) { return label_sec_ops->get_policy_id(database, name); }
inline int64_t str_to_label(int database, int policy, char* text) {
    return label_sec_ops->str_to_label(database, policy, text);
}
