// explain.cpp: the EXPLAIN and EXPLAIN VERBOSE texts: one line per operator, depth first,
// inputs in each kind's printing order; labels keep their historical spellings, which
// clients may match ("BtIdexScan", "RtdxScan"). The plan is read, never run or changed.
#include "stmt/dispatch/explain.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "catalog/cache/cata_cache.h"
#include "core/containers/xstring.h"
#include "exec/group/aggr.h"
#include "exec/row_set/distinct.h"
#include "exec/ejector/ej_collector.h"
#include "exec/group/hash_group.h"
#include "exec/join/hash_join.h"
#include "exec/subquery/hash_link.h"
#include "exec/join/index_join.h"
#include "exec/subquery/index_link.h"
#include "exec/hierarchy/level_tree.h"
#include "exec/join/merge_join.h"
#include "exec/join/nest_join.h"
#include "exec/order/order_by.h"
#include "exec/row_set/set_oper.h"
#include "exec/group/sort_group.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry.h"
#include "exec/scan/table_scans.h"
#include "exec/window/window.h"
#include "exec/subquery/with_qry.h"
#include "storage/btree/btidx.h"
#include "nodes/explain_text.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "nodes/nodes.h"
#include "sql/dml_plan.h"
#include "sql/paths/path.h"
#include "sql/plan/plan.h"
#include "storage/table/table.h"
#include "types/show_answer.h"

// Turns a statement's plan into EXPLAIN text and sends it to the client. build_text chooses the
// layout by statement tag and hands each operator tree to form_explain_str. The walk calls
// read_facts on each operator, which fills a plain ExplainFacts through the reader registered for
// the tag; make_label then prints from those facts, and the facts' inputs are walked next. VERBOSE
// goes through scan_verbose, which numbers the lines, gathers conditions while the tree is written
// and lists them after it, then prints the sub-query plans found in them. One counter is passed
// through all sections of a statement.
static void scan_verbose(const char* title, Scan* root, int depth, int first_line, XString& out, int& counter);

namespace {
// The conditions of the path the planner built op from: the restriction applied there and,
// for a join, its join condition.
void path_conds(Scan* op, Expr** scan_filter, Expr** join_filter) {
    // An operator without a path leaves both outputs untouched, so the caller must set them to
    // null first, as the verbose walk does.
    const Path* p = op->path;
    if (!p) return;
    *scan_filter = p->filter;
    *join_filter = p->join_cond;
}
}  // namespace

// Replaceable hook: another module can supply the conditions by assigning its own function.
// Setting it to null turns the condition lines off, since the walk tests the pointer before
// calling it.
void (*explain_path_conds)(Scan* op, Expr** scan_filter, Expr** join_filter) = path_conds;

// Gives the plan to print for a sub-link. It prefers the compiled form and falls back to the FROM
// operator of the parsed sub-query; the result is null when there is neither, and the tree walk
// then prints no label for it.
Scan* explain_sublink_plan(const ExprSubLink* s) {
    // the compiled sub-link holds the whole plan of its sub-query, clauses included
    const Eval* e = s->cached_eval;
    if (e && e->tag == EVAL_SUBLINK) return static_cast<const SubLk*>(e)->plan;
    return s->subquery ? s->subquery->from_op : nullptr;
}

