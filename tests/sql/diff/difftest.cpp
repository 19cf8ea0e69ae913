// difftest.cpp: the differential SQL test. A seeded generator writes queries in the
// dialect our server shares with PostgreSQL (joins of every kind, grouping and HAVING,
// sub-queries correlated and not (also over WITH queries, and with a set operation as
// their body), IN / NOT IN / EXISTS / ANY / ALL over NULLs, CASE,
// COALESCE, NULLIF, set operations, window functions, ORDER BY with LIMIT) over three
// small tables with NULLs; each query runs on one server of ours and one throwaway
// PostgreSQL (tests/harness/throwaway_pg.sh), and the answers must agree.
//
// Answers compare as multisets of rows; a query with ORDER BY ... LIMIT is ordered by
// every output column (NULLs placed explicitly), so its order is total and compares as a
// sequence. Cells compare by value: a cell that reads as a number is rounded to 9
// significant digits (1.0 = 1 = 1.000000001 in the last place), any other as its text;
// two numbers that still differ agree within a millionth (our AVG over integers keeps 6
// fraction digits by its division rule: 1.333333 where PostgreSQL gives 1.3333333333333333).
//
// The generator keeps clear of what the two engines rightly do differently: integer
// division (no "/" at all), where NULLs sort (never left to the engine), '' (never
// generated), floating point (only INTEGER and NUMERIC columns), texts of numbers.
//
// Environment (defaults run the suite's fixed seed):
//   SV_DIFF_SEED=N        seed of the data and the queries (1)
//   SV_DIFF_QUERIES=M     number of queries (800)
//   SV_DIFF_FEATURES=...  comma list over the default set: "all", "none", "name" to turn a
//                         family on, "-name" off (the families are in kFeatures below)
//   SV_DIFF_SHOW=K        disagreements printed in full (20)
//   SV_DIFF_SQL=FILE      instead of generated queries, the statements of FILE (one a
//                         line) on the same tables, with both answers printed
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "harness/instance.h"
#include "net/client.h"
#include "net/wire_format.h"

namespace {

// The feature families the generator can use; each is switched by its name. The second
// field says whether the suite's fixed run uses it: families off by default make shapes
// that our server still answers wrongly (listed in DEVELOPMENT.md).
struct Feature {
    const char* name;
    bool on;
    const char* what;
};
const Feature kFeatures[] = {
    {"join", true, "inner, cross and comma joins of two or three tables"},
    {"outer", true, "LEFT, RIGHT and FULL joins"},
    {"outer_chain", true, "outer joins among more than two FROM items"},
    {"group", true, "GROUP BY with COUNT, SUM, MIN, MAX, AVG, COUNT(DISTINCT)"},
    {"having", true, "HAVING over aggregates and grouping columns"},
    {"distinct", true, "SELECT DISTINCT"},
    {"scalar", true, "scalar sub-queries in the select list and conditions"},
    {"scalar_in", true, "a scalar sub-query left of IN, NOT IN, ANY, ALL (sub-query)"},
    {"in_multi", true, "the left of IN, NOT IN, ANY, ALL (sub-query) over two FROM items"},
    {"derived", true, "sub-queries in FROM"},
    {"corr", true, "correlated sub-queries (scalar, IN, EXISTS, ANY/ALL)"},
    {"in", true, "IN and NOT IN over lists and sub-queries, NULLs included"},
    {"exists", true, "EXISTS and NOT EXISTS"},
    {"quant", true, "comparisons with ANY and ALL sub-queries"},
    {"rowin", true, "row-valued (a, b) IN / NOT IN sub-queries"},
    {"case", true, "CASE expressions, simple and searched"},
    {"coalesce", true, "COALESCE and NULLIF"},
    {"between", true, "BETWEEN and NOT BETWEEN"},
    {"between_null", true, "BETWEEN with a bare NULL bound"},
    {"setop", true, "UNION, INTERSECT, EXCEPT (and ALL) of two or three queries"},
    {"setop_all_first", true, "chains of three queries whose first operator is UNION ALL"},
    {"window", true, "RANK, DENSE_RANK, ROW_NUMBER, COUNT/SUM/MIN/MAX OVER (...)"},
    {"limit", true, "ORDER BY every output column with LIMIT and OFFSET"},
    {"derived_join", true, "ORDER BY ... LIMIT over the query as a derived table"},
    {"window_corr", true, "correlated sub-queries beside window functions"},
    {"avg", true, "AVG over integers and NUMERIC(4,1) (ours keeps 6 decimals: 1.333333)"},
    {"text", true, "text columns, comparisons, UPPER/LOWER"},
    {"alias_clash", true, "select-list aliases named like columns, bare column names"},
    {"names", true, "a table by its own name outside, aliased in an inner query"},
    {"group_expr", true, "GROUP BY an expression that the select list names"},
    {"with_ref", true, "WITH queries read as FROM items (often the only one) by correlated sub-queries"},
    {"corr_setop", true, "correlated sub-queries whose body is UNION, INTERSECT or EXCEPT"},
};

struct Config {
    uint64_t seed = 1;
    int queries = 800;
    int show = 20;
    std::map<std::string, bool> on;
};

bool parse_features(const std::string& list, std::map<std::string, bool>* on, std::string* err) {
    std::stringstream ss(list);
    std::string w;
    while (std::getline(ss, w, ',')) {
        if (w.empty()) continue;
        if (w == "all" || w == "none") {
            for (auto& f : kFeatures) (*on)[f.name] = w == "all";
            continue;
        }
        bool v = w[0] != '-';
        std::string n = v ? w : w.substr(1);
        if (!on->count(n)) {
            *err = "unknown feature '" + n + "'";
            return false;
        }
        (*on)[n] = v;
    }
    return true;
}

// ---------------------------------------------------------------------------------
// The generator.

enum Ty { INT, TXT };

struct Item {
    std::string alias;  // how the query names it (the table's own name when unaliased)
};

struct Scope {
    std::vector<Item> items;
    const Scope* outer = nullptr;
};

// The shared tables: id (never NULL, unique), a and b (small integers), c (short text),
// d (NUMERIC(4,1)).
const char* kTables[] = {"t1", "t2", "t3"};
const char* kIntCols[] = {"a", "b", "id", "d", "a", "b"};

class Gen {
public:
    Gen(uint64_t seed, const std::map<std::string, bool>& on) : rng_(seed), on_(on) {}

