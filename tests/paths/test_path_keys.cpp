// test_path_keys.cpp: index keys and partition restraints extracted from WHERE clauses
// analysed against the fixture's tables, with indexes attached to them: bounds and their
// folding, the rewrite of "col + c", IN expansion, OR lists, LIKE ranges with the
// statement's ESCAPE, bitmap key sets, full-text patterns and the restraints of a
// partitioned table.
#include "paths/keys_fixture.h"

namespace {

TEST_F(KeysTest, BTreeBoundsFoldInclusivelyInConjunctOrder) {
    Table* t = open("T");
    Index* ia = index(t, {A});
    Index* iad = index(t, {A, ID});
    struct Case {
        const char* sql;
        Index* idx;
        const char* want;
    } cases[] = {
        // an equality met last replaces the range; met first, the later bound narrows it
        // to an empty range, which the filter then finds no row in
        {"SELECT A FROM T WHERE A > 7 AND A = 5", ia, "1:5..5"},
        {"SELECT A FROM T WHERE A = 5 AND A > 7", ia, "1:7..5"},
        {"SELECT A FROM T WHERE A > 3 AND A >= 9 AND A < 20 AND A <= 12", ia, "1:9..12"},
        {"SELECT A FROM T WHERE A > 9 AND A > 3", ia, "1:9..-"},
        // the mirrored forms read from the column's side
        {"SELECT A FROM T WHERE 5 < A", ia, "1:5..-"},
        {"SELECT A FROM T WHERE 5 > A", ia, "1:-..5"},
        {"SELECT A FROM T WHERE 5 = A", ia, "1:5..5"},
        {"SELECT A FROM T WHERE A BETWEEN 2 AND 4", ia, "1:2..4"},
        // the leading column decides; a bound on a later column alone serves nothing
        {"SELECT A FROM T WHERE ID = 3", iad, "none"},
        {"SELECT A FROM T WHERE A = 1 AND ID > 3", iad, "2:1..1, 3..-"},
        {"SELECT A FROM T WHERE A = 1 AND ID IN (2, 3, 4)", iad, "2:1..1, 2..2 | 2:1..1, 3..3 | 2:1..1, 4..4"},
        {"SELECT A FROM T WHERE A IN (1, 2)", iad, "1:1..1, -..- | 1:2..2, -..-"},
        {"SELECT A FROM T WHERE A NOT IN (1, 2)", ia, "none"},
        {"SELECT A FROM T WHERE A = 1 OR A = 2", ia, "1:1..1 | 1:2..2"},
        {"SELECT A FROM T WHERE A = 1 OR ID = 2", ia, "none"},
        // the OR's lists take the smaller key count of their first keys
        {"SELECT A FROM T WHERE (A = 1 AND ID = 2) OR A = 3", iad, "1:1..1, 2..2 | 1:3..3, -..-"},
        // a value reading the table's own columns bounds nothing
        {"SELECT A FROM T WHERE A = ID", ia, "none"},
        {"SELECT A FROM T WHERE A <> 3", ia, "none"},
    };
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(btree(c.sql, c.idx), c.want) << c.sql;
        } catch (const OMEx& ex) {
            ADD_FAILURE() << c.sql << ": raised " << ex.number << " " << err_text();
        }
    }
}

TEST_F(KeysTest, ParametersAndConstantsFoldIntoRunTimeMaximum) {
    Table* t = open("T");
    Index* ia = index(t, {A});
    Expr* w = where("SELECT A FROM T WHERE A > 3 AND A > 9");
    BKey* k = make_bkey(ia, 1);
    get_btscan_ikey(r, ia, w, k, true, false);
    EXPECT_EQ(bound(bkey_lo(k, 0)), "9");  // two constants fold at plan time
    // a parameter and a constant: a bound maximum evaluated at run time
    auto* p = makeNode(ExprParam, T_ExprParam);
    p->type = get_sys_type(TYPE_I4);
    auto* a = static_cast<ExprOp*>(static_cast<ExprBool*>(w)->left);
    a->right = p;
    k = make_bkey(ia, 1);
    get_btscan_ikey(r, ia, w, k, true, false);
    EXPECT_EQ(bound(bkey_lo(k, 0)), "MAX(?, 9)");
    EXPECT_EQ(bkey_lo(k, 0)->tag, T_ExprMax);
    k = make_bkey(ia, 1);
    Expr* lt = where("SELECT A FROM T WHERE A < 3 AND A < 9");
    static_cast<ExprOp*>(static_cast<ExprBool*>(lt)->right)->right = p;
    get_btscan_ikey(r, ia, lt, k, true, false);
    EXPECT_EQ(bound(bkey_hi(k, 0)), "MIN(3, ?)");
    // ties keep the bound already in the slot; a NULL constant gives way to the other
    ExprConst* c1 = static_cast<ExprConst*>(static_cast<ExprOp*>(where("SELECT A FROM T WHERE A = 4"))->right);
    ExprConst* c2 = static_cast<ExprConst*>(static_cast<ExprOp*>(where("SELECT A FROM T WHERE A = 4"))->right);
    RawCmpFn cmp = c1->type->cmp;
    EXPECT_EQ(get_max_const(cmp, c1, c2), c1);
    EXPECT_EQ(get_min_const(cmp, c1, c2), c1);
    var_set_null(&c2->value);
    EXPECT_EQ(get_max_const(cmp, c2, c1), c1);
    EXPECT_EQ(get_min_const(cmp, c1, c2), c1);
}

