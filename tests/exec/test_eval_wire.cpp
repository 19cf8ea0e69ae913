// test_eval_wire.cpp: the pipe form of the expression wire format over an in-memory
// stream: every kind round-trips to a tree that writes the same bytes and evaluates to
// the same value on sample rows; kinds without a layout arrive as constants; IN lists,
// large objects and composites; damaged streams (truncated, unknown tags, numbers and
// counts out of range, mutated at random) are refused with an error, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/err_names.h"
#include "core/base/thd.h"
#include "exec/wire/eval_wire.h"
#include "storage/scan/scan.h"
#include "expr_test_util.h"
#include "core/containers/list.h"
#include "types/composite/composite.h"
#include "types/lob/lob_store.h"

using namespace exprtest;

namespace {

// Keeps the whole stream in one growing vector, so a test can compare two encodings byte for byte,
// take their lengths, cut them short or change single bytes before handing them to VecIn.
struct VecOut final : EvalWireOut {
    std::vector<uint8_t> bytes;
    void put(const void* data, int n) override {
        auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
};

// Reads the bytes given; past their end the stream is broken (ERR_RPC_PARAM_BAD).
struct VecIn final : EvalWireIn {
    // Only a reference is held, so the vector must outlive the reader. In dec() it does, even for
    // dec(enc(e)), because a temporary argument lives until the full expression ends.
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    explicit VecIn(const std::vector<uint8_t>& b) : bytes(b) {}
    void get(void* out, int n) override {
        // The negative test has to come first. Converted to size_t, a negative n would wrap the
        // sum: at 5 with n = -1 gives 4, which would pass the bounds check and lead to a huge
        // memcpy.
        if (n < 0 || at + size_t(n) > bytes.size()) {
            om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        }
        memcpy(out, bytes.data() + at, size_t(n));
        at += size_t(n);
    }
};

// Writes the tree in pipe form into a fresh buffer. With resolve_outer set, an input column is
// computed here and goes out as a constant instead of as structure, which the input-column test
// relies on.
std::vector<uint8_t> enc(Eval* e, bool resolve_outer = false) {
    VecOut out;
    eval_wire_put(nullptr, out, e, EVAL_WIRE_PIPE, resolve_outer);
    return out.bytes;
}

// Reads one expression from the start of b and ignores what follows it. Callers that care about
// leftovers pass used, which receives the number of bytes consumed; it is not set when the read
// raises an error.
Eval* dec(const std::vector<uint8_t>& b, size_t* used = nullptr) {
    VecIn in(b);
    Eval* e = eval_wire_get(in, EVAL_WIRE_PIPE);
    if (used) *used = in.at;
    return e;
}

// The value as comparable text: NULL, or the data bytes in hex.
std::string show(const OMVar& v) {
    // NULL and an empty value must stay distinguishable: NULL shows as the word, an empty string
    // as "". The word cannot clash with data, since the hex digits are written in lower case.
    if (var_is_null(&v)) return "NULL";
    std::string s;
    const uint8_t* p = static_cast<const uint8_t*>(var_data(&v));
    // Two hex digits and the terminator need three bytes, so four are enough for each formatted
    // byte.
    char h[4];
    for (uint32_t i = 0; i < var_len(&v); i++) {
        snprintf(h, sizeof h, "%02x", p[i]);
        s += h;
    }
    return s;
}

// Builds a row in a single zeroed allocation, with room for the cells added to the size of the
// header. Cell i becomes column i counted from 0, which is the numbering col() uses.
Record* record(std::initializer_list<OMVar> cells) {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * cells.size()));
    r->kind = 1003;
    r->n_cols = int16_t(cells.size());
    int i = 0;
    for (const OMVar& c : cells) r->cols[i++] = c;
    return r;
}

Eval* col(int n, TypeID t) {
    auto* f = reinterpret_cast<EvalFieldVal*>(newNode(sizeof(EvalFieldVal), EVAL_FIELD_VAL));
    f->type = t;
    f->col_no = n;
    // This value is part of the stream: the byte-for-byte test expects it as ff ff ff ff, so
    // changing it here breaks that test.
    f->precision = -1;
    return f;
}

// Resolves the routine by name and argument types, so the type set on each argument node decides
// which overload is found. The node's result type is then looked up from the return type name of
// that routine.
Eval* call(const char* name, std::initializer_list<Eval*> args) {
    List* types = nullptr;
    for (Eval* a : args) types = lappend(types, get_sys_type(a->type));
    Method* m = get_method(name, types, false);
    EXPECT_NE(m, nullptr) << name;
    std::vector<Eval*> v(args);
    Eval* e = make_funcall_node(curr_mem(), m, v.data(), int(v.size()), 0);
    e->type = get_type(m->ret_name)->type_id;
    return e;
}