    bool f(const char* name) const { return on_.at(name); }
    uint64_t r(uint64_t n) { return rng_() % n; }
    bool p(int percent) { return (int)r(100) < percent; }

    // The data: INSERT statements for both engines.
    std::vector<std::string> data() {
        std::vector<std::string> out;
        const int rows[] = {8, 7, 5};
        const char* texts[] = {"'a'", "'b'", "'ab'", "'B'", "'ba'", "NULL"};
        const char* nums[] = {"0.5", "1.0", "2.5", "-1.5", "3.0", "NULL"};
        for (int t = 0; t < 3; t++) {
            std::string s = std::string("insert into ") + kTables[t] + " values ";
            for (int i = 0; i < rows[t]; i++) {
                auto small = [&] { return p(20) ? std::string("NULL") : std::to_string(r(4)); };
                if (i) s += ", ";
                s += "(" + std::to_string(i + 1) + ", " + small() + ", " + small() + ", " + texts[r(6)] + ", " +
                     nums[r(6)] + ")";
            }
            out.push_back(s);
        }
        return out;
    }

    // One query and whether its rows come in a total order.
    std::string query(bool* ordered) {
        nalias_ = 0;
        withs_.clear();
        *ordered = false;
        int ncols = 1 + (int)r(3);
        std::vector<Ty> types;
        for (int i = 0; i < ncols; i++) types.push_back(f("text") && p(25) ? TXT : INT);
        names_.clear();
        for (int i = 0; i < ncols; i++) {
            std::string n = "o" + std::to_string(i + 1);
            if (f("alias_clash") && p(30)) n = std::string(1, "abc"[r(3)]);
            if (std::find(names_.begin(), names_.end(), n) != names_.end()) n = "o" + std::to_string(i + 1);
            names_.push_back(n);
        }
        std::string q;
        if (f("setop") && p(20)) {
            q = setop(types);
        } else {
            q = core(types, nullptr, true);
        }
        if (f("limit") && p(20)) {
            // every output column in the order, NULLs placed explicitly: a total order
            std::string ord;
            bool wrap = f("derived_join") && p(50);
            for (int i = 0; i < ncols; i++) {
                bool desc = p(30);
                if (i) ord += ", ";
                if (wrap) {
                    std::string c = "q." + names_[i];
                    ord += "case when " + c + " is null then 0 else 1 end" + (desc ? " desc" : "") + ", " + c +
                           (desc ? " desc" : "");
                } else {
                    ord += std::to_string(i + 1) + (desc ? " desc" : "") + (p(50) ? " nulls first" : " nulls last");
                }
            }
            q = wrap ? "select * from (" + q + ") q order by " + ord : q + " order by " + ord;
            q += " limit " + std::to_string(r(6));
            if (p(30)) q += " offset " + std::to_string(r(4));
            *ordered = true;
        }
        // the WITH queries the FROM items named, before the whole statement
        if (!withs_.empty()) {
            std::string w = "with ";
            for (size_t i = 0; i < withs_.size(); i++) w += (i ? ", " : "") + withs_[i];
            q = w + " " + q;
        }
        return q;
    }

private:
    std::string alias() { return "x" + std::to_string(++nalias_); }

    std::string setop(const std::vector<Ty>& types) {
        static const char* ops[] = {"union", "union all", "intersect", "intersect all", "except", "except all"};
        int n = p(40) ? 3 : 2;
        std::string q = core(types, nullptr, false);
        for (int i = 1; i < n; i++) {
            const char* op = ops[r(6)];
            if (n == 3 && i == 1 && !f("setop_all_first") && std::string(op) == "union all") op = "union";
            q += std::string(" ") + op + " " + core(types, nullptr, false);
        }
        return q;
    }

