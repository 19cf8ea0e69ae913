// ddl_index_text.cpp: the CREATE INDEX statements of a table's secondary indexes.
#include <string.h>

#include "catalog/tables/index_text.h"
#include "catalog/systables/sys_tables.h"
#include "core/containers/xstring.h"
#include "core/containers/list.h"
#include "nodes/analyze_names.h"
#include "pl/ddl_text.h"
#include "pl/ddl_text_int.h"
#include "storage/btree/btidx.h"
#include "storage/fulltext/vocable.h"
#include "storage/table/table.h"
#include "types/seams/catalog_lookups.h"

namespace {

// The kind of an index with the full-text options it was made with.
void append_kind(XString& text, const Index* idx) {
    // A null vocable, a zero word_len, a null filter and a null lexer all mean that the option is
    // absent; a full-text index with none of them gets the bare INDEXTYPE clause.
    switch (idx->kind) {
        case 0: text += " INDEXTYPE IS BTREE"; break;
        case 1: text += " INDEXTYPE IS RTREE"; break;
        case 3: text += " INDEXTYPE IS BITMAP"; break;
        case 2: {
            text += " INDEXTYPE IS FULL_TEXT";
            auto* voc = static_cast<const VocableTable*>(idx->vocable);
            // At most one option is written, tried in this order: a vocable table wins over a word
            // length, then filter, then lexer. A word_len of 2 without a vocable table gives " FOR
            // EVERY 2 VOCABLE".
            if (voc) {
                text += " USING VOCABLE TABLE '";
                ddl_append_literal(text, voc->name);
                text += "'";
            } else if (idx->word_len != 0) {
                text += " FOR EVERY ";
                ddl_append_int(text, idx->word_len);
                text += " VOCABLE";
            } else if (idx->filter) {
                text += " USING FILTER '";
                ddl_append_literal(text, idx->filter);
                text += "'";
            } else if (idx->lexer) {
                text += " USING LEXER '";
                ddl_append_literal(text, idx->lexer);
                text += "'";
            }
            break;
        }
        default: text += " DEFAULT"; break;
    }
}

// Writes one partitioning level of an index; sub selects the index's subpartition fields and
// catalog table. The head leaves its key list open, so the text added after it starts with ")". A
// type outside 1 to 3 writes nothing, which lets index2sql ask for both levels without testing the
// second.
void append_index_parts(XString& text, Table* table, const Index* idx, bool sub) {
    const int type = sub ? idx->SUBPARTI_TYPE : idx->PARTI_TYPE;
    if (!(sub ? ddl_append_parti_head(text, table, type, true, idx->subparti_keys, idx->subparti_key_num, true)
              : ddl_append_parti_head(text, table, type, false, idx->parti_keys, idx->parti_key_num, true)))
        return;
    // SUBPARTITIONS, as CREATE INDEX reads it, so that the text can be run again.
    text += sub ? ") SUBPARTITIONS (" : ") PARTITIONS (";
    for (const DdlPartRow& r :
         ddl_read_parts(table->hdr.db_id, sub ? SYSTAB_IDX_SUBPARTIS : SYSTAB_IDX_PARTIS, "INDEX_ID", idx->index_id, sub)) {
        if (r.no != 0) text += ",";
        ddl_append_bound(text, type, r);
    }
    text += ")";
}

}  // namespace

// Returns one CREATE INDEX statement per written index, each ending in ";" and a line feed, with
// their number in count. When no index qualifies the result is null and count is 0, so callers
// must test for null before using the text.
char* index2sql(Table* table, bool placeholder_name, int& count) {
    count = 0;
    XString text;
    foreach (c, table->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (!idx->valid) continue;
        const char* name = idx->name ? idx->name : "";
        // Indexes named like UK_IDX7 are left out here; primary key and unique constraints are
        // written by append_constraints as part of the CREATE TABLE text.
        if (strncmp(name, "PK_IDX", 6) == 0 || strncmp(name, "UK_IDX", 6) == 0) continue;
        text += "CREATE";
        if (idx->IS_UNIQUE && !idx->IS_PRIMARY) text += " UNIQUE";
        text += " INDEX ";
        text += quote_name(name).c_str();
        text += " ON ";
        if (placeholder_name) {
            // Two placeholders for the caller to fill, schema first and then table. The quotes are
            // already in the text.
            text += "\"%s\".\"%s\"";
        } else {
            text += quote_name(get_schema_name(table->hdr.db_id, table->hdr.schema_id)).c_str();
            text += ".";
            text += quote_name(table->hdr.name).c_str();
        }
        text += "(";
        text += index_key2str(idx);
        text += ")";
        append_kind(text, idx);
        text += idx->IS_LOCAL ? " LOCAL" : " GLOBAL";
        // A local index gets only the word LOCAL; partition lists are written for global indexes
        // alone.
        if (!idx->IS_LOCAL && idx->PARTI_TYPE != 0) {
            append_index_parts(text, table, idx, false);
            append_index_parts(text, table, idx, true);
        }
        text += ";\n";
        count++;
    }
    return count ? ddl_text_copy(text) : nullptr;
}