TEST_F(KeysTest, ColumnPlusConstantMovesAcrossTheComparison) {
    Table* t = open("T");
    Index* ia = index(t, {A});
    auto ival = [](int32_t x) {
        auto* c = makeNode(ExprConst, T_ExprConst);
        c->type = get_sys_type(TYPE_I4);
        var_set_fixed(&c->value, 4);
        c->value.val.i4 = x;
        return static_cast<Expr*>(c);
    };
    auto op = [](const char* o, Expr* l, Expr* r, TypeID type) {
        auto* e = makeNode(ExprOp, T_ExprOp);
        e->type = get_sys_type(type);
        e->op = mc_strdup(curr_mem(), o);
        e->left = l;
        e->right = r;
        return e;
    };
    where("SELECT A FROM T");
    auto* a = static_cast<ExprAttr*>(makeNode(ExprAttr, T_ExprColumn));
    a->home = q;
    a->rel = r;
    a->field_no = A;
    a->type = get_sys_type(TYPE_I4);
    a->field_name = mc_strdup(curr_mem(), "A");
    // a + 1 > 10 becomes a > 10 - 1, whose right side bounds a from below
    ExprOp* w = op(">", op("+", a, ival(1), TYPE_I4), ival(10), TYPE_BOOL);
    EXPECT_EQ(keys(get_btscan_ikeys(r, ia, w)), "1:(10 - 1)..-");
    EXPECT_EQ(txt(w), "(A > (10 - 1))");
    // the mirrored form is rewritten first and bounds the column on the next extraction
    w = op("<", ival(10), op("+", a, ival(2), TYPE_I4), TYPE_BOOL);
    EXPECT_EQ(keys(get_btscan_ikeys(r, ia, w)), "none");
    EXPECT_EQ(txt(w), "((10 - 2) < A)");
    EXPECT_EQ(keys(get_btscan_ikeys(r, ia, w)), "1:(10 - 2)..-");
    // The analysis computes A + 1 as a BIGINT: the comparison resolved again for a and a
    // BIGINT bound casts a, and a cast column serves no key.
    Expr* wa = where("SELECT A FROM T WHERE A + 1 > 10");
    EXPECT_EQ(keys(get_btscan_ikeys(r, ia, wa)), "none");
    // the bounds of "A + 1 BETWEEN x AND y" are not bounds of A
    Expr* wb = where("SELECT A FROM T WHERE A + 1 BETWEEN 2 AND 4");
    EXPECT_EQ(keys(get_btscan_ikeys(r, ia, wb)), "none");
}

TEST_F(KeysTest, JoinKeysAndEqualityOnlyExtraction) {
    Table* t = open("T");
    Index* ia = index(t, {A, ID});
    Expr* w = where("SELECT T.A FROM T, U WHERE T.A = U.ID AND T.ID > 3");
    // whole-query extraction: U's column reads outside T's query? no: it is the same query
    BKey* k = make_bkey(ia, 2);
    get_btscan_ikey(r, ia, w, k, true, false);
    EXPECT_EQ(key(k), "0:-..-, 3..-");
    // a join key: another relation's column of the same query may bound T.A, and only
    // equalities count
    k = make_bkey(ia, 2);
    get_btscan_ikey(r, ia, w, k, false, true);
    EXPECT_EQ(key(k), "0:U.ID..U.ID, -..-");
}