    // A column of the given type from an item of scope (or of an enclosing scope when
    // allowed): "x1.a". Bare names when alias_clash asks and the scope has one item.
    std::string col(const Scope& s, Ty t, bool outer_ok = false) {
        const Scope* sc = &s;
        if (outer_ok && s.outer && p(40)) sc = s.outer;
        const Item& it = sc->items[r(sc->items.size())];
        std::string c = t == TXT ? "c" : kIntCols[r(6)];
        if (f("alias_clash") && sc == &s && s.items.size() == 1 && !s.outer && p(30)) return c;
        return it.alias + "." + c;
    }

    // e with its columns unqualified where the scope has one item: two spellings of one
    // expression (c, x1.c) give the same text.
    static std::string bare(const Scope& s, std::string e) {
        if (s.items.size() != 1) return e;
        std::string q = s.items[0].alias + ".";
        for (size_t at; (at = e.find(q)) != std::string::npos;) e.erase(at, q.size());
        return e;
    }

    std::string lit(Ty t) {
        if (t == TXT) {
            static const char* v[] = {"'a'", "'b'", "'ab'", "'B'", "'c'"};
            return v[r(5)];
        }
        return std::to_string((int)r(5) - 1);
    }

    std::string texpr(const Scope& s, int depth, bool corr) {
        int k = (int)r(depth > 0 ? 7 : 2);
        switch (k) {
        case 0:
        case 1:
            return col(s, TXT, corr);
        case 2:
            return lit(TXT);
        case 3:
            if (!f("case")) return col(s, TXT, corr);
            return "case when " + cond(s, depth - 1, corr) + " then " + texpr(s, depth - 1, corr) + " else " +
                   texpr(s, depth - 1, corr) + " end";
        case 4:
            if (!f("coalesce")) return col(s, TXT, corr);
            return "coalesce(" + col(s, TXT, corr) + ", " + lit(TXT) + ")";
        case 5:
            return std::string(p(50) ? "upper(" : "lower(") + col(s, TXT, corr) + ")";
        default:
            if (!f("scalar") || no_scalar_) return col(s, TXT, corr);
            return scalar(s, TXT, corr);
        }
    }

    std::string iexpr(const Scope& s, int depth, bool corr) {
        int k = (int)r(depth > 0 ? 12 : 3);
        switch (k) {
        case 0:
        case 1:
            return col(s, INT, corr);
        case 2:
            return lit(INT);
        case 3:
            return col(s, INT, corr) + (p(50) ? " + " : " - ") + iexpr(s, depth - 1, corr);
        case 4:
            return col(s, INT, corr) + " * " + std::to_string(r(3) + 1);
        case 5:
            return p(50) ? "-" + col(s, INT, corr) : "abs(" + col(s, INT, corr) + " - " + lit(INT) + ")";
        case 6:
            if (!f("case")) return col(s, INT, corr);
            if (p(40))
                return "case " + col(s, INT, corr) + " when " + lit(INT) + " then " + iexpr(s, depth - 1, corr) +
                       " when " + lit(INT) + " then " + lit(INT) + (p(50) ? "" : " else " + lit(INT)) + " end";
            return "case when " + cond(s, depth - 1, corr) + " then " + iexpr(s, depth - 1, corr) +
                   (p(70) ? " else " + iexpr(s, depth - 1, corr) : "") + " end";
        case 7:
            if (!f("coalesce")) return col(s, INT, corr);
            return "coalesce(" + col(s, INT, corr) + ", " + iexpr(s, depth - 1, corr) + ")";
        case 8:
            if (!f("coalesce")) return col(s, INT, corr);
            return "nullif(" + col(s, INT, corr) + ", " + lit(INT) + ")";
        case 9:
        case 10:
            if (!f("scalar") || no_scalar_) return col(s, INT, corr);
            return scalar(s, INT, corr);
        default:
            return col(s, INT, corr);
        }
    }

    std::string expr(const Scope& s, Ty t, int depth, bool corr = false) {
        return t == TXT ? texpr(s, depth, corr) : iexpr(s, depth, corr);
    }

    // A FROM item over one of the tables: "t2 x3" or a derived table with the same
    // columns. The item's name goes into scope.
    std::string table_item(Scope* s, bool inner) {
        const char* t = kTables[r(3)];
        if (f("derived") && !inner && p(15)) {
            std::string a = alias();
            Scope in;
            std::string ia = alias();
            in.items.push_back({ia});
            std::string text = "(select " + ia + ".id as id, " + iexpr(in, 1, false) + " as a, " + ia + ".b as b, " +
                               ia + ".c as c, " + ia + ".d as d from " + t + " " + ia;
            if (p(60)) text += " where " + cond(in, 1, false);
            text += ") " + a;
            s->items.push_back({a});
            return text;
        }
        // A WITH query over one table with the same columns (a filter of its own now and
        // then), read under an alias; the sub-queries of the query correlate with it.
        if (f("with_ref") && !inner && p(12)) {
            std::string w = "w" + std::to_string(withs_.size() + 1);
            Scope in;
            std::string ia = alias();
            in.items.push_back({ia});
            std::string body = "select " + ia + ".id as id, " + ia + ".a as a, " + ia + ".b as b, " + ia + ".c as c, " +
                               ia + ".d as d from " + t + " " + ia;
            if (p(40)) body += " where " + cond(in, 0, false);
            withs_.push_back(w + " as (" + body + ")");
            std::string a = alias();
            s->items.push_back({a});
            return w + " " + a;
        }
        // A table by its own name (no alias) in an outer query: inner queries that alias
        // the same table must still see the outer one by that name.
        if (f("names") && !inner && s->items.empty() && p(30)) {
            s->items.push_back({t});
            return t;
        }
        std::string a = alias();
        s->items.push_back({a});
        return std::string(t) + (p(50) ? " as " : " ") + a;
    }

