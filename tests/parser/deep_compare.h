// deep_compare.h: structural equality of a parse tree and its clone for the parser tests:
// every field by its category, every node, list cell and text of the copy its own block
// (never shared with the source) and no position words on the copy.
#pragma once
#include <string.h>

#include <string>
#include <set>
#include <utility>

#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/arith_chain.h"
#include "nodes/node_fields.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"

struct TreeDiff {
    std::string first;  // the first difference found, empty when none
    // Pairs of records compared so far: a record reached by two paths (the operand NULLIF
    // and COALESCE keep twice) is compared once with the same partner, so nested ones do not
    // cost work that doubles per level. (A text that reads back the grammar's sharing as
    // separate records, as a row comparison does, still compares record for record.)
    std::set<std::pair<const Node*, const Node*>> compared;

    void fail(const std::string& w) {
        if (first.empty()) first = w;
    }
    void text(const char* a, const char* b, const std::string& w) {
        if ((a == nullptr) != (b == nullptr)) return fail(w + ": null mismatch");
        if (a == nullptr) return;
        if (a == b) return fail(w + ": text shared");
        if (strcmp(a, b) != 0) fail(w + ": text differs");
    }
    template <typename F>
    void list(const List* a, const List* b, const std::string& w, F elem) {
        if (length(a) != length(b)) return fail(w + ": list length differs");
        if (a != nullptr && a == b) return fail(w + ": list shared");
        for (; a; a = a->next, b = b->next) elem(lfirst(a), lfirst(b));
    }
    void nodes(const List* a, const List* b, const std::string& w, bool branch = false) {
        list(a, b, w, [&](void* x, void* y) { node((Node*)x, (Node*)y, w + "[]", branch); });
    }
    void texts(const List* a, const List* b, const std::string& w) {
        list(a, b, w, [&](void* x, void* y) { text((char*)x, (char*)y, w + "[]"); });
    }
    void node(const Node* a, const Node* b, const std::string& w, bool branch = false) {
        // a chain of arithmetic or set operations (nodes/arith_chain.h) link by link in a
        // loop, so a long one costs no stack here either; the path counts the links down
        std::string where = w;
        for (int down = 1;; down++) {
            size_t left_off = record(a, b, where, branch);
            if (left_off == 0) break;
            a = *(const Node* const*)((const char*)a + left_off);
            b = *(const Node* const*)((const char*)b + left_off);
            where = w + ".left(" + std::to_string(down) + " links down)";
        }
    }
    // Compares a and b; for a link whose left operand goes on with the chain, every field
    // but that operand, and answers that operand's offset (the caller compares the
    // operands next); else 0.
    size_t record(const Node* a, const Node* b, const std::string& w, bool branch) {
        if ((a == nullptr) != (b == nullptr)) return fail(w + ": null mismatch"), false;
        if (a == nullptr) return false;
        if (a == b) return fail(w + ": node shared"), false;
        if (a->tag != b->tag) return fail(w + ": tag differs"), false;
        if (!compared.emplace(a, b).second) return false;
        if (a->tag >= T_Boolean && a->tag <= T_MaxValue) {
            const Value* va = (const Value*)a;
            const Value* vb = (const Value*)b;
            if (value_kind_is_text(va->tag)) text(va->val.str, vb->val.str, w);
            else if (va->val.word != vb->val.word) fail(w + ": value differs");
            return false;
        }
        const NodeKind* k = parse_node_kind(a->tag);
        if (k == nullptr) return fail(w + ": not a parse node"), false;
        const NodeSpan& s = ((const ParseNode*)b)->span;
        if (s.start_off || s.end_off || s.start_pos || s.end_pos) fail(w + ": copy carries a position");
        size_t chain = 0;
        if (is_arith_link(a) && is_arith_link(((const OperExpr*)a)->left)) chain = offsetof(OperExpr, left);
        if (is_setop_link(a) && is_setop_link((const Node*)((const SelectStmt*)a)->left))
            chain = offsetof(SelectStmt, left);
        for (int i = 0; i < k->nfields; i++)
            if (!chain || k->fields[i].off != chain) field(a, b, k->fields[i], w + "." + k->fields[i].name, branch);
        return chain;
    }
    void dfspec(const DataFileSpec* a, const DataFileSpec* b, const std::string& w) {
        if ((a == nullptr) != (b == nullptr)) return fail(w + ": null mismatch");
        if (a == nullptr) return;
        if (a == b) return fail(w + ": record shared");
        text(a->path, b->path, w + ".path");
        if (a->max_size != b->max_size || a->init_size != b->init_size || a->next_size != b->next_size)
            fail(w + ": sizes differ");
    }
    template <typename T>
    static const T& at(const Node* n, const NodeField& f) {
        return *(const T*)((const char*)n + f.off);
    }
    void field(const Node* a, const Node* b, const NodeField& f, const std::string& w, bool branch) {
        switch (f.cat) {
        case FC_SCALAR:
        case FC_SHARED:
            if (memcmp((const char*)a + f.off, (const char*)b + f.off, f.size)) fail(w + ": value differs");
            break;
        case FC_TEXT: text(at<char*>(a, f), at<char*>(b, f), w); break;
        case FC_NODE:
        case FC_VALUE: node(at<Node*>(a, f), at<Node*>(b, f), w); break;
        case FC_NLIST:
        case FC_WHENS: nodes(at<List*>(a, f), at<List*>(b, f), w); break;
        case FC_INTOS: nodes(at<List*>(a, f), at<List*>(b, f), w, true); break;
        case FC_SLIST: texts(at<List*>(a, f), at<List*>(b, f), w); break;
        case FC_ROWS:
            if (branch) {
                nodes(at<List*>(a, f), at<List*>(b, f), w);
                break;
            }
            [[fallthrough]];
        case FC_LLIST:
            list(at<List*>(a, f), at<List*>(b, f), w, [&](void* x, void* y) { nodes((List*)x, (List*)y, w + "[]"); });
            break;
        case FC_LITWORD: {
            // The literal's kind is the int32 right before its word; the word is read by
            // that kind only once both trees agree on it (an integer is no text pointer).
            int32_t kind = *(const int32_t*)((const char*)a + f.off - 4);
            if (kind != *(const int32_t*)((const char*)b + f.off - 4)) {
                fail(w + ": literal kind differs");
                break;
            }
            if (value_kind_is_text(kind)) text(at<ValueWord>(a, f).str, at<ValueWord>(b, f).str, w);
            else if (at<ValueWord>(a, f).word != at<ValueWord>(b, f).word) fail(w + ": literal differs");
            break;
        }
        case FC_DFSPEC: dfspec(at<DataFileSpec*>(a, f), at<DataFileSpec*>(b, f), w); break;
        case FC_DFSPECS:
            list(at<List*>(a, f), at<List*>(b, f), w,
                 [&](void* x, void* y) { dfspec((DataFileSpec*)x, (DataFileSpec*)y, w + "[]"); });
            break;
        case FC_PATTERN_LEFT:
            if (text_pattern_left_is_text((const TextPattern*)a)) text(at<char*>(a, f), at<char*>(b, f), w);
            else node(at<Node*>(a, f), at<Node*>(b, f), w);
            break;
        case FC_PRAGMA_ARGS:
            if (pragma_has_exception_arg((const PragmaDef*)a)) nodes(at<List*>(a, f), at<List*>(b, f), w);
            else texts(at<List*>(a, f), at<List*>(b, f), w);
            break;
        case FC_SEQOPTS:
            list(at<List*>(a, f), at<List*>(b, f), w, [&](void* x, void* y) {
                const SeqOption* p = (const SeqOption*)x;
                const SeqOption* q = (const SeqOption*)y;
                if (p == q) return fail(w + "[]: record shared");
                if (p->code != q->code) fail(w + "[]: code differs");
                text(p->value, q->value, w + "[].value");
            });
            break;
        default: fail(w + ": field kind not compared here"); break;
        }
    }
};