TEST_F(KeysTest, LikeRangesFollowTheStatementsEscape) {
    Table* t = open("T");
    Index* ib = index(t, {B});
    // the session works in the table's character set
    session_cs(get_charset_by_id(t->charset_id));
    auto lo_hi = [&](const char* sql, std::string* lo, std::string* hi) {
        List* l = get_btscan_ikeys(r, ib, where(sql));
        if (!l) return false;
        auto* k = static_cast<BKey*>(lfirst(l));
        *lo = bound(bkey_lo(k, 0));
        *hi = bound(bkey_hi(k, 0));
        return true;
    };
    std::string lo, hi;
    ASSERT_TRUE(lo_hi("SELECT A FROM T WHERE B LIKE 'ab%'", &lo, &hi));
    EXPECT_EQ(lo.substr(0, 4), "'ab'");
    EXPECT_EQ(hi.substr(0, 4), "'ab'");
    EXPECT_GT(hi.size(), 4u);  // the highest string continues past the prefix
    for (const char* none : {"SELECT A FROM T WHERE B LIKE '%ab'", "SELECT A FROM T WHERE B LIKE '_b'",
                             "SELECT A FROM T WHERE B LIKE ''", "SELECT A FROM T WHERE B NOT LIKE 'ab%'"})
        EXPECT_FALSE(lo_hi(none, &lo, &hi)) << none;
    // Without ESCAPE no character escapes: "a\%" is the prefix a\ (never the text a%).
    ASSERT_TRUE(lo_hi("SELECT A FROM T WHERE B LIKE 'a\\%'", &lo, &hi));
    EXPECT_EQ(lo.substr(0, 4), "'a\\'");
    // With ESCAPE '!' the escaped % is a literal character of the prefix, and \ is plain.
    struct Case {
        const char* sql;
        const char* value;  // a value the LIKE matches: it lies in the range
    } cases[] = {
        {"SELECT A FROM T WHERE B LIKE 'ab!%c%' ESCAPE '!'", "ab%cd"},
        {"SELECT A FROM T WHERE B LIKE 'a\\%' ESCAPE '!'", "a\\b"},
    };
    for (const Case& c : cases) {
        List* l = get_btscan_ikeys(r, ib, where(c.sql));
        ASSERT_NE(l, nullptr) << c.sql;
        auto* k = static_cast<BKey*>(lfirst(l));
        auto* v = static_cast<ExprConst*>(make_const_str_expr(c.value));
        RawCmpFn cmp = SysTypeChar->cmp;
        auto* lo_c = static_cast<ExprConst*>(bkey_lo(k, 0));
        auto* hi_c = static_cast<ExprConst*>(bkey_hi(k, 0));
        EXPECT_LE(cmp(var_data(&lo_c->value), int(var_len(&lo_c->value)), var_data(&v->value), int(var_len(&v->value))),
                  0)
            << c.sql;
        EXPECT_GE(cmp(var_data(&hi_c->value), int(var_len(&hi_c->value)), var_data(&v->value), int(var_len(&v->value))),
                  0)
            << c.sql;
    }
    ASSERT_TRUE(lo_hi("SELECT A FROM T WHERE B LIKE 'ab!%c%' ESCAPE '!'", &lo, &hi));
    EXPECT_EQ(lo.substr(0, 6), "'ab%c'");

    // A session character set other than the table's: no range.
    CharSet* other = nullptr;
    for (int i = 0; i < SYS_CHARSET_COUNT && !other; i++)
        if (sys_charsets[i] && int(sys_charsets[i]->position) != t->charset_id) other = sys_charsets[i];
    ASSERT_NE(other, nullptr);
    session_cs(other);
    bool got = lo_hi("SELECT A FROM T WHERE B LIKE 'ab%'", &lo, &hi);
    EXPECT_FALSE(got);
}

TEST_F(KeysTest, BitmapKeySets) {
    Table* t = open("T");
    Index* bx = index(t, {A}, 3, "BX");
    Index* by = index(t, {ID}, 3, "BY");
    List* idxs = lappend(lappend(nullptr, bx), by);
    // NOT (A = 1) AND ID = 2: the searches of ID = 2 less those of A = 1
    Expr* w = not_left("SELECT A FROM T WHERE A = 1 AND ID = 2");
    auto* b = static_cast<ExprBool*>(w);
    Expr* n = b->left;
    EXPECT_EQ(tree(get_bmpscan_ikeys(r, idxs, w)), "(BY[1:2..2] AND NOT BX[1:1..1])");
    b->right = n;
    EXPECT_EQ(tree(get_bmpscan_ikeys(r, idxs, w)), "none");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT A FROM T WHERE A = 1 AND ID = 2", "(BX[1:1..1] AND BY[1:2..2])"},
        {"SELECT A FROM T WHERE A = 1 OR ID = 2", "(BX[1:1..1] OR BY[1:2..2])"},
        {"SELECT A FROM T WHERE A = 1 OR D = 2", "none"},
        {"SELECT A FROM T WHERE A = 1 AND D = 2", "BX[1:1..1]"},
        {"SELECT A FROM T WHERE ID IN (4, 5)", "LIST(BY[1:4..4], BY[1:5..5])"},
        {"SELECT A FROM T WHERE ID IN (4)", "BY[1:4..4]"},
        {"SELECT A FROM T WHERE ID NOT IN (4, 5)", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(tree(get_bmpscan_ikeys(r, idxs, where(c.sql))), c.want) << c.sql;
}

TEST_F(KeysTest, FullTextPatternOnlyForUpperCaseContains) {
    Table* t = open("T");
    Index* ft = index(t, {B}, 2, "FT");
    Expr* w = where("SELECT A FROM T WHERE B = 'w' AND A > 3");
    auto* cmp = static_cast<ExprOp*>(static_cast<ExprBool*>(w)->left);
    cmp->op = mc_strdup(curr_mem(), "CONTAINS");
    FtKey* k = get_ftscan_ikeys(r, ft, w);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->index, ft);
    EXPECT_EQ(txt(k->pattern), "'w'");
    cmp->op = mc_strdup(curr_mem(), "contains");
    EXPECT_EQ(get_ftscan_ikeys(r, ft, w), nullptr);
    // the first operator along the AND spine ends the search
    Expr* w2 = where("SELECT A FROM T WHERE A > 3 AND B = 'w'");
    static_cast<ExprOp*>(static_cast<ExprBool*>(w2)->right)->op = mc_strdup(curr_mem(), "CONTAINS");
    EXPECT_EQ(get_ftscan_ikeys(r, ft, w2), nullptr);
}