// Makes a node of a kind for which these tests call no builder. Only the tag and the type are set;
// the caller fills in the other fields the kind needs before the node is written or evaluated.
template <typename T>
T* raw(int tag, TypeID type) {
    T* n = reinterpret_cast<T*>(newNode(int(sizeof(T)), NodeTag(tag)));
    n->type = type;
    return n;
}

Eval* least(bool greatest, std::initializer_list<Eval*> args) {
    auto* n = raw<EvalLeast>(greatest ? EVAL_GREATEST : EVAL_LEAST, TYPE_I4);
    // The comparator is the one for INTEGER whatever the arguments are, so pass INTEGER
    // expressions only.
    n->cmp = get_sys_type(TYPE_I4)->cmp;
    n->arg_count = uint32_t(args.size());
    n->args = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * args.size()));
    int i = 0;
    for (Eval* a : args) n->args[i++] = a;
    return n;
}

// The operand may be null for a mask node; one round-trip case uses that to check that an absent
// operand survives the trip.
Eval* bit(bool test, int32_t mask, Eval* operand) {
    auto* n = raw<EvalBitOp>(test ? EVAL_BIT_TEST : EVAL_BIT_AND, TYPE_I4);
    n->mask = mask;
    n->operand = operand;
    return n;
}

// The list is built around a placeholder constant 0, and the real tested expression replaces it
// once make_in has arranged the candidates. With no values the result is an IN over an empty list,
// which is one of the round-trip cases.
Eval* in_list(bool negated, Eval* tested, std::initializer_list<int32_t> values) {
    auto* a = a_in(negated, a_i4(0), {});
    for (int32_t v : values) a->values = lappend(a->values, a_i4(v));
    EvalIn* n = make_in(curr_mem(), a);
    n->tested = tested;
    return n;
}

// Tests columns 0 and 2 against pairs of constants, so each inner vector must hold at least two
// values. Over the sample rows the tested pairs are (7, NULL) and (-3, 5): the candidate {-3, 5}
// matches the second row, while the NULL keeps the first from matching {7, 0} outright.
Eval* vin(bool negated, std::vector<std::vector<int32_t>> rows) {
    auto* n = raw<VInNode>(EVAL_VIN, TYPE_BOOL);
    n->negated = negated;
    n->n_cols = 2;
    n->tested = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * 2));
    n->tested[0] = col(0, TYPE_I4);
    n->tested[1] = col(2, TYPE_I4);
    n->cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), sizeof(RawCmpFn) * 2));
    n->cmps[0] = n->cmps[1] = get_sys_type(TYPE_I4)->cmp;
    n->n_rows = uint32_t(rows.size());
    n->rows = static_cast<Eval***>(mc_alloc0(curr_mem(), sizeof(Eval**) * rows.size()));
    for (size_t r = 0; r < rows.size(); r++) {
        n->rows[r] = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * 2));
        n->rows[r][0] = k_i4(rows[r][0]);
        n->rows[r][1] = k_i4(rows[r][1]);
    }
    return n;
}

// Branches are linked through next, and a nested call supplies the branch after it. In when(a, x,
// when(b, y)) the node for a is the head of the chain.
WhenNode* when(Eval* cond, Eval* result, WhenNode* next = nullptr) {
    auto* w = static_cast<WhenNode*>(mc_alloc0(curr_mem(), sizeof(WhenNode)));
    w->cond = cond;
    w->result = result;
    w->next = next;
    return w;
}

class EvalWire : public ::testing::Test {
protected:
    // The thread's current rows are whatever earlier tests left: the expressions here
    // must read the sample rows only.
    void SetUp() override {
        ensure_type_registry();
        Thd* t = _curr_thd;
        // The values are assigned by position, so their order must be that of the fields in Saved.
        // Several neighbours share a type, so exchanging two of them would still compile and would
        // restore the wrong pointers.
        saved_ = {t->cur_srow, t->row_slot1, t->row_slot2, t->cur_rec, t->new_rec, t->old_rec, t->cur_key_row,
                  t->session};
        t->cur_srow = t->row_slot1 = t->row_slot2 = nullptr;
        t->cur_rec = t->new_rec = t->old_rec = nullptr;
        t->cur_key_row = nullptr;
        t->session = nullptr;
    }
    // The tests set cur_rec and new_rec to their own records without putting them back. Restoring
    // here keeps those pointers from reaching whichever test runs next on this thread.
    void TearDown() override {
        Thd* t = _curr_thd;
        t->cur_srow = saved_.cur_srow;
        t->row_slot1 = saved_.row_slot1;
        t->row_slot2 = saved_.row_slot2;
        t->cur_rec = saved_.cur_rec;
        t->new_rec = saved_.new_rec;
        t->old_rec = saved_.old_rec;
        t->cur_key_row = saved_.cur_key_row;
        t->session = saved_.session;
    }
    struct Saved {
        SRow *cur_srow, *row_slot1, *row_slot2;
        Record *cur_rec, *new_rec, *old_rec;
        uint8_t* cur_key_row;
        DBC* session;
    } saved_{};
    // Sample rows: (7, 'abc', NULL) and (-3, '', 5).
    std::vector<Record*> rows() {
        // The two rows differ in sign, in text length and in whether column 2 is NULL, so
        // conditions take both outcomes. The records are new on each call, so a test that changes
        // one does not affect later calls.
        return {record({cell_i4(7), cell_text("abc"), OMVar{}}), record({cell_i4(-3), cell_text(""), cell_i4(5)})};
    }
};

