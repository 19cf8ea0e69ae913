// bt_uni_scan.cpp: the unique-key lookup scan: the rows matching any of a list of key
// sets (one range on one B-tree index each), their positions gathered into one sorted
// list without duplicates and fetched run by run; its distributed form.
// Positions are converted and merged in batches, so the unconverted buffer stays small.
#include <string.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/tables/partition.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/scan/bt_scan_int.h"
#include "exec/expr/eval.h"
#include "exec/ejector/dist_calls.h"
#include "exec/op_util.h"
#include "exec/scan/tab_walk.h"
#include "exec/scan/table_scans.h"
#include "core/containers/list.h"
#include "exec/scan/scan_keys.h"
#include "exec/scan/text_pattern.h"
#include "types/charset.h"
#include "storage/btree/btree.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/fulltext/ftidx.h"
#include "storage/fulltext/word_split.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"

namespace {

// Global positions gathered before they are converted and merged into the result.
constexpr int UNI_BATCH = 2000;

// One evaluated bound and what it owns.
struct OwnedKey {
    Key* k = nullptr;
    ~OwnedKey() {
        if (!k) return;
        for (int i = 0; i < k->col_num; i++) var_clear(&k->cols[i].val);
        mc_free(k);
    }
};

// The sorted positions, without repeats, of a bitmap search over the table's bitmap
// indexes (every slot of each index): a key set's range, or a combination of members.
std::vector<long long> bmp_positions(Node* n, Table* t, char* ws, int depth) {
    std::vector<long long> out;
    if (!n) return out;
    if (depth > 1000) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    int tag = *reinterpret_cast<int32_t*>(n);
    if (tag == TAG_IDX_KEY_SET) {
        auto* set = reinterpret_cast<IdxKeySet*>(n);
        Index* idx = set->index ? set->index : get_index(t, set->index_id);
        if (!idx) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
        OwnedKey low, high;
        low.k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(set->low->count))));
        high.k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(set->high->count))));
        tab_eval_bound(set->low, set->low->count, low.k, ws);
        tab_eval_bound(set->high, set->high->count, high.k, ws);
        const int slots = bt_parti_count(idx) * bt_subparti_count(idx);
        for (int k = 0; k < slots; k++) {
            XVector1K<long long> part;
            bmpidx_get_rowposs(idx, k, low.k, high.k, part);
            for (int i = 0; i < part.size(); i++) out.push_back(part[i]);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    auto* set = reinterpret_cast<BmpScanSet*>(n);
    auto combine = [&](const std::vector<long long>& a, const std::vector<long long>& b, int kind) {
        std::vector<long long> r;
        if (kind == '&') std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
        else if (kind == '-') std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
        else std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
        return r;
    };
    if (set->kind == 0) {
        foreach (c, set->members)
            out = combine(out, bmp_positions(static_cast<Node*>(lfirst(c)), t, ws, depth + 1), '|');
        return out;
    }
    return combine(bmp_positions(set->left, t, ws, depth + 1), bmp_positions(set->right, t, ws, depth + 1), set->kind);
}

// A word of a pattern as the index holds it: the lexer gives words in UTF-8, the index
// holds them in the database's character set, Latin letters upper-cased as the word
// splitter gives them (the lexer already does so for plain words).
std::string index_word(const char* w) {
    std::string out(w ? w : "");
    Thd* thd = _curr_thd;
    CharSet* cs = thd ? thd->db_charset : nullptr;
    if (cs && !out.empty() && !charset_same_ops(cs, om_charset_utf8_general_ci)) {
        int n = 0;
        char* c = strconv(curr_mem(), om_charset_utf8_general_ci, cs, out.data(), int(out.size()), &n);
        out.assign(c, size_t(n));
        mc_free(c);
    }
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return out;
}

