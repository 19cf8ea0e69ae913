// test_nodes.cpp: the tag catalogue, node allocation and the literal Value nodes.
#include <gtest/gtest.h>
#include <string.h>

#include "core/memctx.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"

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
        ASSERT_NE(node_tag_name(c.number), nullptr) << c.number;
        EXPECT_STREQ(node_tag_name(c.number), c.name);
    }
    // Numbers the catalogue leaves out are not names.
    for (int unused : {0, 111, 134, 150, 201, 213, 303, 413, 427, 477, 601, 705, 721, 839, 879, 934, 1000})
        EXPECT_EQ(node_tag_name(unused), nullptr) << unused;

    int n = 0;
    const NodeTag* all = node_tag_all(&n);
    EXPECT_EQ(n, 384);  // every catalogued kind, with 253 and 919 of the constant-varray element
    for (int i = 1; i < n; i++) EXPECT_LT(all[i - 1], all[i]) << "catalogue must ascend at " << all[i];
}

TEST(NodeAlloc, NewNodeIsZeroedAndTagged) {
    SelectStmt* s = makeNode(SelectStmt, T_SelectStmt);
    EXPECT_EQ(s->tag, T_SelectStmt);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s);
    for (size_t i = sizeof(int32_t); i < sizeof(SelectStmt); i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(s->span.start_off, 0);
    EXPECT_EQ(s->span.end_pos, 0);
    EXPECT_EQ(mc_owner(s), curr_mem());
}

TEST(NodeAlloc, NullContextMeansProcessContext) {
    Node* n = mcNewNode(nullptr, sizeof(Value), T_Integer);
    EXPECT_EQ(n->tag, T_Integer);
    EXPECT_EQ(mc_owner(n), g_mem);
    Node* c = cataNewNode(sizeof(Value), T_Numeric);
    EXPECT_EQ(mc_owner(c), cata_mem);
    mc_free(n);
    mc_free(c);
}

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
        char buf[64];
        strcpy(buf, c.text);
        Value* v = makeNumeric(buf);
        EXPECT_EQ(longVal(v), c.expect) << '"' << c.text << '"';
    }
    EXPECT_EQ(longVal(makeInteger(-7)), -7);
    EXPECT_EQ(longVal(makeInteger(INT32_MIN)), static_cast<int64_t>(INT32_MIN));
    Value s = {T_String, {}};
    EXPECT_EQ(longVal(&s), 0);  // a text kind without text
}
