// test_nodes.cpp: the tag catalogue, node allocation and the literal Value nodes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"

// Three things are pinned for a sample of kinds: the enum value, the name looked up by that
// number, and no name for the gaps between. The sample is followed by a check on the full list, so
// renumbering a kind fails here even when its name still resolves.
TEST(NodeTags, CatalogueNumbersAndNames) {
    struct Case {
        NodeTag tag;
        int number;
        const char* name;
    };
    const Case cases[] = {
        {T_TTypeObject, 11, "T_TTypeObject"},
        {T_TableRef, 100, "T_TableRef"},
        {T_FkConstraint, 135, "T_FkConstraint"},
        {T_Boolean, 151, "T_Boolean"},
        {T_MaxValue, 157, "T_MaxValue"},
        {T_Query, 200, "T_Query"},
        {T_ExprWindow, 258, "T_ExprWindow"},
        {T_FtKey, 317, "T_FtKey"},
        {T_SelectStmt, 409, "T_SelectStmt"},
        {T_ConnectPolicyStmt, 486, "T_ConnectPolicyStmt"},
        {T_PhysiProp, 615, "T_PhysiProp"},
        {T_MViewStmt, 750, "T_MViewStmt"},
        {T_USeqScan, 800, "T_USeqScan"},
        {T_EjCollector, 847, "T_EjCollector"},
        {T_BtISrcEj, 848, "T_BtISrcEj"},
        {T_SubQryChainEj, 876, "T_SubQryChainEj"},
        {T_MergeIntoNode, 887, "T_MergeIntoNode"},
        {T_EvalSubLkCol, 888, "T_EvalSubLkCol"},
        {T_EvalGroupingId, 933, "T_EvalGroupingId"},
        {T_AssistantStmt, 936, "T_AssistantStmt"},
        {T_EvalUdtVal, 939, "T_EvalUdtVal"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(c.tag), c.number) << c.name;
        // ASSERT ends the test at the first number without a name, so the string comparison below
        // works on a real name.
        ASSERT_NE(node_tag_name(c.number), nullptr) << c.number;
        EXPECT_STREQ(node_tag_name(c.number), c.name);
    }
    // Numbers the catalogue leaves out are not names.
    for (int unused : {0, 111, 134, 150, 201, 213, 303, 413, 427, 477, 601, 705, 721, 839, 879, 934, 1000})
        EXPECT_EQ(node_tag_name(unused), nullptr) << unused;

    int n = 0;
    const NodeTag* all = node_tag_all(&n);
    EXPECT_EQ(n, 384);  // every catalogued kind, with 253 and 919 of the constant-varray element
    // Strictly less-than rules out duplicates as well as disorder. The loop starts at 1 because
    // each entry is compared with the one before it.
    for (int i = 1; i < n; i++) EXPECT_LT(all[i - 1], all[i]) << "catalogue must ascend at " << all[i];
}

TEST(NodeAlloc, NewNodeIsZeroedAndTagged) {
    SelectStmt* s = makeNode(SelectStmt, T_SelectStmt);
    EXPECT_EQ(s->tag, T_SelectStmt);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s);
    // The scan starts after the four bytes of the tag and runs to the end of the record, so a
    // field added to SelectStmt is covered without touching this test. ASSERT stops at the first
    // non-zero byte instead of reporting each one.
    for (size_t i = sizeof(int32_t); i < sizeof(SelectStmt); i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(s->span.start_off, 0);
    EXPECT_EQ(s->span.end_pos, 0);
    // makeNode takes no context argument; the node must belong to whichever context is current at
    // the call.
    EXPECT_EQ(mc_owner(s), curr_mem());
}

// A null context is a valid argument here and selects g_mem. cataNewNode has no context parameter
// and its node belongs to cata_mem.
TEST(NodeAlloc, NullContextMeansProcessContext) {
    Node* n = mcNewNode(nullptr, sizeof(Value), T_Integer);
    EXPECT_EQ(n->tag, T_Integer);
    EXPECT_EQ(mc_owner(n), g_mem);
    Node* c = cataNewNode(sizeof(Value), T_Numeric);
    EXPECT_EQ(mc_owner(c), cata_mem);
    // The test frees both nodes itself rather than leaving them behind in the two shared contexts.
    mc_free(n);
    mc_free(c);
}