namespace {

// Bounds the indentation, which grows by two columns a level. An operator at depth 300 is treated
// as level 200, so the lines of its inputs start with a field of 2 * 200 + 2 = 402 characters, and
// so do those of everything deeper.
constexpr int LEVEL_CAP = 200;
// Size of the reader table. read_facts and set_explain_reader check tags against it, but the
// ReaderTable constructor indexes directly, so each tag named there must stay below it.
constexpr int TAGS = 1024;
constexpr const char* CRLF = "\r\n";
// Closes the tree part of every VERBOSE section, even when no condition follows it.
constexpr const char* TIPS_SEPARATOR = "\r\n-----------------------Tips--------------------------\r\n";

void one_input(ExplainFacts* f, Scan* input) {
    f->inputs[0] = input;
    f->n_inputs = 1;
}
// The order of the arguments is the order of printing: the whole subtree of first comes out before
// second.
void two_inputs(ExplainFacts* f, Scan* first, Scan* second) {
    f->inputs[0] = first;
    f->inputs[1] = second;
    f->n_inputs = 2;
}
void join_facts(ExplainFacts* f, int jtype, Scan* first, Scan* second) {
    f->jtype = jtype;
    two_inputs(f, first, second);
}
void read_nest_join(Scan* op, ExplainFacts* f) {
    NestJoin* j = static_cast<NestJoin*>(op);
    join_facts(f, j->jtype, j->outer, j->inner);
}
void read_hash_join(Scan* op, ExplainFacts* f) {
    HashJoin* j = static_cast<HashJoin*>(op);
    // The probe side is printed before the build side.
    join_facts(f, j->jtype, j->probe, j->build);
}
void read_merge_join(Scan* op, ExplainFacts* f) {
    MergeJoin* j = static_cast<MergeJoin*>(op);
    join_facts(f, j->jtype, j->outer, j->inner);
}
// The index join prints the index scan it probes before the input it batches.
void read_index_join(Scan* op, ExplainFacts* f) {
    IndexJoin* j = static_cast<IndexJoin*>(op);
    join_facts(f, j->jtype, j->index, j->batched);
}
void read_hash_link(Scan* op, ExplainFacts* f) {
    HashLink* l = static_cast<HashLink*>(op);
    f->dir = l->dir;
    two_inputs(f, l->outer, l->inner);
}
void read_index_link(Scan* op, ExplainFacts* f) {
    IndexLink* l = static_cast<IndexLink*>(op);
    f->dir = l->dir;
    two_inputs(f, l->outer, l->inner);
}
void read_set_oper(Scan* op, ExplainFacts* f) {
    SetOper* s = static_cast<SetOper*>(op);
    f->setop = s->op;
    f->setop_all = s->all != 0;
    two_inputs(f, s->first, s->second);
}
// A reference to a WITH query is a leaf here: it reports the name and no inputs. build_text prints
// the query's own tree once under its "With Query" heading, so several references do not repeat
// it.
void read_with_ref(Scan* op, ExplainFacts* f) {
    WithQry* w = static_cast<WithRef*>(op)->with;
    f->name = w ? w->name : nullptr;
}
void read_sub_qry(Scan* op, ExplainFacts* f) { one_input(f, static_cast<SubQry*>(op)->input); }
void read_order_by(Scan* op, ExplainFacts* f) { one_input(f, static_cast<OrderBy*>(op)->input); }
void read_sort_group(Scan* op, ExplainFacts* f) { one_input(f, static_cast<SortGroup*>(op)->child); }
// HashGrouping shares the tag and keeps its input in the same field.
void read_hash_group(Scan* op, ExplainFacts* f) { one_input(f, static_cast<HashGroup*>(op)->child); }
void read_aggr(Scan* op, ExplainFacts* f) { one_input(f, static_cast<Aggr*>(op)->child); }
void read_distinct(Scan* op, ExplainFacts* f) { one_input(f, static_cast<Distinct*>(op)->child); }
void read_window(Scan* op, ExplainFacts* f) { one_input(f, static_cast<Window*>(op)->input); }
void read_level_tree(Scan* op, ExplainFacts* f) { one_input(f, static_cast<LevelTree*>(op)->child); }
void read_ej_collector(Scan* op, ExplainFacts* f) { one_input(f, static_cast<EjCollector*>(op)->child); }
// A table scan names its table when it holds the descriptor, else prints its id.
void table_facts(const Table* t, ExplainFacts* f) {
    // With no descriptor the facts stay zeroed, and make_label takes the form that prints ids.
    if (!t) return;
    f->table_name = t->hdr.name;
    f->table_id = t->hdr.obj_id;
}
// A scan rebuilt without a descriptor opens its table by id in every execution: the id.
void read_seq_scan(Scan* op, ExplainFacts* f) {
    auto* s = static_cast<SeqScan*>(op);
    if (s->table) table_facts(s->table, f);
    else f->table_id = s->tab_id;
}
void read_iot_idx_scan(Scan* op, ExplainFacts* f) {
    auto* s = static_cast<IotIdxScan*>(op);
    if (s->table) table_facts(s->table, f);
    else f->table_id = s->tab_id;
}
// The lookup scan and the searches over the other index kinds: the table, and the index
// the search uses when the plan holds it.
void read_uni_scan(Scan* op, ExplainFacts* f) {
    // The cast is unchecked, so a tag may be registered with this reader only if its operators are
    // BtUniScan objects or derive from it.
    auto* s = static_cast<BtUniScan*>(op);
    if (s->table) table_facts(s->table, f);
    else f->table_id = s->tab_id;
    // The index name is used only together with the table's descriptor. Otherwise the id stored in
    // the scan is reported and index_name stays null, which sends the two-name labels to their id
    // form.
    if (s->index && s->table) {
        f->index_id = s->index->index_id;
        f->index_name = s->index->name;
    } else {
        f->index_id = s->idx_id;
    }
}
void read_btidx_scan(Scan* op, ExplainFacts* f) {
    const Index* idx = static_cast<BtIdxScan*>(op)->index;
    if (!idx) return;
    table_facts(idx->table, f);
    // Set from the index after table_facts, so the table id is known even when the index carries
    // no table descriptor.
    f->table_id = idx->table_id;
    f->index_id = idx->index_id;
    f->index_name = idx->name;
}

// One reader per operator tag, indexed by the tag itself. An empty slot means the operator reports
// no facts: its label, if it has one, prints without names, and its inputs are not walked. A new
// operator kind with inputs therefore needs both a reader here and a case in make_label.
struct ReaderTable {
    ExplainReader readers[TAGS] = {};
    ReaderTable() {
        readers[TAG_NEST_JOIN] = read_nest_join;
        readers[TAG_HASH_JOIN] = read_hash_join;
        readers[TAG_MERGE_JOIN] = read_merge_join;
        readers[TAG_SUB_QRY] = read_sub_qry;
        readers[TAG_HASH_LINK] = read_hash_link;
        readers[TAG_INDEX_LINK] = read_index_link;
        readers[TAG_ORDER_BY] = read_order_by;
        readers[TAG_WITH_REF] = read_with_ref;
        readers[TAG_INDEX_JOIN] = read_index_join;
        readers[TAG_SET_OPER] = read_set_oper;
        readers[TAG_SORT_GROUP] = read_sort_group;
        readers[TAG_HASH_GROUP] = read_hash_group;
        readers[TAG_AGGR] = read_aggr;
        readers[TAG_DISTINCT] = read_distinct;
        readers[TAG_WINDOW] = read_window;
        readers[TAG_LEVEL_TREE] = read_level_tree;
        readers[TAG_EJ_COLLECTOR] = read_ej_collector;
        readers[TAG_SEQ_SCAN] = read_seq_scan;
        readers[TAG_IOT_SEQ_SCAN] = read_seq_scan;
        readers[TAG_BTUNI_SCAN] = read_uni_scan;
        readers[TAG_FTIDX_SCAN] = read_uni_scan;
        readers[TAG_RTIDX_SCAN] = read_uni_scan;
        readers[TAG_BMPIDX_SCAN] = read_uni_scan;
        readers[TAG_BTIDX_SCAN] = read_btidx_scan;
        readers[TAG_IOT_IDX_SCAN] = read_iot_idx_scan;
    }
};
ReaderTable& reader_table() {
    // Built on first use, so set_explain_reader also works when it is called during static
    // initialisation, before this file's own globals are set up. There is one table for the
    // process, so a replaced reader applies to every later EXPLAIN.
    static ReaderTable t;
    return t;
}

ExplainFacts read_facts(Scan* op) {
    ExplainFacts f;
    // The zeroes are the defaults make_label relies on: null names select the id forms, and an
    // n_inputs of 0 makes the operator a leaf.
    memset(&f, 0, sizeof f);
    // The range check comes before the lookup, so a tag outside the table gives empty facts and no
    // read past the array.
    ExplainReader r = op->tag >= 0 && op->tag < TAGS ? reader_table().readers[op->tag] : nullptr;
    if (r) r(op, &f);
    return f;
}

const char* nz(const char* s) { return s ? s : ""; }

// "Name[(step input) cost=C,result_num=N" and the tail; false for a tag without a label.
bool make_label(Scan* op, const ExplainFacts& f, XString& out) {
    char head[160];
    // Leaves the bracket open on purpose. Each kind closes it in its tail, which lets some add a
    // field inside it, such as ",dir=1]", and others put the table after it, such as
    // "](table=T1)".
    auto with_head = [&](const char* name) {
        snprintf(head, sizeof head, "%s[(%d %d) cost=%.0f,result_num=%.0f", name, int(op->node_no), int(op->para),
                 op->cost, op->result_num);
        out += head;
    };
    char tail[600];
    bool named = f.table_name != nullptr;
    bool both_named = named && f.index_name != nullptr;
    switch (op->tag) {
    case T_HashScan:
        with_head("HashScan");
        out += "]";
        return true;
    case T_SeqScan:
        with_head("SeqScan");
        if (named) snprintf(tail, sizeof tail, "](table=%s)", f.table_name);
        else snprintf(tail, sizeof tail, "](table_id=%d)", f.table_id);
        break;
    case T_BtIdxScan:
        if (both_named) {
            with_head("BtIdxScan");
            snprintf(tail, sizeof tail, "](table=%s)(index=%s)", f.table_name, f.index_name);
        } else {
            with_head("BtIdexScan");
            snprintf(tail, sizeof tail, "](tab_id=%d)(idx_id=%d)", f.table_id, f.index_id);
        }
        break;
    case T_RtIdxScan:
        if (both_named) {
            with_head("RtdxScan");
            snprintf(tail, sizeof tail, "](table=%s,index=%s)", f.table_name, f.index_name);
        } else {
            with_head("RtIdxScan");
            snprintf(tail, sizeof tail, "](tab_id=%d,idx_id=%d)", f.table_id, f.index_id);
        }
        break;
    case T_FtIdxScan:
        with_head("FTIdxScan");
        if (both_named) snprintf(tail, sizeof tail, "](table=%s,index=%s)", f.table_name, f.index_name);
        else snprintf(tail, sizeof tail, "](tab_id=%d,idx_id=%d)", f.table_id, f.index_id);
        break;
    case T_BtUniScan:
    case T_TidScan:
    case T_IotSeqScan:
    case T_IotIdxScan:
    case T_BmpIdxScan: {
        const char* name = op->tag == T_BtUniScan    ? "BtUniScan"
                           : op->tag == T_TidScan    ? "TidScan"
                           : op->tag == T_IotSeqScan ? "IotSeqScan"
                           : op->tag == T_IotIdxScan ? "IotIdxScan"
                                                     : "BitmapScan";
        with_head(name);
        // The bitmap scan needs both names before it prints the table's, although the index is not
        // part of its text; the other kinds in this group need only the table name.
        bool name_form = op->tag == T_BmpIdxScan ? both_named : named;
        if (name_form) snprintf(tail, sizeof tail, "](table=%s)", f.table_name);
        else snprintf(tail, sizeof tail, "](tab_id=%d)", f.table_id);
        break;
    }
    // Kinds that keep no label of their own get the common form with their class name.
    case T_ISrcScan:
        with_head("ISrcScan");
        out += "]";
        return true;
    case T_HeapScan:
        with_head("HeapScan");
        out += "]";
        return true;
    case T_FuncTScan:
        with_head("FuncTScan");
        out += "]";
        return true;
    case T_WithRef:
        with_head("WithRef");
        // nz matters here because f.name is null when the reference has no WithQry; the line then
        // ends in "(WithQry=)".
        snprintf(tail, sizeof tail, "](WithQry=%s)", nz(f.name));
        break;
    case T_NestJoin:
        with_head(f.jtype == 1 ? "NestJoin Left Outer" : f.jtype == 2 ? "NestJoin Full Outer" : "NestJoin");
        out += "]";
        return true;
    case T_HashJoin:
        with_head(f.jtype == 3   ? "HashJoin Right Outer"
                  : f.jtype == 1 ? "HashJoin Left Outer"
                  : f.jtype == 2 ? "HashJoin Full Outer"
                                 : "HashJoin");
        out += "]";
        return true;
    case T_IndexJoin:
        with_head(f.jtype == 3 ? "IndexJoin Right Outer" : f.jtype == 1 ? "IndexJoin Left Outer" : "IndexJoin");
        out += "]";
        return true;
    case T_MergeJoin:
        with_head("MergeJoin");
        out += "]";
        return true;
    case T_SetOper: {
        const char* name = f.setop == 1   ? (f.setop_all ? "Union All" : "Union")
                           : f.setop == 2 ? "Intersect"
                           : f.setop == 3 ? "Except"
                                          : nullptr;
        // Returns before anything is appended, so an unknown set operation adds no partial label.
        // The caller then skips its inputs as well.
        if (!name) return false;
        with_head(name);
        out += "]";
        return true;
    }
    case T_SubQry:
        with_head("SubQuery");
        out += "]";
        return true;
    case T_HashLink:
    case T_IndexLink:
        with_head(op->tag == T_HashLink ? "HashLink" : "IndexLink");
        snprintf(tail, sizeof tail, ",dir=%d]", f.dir);
        break;
    case T_SortGroup:
        with_head("SortGroup");
        out += "]";
        return true;
    case T_HashGroup:
        with_head("HashGroup");
        out += "]";
        return true;
    case T_Aggr:
        with_head("Aggr");
        out += "]";
        return true;
    case T_OrderBy: {
        with_head("Sort");
        int64_t top = static_cast<OrderBy*>(op)->keep_first;
        // A negative keep_first means the sort keeps all rows and gets no top field. With
        // keep_first 10 the line reads like "Sort[(3 1) cost=120,result_num=10,top=10]"; 0 is a
        // real limit and prints ",top=0]".
        if (top >= 0) {
            snprintf(tail, sizeof tail, ",top=%lld]", (long long)top);
            out += tail;
        } else {
            out += "]";
        }
        return true;
    }
    case T_Distinct:
        with_head("Distinct");
        out += "]";
        return true;
    case T_RemoteScan:
        with_head("RemoteScan");
        snprintf(tail, sizeof tail, "](table=%s)", nz(f.name));
        break;
    case T_TextScan:
        with_head("TextScan");
        snprintf(tail, sizeof tail, "](table=%s)", nz(f.name));
        break;
    // This kind and the three after it print a bare name, without step, cost or row count.
    case T_VTScan: out += "VTScan"; return true;
    case T_Window: out += "Window  "; return true;
    case T_LevelTree: out += "ConnectBy  "; return true;
    case T_EjCollector: out += "EjCollector "; return true;
    default: return false;
    }
    out += tail;
    return true;
}

// The number left-aligned in width characters.
void put_number(XString& out, int number, int width) {
    // A number wider than the field is written whole and gets no padding, so nothing is lost but
    // the label follows it directly. For example 7 in width 6 gives the digit and five blanks.
    char buf[16];
    int n = snprintf(buf, sizeof buf, "%d", number);
    out.append(buf, n);
    for (int i = n; i < width; i++) out += " ";
}

int capped(int depth) { return depth > LEVEL_CAP ? LEVEL_CAP : depth; }

// Operator kinds whose conditions VERBOSE lists. The hook is not even called for other kinds, so a
// kind that starts to carry filters has to be added here before they show.
bool writes_conditions(int tag) {
    switch (tag) {
    case T_HashScan:
    case T_SeqScan:
    case T_BtIdxScan:
    case T_BtUniScan:
    case T_RtIdxScan:
    case T_FtIdxScan:
    case T_BmpIdxScan:
    case T_NestJoin:
    case T_HashJoin:
    case T_IndexJoin:
    case T_SubQry:
    case T_HashLink:
    case T_IndexLink: return true;
    default: return false;
    }
}

void append_condition(XString& tips, int line, const char* kind, Expr* cond, XVector<VerbScan>& subs, int& counter) {
    char head[8];
    // Starts the entry with the operator's line number in the tree, which is how a reader matches
    // a condition to its operator.
    tips += head_tips(head, line);
    tips += kind;
    XString text;
    // Sub-queries met in the condition are collected in subs for scan_verbose to print later, and
    // counter goes along so that names do not restart with each condition.
    verb_node2str(reinterpret_cast<Node*>(cond), text, subs, counter);
    // The text is a copy allocated from the current memory context and has to be freed here.
    char* t = text.to_text(curr_mem());
    tips += t;
    mc_free(t);
    tips += CRLF;
}

void insert_multi_targets(InsertMultiTabNode* p, XString& out) {
    auto target_line = [&](void* target) {
        out += CRLF;
        // The number is fixed, so all target lines carry 2 however many there are. The source plan
        // that build_text prints next always starts at 3.
        out += "2     INTO ";
        Table* t = target ? static_cast<InsertNode*>(target)->table : nullptr;
        out += t && t->hdr.name ? t->hdr.name : "";
    };
    out += "1   Insert Multi-Table";
    for (uint32_t i = 0; i < p->when_count; i++)
        foreach (c, p->when_inserts[i]) target_line(lfirst(c));
    foreach (c, p->else_inserts) target_line(lfirst(c));
    // Ends the last target line, because the source plan's first line is written without a line
    // break of its own.
    out += CRLF;
}

// traver_check_eval callback: stops at the kept-row-count evaluator, handing it back.
int8_t find_count_star(Eval* e, void* found, void*) {
    if (e->tag != T_EvalCountStar) return int8_t(0x81);
    *static_cast<Eval**>(found) = e;
    return 0;
}

// Callback for cache_read_obj. Its out argument is the XString under construction, so the name
// lands right where the caller stopped writing; a null name adds nothing.
void copy_obj_name(const OMDBObj* obj, void* out) {
    *static_cast<XString*>(out) += obj->name ? obj->name : "";
}

// The one line of a plan that runs no operator: a statement that still does something
// always shows what. A SELECT answered from a table's kept row count (COUNT(*) with
// nothing else to read) names its table; other row-less SELECTs compute their select
// list once; an INSERT of a VALUES list writes its rows into the target.
void no_operator_line(DMLNode* plan, XString& out) {
    out += "1   ";
    // A VALUES insert into T1 with three rows gives "1   Insert Values(table=T1,rows=3)". The name
    // comes from the descriptor when the plan holds one; the catalog is asked by id only when
    // there is no descriptor and the id is positive.
    if (plan->tag == T_InsertNode) {
        auto* ins = static_cast<InsertNode*>(plan);
        out += "Insert Values(table=";
        const char* name = ins->table ? ins->table->hdr.name : nullptr;
        if (name) out += name;
        else if (!ins->table && ins->table_id > 0) cache_read_obj(ins->db_id, ins->table_id, copy_obj_name, &out);
        out += ",rows=";
        char n[16];
        snprintf(n, sizeof n, "%d", length(ins->rows));
        out += n;
        out += ")";
        return;
    }
    Eval* count = nullptr;
    // Looks through the output columns in order and stops at the first one that contains the
    // evaluator, so it is found in a later column or inside a larger expression too.
    for (int i = 0; i < plan->out_count && !count; i++)
        traver_check_eval(plan->out_cols[i].eval, find_count_star, &count, nullptr);
    if (count) {
        auto* c = static_cast<EvalCountStar*>(count);
        out += "RowCount(table=";
        cache_read_obj(c->db_id, c->table_id, copy_obj_name, &out);
        out += ")";
        return;
    }
    out += "Result";
}

void build_text(DMLNode* plan, bool verbose, XString& out) {
    if (!plan) return;
    // Declared here and passed by reference everywhere below, so WITH queries, the main query and
    // nested sub-queries draw from one sequence. A counter per section would reuse names.
    int counter = 1;  // sub-query names, across every section of the statement
    if (!plan->root && (plan->tag == T_SelectNode || plan->tag == T_InsertNode)) {
        no_operator_line(plan, out);
        // VERBOSE: the same frame as an operator tree, with no conditions to list
        if (verbose) {
            out += TIPS_SEPARATOR;
            out += CRLF;
        }
        return;
    }
    switch (plan->tag) {
    case T_InsertNode:
    case T_UpdateNode:
    case T_DeleteNode:
    case T_MergeIntoNode:
        // An update, delete or merge without an operator tree gives an empty text. An insert
        // without one has already been answered above.
        if (!plan->root) return;
        if (verbose) {
            scan_verbose(nullptr, plan->root, 2, 1, out, counter);
        } else {
            // The root's line number is written by the caller, as form_explain_str numbers only
            // the lines below the root. Four characters match depth 2, the same width scan_verbose
            // computes as 2 * depth.
            out += "1   ";
            form_explain_str(plan->root, 2, out);
        }
        return;
    case T_SelectNode: {
        if (!plan->root) return;
        SelectNode* s = static_cast<SelectNode*>(plan);
        // Each WITH query is a complete tree of its own whose lines start again at 1, printed in
        // list order ahead of the main query.
        foreach (c, s->with_queries) {
            WithQry* w = static_cast<WithQry*>(lfirst(c));
            out += "With Query(";
            out += nz(w->name);
            out += ")\r\n";
            if (verbose) {
                scan_verbose(nullptr, w->child, 2, 1, out, counter);
            } else {
                out += "1   ";
                form_explain_str(w->child, 2, out);
            }
            out += CRLF;
        }
        // The heading is needed only to separate the main tree from the WITH trees; a plain SELECT
        // starts directly with its first operator.
        if (s->with_queries) out += "Main Query\r\n";
        if (verbose) {
            scan_verbose(nullptr, plan->root, 2, 1, out, counter);
        } else {
            out += "1   ";
            form_explain_str(plan->root, 2, out);
        }
        return;
    }
    case T_InsertMultiTabNode:
        insert_multi_targets(static_cast<InsertMultiTabNode*>(plan), out);
        if (verbose) {
            scan_verbose(nullptr, plan->root, 4, 3, out, counter);
        } else {
            out += "3       ";
            form_explain_str(plan->root, 4, out);
        }
        return;
    default: return;
    }
}

}  // namespace