    std::string from(Scope* s) {
        std::string text = table_item(s, false);
        if (!f("join") && !f("outer")) return text;
        int n = p(45) ? 1 : (p(70) ? 2 : 3);
        size_t vis = 0;  // items before a comma are out of reach of later ON conditions
        for (int i = 1; i < n; i++) {
            int kind = (int)r(6);
            if (!f("outer") && kind >= 2 && kind <= 4) kind = 0;
            if (!f("join") && (kind < 2 || kind > 4)) kind = 2;
            // outer_chain off: outer joins of two items only
            if (kind >= 2 && kind <= 4 && i > 1 && !f("outer_chain")) kind = 0;
            size_t before = s->items.size();
            static const char* joins[] = {" join ", " inner join ", " left join ", " right outer join ", " full join "};
            if (kind <= 4) {
                std::string it = table_item(s, false);
                text += joins[kind] + it + " on " + join_cond(*s, vis, before, kind == 4);
                if (kind >= 2 && !f("outer_chain")) break;
            } else if (p(50)) {
                text += " cross join " + table_item(s, false);
            } else {
                text += ", " + table_item(s, false);
                vis = before;
            }
        }
        return text;
    }

    // Join conditions: an equality between the new item and an earlier one in reach,
    // sometimes more. FULL joins keep to conjunctions of equalities (all PostgreSQL can do).
    std::string join_cond(const Scope& s, size_t vis, size_t newi, bool full) {
        const std::string& n = s.items[newi].alias;
        const std::string& o = s.items[vis + r(newi - vis)].alias;
        const char* cols[] = {"a", "b", "a", "id"};
        std::string c = n + "." + cols[r(4)] + " = " + o + "." + cols[r(4)];
        if (full) {
            if (p(30)) c += " and " + n + ".c = " + o + ".c";
            return c;
        }
        Scope reach;
        reach.items.assign(s.items.begin() + vis, s.items.end());
        if (p(30)) c += (p(50) ? " and " : " or ") + cond(reach, 1, false);
        return c;
    }

    // A sub-query's FROM: one table under a fresh alias in a scope whose outer is s.
    Scope sub_scope(const Scope& s, std::string* from_text) {
        Scope in;
        in.outer = &s;
        const char* t = kTables[r(3)];
        std::string a = alias();
        in.items.push_back({a});
        *from_text = std::string(t) + " " + a;
        return in;
    }

    // A correlating condition of a sub-query (when corr is on and chosen), else one of
    // its own, or none.
    std::string sub_where(const Scope& in, bool allow_corr) {
        bool corr = allow_corr && f("corr") && !no_sub_ && p(60);
        if (corr) {
            std::string c = in.items[0].alias + "." + (p(50) ? "a" : "b") + " " + cmp() + " " + col(*in.outer, INT);
            if (p(30)) c += " and " + cond(in, 0, false);
            return " where " + c;
        }
        if (p(50)) return " where " + cond(in, 1, false);
        return "";
    }

    std::string scalar(const Scope& s, Ty t, bool outer_corr) {
        (void)outer_corr;
        std::string ft;
        Scope in = sub_scope(s, &ft);
        std::string agg;
        std::string c = in.items[0].alias + "." + (t == TXT ? "c" : kIntCols[r(6)]);
        if (t == TXT)
            agg = std::string(p(50) ? "max(" : "min(") + c + ")";
        else {
            static const char* a[] = {"max(", "min(", "sum(", "count("};
            agg = std::string(a[r(4)]) + c + ")";
        }
        return "(select " + agg + " from " + ft + sub_where(in, true) + ")";
    }

    static const char* cmp_of(int k) {
        static const char* c[] = {"=", "<>", "<", "<=", ">", ">="};
        return c[k];
    }
    const char* cmp() { return cmp_of((int)r(6)); }

    // A single-column sub-query of type t: "select x4.a from t2 x4 where ...".
    std::string col_sub(const Scope& s, Ty t) {
        std::string ft;
        Scope in = sub_scope(s, &ft);
        std::string c = t == TXT ? in.items[0].alias + ".c" : expr(in, INT, 0);
        std::string q = "select " + c + " from " + ft + sub_where(in, true);
        if (f("corr_setop") && f("corr") && !no_sub_ && p(20)) q += setop_branch(s, t);
        return q;
    }