// The sorted positions, without repeats, of the rows a full-text pattern selects: a word
// gives every row holding a word it begins; '&' both, '|' either, '^' the left without
// the right; an optional word ('[') on the right of '&' that occurs nowhere leaves the
// left as it is. With candidates, '^' and '&' of an optional word give their left side:
// the index may still hold words a row no longer has, so only a test of each fetched row
// can take a row out for its right side (the other operators give a superset anyway).
std::vector<long long> ft_positions(Index* idx, const TextPattern* p, int depth, bool candidates = false) {
    std::vector<long long> out;
    if (!p) return out;
    if (depth > 1000) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    if (p->op == 't' || p->op == '[') {
        std::string w = index_word(static_cast<const char*>(p->left));
        if (w.empty()) return out;
        const int slots = bt_parti_count(idx) * bt_subparti_count(idx);
        for (int k = 0; k < slots; k++) {
            XVector1K<long long> part;
            ftidx_get_rowposs(idx, k, reinterpret_cast<const uint8_t*>(w.data()), int(w.size()), part);
            for (int i = 0; i < part.size(); i++) out.push_back(part[i]);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    const auto* l = static_cast<const TextPattern*>(p->left);
    const auto* r = reinterpret_cast<const TextPattern*>(p->right);
    std::vector<long long> a = ft_positions(idx, l, depth + 1, candidates);
    if (p->op == '|') {
        std::vector<long long> b = ft_positions(idx, r, depth + 1, candidates);
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        return out;
    }
    if (a.empty()) return out;
    if (candidates && (p->op == '^' || (r && r->op == '['))) return a;
    std::vector<long long> b = ft_positions(idx, r, depth + 1, candidates);
    if (p->op == '^') {
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        return out;
    }
    if (b.empty()) return r && r->op == '[' ? a : out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// The optional words on the right of '&' that occur nowhere in the index, as bits in the
// order a pre-order walk meets those '&' nodes (both sides of every node walked); from the
// 65th on they count as occurring. Such a word leaves the left of its '&' as it is.
constexpr int FT_ABSENT_BITS = 64;

void ft_absent_words(Index* idx, const TextPattern* p, int& n, uint64_t& absent, int depth) {
    if (!p || text_pattern_left_is_text(p)) return;
    if (depth > 1000) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    const auto* r = reinterpret_cast<const TextPattern*>(p->right);
    if (p->op == '&' && r && r->op == '[') {
        const int no = n++;
        if (no < FT_ABSENT_BITS && ft_positions(idx, r, depth + 1).empty()) absent |= uint64_t(1) << no;
    }
    ft_absent_words(idx, static_cast<const TextPattern*>(p->left), n, absent, depth + 1);
    ft_absent_words(idx, r, n, absent, depth + 1);
}

// Whether a row whose indexed column has these words (as the index enters them) meets the
// pattern as the index search does: a word meets a row holding a word it begins.
bool ft_words_match(const TextPattern* p, const Word* words, int& n, uint64_t absent, int depth) {
    if (!p) return false;
    if (depth > 1000) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    if (text_pattern_left_is_text(p)) {
        std::string w = index_word(static_cast<const char*>(p->left));
        if (w.empty()) return false;
        for (const Word* x = words; x; x = x->next)
            if (x->length >= w.size() && memcmp(x->text, w.data(), w.size()) == 0) return true;
        return false;
    }
    const auto* r = reinterpret_cast<const TextPattern*>(p->right);
    int no = -1;
    if (p->op == '&' && r && r->op == '[') no = n++;
    // both sides are walked, so the optional words keep the numbers ft_absent_words gave
    const bool a = ft_words_match(static_cast<const TextPattern*>(p->left), words, n, absent, depth + 1);
    const bool b = ft_words_match(r, words, n, absent, depth + 1);
    switch (p->op) {
    case '|': return a || b;
    case '^': return a && !b;
    default: return a && (b || (no >= 0 && no < FT_ABSENT_BITS && (absent >> no & 1)));
    }
}

// The scan's state: a table scan's, and the optional words of this execution's pattern
// that occur nowhere in the index.
struct UniState : TabState {
    uint64_t ft_absent;
    // A rebuilt full-text scan: the output that reads the indexed column (-1: none).
    int32_t ft_out;
};

}  // namespace

BtUniScan::BtUniScan(MemCtx*, Table* t, Eval** outputs, int output_count, List* sets, Eval* filter, Eval* post,
                     bool upd, uint16_t step, uint8_t in_slot)
    : TabScan(TAG_BTUNI_SCAN, output_count, int(sizeof(UniState)), in_slot), for_update(upd), in_place(!upd),
      uidx(outputs, output_count, filter, upd, !upd), key_sets(sets) {
    db_id = t->hdr.db_id;
    tab_id = t->hdr.obj_id;
    // Only a catalog table's descriptor outlives the plan; the others are opened per
    // execution.
    if (t->temp_type == 0) table = t;
    targets = outputs;
    filter2 = filter;
    post_filter = post;
    node_no = step;
}

BtUniScan::BtUniScan(MemCtx*, int db, int table_id, Eval** outputs, int output_count, List* sets, Eval* filter,
                     Eval* post, bool upd, uint16_t step, uint8_t in_slot)
    : TabScan(TAG_BTUNI_SCAN, output_count, int(sizeof(UniState)), in_slot), for_update(upd), in_place(!upd),
      uidx(outputs, output_count, filter, upd, !upd), key_sets(sets) {
    db_id = db;
    tab_id = table_id;
    targets = outputs;
    filter2 = filter;
    post_filter = post;
    node_no = step;
}

void BtUniScan::set_parti_keys(IKey* plows, IKey* phighs, int ppairs, IKey* slows, IKey* shighs, int spairs) {
    parti_key_num = ppairs;
    parti_low_keys = plows;
    parti_high_keys = phighs;
    subparti_key_num = spairs;
    subparti_low_keys = slows;
    subparti_high_keys = shighs;
}

void BtUniScan::keep_search_index(Index* idx, Index*& kept, int32_t& kept_id) {
    kept_id = idx->index_id;
    idx_id = idx->index_id;
    // the descriptor outlives the plan only with the table's
    if (table) {
        kept = idx;
        index = idx;
    }
}

void BtUniScan::init(char* ws) {
    TabState* s = st(ws);
    memset(static_cast<void*>(s), 0, sizeof(UniState));
    uidx.flag1 = in_place;
    uidx.init(ws);
    s->h.row = uidx.us(ws)->h.row;
    tab_open_for(this, s);
}

void BtUniScan::collect_rowpos(char* ws, bool retest) {
    TabState* s = st(ws);
    Table* t = s->tab;
    int mode = (!for_update ? 1 : 0) | (t->reading_dup ? 2 : 0);
    XVector1K<long long> gpos;
    XVector1K<LPos> result;
    struct Free {
        XVector1K<long long>* g;
        XVector1K<LPos>* r;
        ~Free() {
            g->clear();
            r->clear();
        }
    } free_lists{&gpos, &result};
    bool have = false;
    bool merged = false;
    auto flush = [&] {
        XVector1K<LPos> batch = GPos2LPos(gpos, mode, false, true, true, 0);
        gpos.clear();
        if (!have) {
            result = batch;
            have = true;
        } else {
            XVector1K<LPos> u = merge_lpos_tab(result, batch);
            batch.clear();
            result = u;
            merged = true;
        }
    };
    if (bmp_keys) {
        std::vector<long long> all = bmp_positions(bmp_keys, t, ws, 0);
        for (long long p : all) gpos.append(p);
    }
    if (ft_pattern) {
        OMVar v{};
        compute_expr(ft_pattern, &v, ws);
        struct Clear {
            OMVar* v;
            ~Clear() { var_clear(v); }
        } clear{&v};
        // a NULL or empty pattern selects no row
        if (!var_is_null(&v) && var_len(&v) > 0) {
            TextPattern* tp = parse_pattern(static_cast<const char*>(var_data(&v)), int(var_len(&v)));
            Index* idx = ft_index ? ft_index : get_index(t, ft_index_id);
            if (!idx) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
            if (idx->SLOW_MODIFY) mode |= 2;
            for (long long p : ft_positions(idx, tp, 0, retest)) gpos.append(p);
            int n = 0;
            uint64_t absent = 0;
            ft_absent_words(idx, tp, n, absent, 0);
            static_cast<UniState*>(s)->ft_absent = absent;
        }
    }
    if (rt_keys) {
        Index* idx = rt_index ? rt_index : get_index(t, rt_index_id);
        if (!idx) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
        if (idx->SLOW_MODIFY) mode |= 2;
        for (long long p : rt_positions(idx, rt_keys, ws)) gpos.append(p);
    }
    foreach (c, key_sets) {
        auto* set = static_cast<IdxKeySet*>(lfirst(c));
        Index* idx = set->index ? set->index : get_index(t, set->index_id);
        if (!idx) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
        // From the first rarely modified index on, the duplicates are read.
        if (idx->SLOW_MODIFY) mode |= 2;
        OwnedKey low, high;
        low.k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(set->low->count))));
        high.k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(set->high->count))));
        tab_eval_bound(set->low, set->low->count, low.k, ws);
        tab_eval_bound(set->high, set->high->count, high.k, ws);
        const int parts = bt_parti_count(idx), subs = bt_subparti_count(idx);
        for (int p = 0; p < parts; p++)
            for (int sp = 0; sp < subs; sp++) {
                int count = 0;
                Tablet* lets = pick_btlets(idx, p * subs + sp, low.k, high.k, count, mode);
                struct FreeLets {
                    Tablet* p;
                    ~FreeLets() {
                        if (p) mc_free(p);
                    }
                } free_lets{lets};
                bt_read_tablets(lets, count, low.k, high.k, idx->key_num, nullptr, gpos, nullptr, ws);
            }
        if (gpos.size() >= UNI_BATCH) flush();
    }
    if (gpos.size() > 0 || !have) flush();
    if (!merged && result.size() > 1) distinct_lpos_tab(result);
    UIdxState* x = uidx.is(ws);
    x->positions.clear();
    x->positions = result;
    result = XVector1K<LPos>{};
}