// Each kind is checked in two ways: writing the rebuilt tree must give the same bytes again, and
// where the sample rows supply what the kind reads, both trees must give the same value. The
// second check catches links such as comparators or routines that the bytes show only as numbers.
TEST_F(EvalWire, EveryKindRoundTripsToAnEqualTreeWithTheSameValues) {
    struct Case {
        const char* name;
        std::function<Eval*()> make;
        bool evaluate;  // false: the kind reads state the sample rows do not set
    } cases[] = {
        {"column", [] { return col(1, TYPE_CHAR); }, true},
        {"column with default",
         [] {
             // The default and the charsets are set to values that differ from each other, so a
             // reader that dropped one or mixed up the two charsets would show in the bytes
             // written again.
             auto* f = static_cast<EvalFieldVal*>(col(2, TYPE_I4));
             f->default_expr = k_i4(9);
             f->stored_charset = 1;
             f->wanted_charset = 2;
             return static_cast<Eval*>(f);
         },
         true},
        {"pseudo column", [] { return col(-1, TYPE_I8); }, false},
        {"key column",
         [] {
             // The four numbers all differ, so a field read into the wrong place changes the bytes
             // that the rebuilt node writes.
             auto* n = raw<EvalKeyCol>(EVAL_KEY_COL, TYPE_I4);
             n->key_cols = 3;
             n->col_no = 1;
             n->precision = 10;
             n->stored_charset = 4;
             return static_cast<Eval*>(n);
         },
         false},
        {"prior", [] { return static_cast<Eval*>(make_prior_col(curr_mem(), 2, TYPE_I4)); }, false},
        {"level-tree column", [] { return static_cast<Eval*>(make_ltree_col(curr_mem(), 1, TYPE_I4)); }, false},
        {"connect_by_root", [] { return static_cast<Eval*>(make_connect_by_root(curr_mem(), 0, TYPE_I4)); }, false},
        {"connect_by_path",
         [] {
             OMVar sep = cell_text(" >> separator << ");
             return static_cast<Eval*>(make_connect_by_path(curr_mem(), 1, &sep));
         },
         false},
        {"ejector input column",
         [] {
             auto* n = raw<EvalSlotCol>(EVAL_SLOT_COL, TYPE_I4);
             // A negative selector checks that the sign survives the trip.
             n->row_sel = -2;
             n->col_no = 4;
             return static_cast<Eval*>(n);
         },
         false},
        {"function", [] { return call("LENGTH", {col(1, TYPE_CHAR)}); }, true},
        {"cast", [] { return static_cast<Eval*>(make_cast_node(curr_mem(), col(0, TYPE_I4), TYPE_I4, TYPE_CHAR, 20)); },
         true},
        {"operator", [] { return op("+", col(0, TYPE_I4), k_i4(100)); }, true},
        {"is null", [] { return static_cast<Eval*>(make_isnul(curr_mem(), col(2, TYPE_I4))); }, true},
        {"is not null", [] { return static_cast<Eval*>(make_notnul(curr_mem(), col(2, TYPE_I4))); }, true},
        {"not", [] { return static_cast<Eval*>(make_bool_not(curr_mem(), op(">", col(0, TYPE_I4), k_i4(0)))); }, true},
        {"and",
         [] {
             return static_cast<Eval*>(
                 make_bool_and(curr_mem(), op(">", col(0, TYPE_I4), k_i4(0)), make_isnul(curr_mem(), col(2, TYPE_I4))));
         },
         true},
        {"or",
         [] {
             return static_cast<Eval*>(
                 make_bool_or(curr_mem(), op("<", col(0, TYPE_I4), k_i4(0)), make_isnul(curr_mem(), col(2, TYPE_I4))));
         },
         true},
        {"max",
         [] {
             Eval* e = make_max(curr_mem(), get_sys_type(TYPE_I4)->cmp, col(0, TYPE_I4), k_i4(1));
             // The type must be set before the node is written. It travels in the stream, and the
             // reader refuses a MAX whose type has no comparator, as the damaged-stream cases
             // show.
             e->type = TYPE_I4;
             return e;
         },
         true},
        {"min",
         [] {
             Eval* e = make_min(curr_mem(), get_sys_type(TYPE_I4)->cmp, col(0, TYPE_I4), k_i4(1));
             e->type = TYPE_I4;
             return e;
         },
         true},
        {"least", [] { return least(false, {col(0, TYPE_I4), k_i4(2), k_i4(-9)}); }, true},
        {"greatest", [] { return least(true, {col(0, TYPE_I4), k_i4(2)}); }, true},
        {"case",
         [] {
             // Over the sample rows, 7 passes the first condition and gives "big", while -3 fails
             // it, passes the second and gives "negative". Neither row reaches "small", so the
             // else is covered by the byte comparison alone.
             Eval* c = make_case_node(curr_mem(),
                                      when(op(">", col(0, TYPE_I4), k_i4(5)), k_text("big"),
                                           when(op("<", col(0, TYPE_I4), k_i4(0)), k_text("negative"))),
                                      k_text("small"));
             c->type = TYPE_CHAR;
             return c;
         },
         true},
        {"case without else",
         [] {
             // With -3 no branch applies and there is no else, so the rebuilt node must treat the
             // absent part exactly as the original does.
             Eval* c = make_case_node(curr_mem(), when(op(">", col(0, TYPE_I4), k_i4(5)), k_text("big")), nullptr);
             c->type = TYPE_CHAR;
             return c;
         },
         true},
        {"nvl",
         [] {
             // The null last argument makes this the two-argument form. Column 2 is NULL in the
             // first sample row, which selects the replacement -1, and 5 in the second, which is
             // kept.
             Eval* e = make_nvl_node(curr_mem(), col(2, TYPE_I4), k_i4(-1), nullptr);
             e->type = TYPE_I4;
             return e;
         },
         true},
        {"nvl2",
         [] {
             Eval* e = make_nvl_node(curr_mem(), col(2, TYPE_I4), k_i4(-1), k_i4(1));
             e->type = TYPE_I4;
             return e;
         },
         true},
        {"if",
         [] {
             Eval* e = make_if_node(curr_mem(), op(">", col(0, TYPE_I4), k_i4(0)), k_text("p"), k_text("n"));
             e->type = TYPE_CHAR;
             return e;
         },
         true},
        {"constants", [] { return k_text("a value well over eight bytes long"); }, true},
        {"null constant", [] { return k_null(TYPE_I4); }, true},
        {"in list", [] { return in_list(false, col(0, TYPE_I4), {1, 7, 9, 11, 7000}); }, true},
        {"not in list", [] { return in_list(true, col(0, TYPE_I4), {-3, 4}); }, true},
        {"empty in list", [] { return in_list(false, col(0, TYPE_I4), {}); }, true},
        {"multi-column in", [] { return vin(false, {{7, 0}, {-3, 5}}); }, true},
        {"multi-column not in", [] { return vin(true, {{-3, 5}}); }, true},
        {"bit test", [] { return bit(true, 4, col(0, TYPE_I4)); }, true},
        {"bit mask", [] { return bit(false, 6, col(0, TYPE_I4)); }, true},
        {"bit mask without operand", [] { return bit(false, 6, nullptr); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eval* e = c.make();
        std::vector<uint8_t> b = enc(e);
        size_t used = 0;
        Eval* back = dec(b, &used);
        ASSERT_NE(back, nullptr);
        // The reader must stop exactly at the end of the expression. In a longer stream, a byte
        // too many or too few would shift everything read after it.
        EXPECT_EQ(used, b.size());
        EXPECT_EQ(back->tag, e->tag);
        EXPECT_EQ(back->type, e->type);
        // the rebuilt tree is the same tree (an IN list's candidates may sit in another
        // order within its buckets)
        if (e->tag != EVAL_IN) EXPECT_EQ(enc(back), b);
        else EXPECT_EQ(static_cast<EvalIn*>(back)->bucket_count, static_cast<EvalIn*>(e)->bucket_count);
        if (!c.evaluate) continue;
        for (Record* r : rows()) {
            // Column nodes read the thread's current record, so it has to be set before either
            // tree is evaluated. Both are evaluated on the same row.
            _curr_thd->cur_rec = r;
            EXPECT_EQ(show(eval(back)), show(eval(e)));
        }
    }
}

TEST_F(EvalWire, KindsWithoutLayoutArriveAsTheSendersValue) {
    Thd* t = _curr_thd;
    // a trigger's NEW column: the value it has on the sender, as a constant
    t->new_rec = record({cell_i4(11), cell_text("new value of the row")});
    Eval* nd = make_new_data(curr_mem(), 1, TYPE_CHAR, 0, 0);
    Eval* back = dec(enc(nd));
    // The row is changed after the stream was read and before the result is evaluated. A receiver
    // that still looked up the NEW row would return "changed" here, so the check below proves the
    // value was fixed at sending.
    t->new_rec = record({cell_i4(0), cell_text("changed")});
    ASSERT_EQ(back->tag, EVAL_CONST);
    EXPECT_EQ(text_of(eval(back)), "new value of the row");
    // NEW without a trigger row: NULL
    t->new_rec = nullptr;
    back = dec(enc(nd));
    ASSERT_EQ(back->tag, EVAL_CONST);
    EXPECT_TRUE(var_is_null(&static_cast<EvalConst*>(back)->value));
    // a function call without arguments is computed once, here
    Eval* f = call("CURRENT_DB_ID", {});
    OMVar here = eval(f);
    back = dec(enc(f));
    ASSERT_EQ(back->tag, EVAL_CONST);
    EXPECT_EQ(show(eval(back)), show(here));
    // ROWNUM has no pipe layout either
    back = dec(enc(make_rownum_node(curr_mem(), nullptr)));
    EXPECT_EQ(back->tag, EVAL_CONST);
}

TEST_F(EvalWire, InputColumnsAreComputedOnTheSenderWhenOuterReferencesAreResolved) {
    auto* n = raw<EvalSlotCol>(EVAL_SLOT_COL, TYPE_I4);
    n->col_no = 0;
    auto* s = raw<EvalScanData>(EVAL_SCAN_DATA, TYPE_I4);
    s->col_no = 3;
    // without resolving: structure (a node outside the stream becomes an input column)
    EXPECT_EQ(dec(enc(n))->tag, EVAL_SLOT_COL);
    Eval* sd = dec(enc(s));
    ASSERT_EQ(sd->tag, EVAL_SLOT_COL);
    EXPECT_EQ(static_cast<EvalSlotCol*>(sd)->col_no, 3);
    // resolved: the sender's value (no current row here: NULL)
    EXPECT_EQ(dec(enc(n, true))->tag, EVAL_CONST);
    // a node's slot byte travels with the column and arrives sign-extended
    for (uint8_t slot : {uint8_t(2), uint8_t(0xFE)}) {
        // The scan node lives on the stack for one pass only. That is enough, because enc reads
        // the slot through s->scan within the same pass and the decoded column carries its own
        // copy of the number.
        Scan node(TAG_USROW_SCAN, 4, int(sizeof(ScanState)), slot);
        s->scan = &node;
        auto* in = static_cast<EvalSlotCol*>(dec(enc(s)));
        ASSERT_EQ(in->tag, EVAL_SLOT_COL);
        // The byte 0x02 arrives as 2, while 0xFE, which is 254 unsigned, becomes -2 as a signed
        // byte and stays -2 when widened to 16 bits.
        EXPECT_EQ(in->row_sel, int16_t(int8_t(slot)));
    }
}

TEST_F(EvalWire, AnInListIsRebuiltIntoOneBucketPerValueAndFindsEveryCandidate) {
    std::vector<int32_t> vals;
    // Gives 37 distinct values from -500 up to 35824 in steps of 1009. The value 1 is not among
    // them, which the last lookup depends on.
    for (int i = 0; i < 37; i++) vals.push_back(i * 1009 - 500);
    auto* a = a_in(false, a_i4(0), {});
    for (int32_t v : vals) a->values = lappend(a->values, a_i4(v));
    a->values = lappend(a->values, a_null(SysTypeI4));
    EvalIn* in = make_in(curr_mem(), a);
    in->tested = col(0, TYPE_I4);
    std::vector<uint8_t> b = enc(in);
    // the sender's buckets in another order: the same values in reverse bucket order
    std::reverse(in->buckets, in->buckets + in->bucket_count);
    // The encoding is taken after the reversal, so the reader has to place the candidates by
    // itself instead of relying on the order in which they arrive.
    auto* back = static_cast<EvalIn*>(dec(enc(in)));
    ASSERT_EQ(back->tag, EVAL_IN);
    // The 37 numbers plus the NULL candidate.
    EXPECT_EQ(back->bucket_count, 38u);
    EXPECT_TRUE(back->has_null);
    for (int32_t v : vals) {
        _curr_thd->cur_rec = record({cell_i4(v)});
        EXPECT_EQ(truth(back), 1) << v;
    }
    _curr_thd->cur_rec = record({cell_i4(1)});
    EXPECT_EQ(truth(back), -1);  // no match, a NULL candidate: UNKNOWN
    // These bytes were written before the buckets were reversed, so both orders are shown to be
    // readable.
    EXPECT_NE(dec(b), nullptr);
}

TEST_F(EvalWire, ALargeObjectConstantArrivesWithItsContentUnderAnOwnedLocator) {
    std::string content(5000, 'L');
    // Overwrites the filler with a repeating alphabet, so that a piece that is shifted, missing or
    // repeated shows in the comparison, which a run of one letter would hide.
    for (size_t i = 0; i < content.size(); i++) content[i] = char('a' + i % 26);
    for (uint32_t tag : {LOB_TAG_MEM, LOB_TAG_OWNED, LOB_TAG_INLINE}) {
        SCOPED_TRACE(tag);
        // The inline form keeps its data inside the locator itself, so it gets just six bytes,
        // while the other two forms point at the full 5000.
        std::string want = tag == LOB_TAG_INLINE ? content.substr(0, 6) : content;
        Blob blob{};
        blob_set_tag(&blob, tag);
        blob.len = uint32_t(want.size());
        if (tag == LOB_TAG_INLINE) memcpy(blob.u.inl, want.data(), want.size());
        else blob.u.ptr = reinterpret_cast<const uint8_t*>(want.data());
        OMVar cell{};
        var_set_bytes(&cell, &blob, sizeof blob);
        Eval* back = dec(enc(k(cell, TYPE_CLOB)));
        ASSERT_EQ(back->tag, EVAL_CONST);
        const OMVar& v = static_cast<EvalConst*>(back)->value;
        // The constant's value is a locator, so its length is the size of a Blob, not that of the
        // content. The content is reached through the pointer, and even an object that was sent
        // inline arrives in this form.
        ASSERT_EQ(var_len(&v), sizeof(Blob));
        const Blob* got = static_cast<const Blob*>(var_data(&v));
        EXPECT_EQ(blob_tag(got), LOB_TAG_OWNED);
        ASSERT_EQ(got->len, want.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->u.ptr), got->len), want);
    }
    // a stored object's content is not in memory: refused rather than sent as a locator
    Blob stored{};
    blob_set_tag(&stored, LOB_TAG_STORED);
    stored.len = 100;
    OMVar cell{};
    var_set_bytes(&cell, &stored, sizeof stored);
    EXPECT_EQ(raised([&] { enc(k(cell, TYPE_BLOB)); }), ERR_RPC_PARAM_BAD);
}