    // A set operation's second input for a sub-query's body over s: a query of its own,
    // correlated or not, or a constant row.
    std::string setop_branch(const Scope& s, Ty t) {
        static const char* ops[] = {" union all ", " union ", " intersect ", " except "};
        std::string op = ops[r(4)];
        if (p(30)) return op + "select " + lit(t) + (p(50) ? "" : " from t1 where 1 = 0");
        std::string ft;
        Scope in = sub_scope(s, &ft);
        std::string c = t == TXT ? in.items[0].alias + ".c" : in.items[0].alias + "." + kIntCols[r(6)];
        return op + "select " + c + " from " + ft + sub_where(in, true);
    }

    // The left operand of IN / ANY / ALL over a sub-query: a scalar sub-query there is
    // answered wrongly by our server (scalar_in).
    // in_multi off: an operand over one FROM item only.
    std::string left_of_sub(const Scope& s, Ty t, int depth, bool corr) {
        Scope one;
        one.items.push_back(s.items[r(s.items.size())]);
        one.outer = s.outer;
        const Scope& from = f("in_multi") ? s : one;
        if (!f("scalar_in")) no_scalar_++;
        std::string e = expr(from, t, depth - 1, corr);
        if (!f("scalar_in")) no_scalar_--;
        return e;
    }

    std::string cond(const Scope& s, int depth, bool corr) {
        int k = (int)r(depth > 0 ? 16 : 6);
        switch (k) {
        case 0:
        case 1:
        case 2:
            return iexpr(s, depth - 1, corr) + " " + cmp() + " " + iexpr(s, depth - 1, corr);
        case 3:
            if (!f("text")) return col(s, INT, corr) + " " + cmp() + " " + lit(INT);
            return texpr(s, depth - 1, corr) + " " + cmp() + " " + (p(50) ? lit(TXT) : texpr(s, depth - 1, corr));
        case 4:
            return expr(s, p(70) ? INT : TXT, depth - 1, corr) + (p(50) ? " is null" : " is not null");
        case 5: {
            if (!f("in")) return col(s, INT, corr) + " is null";
            std::string l = lit(INT) + ", " + (p(40) ? "NULL" : lit(INT));
            if (p(50)) l += ", " + lit(INT);
            return col(s, INT, corr) + (p(50) ? " in (" : " not in (") + l + ")";
        }
        case 6:
            return "(" + cond(s, depth - 1, corr) + " and " + cond(s, depth - 1, corr) + ")";
        case 7:
            return "(" + cond(s, depth - 1, corr) + " or " + cond(s, depth - 1, corr) + ")";
        case 8:
            return "not (" + cond(s, depth - 1, corr) + ")";
        case 9: {
            if (!f("between")) return col(s, INT, corr) + " is not null";
            std::string lo = lit(INT), hi = lit(INT);
            if (f("between_null") && p(30)) (p(50) ? lo : hi) = "NULL";
            return iexpr(s, depth - 1, corr) + (p(50) ? " between " : " not between ") + lo + " and " + hi;
        }
        case 10:
        case 11: {
            if (!f("in")) return col(s, INT, corr) + " is not null";
            Ty t = f("text") && p(25) ? TXT : INT;
            return left_of_sub(s, t, depth, corr) + (p(50) ? " in (" : " not in (") + col_sub(s, t) + ")";
        }
        case 12: {
            if (!f("exists")) return col(s, INT, corr) + " is null";
            std::string ft;
            Scope in = sub_scope(s, &ft);
            std::string body = "select 1 from " + ft + sub_where(in, true);
            if (f("corr_setop") && f("corr") && !no_sub_ && p(20)) body += setop_branch(s, INT);
            return std::string(p(50) ? "exists" : "not exists") + " (" + body + ")";
        }
        case 13: {
            if (!f("quant")) return col(s, INT, corr) + " = " + lit(INT);
            return left_of_sub(s, INT, depth, corr) + " " + cmp() + (p(50) ? " any (" : " all (") + col_sub(s, INT) +
                   ")";
        }
        case 14: {
            if (!f("rowin")) return col(s, INT, corr) + " <> " + lit(INT);
            std::string ft;
            Scope in = sub_scope(s, &ft);
            const std::string& a = in.items[0].alias;
            return "(" + col(s, INT, corr) + ", " + col(s, INT, corr) + ")" + (p(50) ? " in " : " not in ") +
                   "(select " + a + ".a, " + a + ".b from " + ft + sub_where(in, true) + ")";
        }
        default:
            return col(s, INT, corr) + " " + cmp() + " " + lit(INT);
        }
    }

    // A window function over the scope's rows: deterministic whatever order ties come in
    // (RANK and aggregates over peers; ROW_NUMBER and ROWS frames only under an order by
    // every item's unique id).
    std::string window(const Scope& s) {
        std::string part = p(60) ? "partition by " + col(s, p(70) ? INT : TXT) + " " : "";
        std::string key = "coalesce(" + col(s, INT) + ", -9)";
        std::string ids;
        for (auto& it : s.items) ids += std::string(ids.empty() ? "" : ", ") + "coalesce(" + it.alias + ".id, 0)";
        switch (r(7)) {
        case 0:
            return "rank() over (" + part + "order by " + key + ")";
        case 1:
            return "dense_rank() over (" + part + "order by " + key + (p(50) ? " desc" : "") + ")";
        case 2:
            return "row_number() over (" + part + "order by " + ids + ")";
        case 3:
            return "count(*) over (" + part + ")";
        case 4:
            return std::string(p(50) ? "sum(" : "max(") + col(s, INT) + ") over (" + part + "order by " + key + ")";
        case 5:
            return "sum(" + col(s, INT) + ") over (" + part + "order by " + ids +
                   " rows between 1 preceding and current row)";
        default:
            return "min(" + col(s, INT) + ") over (" + part + ")";
        }
    }