int BtUniScan::start_run(char* ws, int first) {
    return uidx_start_run(uidx, ws, first, uidx.is(ws)->positions.size() - 1, for_update);
}

int BtUniScan::begin(char* ws) {
    TabState* s = st(ws);
    s->fetch_count = 0;
    s->h.n_rows = 0;
    s->ended = 0;
    s->cur_row = nullptr;
    uidx.stop(ws);
    if (op_const_not_true(filter2, ws)) {
        s->ended = 1;
        return 0;
    }
    uidx.is(ws)->positions.clear();
    auto* u = static_cast<UniState*>(s);
    u->ft_out = ft_column ? -1 : ft_output(ws);
    {
        IntervalLock lock(s->tab, db_id, tab_id);
        collect_rowpos(ws, ft_column != nullptr || u->ft_out >= 0);
    }
    if (uidx.is(ws)->positions.size() == 0) {
        s->ended = 1;
        return 0;
    }
    start_run(ws, 0);
    return 1;
}

int BtUniScan::next(char* ws) {
    TabState* s = st(ws);
    if (s->ended) return 0;
    op_check_kill(this, ws);
    s->fetch_count++;
    s->h.n_rows++;  // the row counter ROWNUM over this scan reads
    UIdxState* x = uidx.is(ws);
    for (;;) {
        while (uidx_fetch(this, uidx, s, ws)) {
            if ((!ft_column && static_cast<UniState*>(s)->ft_out < 0) || ft_row_matches(ws)) return 1;
            if (_curr_thd->kill_flag) op_check_kill(this, ws);  // text tests failing row after row
        }
        if (x->last_pos >= x->positions.size() - 1) break;
        start_run(ws, x->last_pos + 1);
    }
    s->ended = 1;
    s->cur_row = nullptr;
    return 0;
}

