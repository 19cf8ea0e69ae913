// bldin_tokens.cpp: the document token routines (BLDIN_TOKENS1, BLDIN_TOKENS2): a document
// split by a vocable table as a full-text index with that table splits it, one record
// appended per word occurrence (with its byte offset) or per distinct word (with its count).
// The caller's nested table receives the records; the result cell stays untouched.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "pl/bldin/bldin_int.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/word_split.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/seams/proc_env.h"
#include "types/seams/udt_lookup.h"

namespace {

constexpr int TOKEN_FIELDS = 4;  // word, offset or count, length, one left NULL

// The nested table an IN OUT argument refers to, or null when there is none to fill (not
// a reference, NULL, or a cell holding no composite value).
PlsObj* target_collection(OMVar* arg, bool* global) {
    OMVar* cell = bldin_out_cell(arg);
    if (!cell || var_is_null(cell)) return nullptr;
    // only a composite value may be read through the cell's pointer
    if (!(cell->len_word & VAR_OBJECT) || !cell->val.ptr) return nullptr;
    *global = (cell->buf_word & VAR_GLOBAL) != 0;
    return static_cast<PlsObj*>(cell->val.ptr);
}

void set_field_i4(OMVar* cell, int32_t v) {
    var_set_fixed(cell, 4);
    cell->len_word &= ~VAR_INDIRECT;
    cell->val.i8 = 0;
    memcpy(cell->val.b, &v, 4);
}

// The element that takes one word: a record of four fields, or, for a TABLE type of an
// object type (the collection a stored routine can be given), an object whose first three
// attributes are a text and two INTEGERs. Its cells for the word, the offset or count and
// the length; 734 when the collection's elements can hold none of this.
void new_element(PlsTab* tab, bool global, const char* routine, OMVar* cells[3]) {
    if (tab->elem_type >= TYPE_UDT_FIRST) {
        TType* t = get_udt(int(tab->elem_type));
        if (!t || t->type_id != TYPE_OBJECT || t->n_members < 3 || !t->members[0].type ||
            t->members[0].type->type_id != TYPE_CHAR || !t->members[1].type || t->members[1].type->type_id != TYPE_I4 ||
            !t->members[2].type || t->members[2].type->type_id != TYPE_I4)
            om_raise(ERR_LVL_ERROR, ERR_CALL_ARG_TYPES, routine);
        tab_append_obj(tab, t->n_members, 1, global);
        OMVar* cell = nth_tab_member(tab, tab->count);
        auto* o = static_cast<PlsObject*>(cell->val.ptr);
        if (!o || pls_kind(o) != PLS_KIND_OBJECT || o->n_attrs < 3)
            om_raise(ERR_LVL_ERROR, ERR_CALL_ARG_TYPES, routine);
        for (int i = 0; i < 3; i++) cells[i] = o->attrs[i];
        return;
    }
    Record* r = append_set_new_rec(reinterpret_cast<PlsObj*>(tab), PLS_KIND_TAB, TOKEN_FIELDS, global);
    if (!r) om_raise(ERR_LVL_ERROR, ERR_CALL_ARG_TYPES, routine);
    for (int i = 0; i < 3; i++) cells[i] = &r->cols[i];
}

void doc_tokens(OMVar* args, bool distinct, const char* routine) {
    const char* name = arg_null(&args[0]) ? nullptr : bldin_text_utf8(&args[0]);
    const char* doc = arg_null(&args[1]) ? nullptr : static_cast<const char*>(var_data(&args[1]));
    const int doc_len = doc ? int(arg_len(&args[1])) : 0;
    bool global = false;
    PlsObj* coll = target_collection(&args[2], &global);
    const int mode = arg_null(&args[3]) ? 0 : arg_i4(&args[3]);
    if (!name || !doc || !coll) return;
    // the elements are records of a nested table; another collection cannot take them
    if (pls_kind(coll) != PLS_KIND_TAB) om_raise(ERR_LVL_ERROR, ERR_CALL_ARG_TYPES, routine);
    // a table that fails to load has recorded why (336, 1064, 1065): that error is the
    // answer, not an empty list that a document without words would also give
    VocableTable* table = load_vocable_table(name, false);
    if (!table) {
        if (_curr_thd->err_level >= ERR_LVL_ERROR) om_raise0();
        return;
    }
    Word* words = split_text_by_voc_tab(doc, doc_len, table, mode, distinct);
    MemCtx* mem = global ? proc_gmem : curr_mem();
    // every Word is freed, also when an append fails part way
    struct Words {
        Word* head;
        ~Words() { free_word_list(head); }
    } owned{words};
    for (Word* w = words; w; w = w->next) {
        OMVar* cells[3];
        new_element(reinterpret_cast<PlsTab*>(coll), global, routine, cells);
        // a view of the word in the document; the copy into the record is inline up to
        // 8 bytes, else in a buffer of its own where the collection lives
        OMVar view{};
        if (w->length <= 8) {
            var_set_bytes(&view, w->text, w->length);
        } else {
            view.len_word = VAR_NOTNULL | VAR_INDIRECT | w->length;
            view.val.ptr = w->text;
        }
        pls_cell_copy(cells[0], &view, mem, global);
        set_field_i4(cells[1], distinct ? int32_t(w->count) : int32_t(w->text - doc));
        set_field_i4(cells[2], int32_t(w->length));
    }
}

}  // namespace

void ctx_doc_tokens1(OMVar* args, OMVar*) { doc_tokens(args, false, "BLDIN_TOKENS1"); }

void ctx_doc_tokens2(OMVar* args, OMVar*) { doc_tokens(args, true, "BLDIN_TOKENS2"); }