TEST_F(EvalWire, WhatTheFormCannotCarryIsRefusedBeforeAnythingIsSent) {
    // an operator outside the built-in table
    auto* o = static_cast<EvalOper*>(op("+", k_i4(1), k_i4(2)));
    o->oper_id = 0;
    EXPECT_EQ(raised([&] { enc(o); }), ERR_RPC_PARAM_BAD);
    // a type number the 16-bit field cannot carry
    Eval* c = k_i4(1);
    // The type number travels as a signed 16-bit field whose largest value is 32767, so 40000
    // would come out negative on the other side.
    c->type = 40000;
    EXPECT_EQ(raised([&] { enc(c); }), ERR_RPC_PARAM_BAD);
    // a tree nested deeper than any reader accepts
    Eval* deep = k_i4(1);
    // The loop bounds are inclusive, so this wraps the constant in EVAL_WIRE_MAX_DEPTH + 2 NOT
    // nodes.
    for (int i = 0; i <= EVAL_WIRE_MAX_DEPTH + 1; i++) deep = make_bool_not(curr_mem(), deep);
    EXPECT_EQ(raised([&] { enc(deep); }), ERR_RPC_PARAM_BAD);
    // a missing expression is two zero bytes
    EXPECT_EQ(enc(nullptr), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(dec({0, 0}), nullptr);
}

// A left-deep chain of operators of any length travels without nesting along it: its
// bytes are those one operator after another writes (a short chain is unchanged), and
// it arrives as the same chain with the same value. A right operand nests for real.
TEST_F(EvalWire, AChainOfOperatorsOfAnyLengthRoundTrips) {
    // Builds n operators over the constant 0. Left-deep, the earlier result is the first operand
    // and every third step subtracts: 0+1+2-3 is 0 after three steps. Subtraction makes operand
    // order matter, so swapped operands would change the value. Otherwise the earlier result
    // becomes the second operand and the tree really nests.
    auto chain = [](int n, bool left_deep) {
        Eval* e = k_i8(0);
        for (int i = 1; i <= n; i++) e = left_deep ? op(i % 3 ? "+" : "-", e, k_i8(i)) : op("+", k_i8(i), e);
        return e;
    };
    // the short chain's bytes: each operator's head and number, then its operands in order
    Eval* two = chain(2, true);
    std::vector<uint8_t> b2 = enc(two);
    Eval* one = static_cast<EvalOper*>(two)->first;
    std::vector<uint8_t> inner = enc(one), right = enc(static_cast<EvalOper*>(two)->second);
    ASSERT_GT(b2.size(), inner.size() + right.size());
    // What remains after both operands and the empty third slot is the operator's own head: two
    // bytes each for tag, type and operator number. The check below then shows that the inner
    // operator's complete encoding follows it directly.
    size_t head = b2.size() - inner.size() - right.size() - 2;  // the top's head; 2: no third
    EXPECT_TRUE(std::equal(inner.begin(), inner.end(), b2.begin() + long(head)));
    for (int n : {2, 3, 100000}) {
        Eval* e = chain(n, true);
        Eval* got = nullptr;
        ASSERT_EQ(raised([&] { got = dec(enc(e)); }), 0) << n;
        EXPECT_EQ(int_of(eval(got)), int_of(eval(e))) << n;
        // Equal values alone would not prove the shape, so the operators are counted along the
        // first operands down to the starting constant; for n = 2 the walk passes two operators.
        int links = 0;
        for (Eval* x = got; x->tag == EVAL_OPER; x = static_cast<EvalOper*>(x)->first) links++;
        EXPECT_EQ(links, n);
    }
    EXPECT_EQ(raised([&] { enc(chain(EVAL_WIRE_MAX_DEPTH + 2, false)); }), ERR_RPC_PARAM_BAD);
}

TEST_F(EvalWire, TheWorkedExampleIsWrittenByteForByte) {
    auto* o = static_cast<EvalOper*>(op("+", col(0, TYPE_I4), k_i4(100)));
    o->type = TYPE_I4;  // the example names the result INTEGER
    // The operator number is taken from the node and split low byte first, so the expected bytes
    // stay valid if the numbering of the operator table changes.
    uint8_t n0 = uint8_t(o->oper_id), n1 = uint8_t(o->oper_id >> 8);
    // Numbers are stored low byte first: 87 03 is 0x0387, the operator's tag 903, and 05 00 is the
    // INTEGER type. In the constant's cell, 04 00 00 80 is 0x80000004, a length of 4 with the top
    // bit marking data held inside the cell, and 0x64 is the value 100.
    std::vector<uint8_t> want = {0x87, 0x03, 0x05, 0x00, n0, n1,
                                 // 889: column 0, precision -1, no default, charsets 0 and 0
                                 0x79, 0x03, 0x05, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0, 0, 0, 0, 0, 0,
                                 0, 0,
                                 // 927: the cell of the INTEGER 100
                                 0x9f, 0x03, 0x05, 0x00, 0x04, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0,
                                 // the empty third slot
                                 0x00, 0x00};
    EXPECT_EQ(enc(o), want);
}

// i2 tag, i2 type, then the fields: a hand-made stream.
struct Bytes {
    // Each method appends and returns the object, so a stream can be spelled out as one chain.
    // Nothing is checked, which lets the tests write counts and numbers the real writer would
    // refuse. Negative values come out in two's complement: i2(-4) appends fc ff.
    std::vector<uint8_t> b;
    Bytes& i2(int v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    Bytes& i4(int32_t v) {
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return *this;
    }
    Bytes& u1(int v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes& add(const std::vector<uint8_t>& x) {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
};

TEST_F(EvalWire, DamagedStreamsAreRefusedWithAClearError) {
    // A valid constant serves as the operand wherever one is needed, so the damaged field is what
    // makes the reader stop. The ABS case, for instance, supplies two complete arguments to match
    // its wrong count of 2, so it cannot fail merely by running out of bytes.
    std::vector<uint8_t> one = enc(k_i4(1));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // The expected error number; a negative value accepts any error, for the stored function
        // whose number depends on how opening it fails.
        int err;
    } cases[] = {
        {"unknown tag", Bytes().i2(700).i2(5).add(std::vector<uint8_t>(24, 0)).b, ERR_RPC_PARAM_BAD},
        {"routine number outside the table", Bytes().i2(EVAL_FUNCALL).i2(5).i2(0).i2(30000).i2(1).add(one).b,
         ERR_BAD_PARAMETER},
        {"argument count against the routine",
         Bytes()
             .i2(EVAL_FUNCALL)
             .i2(5)
             .i2(0)
             .i2(get_method("ABS", lappend(nullptr, SysTypeI4), false)->number)
             .i2(2)
             .add(one)
             .add(one)
             .b,
         ERR_RPC_PARAM_BAD},
        {"stored function that cannot be opened",
         Bytes().i2(EVAL_FUNCALL).i2(5).i2(1).i4(1).i4(987654).i2(1).add(one).b, -1},
        {"operator number outside the table", Bytes().i2(EVAL_OPER).i2(5).i2(-4).add(one).add(one).i2(0).b,
         ERR_BAD_PARAMETER},
        {"operator without its operand", Bytes().i2(EVAL_OPER).i2(5).i2(1).i2(0).i2(0).i2(0).b, ERR_RPC_PARAM_BAD},
        {"date format over 31 bytes",
         Bytes().i2(EVAL_CAST).i2(30).add(one).i4(5).i4(30).i4(0).u1(40).add(std::vector<uint8_t>(40, 'Y')).b,
         ERR_RPC_PARAM_BAD},
        {"negative argument count", Bytes().i2(EVAL_LEAST).i2(5).i2(-1).b, ERR_RPC_PARAM_BAD},
        {"IN count out of range", Bytes().i2(EVAL_IN).i2(2).u1(0).add(one).i4(-5).b, ERR_RPC_PARAM_BAD},
        {"multi-column IN without columns", Bytes().i2(EVAL_VIN).i2(2).u1(0).i4(0).i4(0).b, ERR_RPC_PARAM_BAD},
        {"comparison type without a comparator", Bytes().i2(EVAL_MAX).i2(47).add(one).add(one).b, ERR_RPC_PARAM_BAD},
        {"missing required operand", Bytes().i2(EVAL_BOOL_AND).i2(2).add(one).i2(0).b, ERR_RPC_PARAM_BAD},
        {"inline cell longer than its slot",
         Bytes().i2(EVAL_CONST).i2(5).i4(int32_t(0x80000000u | 12)).i4(0).add(std::vector<uint8_t>(16, 0)).b,
         ERR_RPC_PARAM_BAD},
        {"object reference with no table", Bytes().i2(EVAL_SCAN_DATA).i2(5).i2(0).i2(1).b, ERR_RPC_PARAM_BAD},
        {"truncated", std::vector<uint8_t>(one.begin(), one.end() - 1), ERR_RPC_PARAM_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int err = raised([&] { dec(c.bytes); });
        if (c.err < 0) EXPECT_NE(err, 0);
        else EXPECT_EQ(err, c.err);
    }
    // too deep to read
    Bytes deep;
    // Each level is just a tag and a type, four bytes, and the constant that follows completes the
    // tree. The stream is therefore well formed apart from its depth, and the limit has to be
    // enforced while reading.
    for (int i = 0; i <= EVAL_WIRE_MAX_DEPTH + 1; i++) deep.i2(EVAL_BOOL_NOT).i2(2);
    deep.add(one);
    EXPECT_EQ(raised([&] { dec(deep.b); }), ERR_RPC_PARAM_BAD);
}

TEST_F(EvalWire, EveryTruncationAndRandomMutationOfAStreamFailsCleanly) {
    _curr_thd->cur_rec = rows()[0];
    // Combines an IN list, a routine call, a cast, an operator and nested logic, so that cuts and
    // mutations land in counts, table numbers, types and cells alike.
    Eval* golden = make_bool_and(
        curr_mem(), in_list(false, col(0, TYPE_I4), {1, 7, 9}),
        make_bool_or(curr_mem(), make_isnul(curr_mem(), col(2, TYPE_I4)),
                     op(">", call("LENGTH", {col(1, TYPE_CHAR)}), make_cast_node(curr_mem(), k_i4(2), TYPE_I4, TYPE_I4, 0))));
    std::vector<uint8_t> b = enc(golden);
    // Covers each proper prefix, from the empty stream to one byte short. The full encoding is
    // consumed to its last byte, so any cut must make a read run past the end, which VecIn reports
    // as this error.
    for (size_t n = 0; n < b.size(); n++) {
        std::vector<uint8_t> cut(b.begin(), b.begin() + long(n));
        EXPECT_EQ(raised([&] { dec(cut); }), ERR_RPC_PARAM_BAD) << n;
    }
    // A fixed seed gives the same mutations on each run, so a failing round can be reproduced.
    std::mt19937 rng(20261216);
    int refused = 0, read = 0;
    for (int round = 0; round < 4000; round++) {
        std::vector<uint8_t> m = b;
        int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; f++) {
            size_t at = rng() % m.size();
            switch (rng() % 3) {
            case 0: m[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: m[at] = uint8_t(rng()); break;
            // The extreme bytes aim at counts and lengths: 0xFF in the high byte of a signed
            // number makes it negative, and 0x7F makes it very large.
            default: m[at] = (rng() % 2) ? 0xFF : 0x7F; break;
            }
        }
        // About one round in five is also cut to a random shorter length, possibly to nothing, so
        // damage and truncation occur together.
        if (rng() % 5 == 0) m.resize(rng() % m.size());
        try {
            Eval* e = dec(m);
            read++;
            // what is read is a tree the writer can write again
            if (e) enc(e);
        } catch (OMEx&) {
            // Only the program's own exception counts as a refusal; an exception of another kind
            // would leave the loop and fail the test. The recorded error is cleared so that the
            // next round starts without it.
            refused++;
            clear_error_slot();
        }
    }
    // Both outcomes must occur. If all rounds were refused, writing a mutated tree again would
    // never be tried, and if none were, the mutations would not be reaching the reader's checks.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

}  // namespace