int BtUniScan::ft_output(char* ws) {
    if (!ft_pattern) return -1;
    TabState* s = st(ws);
    Index* idx = ft_index ? ft_index : get_index(s->tab, ft_index_id);
    if (!idx) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
    for (int i = 0; i < col_num; i++) {
        const Eval* e = targets ? targets[i] : nullptr;
        if (e && e->tag == EVAL_FIELD_VAL && static_cast<const EvalFieldVal*>(e)->col_no == idx->ft_field_no) return i;
    }
    return -1;
}

bool BtUniScan::ft_row_matches(char* ws) {
    TabState* s = st(ws);
    Index* idx = ft_index ? ft_index : get_index(s->tab, ft_index_id);
    if (!idx) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
    // what the test makes goes with it: a scan may test many rows in one statement
    MemCtx* work = create_bin_mem(curr_mem(), 4096, false);
    struct Drop {
        MemCtx* m;
        ~Drop() { destroy_mem_ctx(m); }
    } drop{work};
    CurrMemScope scope(work);
    OMVar pat{}, col{}, lob_text{};
    struct Clear {
        OMVar* a;
        OMVar* b;
        OMVar* c;
        ~Clear() {
            var_clear(a);
            var_clear(b);
            var_clear(c);
        }
    } clear{&pat, &col, &lob_text};
    compute_expr(ft_pattern, &pat, ws);
    if (var_is_null(&pat) || var_len(&pat) == 0) return false;
    // a rebuilt scan reads the indexed column from its own output row, as it stands
    const int out = static_cast<UniState*>(s)->ft_out;
    const OMVar* value = &col;
    if (ft_column) compute_expr(ft_column, &col, ws);
    else if (s->h.row && out >= 0 && out < col_num) value = &s->h.row[out];
    if (var_is_null(value) || var_len(value) == 0) return false;
    TextPattern* tp = parse_pattern(static_cast<const char*>(var_data(&pat)), int(var_len(&pat)));
    Word* words = ftidx_split_value(idx, value, &lob_text);
    struct Words {
        Word* w;
        ~Words() { free_word_list(w); }
    } own{words};
    int n = 0;
    return ft_words_match(tp, words, n, static_cast<UniState*>(s)->ft_absent, 0);
}