// makeNumeric stores the caller's pointer and makes no copy, so a later write to the buffer shows
// through the node: "12.5" becomes "92.5". The buffer must therefore live at least as long as the
// node. makeInteger holds its number in the node itself.
TEST(Literals, MakeNumericKeepsTheCallersText) {
    char text[] = "12.5";
    Value* v = makeNumeric(text);
    EXPECT_EQ(v->tag, T_Numeric);
    EXPECT_EQ(v->val.str, text);
    text[0] = '9';
    EXPECT_STREQ(v->val.str, "92.5");
    Value* i = makeInteger(-7);
    EXPECT_EQ(i->tag, T_Integer);
    EXPECT_EQ(i->val.ival, -7);
}

TEST(Literals, LongVal) {
    struct Case {
        const char* text;
        int64_t expect;
    };
    // A minus sign makes the result negative wherever it stands and does not toggle, so "1-2"
    // gives -12 and "--3" gives -3. Any other non-digit, such as the plus, the point or the letter
    // here, turns the whole result into 0. The two 19-digit cases are the ends of the int64_t
    // range; the magnitude of the lower one does not fit a positive int64_t.
    const Case cases[] = {
        {"", 0},
        {"-", 0},
        {"-12", -12},
        {"1-2", -12},
        {"--3", -3},
        {"+5", 0},
        {"1.5", 0},
        {"12a", 0},
        {"a", 0},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"42", 42},
    };
    for (const Case& c : cases) {
        // The longest case has 20 characters, so 64 bytes are ample. The node points into this
        // buffer, which is why longVal has to run within the same loop pass.
        char buf[64];
        strcpy(buf, c.text);
        Value* v = makeNumeric(buf);
        EXPECT_EQ(longVal(v), c.expect) << '"' << c.text << '"';
    }
    // An integer node is read from ival and widened to 64 bits with its sign kept.
    EXPECT_EQ(longVal(makeInteger(-7)), -7);
    EXPECT_EQ(longVal(makeInteger(INT32_MIN)), static_cast<int64_t>(INT32_MIN));
    Value s = {T_String, {}};
    EXPECT_EQ(longVal(&s), 0);  // a text kind without text
}

namespace {

// Names of the catalogued tags from first to last.
std::vector<std::string> tags_between(int32_t first, int32_t last) {
    int n = 0;
    const NodeTag* all = node_tag_all(&n);
    std::vector<std::string> out;
    // The names come out in catalogue order, which the first test holds to be ascending, so
    // expected lists must be written in tag order. Building the string needs a non-null name for
    // each listed tag.
    for (int i = 0; i < n; i++)
        if (tag_in(all[i], first, last)) out.push_back(node_tag_name(all[i]));
    return out;
}

// The comparison covers only the prefix's length; a name shorter than the prefix simply does not
// match.
bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

}  // namespace

// Callers test these blocks by their bounds, so a tag numbered into one changes what they
// do: each block must hold exactly the kinds its callers mean.
TEST(NodeTagRanges, ExpressionBlockHoldsEveryExprKindAndTheTwoInsertRecords) {
    std::vector<std::string> inside = tags_between(T_FIRST_EXPR, T_LAST_EXPR), others;
    for (const std::string& name : inside)
        if (!starts_with(name, "T_Expr")) others.push_back(name);
    // the multi-table INSERT records hang off Query::multi_into, which no walker of the
    // block reads
    EXPECT_EQ(others, (std::vector<std::string>{"T_InsertBranch", "T_InsertInto"}));
    size_t expr_kinds = 0;
    // Each bool adds 0 or 1, giving the number of T_Expr names in the wide range from 1 to 1000.
    // The block's size less its two outsiders must equal it; a smaller figure means that an
    // expression kind was numbered outside the bounds.
    for (const std::string& name : tags_between(1, 1000)) expr_kinds += starts_with(name, "T_Expr");
    EXPECT_EQ(inside.size() - others.size(), expr_kinds) << "an Expr kind lies outside the block";
}

