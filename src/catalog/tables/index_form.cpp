// index_form.cpp: form_index, the kind, key columns and full-text options of a new index
// from its CREATE INDEX statement. Key expressions are compiled through index_form_ops
// (the analysis above this floor); plain columns are resolved here.
#include <string.h>
#include <strings.h>

#include "catalog/tables/index_catalog.h"
#include "catalog/tables/table_load_int.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "storage/table/table.h"

namespace {

// Key expressions are compiled by the analysis, which installs its compiler at start;
// without it (unit tests of the catalog) an index keyed by one cannot be made.
void refuse_key_expr(Table*, Index*, int, IndexElem*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

char* copy_text(MemCtx* mem, const char* s) { return s ? mc_strdup(mem, s) : nullptr; }

}  // namespace

int index_kind(const char* text) {
    if (!text || !strcasecmp(text, "DEFAULT") || !strcasecmp(text, "BTREE")) return 0;
    if (!strcasecmp(text, "RTREE")) return 1;
    if (!strcasecmp(text, "FULL_TEXT") || !strcasecmp(text, "FULLTEXT")) return 2;
    if (!strcasecmp(text, "BITMAP")) return 3;
    return -1;
}

const IndexFormOps index_form_ops_default = {refuse_key_expr};
const IndexFormOps* index_form_ops = &index_form_ops_default;

void form_index_keys(Table* table, Index* idx, List* elems) {
    int n = length(elems);
    if (n < 1) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, "");
    idx->key_num = n;
    idx->cols = static_cast<IdxCol*>(mc_alloc0(idx->mem, sizeof(IdxCol) * size_t(n)));
    idx->key_types = static_cast<uint8_t*>(mc_alloc0(idx->mem, size_t(n)));
    idx->key_trees = nullptr;
    int i = 0;
    foreach (c, elems) {
        auto* e = static_cast<IndexElem*>(lfirst(c));
        IdxCol& col = idx->cols[i];
        col.desc = e->desc ? 1 : 0;
        if (e->args) {
            if (!idx->key_trees) idx->key_trees = static_cast<Node**>(mc_alloc0(idx->mem, sizeof(Node*) * size_t(n)));
            col.field_no = -1;
            // named as the loader will name it again: in the table's schema
            with_table_naming(table, [&] { index_form_ops->key_expr(table, idx, i, e); });
        } else {
            int f = e->name ? get_field_no(table, e->name) : -1;
            // A dropped column keeps its slot but holds no value: no key may use it.
            if (f < 0 || table->fields[f].deleted) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, e->name ? e->name : "");
            col.field_no = f;
            col.type_id = table->fields[f].type->type_id;
            col.expr = nullptr;
        }
        idx->key_types[i] = uint8_t(col.type_id);
        i++;
    }
}

void form_index(Table* table, Index* idx, IndexStmt* stmt) {
    int kind = index_kind(stmt->index_type);
    // The name is the statement's; no kind number exists to name in the message.
    if (kind < 0) om_raise(ERR_LVL_ERROR, ERR_UNKNOW_INDEX, -1);
    idx->kind = kind;
    form_index_keys(table, idx, stmt->elems);
    if (kind == 2) {
        // A full-text index indexes one column's words.
        idx->ft_field_no = idx->cols[0].field_no;
        idx->word_len = stmt->vocable_every;
        idx->filter = copy_text(idx->mem, stmt->filter);
        idx->lexer = copy_text(idx->mem, stmt->lexer);
        idx->vocable = nullptr;  // loaded by name when the index opens
    }
    idx->IS_UNIQUE = stmt->unique ? 1 : 0;
}