void BtUniScan::pause(char* ws) { uidx.pause(ws); }

void BtUniScan::stop(char* ws) {
    uidx.stop(ws);
    uidx.is(ws)->positions.clear();
}

void BtUniScan::clean(char* ws) {
    TabState* s = st(ws);
    stop(ws);
    uidx.clean(ws);
    tab_release_state(this, s);
    s->h.row = nullptr;
}

int BtUniScan::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                   int key_num, Eval** keys, XList* started, XList* placed) {
    TabState* s = st(ws);
    UIdxState* x = uidx.is(ws);
    // A distributed run has no init and clean around it: it works in a zeroed state and
    // puts the execution's own back when it returns, having given back what it opened.
    struct Restore {
        TabScan* scan;
        TabState* s;
        UIdxState* x;
        TabState saved;
        XVector1K<LPos> saved_poss;
        ~Restore() {
            tab_release_state(scan, s);
            x->positions.clear();
            *s = saved;
            x->positions = saved_poss;
        }
    } restore{this, s, x, *s, x->positions};
    memset(static_cast<void*>(s), 0, sizeof(TabState));
    x->positions = XVector1K<LPos>{};
    tab_open_for(this, s);
    init_parti_keys(this, s, ws);
    {
        IntervalLock lock(s->tab, db_id, tab_id);
        collect_rowpos(ws, false);  // the element ejectors test no row again
    }
    // The list is taken out of the state: the creation calls own it for this run.
    XVector1K<LPos> poss = x->positions;
    x->positions = XVector1K<LPos>{};
    struct Free {
        XVector1K<LPos>* p;
        ~Free() { p->clear(); }
    } free_poss{&poss};
    const uint16_t step = node_no;
    const PE consumer = pe_unpack(cons_pe);
    if (poss.size() == 0) {
        const PE here{int16_t(my_node_id), 0};
        eje_append(started, here, step);
        eje_append(placed, here, step);
        dist_calls->rpc_cre_idxscan_ej(ws, uint16_t(my_node_id), query, step, uint16_t(cons_step), para, uint8_t(mode),
                                       npe, pes, consumer, key_num, keys, col_num, targets, filter2, poss, 0, 0);
        return 1;
    }
    return uidx_run_ejectors(this, ws, poss, query, npe, pes, cons_step, cons_pe, mode, key_num, keys, started, placed);
}

// ---------------------------------------------------------------- the kinds
FtIdxScan::FtIdxScan(MemCtx* mem, Index* idx, Eval** outputs, int output_count, IKey* plows, IKey* phighs, int ppairs,
                     IKey* slows, IKey* shighs, int spairs, Eval* pattern, Eval* filter, Eval* post, bool upd,
                     uint16_t step, uint8_t in_slot)
    : BtUniScan(mem, idx->table, outputs, output_count, nullptr, filter, post, upd, step, in_slot) {
    tag = TAG_FTIDX_SCAN;
    set_parti_keys(plows, phighs, ppairs, slows, shighs, spairs);
    ft_pattern = pattern;
    keep_search_index(idx, ft_index, ft_index_id);
}

FtIdxScan::FtIdxScan(MemCtx* mem, int db, int table_id, int index_id, Eval** outputs, int output_count, IKey* plows,
                     IKey* phighs, int ppairs, IKey* slows, IKey* shighs, int spairs, Eval* pattern, Eval* filter,
                     Eval* post, bool upd, uint16_t step, uint8_t in_slot)
    : BtUniScan(mem, db, table_id, outputs, output_count, nullptr, filter, post, upd, step, in_slot) {
    tag = TAG_FTIDX_SCAN;
    set_parti_keys(plows, phighs, ppairs, slows, shighs, spairs);
    ft_pattern = pattern;
    ft_index_id = index_id;
    idx_id = index_id;
}

