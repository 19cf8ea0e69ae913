// params.cpp: pretreat_qry_params. Every child slot of every parse record is visited
// (a marker left unnumbered would be bound to the wrong value once the printed text is
// parsed again); the statements whose clauses are stored out of text order are visited
// in text order by the cases below, every other record in field order (README
// "Nodes, copy, walkers and parameter markers").
#include "nodes/params.h"

#include <unordered_map>
#include <vector>

#include "core/base/error.h"
#include "core/containers/list.h"
#include "nodes/arith_chain.h"
#include "nodes/node_fields.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"

namespace {

constexpr int k_max_depth = 2048;

struct Walk {
    int& counter;
    int& depth;
    // Each record walked so far, with what its slots now hold (a marker: its numbered
    // replacement). The grammar puts the operand of NULLIF and COALESCE in two slots; the
    // second meets it here, so one written "?" stays one numbered marker, and nested
    // NULLIFs cost one visit per record instead of one per path.
    std::unordered_map<const Node*, Node*> seen;

    void slot(Node*& s, bool into_branch = false);
    template <typename T>
    void node(T*& s) {
        Node* n = reinterpret_cast<Node*>(s);
        slot(n);
        s = reinterpret_cast<T*>(n);
    }
    void list(List* l, bool into_branch = false) {
        foreach (c, l) {
            Node* n = static_cast<Node*>(lfirst(c));
            slot(n, into_branch);
            c->data.ptr_value = n;
        }
    }
    void rows(List* l) {
        foreach (c, l) list(static_cast<List*>(lfirst(c)));
    }
    void fields(Node* n, const NodeKind* k, bool into_branch);
    void children(Node* n, bool into_branch);
    // LIMIT offset, count writes the offset first.
    void limits(SelectStmt* s) {
        if (s->limit_comma) {
            node(s->offset);
            node(s->limit);
        } else {
            node(s->limit);
            node(s->offset);
        }
    }
};

void Walk::slot(Node*& s, bool into_branch) {
    if (++depth > k_max_depth) om_raise(ERR_LVL_ERROR, ERR_SQL_RECURSION_LIMIT, "pretreat params", k_max_depth);
    Node* n = s;
    if (n == nullptr) {
        depth--;
        return;
    }
    auto met = seen.find(n);
    if (met != seen.end()) {
        s = met->second;
        depth--;
        return;
    }
    if (n->tag == T_ParamRef) {
        ParamRef* m = reinterpret_cast<ParamRef*>(n);
        if (m->kind == 0) {
            Ident* id = makeNode(Ident, T_Ident);
            id->kind = 6;
            id->host_number = counter++;
            id->span = m->span;
            s = reinterpret_cast<Node*>(id);
        }
        seen.emplace(n, s);
        depth--;
        return;
    }
    children(n, into_branch);
    seen.emplace(n, n);
    depth--;
}

// Every child slot of a record, in the order of its fields.
void Walk::fields(Node* n, const NodeKind* k, bool into_branch) {
    char* base = reinterpret_cast<char*>(n);
    for (int i = 0; i < k->nfields; i++) {
        const NodeField& f = k->fields[i];
        auto l_at = [&] { return *reinterpret_cast<List**>(base + f.off); };
        switch (f.cat) {
        case FC_NODE: slot(*reinterpret_cast<Node**>(base + f.off)); break;
        case FC_NLIST:
        case FC_WHENS: list(l_at()); break;
        case FC_LLIST: rows(l_at()); break;
        case FC_ROWS:
            if (into_branch) list(l_at());
            else rows(l_at());
            break;
        case FC_INTOS: list(l_at(), true); break;
        case FC_PRAGMA_ARGS:
            if (pragma_has_exception_arg(reinterpret_cast<PragmaDef*>(n))) list(l_at());
            break;
        case FC_PATTERN_LEFT:
            if (!text_pattern_left_is_text(reinterpret_cast<TextPattern*>(n)))
                slot(*reinterpret_cast<Node**>(base + f.off));
            break;
        default: break;  // numbers, texts, literals and records hold no markers
        }
    }
}

void Walk::children(Node* n, bool into_branch) {
    switch (n->tag) {
    case T_SelectStmt: {
        SelectStmt* s = stmt_cast<SelectStmt>(n);
        if (is_setop_link(n) && is_setop_link(reinterpret_cast<Node*>(s->left))) {
            // A chain of set operations (arith_chain.h): its links in a loop, in text
            // order (every WITH top-down, the foot, then from the foot up each right
            // input and its link's ORDER BY and limits); a link walked before ends the
            // walk down as its slot would.
            std::vector<SelectStmt*> spine{s};
            for (SelectStmt* l = s->left;
                 is_setop_link(reinterpret_cast<Node*>(l)) && seen.find(reinterpret_cast<Node*>(l)) == seen.end();
                 l = l->left)
                spine.push_back(l);
            for (SelectStmt* x : spine) list(x->with);
            node(spine.back()->left);
            for (size_t i = spine.size(); i-- > 0;) {
                SelectStmt* x = spine[i];
                node(x->right);
                list(x->order_by);
                limits(x);
                if (i > 0) seen.emplace(reinterpret_cast<Node*>(x), reinterpret_cast<Node*>(x));
            }
            return;
        }
        list(s->with);
        if (s->setop != 0) {
            node(s->left);
            node(s->right);
            list(s->order_by);
        } else {
            list(s->targets);
            list(s->into);
            list(s->from);
            node(s->where);
            if (s->connect_by != nullptr) {
                if (s->start_with_first) {
                    node(s->start_with);
                    node(s->connect_by);
                } else {
                    node(s->connect_by);
                    node(s->start_with);
                }
                node(s->keep);
            }
            list(s->group_by);
            node(s->having);
            list(s->order_by);
        }
        limits(s);
        return;
    }
    case T_UpdateStmt: {
        // Text order: tables, SET, FROM, WHERE, RETURNING ... INTO.
        UpdateStmt* u = stmt_cast<UpdateStmt>(n);
        list(u->tables);
        if (u->select != nullptr) {
            foreach (c, u->set) {
                SetItem* item = static_cast<SetItem*>(lfirst(c));
                if (IsA(item, T_UpdateTargetEl)) node(item->target);
            }
            node(u->select);
        } else {
            list(u->set);
        }
        list(u->from);
        node(u->where);
        list(u->returning);
        list(u->into);
        return;
    }
    case T_MergeIntoStmt: {
        MergeIntoStmt* m = stmt_cast<MergeIntoStmt>(n);
        // The source and the ON condition live in the join of the source SELECT.
        SelectStmt* sel = m->select;
        JoinNode* join = sel != nullptr && sel->from != nullptr ? static_cast<JoinNode*>(lfirst(sel->from)) : nullptr;
        if (IsA(join, T_JoinedTable)) {
            slot(join->right);
            slot(join->on);
        }
        if (m->form == 3) {
            node(m->update);
            slot(m->update_where);
            slot(m->delete_where);
            node(m->insert);
            slot(m->insert_where);
        } else {
            node(m->insert);
            slot(m->insert_where);
            node(m->update);
            slot(m->update_where);
            slot(m->delete_where);
        }
        return;
    }
    case T_InsertMultiTabStmt: {
        InsertMultiTabStmt* m = stmt_cast<InsertMultiTabStmt>(n);
        list(m->whens);
        list(m->else_into, true);
        node(m->select);
        return;
    }
    case T_NvlExpr: {
        // NVL2(expr, if_not_null, if_null): call order.
        NvlExpr* v = reinterpret_cast<NvlExpr*>(n);
        slot(v->expr);
        if (v->if_not_null != nullptr) {
            slot(v->if_not_null);
            slot(v->if_null);
        } else {
            slot(v->if_null);
        }
        return;
    }
    case T_WindowFunc: {
        WindowExpr* w = reinterpret_cast<WindowExpr*>(n);
        node(w->func);
        list(w->partition);
        list(w->order);
        // A single FOLLOWING bound may stand in both bound slots: it gets one number.
        Node* start = w->start_expr;
        slot(w->start_expr);
        if (w->end_expr == start && start != nullptr) w->end_expr = w->start_expr;
        else slot(w->end_expr);
        return;
    }
    case T_OperExpr: {
        OperExpr* o = reinterpret_cast<OperExpr*>(n);
        if (!is_arith_link(n) || !is_arith_link(o->left)) break;
        // A chain of arithmetic (arith_chain.h): its links in a loop, the operand at its
        // foot first and then each right operand from the foot up, which is text order;
        // a link walked before ends the walk down as its slot would.
        std::vector<OperExpr*> spine{o};
        for (Node* l = o->left; is_arith_link(l) && seen.find(l) == seen.end(); l = reinterpret_cast<OperExpr*>(l)->left)
            spine.push_back(reinterpret_cast<OperExpr*>(l));
        slot(spine.back()->left);
        for (size_t i = spine.size(); i-- > 0;) {
            slot(spine[i]->right);
            if (i > 0) seen.emplace(reinterpret_cast<Node*>(spine[i]), reinterpret_cast<Node*>(spine[i]));
        }
        return;
    }
    case T_Ident: {
        // The parts in chain order: each part's arguments, then its WITHIN GROUP list.
        for (Ident* part = reinterpret_cast<Ident*>(n); part != nullptr; part = part->next) {
            if (!part->star) list(part->args);
            list(part->within_group);
        }
        return;
    }
    default: break;
    }
    const NodeKind* k = parse_node_kind(n->tag);
    if (k != nullptr) fields(n, k, into_branch);  // analysed and other nodes hold no markers
}

}  // namespace

void pretreat_qry_params(Node*& slot, int& counter, int& depth) {
    Walk w{counter, depth, {}};
    w.slot(slot);
}