TEST_F(KeysTest, PartitionRestraints) {
    Table* p = open("P");
    ASSERT_EQ(p->parti_key_num, 1);
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT ID FROM P WHERE ID = 5", "1:5..5"},
        {"SELECT ID FROM P WHERE ID IN (1, 3, 7)", "1:1..1 | 1:3..3 | 1:7..7"},
        {"SELECT ID FROM P WHERE ID = 1 OR ID = 9", "1:1..1 | 1:9..9"},
        {"SELECT ID FROM P WHERE ID = 1 OR NAME = 'x'", "none"},
        {"SELECT ID FROM P WHERE ID > 3 AND ID < 8 AND NAME = 'x'", "1:3..8"},
        {"SELECT ID FROM P WHERE 5 < ID", "1:5..-"},
        {"SELECT ID FROM P WHERE 5 > ID", "1:-..5"},
        {"SELECT ID FROM P WHERE ID = LENGTH(NAME)", "none"},
        {"SELECT ID FROM P WHERE ID BETWEEN 1 AND 9", "1:1..9"},
        {"SELECT ID FROM P WHERE NAME = 'x'", "none"},
    };
    auto first_pairs = [](List* l) {
        // only the partition-key column's pair is of interest
        if (!l) return std::string("none");
        std::string s;
        foreach (c, l) {
            auto* k = static_cast<BKey*>(lfirst(c));
            EXPECT_EQ(k->n_cols, RESTRAINT_PAIRS);
            EXPECT_EQ(k->index, nullptr);
            s += (s.empty() ? "" : " | ") + std::to_string(k->key_count) + ":" + bound(bkey_lo(k, 0)) + ".." +
                 bound(bkey_hi(k, 0));
        }
        return s;
    };
    for (const Case& c : cases) EXPECT_EQ(first_pairs(pick_parti_restrains(p, where(c.sql))), c.want) << c.sql;
    session_cs(get_charset_by_id(p->charset_id));

    // a parameter bounds a range open above
    Expr* w = where("SELECT ID FROM P WHERE ID > 1");
    auto* prm = makeNode(ExprParam, T_ExprParam);
    prm->type = get_sys_type(TYPE_I4);
    static_cast<ExprOp*>(w)->right = prm;
    EXPECT_EQ(first_pairs(pick_parti_restrains(p, w)), "1:?..-");

    // two partition-key columns (ID, NAME): the leading one decides
    int32_t two[2] = {0, 1};
    int32_t* saved = p->parti_keys;
    p->parti_keys = two;
    p->parti_key_num = 2;
    List* l = pick_parti_restrains(p, where("SELECT ID FROM P WHERE ID = 1"));
    List* none = pick_parti_restrains(p, where("SELECT ID FROM P WHERE NAME = 'b'"));
    // LIKE through pruning keeps the statement's escape
    List* like = pick_parti_restrains(p, where("SELECT ID FROM P WHERE ID = 1 AND NAME LIKE 'a\\%' ESCAPE '!'"));
    p->parti_keys = saved;
    p->parti_key_num = 1;
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(static_cast<BKey*>(lfirst(l))->key_count, 1);
    EXPECT_EQ(none, nullptr);
    ASSERT_NE(like, nullptr);
    auto* lk = static_cast<BKey*>(lfirst(like));
    EXPECT_EQ(lk->key_count, 2);
    EXPECT_EQ(bound(bkey_lo(lk, 1)).substr(0, 4), "'a\\'");
}

}  // namespace