// Installs a reader for a tag and returns the one it replaces, so the caller can restore it or
// call it from its own. Null comes back both for an empty slot and for a tag out of range, where
// nothing is installed. Passing a null reader clears the slot.
ExplainReader set_explain_reader(int tag, ExplainReader reader) {
    if (tag < 0 || tag >= TAGS) return nullptr;
    ExplainReader old = reader_table().readers[tag];
    reader_table().readers[tag] = reader;
    return old;
}

// Writes the number left-aligned in exactly four characters plus a zero byte, so buf must hold at
// least five bytes. 12 becomes the two digits and two blanks; 12345 is cut to "1234" to keep the
// column width.
char* head_tips(char* buf, int number) {
    char digits[16];
    snprintf(digits, sizeof digits, "%d", number);
    memset(buf, ' ', 4);
    size_t n = strlen(digits);
    memcpy(buf, digits, n > 4 ? 4 : n);
    buf[4] = 0;
    return buf;
}

// The operator tree is walked with a stack of its own, in the order a recursion would
// print it: a chain of set operations is as deep as it has branches.
namespace {
// An operator still to be printed, with the position it had when its parent pushed it.
struct PendingOp {
    Scan* op;
    int depth;   // as given to the operator's level (capped on use)
    int indent;  // the parent's capped level, for the line's number; -1: the root
};
}  // namespace

