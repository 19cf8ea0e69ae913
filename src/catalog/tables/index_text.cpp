// index_text.cpp: the key text of an index and its summed key length.
#include "catalog/tables/index_text.h"

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/xstring.h"
#include "nodes/analyze_names.h"
#include "nodes/sql_text.h"
#include "storage/table/table.h"

namespace {

// The column descriptor of key column i, or null for a key expression.
const TField* key_field(Index* idx, int i) {
    int f = idx->cols[i].field_no;
    if (key_tree(idx, i) || idx->cols[i].expr || f < 0) return nullptr;
    if (!idx->table || f >= idx->table->field_num) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return &idx->table->fields[f];
}

}  // namespace

char* index_key2str(Index* idx) {
    XString out;
    for (int i = 0; i < idx->key_num; i++) {
        if (i) out += ",";
        const TField* f = key_field(idx, i);
        if (f) {
            const char* name = f->name ? f->name : "";
            char* q = static_cast<char*>(mc_alloc(curr_mem(), std_name_size(name)));
            out += std_name(name, q);
            mc_free(q);
        } else if (key_tree(idx, i)) {
            node2str(key_tree(idx, i), out);
        } else {
            // A key expression whose parse tree was not kept has no text to write.
            om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        }
        if (idx->cols[i].desc) out += " DESC";
    }
    return out.to_text(curr_mem());
}

int compute_idx_key_len(Index* idx) {
    int len = 0;
    for (int i = 0; i < idx->key_num; i++) {
        const TField* f = key_field(idx, i);
        bool is_char = f && f->type && f->type->type_id == TYPE_CHAR;
        len += !is_char ? 8 : f->prec > 0 ? f->prec : 32767;
    }
    return len;
}