TEST(NodeTagRanges, ProceduralBlockHoldsTheRoutineKinds) {
    // Vector equality includes the order, so swapping two numbers inside the block fails just as
    // adding or removing a kind does.
    EXPECT_EQ(tags_between(T_FIRST_PROC_STMT, T_LAST_PROC_STMT),
              (std::vector<std::string>{
                  "T_PackDecl",      "T_PackBody",     "T_UdtDecl",     "T_UdtBody",        "T_CreProcedureStmt",
                  "T_ProcDef",       "T_ProcDecl",     "T_FuncArg",     "T_RParam",         "T_OciParameter",
                  "T_ExceptionItem", "T_VarDef",       "T_PragmaDecl",  "T_Typenam",        "T_TypeDef",
                  "T_CursorDef",     "T_LabelStmt",    "T_StmtBlock",   "T_VarAssign",      "T_IfElseStmt",
                  "T_ElsIfItem",     "T_LoopStmt",     "T_ForStmt",     "T_ForallStmt",     "T_ExceptionDef",
                  "T_ThrowStmt",     "T_CaseStmt",     "T_WhenItem",    "T_GotoStmt",       "T_BreakStmt",
                  "T_ReturnStmt",    "T_ContinueStmt", "T_ExecuteStmt", "T_ExePrepareStmt", "T_DisassembleStmt",
                  "T_TraceStmt",     "T_NullStmt"}));
    // the request handler tested 617 to 741 before the block had bounds: no tag lies
    // between 617 and the block's first
    EXPECT_TRUE(tags_between(617, T_FIRST_PROC_STMT - 1).empty());
}

// The record's tag comes from the record list, including the records whose tag has a name
// of its own.
static_assert(ParseTagOf<SelectStmt>::tag == T_SelectStmt);
// For these two the tag cannot be formed by putting T_ before the record's type name. A wrong
// pairing stops the build, not the test run.
static_assert(ParseTagOf<CreateMViewStmt>::tag == T_MViewStmt);
static_assert(ParseTagOf<HintStmt>::tag == T_AssistantStmt);

TEST(StmtCast, GivesTheRecordOfItsOwnTag) {
    InsertStmt* ins = makeNode(InsertStmt, T_InsertStmt);
    Node* n = reinterpret_cast<Node*>(ins);
    const Node* cn = n;
    EXPECT_EQ(stmt_cast<InsertStmt>(n), ins);
    const InsertStmt* ci = stmt_cast<InsertStmt>(cn);
    EXPECT_EQ(ci, ins);
    EXPECT_EQ(stmt_cast_or_null<InsertStmt>(n), ins);
    // The cast gives the null a Node* type. Only the optional form accepts null; stmt_cast stops
    // on it, as the death test shows.
    EXPECT_EQ(stmt_cast_or_null<InsertStmt>(static_cast<Node*>(nullptr)), nullptr);
}

TEST(StmtCastDeathTest, WrongTagOrNullStops) {
    // In this style the child process runs the test again from its start up to the statement under
    // test, instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Node* n = reinterpret_cast<Node*>(makeNode(InsertStmt, T_InsertStmt));
    const Node* cn = n;
    // The pattern matches the text of the asserted condition, so rewording that condition in
    // stmt_cast breaks this line even if the check still works.
    EXPECT_DEATH(stmt_cast<SelectStmt>(n), "assertion failed: n && .*ParseTagOf<T>::tag");
    EXPECT_DEATH(stmt_cast<UpdateStmt>(cn), "assertion failed");
    EXPECT_DEATH(stmt_cast<SelectStmt>(static_cast<Node*>(nullptr)), "assertion failed");
    // a node of another kind is no null: the optional form checks it all the same
    EXPECT_DEATH(stmt_cast_or_null<DeleteStmt>(n), "assertion failed");
}