// Plain form. The number on a line is the parent's level, not a count, so siblings share it: with
// a root at depth 2, both inputs of a join start with "2" in 6 columns, and their own inputs with
// "3" in 8.
void form_explain_str(Scan* root, int depth, XString& out) {
    std::vector<PendingOp> todo{{root, depth, -1}};
    while (!todo.empty()) {
        PendingOp p = todo.back();
        todo.pop_back();
        if (p.indent >= 0) {
            out += CRLF;
            put_number(out, p.indent, 2 * p.indent + 2);
        }
        // A null input has used up its line by now: the number is printed and the rest stays
        // blank.
        if (!p.op) continue;
        int w = capped(p.depth);
        ExplainFacts f = read_facts(p.op);
        // An operator without a label ends its branch here: its inputs are not pushed, so the
        // whole subtree below it is left out.
        if (!make_label(p.op, f, out)) continue;
        // Pushed last to first, because the stack hands back the newest entry. The first input and
        // all its descendants are then printed before the second input comes up.
        for (int i = f.n_inputs; i-- > 0;) todo.push_back({f.inputs[i], w + 1, w});
    }
}

// Verbose form of the same walk. Here line is a running count, raised for each operator below the
// root, so every line has its own number for the conditions to refer to. The tree goes to out and
// the conditions to tips, since they are found during the walk but must follow the finished tree.
void form_explain_str(Scan* root, int depth, int& line, XString& out, XString& tips, XVector<VerbScan>& subs,
                      int& counter) {
    std::vector<PendingOp> todo{{root, depth, -1}};
    while (!todo.empty()) {
        PendingOp p = todo.back();
        todo.pop_back();
        if (p.indent >= 0) {
            line++;
            out += CRLF;
            put_number(out, line, 2 * p.indent + 2);
        }
        if (!p.op) continue;
        int w = capped(p.depth);
        ExplainFacts f = read_facts(p.op);
        if (!make_label(p.op, f, out)) continue;
        // The conditions are read only after the label succeeded, so each tips entry refers to a
        // line that names its operator.
        if (writes_conditions(p.op->tag) && explain_path_conds) {
            Expr* scan_filter = nullptr;
            Expr* join_filter = nullptr;
            explain_path_conds(p.op, &scan_filter, &join_filter);
            if (scan_filter) append_condition(tips, line, "scan_filter: ", scan_filter, subs, counter);
            if (join_filter) append_condition(tips, line, "join_filter: ", join_filter, subs, counter);
        }
        for (int i = f.n_inputs; i-- > 0;) todo.push_back({f.inputs[i], w + 1, w});
    }
}

