// ddl_auth_rules.cpp: the checks of the user and privilege statements that need nothing of
// the catalog: the allowed-address text, the quota options and the privilege masks each
// object kind accepts. Kept apart from the handlers so that they are tested on their own.
// Design: stmt/security/DESIGN-security.md ("Users and grants").
#include <arpa/inet.h>
#include <initializer_list>
#include <string.h>
#include <strings.h>

#include "catalog/security/auth_cache.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/security/ddl_auth.h"

namespace {

// The login check keeps at most this many address ranges per user; a longer list would
// silently lose its tail there, so it is refused here.
constexpr int IP_ITEMS_MAX = AUTH_RANGES;

// A dotted address as inet_addr reads it, in address order (the first octet weighs most).
bool parse_addr(const char* text, uint32_t* out) {
    in_addr_t a = inet_addr(text);
    if (a == INADDR_NONE) return false;  // also 255.255.255.255, which it cannot tell apart
    *out = ntohl(a);
    return true;
}

bool check_ip_item(char* item) {
    char* dash = strchr(item, '-');
    uint32_t lo = 0, hi = 0;
    if (dash == nullptr) return parse_addr(item, &lo);
    *dash = '\0';
    bool ok = parse_addr(item, &lo) && parse_addr(dash + 1, &hi) && lo <= hi;
    *dash = '-';
    return ok;
}

constexpr uint32_t types(std::initializer_list<int> list) {
    uint32_t m = 0;
    for (int t : list) m |= 1u << t;
    return m;
}

// Object types each privilege bit may be given on, one row per bit from bit 0; a bit
// past a table's rows fits no type.
constexpr uint32_t T_ALTER_DROP = types({5, 7, 8, 9, 10, 11, 18, 19, 21});
constexpr uint32_t OBJ_TAB[] = {
    types({5, 8, 9}), types({5, 8, 9}), types({5, 9}), types({5, 9}), types({5, 8}), types({7, 18, 19}),
    types({5}),       T_ALTER_DROP,     T_ALTER_DROP,  types({5}),    types({5}),
};
constexpr uint32_t T_ANY_SCHEMA = types({5, 7, 8, 9, 10, 11, 14, 15, 18, 19, 21});
constexpr uint32_t SCHEMA_TAB[] = {
    types({5, 8, 9}), types({5, 8, 9}), types({5, 9}), types({5, 9}), types({5, 8}),     types({7, 18}),
    types({5}),       0,                T_ANY_SCHEMA,  T_ANY_SCHEMA,  T_ANY_SCHEMA,      0,
    0,                types({5}),       types({5}),    types({5, 13, 14}), 0,            types({5}),
};
// CREATE, ALTER and DROP ANY reach every object type 1 to 22 but the table column.
constexpr uint32_t T_ANY_SYSTEM = types({1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
constexpr uint32_t SYSTEM_TAB[] = {
    types({4, 5, 8, 9}), types({5, 8, 9}), types({5, 9}), types({5, 9}), types({5, 8}), types({7, 18}),
    types({5}),          T_ANY_SCHEMA,     T_ANY_SYSTEM,  T_ANY_SYSTEM,  T_ANY_SYSTEM,  0,
    0,                   types({5}),       types({5}),    types({5, 13, 14}), 0,        types({5}),
};
static_assert(sizeof(OBJ_TAB) / sizeof(OBJ_TAB[0]) == 11 && sizeof(SCHEMA_TAB) / sizeof(SCHEMA_TAB[0]) == 18 &&
              sizeof(SYSTEM_TAB) / sizeof(SYSTEM_TAB[0]) == 18);

const char* const QUOTA_WORDS[] = {"MEMORY", "TEMP_SPACE", "UNDO_SPACE", "CURSOR", "IO", "PROC", "SESSION"};
constexpr int QUOTA_LIMITS = 7;

}  // namespace

int check_ipstr_format(char* text) {
    if (text == nullptr || strcasecmp(text, "ANY") == 0) return 1;
    int items = 0;
    for (char* item = text;;) {
        char* comma = strchr(item, ',');
        if (comma) *comma = '\0';
        bool ok = true;
        if (*item != '\0') {
            ok = ++items <= IP_ITEMS_MAX && check_ip_item(item);
        }
        if (comma) *comma = ',';
        if (!ok) return 0;
        if (comma == nullptr) return 1;
        item = comma + 1;
    }
}

int quota_option_word(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < QUOTA_LIMITS; ++i)
        if (strcasecmp(name, QUOTA_WORDS[i]) == 0) return i;
    return -1;
}

void fill_user_quota(QuotaCtl* quota, List* options, int32_t limit_default) {
    for (int i = 0; i < 14; ++i) quota->word[i] = i < QUOTA_LIMITS ? limit_default : 0;
    foreach (c, options) {
        const UserQuota* q = static_cast<const UserQuota*>(lfirst(c));
        int w = quota_option_word(q->resource);
        if (w >= 0) quota->word[w] = q->value;
    }
}

int64_t acl_all_mask(int obj_type) {
    switch (obj_type) {
    case 5: return 2015;
    case 9: return 399;
    case 8: return 387;
    case 7:
    case 18:
    case 19: return 416;
    default: return -1;
    }
}

bool acl_mask_fits(AclTab tab, int64_t mask, int obj_type) {
    const uint32_t* rows = tab == AclTab::OBJECT ? OBJ_TAB : tab == AclTab::SCHEMA ? SCHEMA_TAB : SYSTEM_TAB;
    int n = tab == AclTab::OBJECT ? 11 : 18;
    if (obj_type < 0 || obj_type > 31) return false;
    uint64_t bits = uint64_t(mask) & 0xFFFFFFFFu;  // the masks are 32-bit words
    for (int b = 0; b < 32; ++b) {
        if (!(bits >> b & 1)) continue;
        if (b >= n || !(rows[b] >> obj_type & 1)) return false;
    }
    return true;
}
