// table_load_defaults.cpp: the index-key reader of table_load_ops_default, which serves
// until the analysis installs its own (the default table: catalog/table_ops_defaults.cpp).
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "catalog/tables/table_load.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/btree/btidx.h"
#include "storage/table/table_cons.h"

namespace {

bool word_is(const char* p, int n, const char* w) { return int(strlen(w)) == n && strncasecmp(p, w, size_t(n)) == 0; }

}  // namespace

// The default reader of KEYS: plain columns only. Key expressions are compiled by the
// analysis, which installs its own reader at start; without it (unit tests of the
// catalog) an index over one does not load rather than answer with wrong keys.
void plain_index_keys(Table* t, Index* idx, const char* keys) {
    int cap = 1;
    for (const char* p = keys; *p; p++)
        if (*p == ',') cap++;
    auto* cols = static_cast<IdxCol*>(mc_alloc0(idx->mem, sizeof(IdxCol) * size_t(cap)));
    int n = 0;
    const char* p = keys;
    char* name = static_cast<char*>(mc_alloc0(idx->mem, strlen(keys) + 1));
    for (;;) {
        while (*p == ' ') p++;
        if (!*p) break;
        int len = 0;
        if (*p == '"') {
            for (p++;; p++) {
                if (!*p) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
                if (*p == '"') {
                    if (p[1] != '"') break;
                    p++;
                }
                name[len++] = *p;
            }
            p++;
        } else {
            while (*p && *p != ',' && *p != ' ') {
                if (!(isalnum(uint8_t(*p)) || *p == '_' || *p == '$' || uint8_t(*p) >= 0x80))
                    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
                name[len++] = *p++;
            }
        }
        name[len] = 0;
        uint8_t desc = 0;
        while (*p == ' ') p++;
        const char* w = p;
        while (*p && *p != ',' && *p != ' ') p++;
        if (word_is(w, int(p - w), "DESC")) desc = 1;
        else if (p != w && !word_is(w, int(p - w), "ASC")) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        while (*p == ' ') p++;
        if (*p && *p != ',') om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        int f = get_field_no(t, name);
        if (f < 0 || t->fields[f].deleted) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
        cols[n++] = IdxCol{f, t->fields[f].type->type_id, nullptr, desc};
        if (*p == ',') p++;
    }
    mc_free(name);
    idx->cols = cols;
    idx->key_num = n;
    idx->key_types = static_cast<uint8_t*>(mc_alloc0(idx->mem, size_t(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) idx->key_types[i] = uint8_t(cols[i].type_id);
}