// Appends one section of EXPLAIN VERBOSE (title null: none).
static void scan_verbose(const char* title, Scan* root, int depth, int first_line, XString& out, int& counter) {
    if (title) {
        out += title;
        out += ":\r\n";
    }
    // Writes the root's number, which the walk leaves to its caller. first_line is 1 for an
    // ordinary section and 3 for the source of a multi-table insert.
    put_number(out, first_line, 2 * depth);
    XString tips;
    XVector<VerbScan> subs;
    int line = first_line;
    form_explain_str(root, depth, line, out, tips, subs, counter);
    out += TIPS_SEPARATOR;
    if (tips.length) {
        char* t = tips.to_text(curr_mem());
        out.append(t, tips.length);
        mc_free(t);
    }
    out += CRLF;
    for (int i = 0; i < subs.size(); i++) {
        // copy: the section below may add to a list of its own, never to this one
        VerbScan sub = subs[i];
        scan_verbose(sub.name, sub.sub_plan, 2, 1, out, counter);
    }
    subs.clear();
}

// The caller owns the returned buffer, which comes from the current memory context, and must
// release it with mc_free. A null plan gives an empty string, not null. len may be null; when
// given it receives the length without the two closing zero bytes.
char* explain_text(DMLNode* plan, bool verbose, int* len) {
    XString out;
    out += "";
    build_text(plan, verbose, out);
    // the text and two zero bytes
    char* text = static_cast<char*>(mc_alloc(curr_mem(), size_t(out.length) + 2));
    out.copy_to(text);
    text[out.length] = text[out.length + 1] = 0;
    if (len) *len = out.length;
    return text;
}

void dml_explain(DMLNode* plan) {
    char* text = explain_text(plan, false, nullptr);
    // Both EXPLAIN forms send their text under this same variable name, so the client reads the
    // result in one place whichever form it asked for.
    send_str_var(_curr_thd->session, "plan_path", text);
    mc_free(text);
}

void dml_explain_verbose(DMLNode* plan) {
    char* text = explain_text(plan, true, nullptr);
    send_str_var(_curr_thd->session, "plan_path", text);
    mc_free(text);
}