BmpIdxScan::BmpIdxScan(MemCtx* mem, Table* t, Eval** outputs, int output_count, IKey* plows, IKey* phighs, int ppairs,
                       IKey* slows, IKey* shighs, int spairs, Node* set, Eval* filter, Eval* post, bool upd,
                       uint16_t step, uint8_t in_slot)
    : BtUniScan(mem, t, outputs, output_count, nullptr, filter, post, upd, step, in_slot) {
    tag = TAG_BMPIDX_SCAN;
    set_parti_keys(plows, phighs, ppairs, slows, shighs, spairs);
    bmp_keys = set;
}

BmpIdxScan::BmpIdxScan(MemCtx* mem, int db, int table_id, Eval** outputs, int output_count, IKey* plows,
                       IKey* phighs, int ppairs, IKey* slows, IKey* shighs, int spairs, Node* set, Eval* filter,
                       Eval* post, bool upd, uint16_t step, uint8_t in_slot)
    : BtUniScan(mem, db, table_id, outputs, output_count, nullptr, filter, post, upd, step, in_slot) {
    tag = TAG_BMPIDX_SCAN;
    set_parti_keys(plows, phighs, ppairs, slows, shighs, spairs);
    bmp_keys = set;
    if (!set) {
        MemCtx* m = mem ? mem : curr_mem();
        // no partition pruning: the ranges were planned for an index's partitioning, which
        // need not be the table's
        whole = new (mc_alloc0(m, sizeof(SeqScan))) SeqScan(m, db, table_id, outputs, output_count, nullptr, nullptr,
                                                            0, nullptr, nullptr, 0, filter, post, upd, step, in_slot);
    }
}

// Without a scan set every operation is the whole read's; the output row is the whole
// read's too, so what reads this node's columns reads the rows it produces.
void BmpIdxScan::init(char* ws) {
    if (!whole) return BtUniScan::init(ws);
    memset(static_cast<void*>(st(ws)), 0, sizeof(UniState));
    whole->init(ws);
    st(ws)->h.row = whole->st(ws)->h.row;
}
int BmpIdxScan::begin(char* ws) {
    if (!whole) return BtUniScan::begin(ws);
    return whole->begin(ws);
}
int BmpIdxScan::next(char* ws) {
    if (!whole) return BtUniScan::next(ws);
    TabState* s = st(ws);
    int r = whole->next(ws);
    s->h.n_rows = whole->st(ws)->h.n_rows;  // the row counter ROWNUM over this scan reads
    return r;
}
void BmpIdxScan::pause(char* ws) {
    if (!whole) return BtUniScan::pause(ws);
    whole->pause(ws);
}
void BmpIdxScan::stop(char* ws) {
    if (!whole) return BtUniScan::stop(ws);
    whole->stop(ws);
}
void BmpIdxScan::clean(char* ws) {
    if (!whole) return BtUniScan::clean(ws);
    whole->clean(ws);
    st(ws)->h.row = nullptr;
}
int BmpIdxScan::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                    int key_num, Eval** keys, XList* started, XList* placed) {
    if (!whole) return BtUniScan::run(ws, query, npe, pes, cons_step, cons_pe, mode, key_num, keys, started, placed);
    return whole->run(ws, query, npe, pes, cons_step, cons_pe, mode, key_num, keys, started, placed);
}

RtIdxScan::RtIdxScan(MemCtx* mem, Index* idx, Eval** outputs, int output_count, IKey* plows, IKey* phighs, int ppairs,
                     IKey* slows, IKey* shighs, int spairs, RKey* key, Eval* filter, Eval* post, bool upd,
                     uint16_t step, uint8_t in_slot)
    : BtUniScan(mem, idx->table, outputs, output_count, nullptr, filter, post, upd, step, in_slot) {
    tag = TAG_RTIDX_SCAN;
    set_parti_keys(plows, phighs, ppairs, slows, shighs, spairs);
    rt_keys = key;
    keep_search_index(idx, rt_index, rt_index_id);
}