    std::string agg(const Scope& s, Ty t) {
        if (t == TXT) return std::string(p(50) ? "max(" : "min(") + col(s, TXT) + ")";
        switch (r(8)) {
        case 0:
            return "count(*)";
        case 1:
            return "count(" + col(s, p(70) ? INT : TXT) + ")";
        case 2:
            return "count(distinct " + col(s, INT) + ")";
        case 3:
            return "sum(" + iexpr(s, 1, false) + ")";
        case 4:
            return f("avg") ? "avg(" + col(s, INT) + ")" : "count(*)";
        case 5:
            return "min(" + iexpr(s, 1, false) + ")";
        case 6:
            return f("case") ? "sum(case when " + cond(s, 1, false) + " then 1 else 0 end)" : "max(" + col(s, INT) + ")";
        default:
            return "max(" + col(s, INT) + ")";
        }
    }

    // One SELECT whose outputs have the given types. top: the query's outermost core
    // (its outputs carry the names of names_).
    std::string core(const std::vector<Ty>& types, const Scope* outer, bool top) {
        (void)top;
        Scope s;
        s.outer = outer;
        std::string fr = from(&s);
        std::string sel;
        bool grouped = f("group") && p(30);
        std::string tail;
        if (grouped) {
            // grouping keys: columns, or (group_expr) expressions repeated in the select list
            std::vector<std::pair<Ty, std::string>> keys;
            int nk = 1 + (int)r(2);
            for (int i = 0; i < nk; i++) {
                Ty t = f("text") && p(30) ? TXT : INT;
                std::string k = col(s, t);
                if (t == INT && f("group_expr") && p(40)) k = k + " + " + std::to_string(r(3) + 1);
                // a key named twice is refused by our server (error 19044), by rule, also
                // in two spellings (c and x1.c)
                bool dup = false;
                for (auto& o : keys) dup = dup || bare(s, o.second) == bare(s, k);
                if (!dup) keys.push_back({t, k});
            }
            std::vector<bool> used(keys.size());
            for (size_t i = 0; i < types.size(); i++) {
                std::string e;
                // a key shown twice under two names is refused by our server (19039),
                // one of the alias faults that group_expr exercises
                for (size_t k = 0; k < keys.size(); k++)
                    if (keys[k].first == types[i] && (!used[k] || f("group_expr")) && p(60)) {
                        e = keys[k].second;
                        used[k] = true;
                    }
                if (e.empty()) e = agg(s, types[i]);
                sel += std::string(i ? ", " : "") + e + " as " + names_[i];
            }
            std::string w = p(50) ? " where " + cond(s, 1, false) : "";
            tail = w + " group by ";
            for (size_t i = 0; i < keys.size(); i++) tail += std::string(i ? ", " : "") + keys[i].second;
            if (f("having") && p(50)) {
                tail += " having " + agg(s, INT) + " " + cmp() + " " + lit(INT);
                if (p(30)) tail += std::string(p(50) ? " and " : " or ") + keys[0].second + " is not null";
            }
        } else {
            std::vector<bool> win(types.size());
            bool any_win = false;
            for (size_t i = 0; i < types.size(); i++) any_win |= win[i] = types[i] == INT && f("window") && p(15);
            // window_corr off: no correlated sub-queries beside a window function
            bool quiet = any_win && !f("window_corr");
            if (quiet) no_sub_++;
            for (size_t i = 0; i < types.size(); i++) {
                std::string e = win[i] ? window(s) : expr(s, types[i], 2, false);
                sel += std::string(i ? ", " : "") + e + " as " + names_[i];
            }
            if (p(65)) tail = " where " + cond(s, 2, false);
            if (quiet) no_sub_--;
        }
        bool distinct = f("distinct") && p(15);
        return std::string("select ") + (distinct ? "distinct " : "") + sel + " from " + fr + tail;
    }

    std::mt19937_64 rng_;
    const std::map<std::string, bool>& on_;
    int nalias_ = 0;
    int no_sub_ = 0;     // above 0: no correlated sub-queries here
    int no_scalar_ = 0;  // above 0: no scalar sub-queries here
    std::vector<std::string> names_;
    std::vector<std::string> withs_;  // "w1 as (select ...)" of the query being made
};

// ---------------------------------------------------------------------------------
// Answers.

struct Answer {
    bool error = false;
    std::string message;
    std::vector<std::vector<std::string>> rows;  // normalised cells; NULL as "NULL"
};

// A cell as compared: a number rounded to 9 significant digits, any other text as is.
std::string norm_cell(const std::string& t) {
    if (t.empty()) return t;
    char* end = nullptr;
    errno = 0;
    double v = strtod(t.c_str(), &end);
    bool numeric = end && *end == 0 && (isdigit((unsigned char)t[0]) || t[0] == '-' || t[0] == '.' || t[0] == '+') &&
                   std::isfinite(v);
    if (!numeric) return t;
    if (v == 0) v = 0;  // -0
    char buf[64];
    snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Two cells that are both numbers agree within a millionth (relative above 1): our AVG
// and division keep 6 fraction digits where their operands are integers (AVG of 1, 2, 2 is
// 1.666667), PostgreSQL 16 significant digits.
bool cells_agree(const std::string& a, const std::string& b) {
    if (a == b) return true;
    char *ea = nullptr, *eb = nullptr;
    double x = strtod(a.c_str(), &ea), y = strtod(b.c_str(), &eb);
    if (a.empty() || b.empty() || *ea || *eb || !std::isfinite(x) || !std::isfinite(y)) return false;
    return fabs(x - y) <= 1e-6 * std::max(1.0, fabs(y));
}

bool rows_agree(const std::vector<std::vector<std::string>>& a, const std::vector<std::vector<std::string>>& b) {
    if (a == b) return true;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t j = 0; j < a[i].size(); j++)
            if (!cells_agree(a[i][j], b[i][j])) return false;
    }
    return true;
}

std::string row_line(const std::vector<std::string>& r) {
    std::string s;
    for (size_t i = 0; i < r.size(); i++) s += (i ? "\t" : "") + r[i];
    return s;
}

std::string rows_text(const Answer& a, size_t max_rows = 12) {
    if (a.error) return "  error: " + a.message + "\n";
    std::string s;
    for (size_t i = 0; i < a.rows.size() && i < max_rows; i++) s += "  " + row_line(a.rows[i]) + "\n";
    if (a.rows.size() > max_rows) s += "  ... " + std::to_string(a.rows.size()) + " rows\n";
    if (a.rows.empty()) s += "  (no rows)\n";
    return s;
}

class PgServer {
public:
    ~PgServer() { stop(); }
    bool start(std::string* err) {
        // --owner: if this program dies without stopping it, the server stops by itself
        std::string cmd = std::string(SV_THROWAWAY_PG) + " start --owner " + std::to_string(getpid()) + " 2>&1";
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) return false;
        char line[4096];
        std::string all, port;
        while (fgets(line, sizeof line, f)) {
            std::string l(line);
            all += l;
            while (!l.empty() && (l.back() == '\n')) l.pop_back();
            if (l.rfind("PGDIR=", 0) == 0) dir_ = l.substr(6);
            if (l.rfind("PGPORT=", 0) == 0) port = l.substr(7);
        }
        int rc = pclose(f);
        if (rc != 0 || dir_.empty() || port.empty()) {
            *err = all;
            return false;
        }
        conn_ = PQconnectdb(("host=" + dir_ + " port=" + port + " user=postgres dbname=postgres").c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            *err = PQerrorMessage(conn_);
            return false;
        }
        return true;
    }
    void stop() {
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        if (!dir_.empty()) {
            std::string cmd = std::string(SV_THROWAWAY_PG) + " stop " + dir_ + " >/dev/null 2>&1";
            if (system(cmd.c_str()) != 0) fprintf(stderr, "difftest: could not stop PostgreSQL in %s\n", dir_.c_str());
            dir_.clear();
        }
    }
    Answer run(const std::string& sql) {
        Answer a;
        PGresult* res = PQexec(conn_, sql.c_str());
        ExecStatusType st = PQresultStatus(res);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            a.error = true;
            a.message = PQresultErrorMessage(res);
            while (!a.message.empty() && a.message.back() == '\n') a.message.pop_back();
        } else {
            for (int i = 0; i < PQntuples(res); i++) {
                std::vector<std::string> row;
                for (int j = 0; j < PQnfields(res); j++)
                    row.push_back(PQgetisnull(res, i, j) ? "NULL" : norm_cell(PQgetvalue(res, i, j)));
                a.rows.push_back(row);
            }
        }
        PQclear(res);
        return a;
    }

private:
    std::string dir_;
    PGconn* conn_ = nullptr;
};

Answer run_ours(SvClient& client, const std::string& sql) {
    Answer a;
    ClientAnswer ans;
    if (!client.request(sql, &ans) || ans.closed) {
        a.error = true;
        a.message = "connection lost";
        return a;
    }
    if (const WireMsg* e = ans.error()) {
        a.error = true;
        a.message = e->text;
        return a;
    }
    std::vector<WireColumn> cols;
    for (auto& m : ans.msgs) {
        if (m.code == 'A') cols = m.columns;
        if (m.code != 'R') continue;
        std::vector<std::string> row;
        for (size_t i = 0; i < m.values.size(); i++) {
            const WireValue& v = m.values[i];
            row.push_back(v.is_null ? "NULL"
                                    : norm_cell(wire_value_text(i < cols.size() ? cols[i].type_id : 30, v,
                                                                ans.values_as_text)));
        }
        a.rows.push_back(row);
    }
    return a;
}

Config config_from_env(std::string* err) {
    Config c;
    for (auto& f : kFeatures) c.on[f.name] = f.on;
    if (const char* s = getenv("SV_DIFF_SEED")) c.seed = strtoull(s, nullptr, 10);
    if (const char* s = getenv("SV_DIFF_QUERIES")) c.queries = atoi(s);
    if (const char* s = getenv("SV_DIFF_SHOW")) c.show = atoi(s);
    if (const char* s = getenv("SV_DIFF_FEATURES")) parse_features(s, &c.on, err);
    return c;
}

const char* kSchema[] = {
    "create table t1 (id integer not null, a integer, b integer, c varchar(4), d numeric(4,1))",
    "create table t2 (id integer not null, a integer, b integer, c varchar(4), d numeric(4,1))",
    "create table t3 (id integer not null, a integer, b integer, c varchar(4), d numeric(4,1))",
};

TEST(DiffTest, AnswersAgreeWithPostgreSQL) {
    std::string err;
    Config cfg = config_from_env(&err);
    ASSERT_TRUE(err.empty()) << err;
    std::string fams;
    for (auto& f : kFeatures) fams += std::string(cfg.on[f.name] ? " " : " -") + f.name;
    printf("difftest: seed %llu, %d queries, features%s\n", (unsigned long long)cfg.seed, cfg.queries, fams.c_str());

    PgServer pg;
    ASSERT_TRUE(pg.start(&err)) << "PostgreSQL did not start (install postgresql-15 and libpq-dev: ./dev deps)\n"
                                << err;
    TestInstance inst{InstanceSetup::Made};
    ServerProc proc(inst, {"-child"});
    ASSERT_TRUE(proc.wait_output("Listening at port " + std::to_string(inst.port()), 60000)) << proc.output();
    SvClient client;
    ClientLogin how;
    how.port = inst.port();
    how.user = "SYSDBA";
    how.password = g_sysdba_init_pass;
    how.extra = "CHAR_SET=UTF8";
    how.timeout_ms = 60000;
    ClientAnswer la;
    ASSERT_TRUE(client.login(how, &la)) << proc.output();

    Gen gen(cfg.seed, cfg.on);
    std::vector<std::string> setup(std::begin(kSchema), std::end(kSchema));
    for (auto& s : gen.data()) setup.push_back(s);
    for (auto& s : setup) {
        Answer o = run_ours(client, s), q = pg.run(s);
        ASSERT_FALSE(o.error) << s << ": " << o.message;
        ASSERT_FALSE(q.error) << s << ": " << q.message;
    }
    pg.run("set statement_timeout = 20000");
    // the tables have no statistics, so joins look huge to the planner and each query
    // would be compiled first (tens of milliseconds each)
    pg.run("set jit = off");

    std::vector<std::string> given;
    if (const char* file = getenv("SV_DIFF_SQL")) {
        std::ifstream in(file);
        ASSERT_TRUE(in) << file;
        for (std::string l; std::getline(in, l);)
            if (!l.empty() && l[0] != '#') given.push_back(l);
        cfg.queries = (int)given.size();
        cfg.show = cfg.queries;
    }
    int differ = 0, both_refused = 0, compared = 0;
    double ours_ms = 0, pg_ms = 0;
    for (int n = 0; n < cfg.queries; n++) {
        bool ordered = false;
        std::string sql = given.empty() ? gen.query(&ordered) : given[n];
        if (!given.empty()) ordered = sql.find(" limit ") != std::string::npos;
        auto t0 = std::chrono::steady_clock::now();
        Answer o = run_ours(client, sql);
        auto t1 = std::chrono::steady_clock::now();
        Answer q = pg.run(sql);
        ours_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        pg_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
        if (o.error && o.message == "connection lost") {
            ADD_FAILURE() << "query " << n << ": the server closed the connection\n" << sql << "\n" << proc.output();
            return;
        }
        if (!given.empty())
            printf("--- %s\nours:\n%spostgresql:\n%s", sql.c_str(), rows_text(o, 40).c_str(), rows_text(q, 40).c_str());
        if (o.error && q.error) {
            both_refused++;
            continue;
        }
        compared++;
        if (!ordered) {
            std::sort(o.rows.begin(), o.rows.end());
            std::sort(q.rows.begin(), q.rows.end());
        }
        if (o.error == q.error && rows_agree(o.rows, q.rows)) continue;
        if (++differ <= cfg.show && given.empty())
            printf("--- disagreement %d (query %d)\n%s\nours:\n%spostgresql:\n%s", differ, n, sql.c_str(),
                   rows_text(o).c_str(), rows_text(q).c_str());
    }
    printf("difftest: %d queries compared, %d refused by both, %d disagreements (ours %.0f ms, PostgreSQL %.0f ms)\n",
           compared, both_refused, differ, ours_ms, pg_ms);
    EXPECT_EQ(differ, 0) << "rerun one seed with SV_DIFF_SEED=" << cfg.seed << " SV_DIFF_QUERIES=" << cfg.queries;
    // a generator that mostly writes refused queries would test nothing
    if (given.empty()) {
        EXPECT_LE(both_refused, cfg.queries / 20) << "too many queries refused by both engines";
    }
}

}  // namespace
