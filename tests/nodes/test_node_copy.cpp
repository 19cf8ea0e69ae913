// test_node_copy.cpp: clone_node against the tag catalogue and a deep structural
// comparison of every copied kind with all fields filled; equal; dup_expr and Copy_Expr.
// The deep comparison lives here on purpose: equal() keeps its narrow meaning.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "core/base/memctx.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/node_fields.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"

namespace {

// The kinds whose copy the system relies on when met on their own (a prepared statement,
// a package specification, defaults and index elements), plus CursorAttr, which is an
// ordinary operand of default expressions.
const std::set<int> k_cloned = {
    T_TableRef,
    T_JoinedTable,
    T_SubqueryRef,
    T_SortBy,
    T_GroupItem,
    T_OperExpr,
    T_PriorExpr,
    T_ColumnRef,
    T_ConstExpr,
    T_Ident,
    T_CursorAttr,
    T_InExpr,
    T_RowInExpr,
    T_LeastExpr,
    T_GreatestExpr,
    T_WindowFunc,
    T_TargetEl,
    T_TypeCast,
    T_SubLink,
    T_CaseExpr,
    T_CaseWhen,
    T_NvlExpr,
    T_IfExpr,
    T_TextPattern,
    T_ParamRef,
    T_BetweenExpr,
    T_UpdateTargetEl,
    T_IndexElem,
    T_SerialOpt,
    T_ColumnDef,
    T_ConstraintDef,
    T_FkConstraint,
    T_PartiClip,
    T_AlterCluStmt,
    T_ShutdownStmt,
    T_PrepareStmt,
    T_DeallocateStmt,
    T_InsertStmt,
    T_InsertMultiTabStmt,
    T_MergeIntoStmt,
    T_DeleteStmt,
    T_UpdateStmt,
    T_SelectStmt,
    T_AlterColumnItem,
    T_AlterTableStmt,
    T_AlterIndexStmt,
    T_ChangeACLStmt,
    T_ChangeAttrACLStmt,
    T_OpenCursorStmt,
    T_CloseCursorStmt,
    T_ClusterStmt,
    T_AnalyzeStmt,
    T_CreateTabStmt,
    T_DropStmt,
    T_TruncateStmt,
    T_CommentStmt,
    T_ExtendStmt,
    T_FetchStmt,
    T_IndexStmt,
    T_RecompileStmt,
    T_EnableStmt,
    T_LoadVocableStmt,
    T_CompileVocableStmt,
    T_GetLobStmt,
    T_RenameStmt,
    T_NotifyStmt,
    T_ListenStmt,
    T_UnlistenStmt,
    T_TransactionStmt,
    T_ViewStmt,
    T_LoadStmt,
    T_LoginStmt,
    T_LogoutStmt,
    T_CreatedbStmt,
    T_CreatespacStmt,
    T_CreateDirStmt,
    T_ShowDirStmt,
    T_VacuumStmt,
    T_ExplainStmt,
    T_CreateSeqStmt,
    T_AlterSeqStmt,
    T_VariableSetStmt,
    T_VariableShowStmt,
    T_CreateDomainStmt,
    T_AlterDomainStmt,
    T_DropDomainStmt,
    T_CreateTrigStmt,
    T_TriggerEvent,
    T_TriggerParamAlias,
    T_CreateUserStmt,
    T_Grantee,
    T_SysPrivilege,
    T_AlterUserStmt,
    T_UserQuota,
    T_LockStmt,
    T_ConstraintsSetStmt,
    T_CreateRoleStmt,
    T_AlterRoleStmt,
    T_ReindexStmt,
    T_CheckPointStmt,
    T_CreatePolicyStmt,
    T_AlterPolicyStmt,
    T_PolicyMember,
    T_AlterUserPolicyStmt,
    T_AlterTabPolicyStmt,
    T_AuditStmt,
    T_DropSessionStmt,
    T_AbortSessionStmt,
    T_CreateEncryptStmt,
    T_DropEncryptStmt,
    T_EncryptStmt,
    T_DecryptStmt,
    T_StartEncryptDbStmt,
    T_CreateSchemaStmt,
    T_AlterSchemaStmt,
    T_AlterspacStmt,
    T_ConstraintProp,
    T_StoreProp,
    T_PartiProp,
    T_PartiItem,
    T_IdxParti,
    T_PhysiProp,
    T_PackDecl,
    T_PackBody,
    T_UdtDecl,
    T_UdtBody,
    T_CreProcedureStmt,
    T_ProcDef,
    T_ProcDecl,
    T_FuncArg,
    T_RParam,
    T_OciParameter,
    T_ExceptionItem,
    T_VarDef,
    T_PragmaDecl,
    T_Typenam,
    T_TypeDef,
    T_CursorDef,
    T_LabelStmt,
    T_StmtBlock,
    T_VarAssign,
    T_IfElseStmt,
    T_ElsIfItem,
    T_LoopStmt,
    T_ForStmt,
    T_ForallStmt,
    T_ExceptionDef,
    T_ThrowStmt,
    T_CaseStmt,
    T_WhenItem,
    T_GotoStmt,
    T_BreakStmt,
    T_ReturnStmt,
    T_ContinueStmt,
    T_ExecuteStmt,
    T_ExePrepareStmt,
    T_DisassembleStmt,
    T_TraceStmt,
    T_NullStmt,
    T_BackupStmt,
    T_ImportStmt,
    T_CheckTabStmt,
    T_CreateLinkStmt,
    T_CreateSynonymStmt,
    T_MViewStmt,
    T_FlashBackStmt,
    T_CreateContextStmt,
    T_AlterdbStmt,
    T_DropDirStmt,
    T_ConnectPolicyStmt,
    T_AssistantStmt,
    T_CreateProfileStmt,
    T_ProfileItem,
};

// The ranges are numeric and inclusive, so 100, 135, 400 and 750 count while 136 and 399 do not. A
// new parse tag outside them escapes the "has a parse record" check unless it is added here or to
// k_cloned.
bool is_parse_range(int tag) {
    return (tag >= 100 && tag <= 135) || tag == T_PartiClip || (tag >= 400 && tag <= 750) ||
           (tag >= T_AssistantStmt && tag <= T_ProfileItem);
}

// Only its address matters: fill_field stores it in each FC_SHARED field, and Deep then expects
// the same pointer in the copy rather than a duplicate of what it points to.
int g_shared_dummy;

// ---------------------------------------------------------------- filling every field
struct Filler {
    // Runs on across texts and scalar bytes and is not reset between nodes, so each text from one
    // Filler is unique and a copy that swaps two text fields is caught.
    int counter = 0;

    // The text lives in the current context, not in the target, so a copy that merely keeps the
    // pointer fails both the sharing and the ownership check in Deep::text.
    char* text() { return mc_strdup(curr_mem(), ("t" + std::to_string(++counter)).c_str()); }

    Node* leaf() {  // a small copied kind with a text and a text list
        NameRef* n = makeNode(NameRef, T_ColumnRef);
        n->name = text();
        n->columns = lappend(lappend(nullptr, text()), text());
        return reinterpret_cast<Node*>(n);
    }
    // The null in the middle checks that a copied list keeps a null element in its place instead
    // of dropping it or stopping there; with it the list has three cells.
    List* node_list() { return lappend(lappend(lappend(nullptr, leaf()), nullptr), leaf()); }
    List* text_list() { return lappend(lappend(lappend(nullptr, text()), nullptr), text()); }

    // Builds a node of any catalogued kind from its record alone: the size gives the block and the
    // field table drives fill_field. The tag must have a record, since k is not checked for null.
    // into_branch matters only to FC_ROWS fields and marks an INSERT that sits inside a
    // multi-table insert.
    Node* fill(int tag, bool into_branch = false) {
        const NodeKind* k = parse_node_kind(tag);
        Node* n = newNode(static_cast<int>(k->size), static_cast<NodeTag>(tag));
        // All four position words are nonzero on purpose. Deep::node requires them to be zero in
        // the copy, which would prove nothing if the source held zeros as well.
        reinterpret_cast<ParseNode*>(n)->span = {3, 9, (1 << 16) | 4, (1 << 16) | 10};
        for (int i = 0; i < k->nfields; i++) fill_field(n, k->fields[i], into_branch);
        return n;
    }

    // Views the bytes at the field's offset as a T. The caller must pick the T that belongs to the
    // field's category, because nothing here checks it.
    template <typename T>
    T& at(Node* n, const NodeField& f) {
        return *reinterpret_cast<T*>(reinterpret_cast<char*>(n) + f.off);
    }

    void fill_field(Node* n, const NodeField& f, bool into_branch) {
        switch (f.cat) {
        case FC_SCALAR: {
            unsigned char* p = reinterpret_cast<unsigned char*>(n) + f.off;
            // Gives neighbouring bytes different values, so a field copied too short or from the
            // wrong offset shows up. In a fresh Filler a 4-byte field gets 8, 15, 22, 29; larger
            // results wrap to one byte.
            for (int i = 0; i < f.size; i++) p[i] = static_cast<unsigned char>(++counter * 7 + 1);
            break;
        }
        case FC_TEXT: at<char*>(n, f) = text(); break;
        case FC_NODE: at<Node*>(n, f) = leaf(); break;
        case FC_NLIST: at<List*>(n, f) = node_list(); break;
        case FC_SLIST: at<List*>(n, f) = text_list(); break;
        case FC_LLIST: at<List*>(n, f) = lappend(lappend(nullptr, node_list()), node_list()); break;
        case FC_ROWS:
            // Inside a multi-table insert this field is one flat list of nodes, elsewhere a list
            // of row lists. Deep::field makes the same choice from its own into_branch, and the
            // two must agree or one would read a node as a list.
            at<List*>(n, f) = into_branch ? node_list() : lappend(lappend(nullptr, node_list()), node_list());
            break;
        case FC_SHARED: at<void*>(n, f) = &g_shared_dummy; break;
        case FC_VALUE: {
            char* digits = mc_strdup(curr_mem(), "-12.5");
            at<Value*>(n, f) = makeNumeric(digits);
            break;
        }
        // The word at this offset has no type of its own: the 32-bit kind just before it says
        // whether it is a text. Setting the kind to T_String first makes the pointer stored next a
        // text to be duplicated. A catalogue entry covering the kind word would have to come
        // before this one, or its scalar fill would overwrite T_String.
        case FC_LITWORD:
            *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(n) + f.off - 4) = T_String;
            at<ValueWord>(n, f).str = text();
            break;
        // One option has a text value and the other, from zeroed memory, a null one, so the copy
        // is tried on both forms.
        case FC_SEQOPTS: {
            SeqOption* a = static_cast<SeqOption*>(mc_alloc0(curr_mem(), sizeof(SeqOption)));
            a->code = 1;
            a->value = text();
            SeqOption* b = static_cast<SeqOption*>(mc_alloc0(curr_mem(), sizeof(SeqOption)));
            b->code = 10;
            at<List*>(n, f) = lappend(lappend(nullptr, a), b);
            break;
        }
        case FC_DFSPEC: at<DataFileSpec*>(n, f) = data_file(); break;
        case FC_DFSPECS: at<List*>(n, f) = lappend(lappend(nullptr, data_file()), data_file()); break;
        case FC_INTOS:
            // Passing true makes the FC_ROWS fields of these INSERT nodes flat lists; the
            // comparison does the same under FC_INTOS.
            at<List*>(n, f) = lappend(lappend(nullptr, fill(T_InsertStmt, true)), fill(T_InsertStmt, true));
            break;
        case FC_WHENS: at<List*>(n, f) = lappend(nullptr, fill(T_InsertWhen)); break;
        case FC_PRAGMA_ARGS: at<List*>(n, f) = text_list(); break;  // a pragma other than EXCEPTION_INIT
        case FC_PATTERN_LEFT: at<Node*>(n, f) = leaf(); break;      // op filled above is no leaf code
        }
    }

    // The three sizes differ (8388608, -1 and 1073741824), so a copy that mixes them up or loses
    // the sign of next_size is noticed.
    DataFileSpec* data_file() {
        DataFileSpec* d = static_cast<DataFileSpec*>(mc_alloc0(curr_mem(), sizeof(DataFileSpec)));
        d->path = text();
        d->init_size = 8 << 20;
        d->next_size = -1;
        d->max_size = 1 << 30;
        return d;
    }
};

// ---------------------------------------------------------------- deep comparison
// Structural equality of a source and its copy, which must also own everything it holds:
// every node, list cell and text of the copy is a block of the target context.
struct Deep {
    // The context clone_node was asked to copy into. The source must live in another one, or the
    // ownership checks could not tell a copied block from a shared one.
    MemCtx* target;
    std::string where;
    // Turns false at the first mismatch and stays so. Use a new Deep for each pair, since a used
    // one that has failed reports nothing more.
    bool ok = true;

    // Reports only the first mismatch, so that one wrong pointer does not bring a flood of
    // follow-up messages. It does not stop the walk: callers write "return fail(...)" to leave
    // their own function, and the enclosing loops go on.
    void fail(const std::string& why) {
        if (ok) ADD_FAILURE() << where << ": " << why;
        ok = false;
    }
    // A null pointer has no owner and passes; whether null is right at that place is decided by
    // the caller.
    void owned(const void* p, const std::string& what) {
        if (p != nullptr && mc_owner(p) != target) fail(what + " not in the target context");
    }
    // Identity is tested before content because a shared text would compare equal to itself and
    // hide the missing duplicate. Two nulls match; a null against an empty text does not.
    void text(const char* a, const char* b, const std::string& what) {
        if ((a == nullptr) != (b == nullptr)) return fail(what + ": null mismatch");
        if (a == nullptr) return;
        if (a == b) return fail(what + ": text shared, not duplicated");
        if (strcmp(a, b) != 0) return fail(what + ": text differs");
        owned(b, what);
    }
    void value(const Value* a, const Value* b, const std::string& what) {
        if ((a == nullptr) != (b == nullptr)) return fail(what + ": null mismatch");
        if (a == nullptr) return;
        if (a == b) return fail(what + ": Value shared");
        owned(b, what);
        if (a->tag != b->tag) return fail(what + ": Value kind differs");
        // For a text kind the word is a pointer, so comparing words would demand sharing; the
        // strings are compared instead. For the other kinds the whole data word must match.
        if (value_kind_is_text(a->tag)) text(a->val.str, b->val.str, what);
        else if (a->val.word != b->val.word) fail(what + ": Value data differs");
    }
    // Walks both lists in step and hands each pair of elements to elem. The length check has to
    // come first: the loop tests only a, and b is followed without a null check. Each cell is
    // checked for ownership apart from its element, so a new element in a borrowed cell still
    // fails.
    template <typename F>
    void list(const List* a, const List* b, const std::string& what, F elem) {
        if (length(a) != length(b)) return fail(what + ": list length differs");
        if (a != nullptr && a == b) return fail(what + ": list shared");
        for (; a != nullptr; a = a->next, b = b->next) {
            owned(b, what + " cell");
            elem(lfirst(a), lfirst(b));
        }
    }
    void nodes(const List* a, const List* b, const std::string& what, bool into_branch = false) {
        list(a, b, what,
             [&](void* x, void* y) { node(static_cast<Node*>(x), static_cast<Node*>(y), what + "[]", into_branch); });
    }
    void texts(const List* a, const List* b, const std::string& what) {
        list(a, b, what, [&](void* x, void* y) { text(static_cast<char*>(x), static_cast<char*>(y), what + "[]"); });
    }
    // Compares two nodes by the catalogue, recursing through field(). Sharing, ownership and tag
    // are settled first, because the field table is looked up from the source's tag and then
    // applied to both nodes.
    void node(const Node* a, const Node* b, const std::string& what, bool into_branch = false) {
        if ((a == nullptr) != (b == nullptr)) return fail(what + ": null mismatch");
        if (a == nullptr) return;
        if (a == b) return fail(what + ": node shared, not copied");
        owned(b, what);
        if (a->tag != b->tag) return fail(what + ": tag differs");
        // Value nodes, such as the Integer of a LIMIT, are compared by their data instead of a
        // field table, so they must branch off before the parse_node_kind lookup, where a kind
        // without a record is a failure.
        if (a->tag >= T_Boolean && a->tag <= T_MaxValue)
            return value(reinterpret_cast<const Value*>(a), reinterpret_cast<const Value*>(b), what);
        const NodeKind* k = parse_node_kind(a->tag);
        if (k == nullptr) return fail(what + ": not a parse node");
        const ParseNode* pb = reinterpret_cast<const ParseNode*>(b);
        // The source's own words are not looked at: the copy must have all four at zero whatever
        // the source held.
        if (pb->span.start_off || pb->span.end_off || pb->span.start_pos || pb->span.end_pos)
            fail(what + ": the copy carries position words");
        // The path grows with each step, a field adding its name after a dot and a list element
        // adding "[]", so a failure message leads to the exact spot in the tree.
        for (int i = 0; i < k->nfields; i++) field(a, b, k->fields[i], what + "." + k->fields[i].name, into_branch);
    }
    template <typename T>
    static const T& at(const Node* n, const NodeField& f) {
        return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(n) + f.off);
    }
    void field(const Node* a, const Node* b, const NodeField& f, const std::string& w, bool into_branch) {
        switch (f.cat) {
        case FC_SCALAR:
        case FC_SHARED:
            // For an FC_SHARED field the bytes compared are the pointer itself, so the copy must
            // hold the same address; no ownership is asked of it.
            if (memcmp(reinterpret_cast<const char*>(a) + f.off, reinterpret_cast<const char*>(b) + f.off, f.size))
                fail(w + ": value differs");
            break;
        case FC_TEXT: text(at<char*>(a, f), at<char*>(b, f), w); break;
        case FC_NODE: node(at<Node*>(a, f), at<Node*>(b, f), w); break;
        case FC_NLIST: nodes(at<List*>(a, f), at<List*>(b, f), w); break;
        case FC_SLIST: texts(at<List*>(a, f), at<List*>(b, f), w); break;
        // Under a multi-table insert the elements are nodes. Otherwise they are lists, and the
        // case falls through to the list-of-lists comparison below.
        case FC_ROWS:
            if (into_branch) {
                nodes(at<List*>(a, f), at<List*>(b, f), w);
                break;
            }
            [[fallthrough]];
        case FC_LLIST:
            // The inner lists go through nodes(), so their cells and nodes are checked for sharing
            // and ownership just like those of the outer list.
            list(at<List*>(a, f), at<List*>(b, f), w,
                 [&](void* x, void* y) { nodes(static_cast<List*>(x), static_cast<List*>(y), w + "[]"); });
            break;
        case FC_VALUE: value(at<Value*>(a, f), at<Value*>(b, f), w); break;
        case FC_LITWORD: {
            // The kind that decides how to read the word is taken from the source, at the same
            // place, 4 bytes before the field, where fill_field writes it.
            int32_t kind = *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(a) + f.off - 4);
            if (value_kind_is_text(kind)) text(at<ValueWord>(a, f).str, at<ValueWord>(b, f).str, w);
            else if (at<ValueWord>(a, f).word != at<ValueWord>(b, f).word) fail(w + ": literal differs");
            break;
        }
        case FC_SEQOPTS:
            list(at<List*>(a, f), at<List*>(b, f), w, [&](void* x, void* y) {
                const SeqOption* p = static_cast<SeqOption*>(x);
                const SeqOption* q = static_cast<SeqOption*>(y);
                // A shared option must be caught here, as all later comparisons of a record with
                // itself would succeed, apart from the ownership check.
                if (p == q) return fail(w + ": option shared");
                owned(q, w);
                if (p->code != q->code) fail(w + ": option code differs");
                text(p->value, q->value, w + ".value");
            });
            break;
        case FC_DFSPEC: data_file(at<DataFileSpec*>(a, f), at<DataFileSpec*>(b, f), w); break;
        case FC_DFSPECS:
            list(at<List*>(a, f), at<List*>(b, f), w, [&](void* x, void* y) {
                data_file(static_cast<DataFileSpec*>(x), static_cast<DataFileSpec*>(y), w + "[]");
            });
            break;
        // The true reaches each INSERT's FC_ROWS field and must mirror the true given to fill()
        // for FC_INTOS.
        case FC_INTOS: nodes(at<List*>(a, f), at<List*>(b, f), w, true); break;
        case FC_WHENS: nodes(at<List*>(a, f), at<List*>(b, f), w); break;
        case FC_PRAGMA_ARGS:
            if (pragma_has_exception_arg(reinterpret_cast<const PragmaDef*>(a)))
                nodes(at<List*>(a, f), at<List*>(b, f), w);
            else texts(at<List*>(a, f), at<List*>(b, f), w);
            break;
        // The same pointer field is a text in a leaf of the pattern and a node otherwise. The
        // choice comes from the source record, never from the pointed-to data.
        case FC_PATTERN_LEFT:
            if (text_pattern_left_is_text(reinterpret_cast<const TextPattern*>(a)))
                text(at<char*>(a, f), at<char*>(b, f), w);
            else node(at<Node*>(a, f), at<Node*>(b, f), w);
            break;
        }
    }
    void data_file(const DataFileSpec* a, const DataFileSpec* b, const std::string& w) {
        if ((a == nullptr) != (b == nullptr)) return fail(w + ": null mismatch");
        if (a == nullptr) return;
        if (a == b) return fail(w + ": record shared");
        owned(b, w);
        text(a->path, b->path, w + ".path");
        if (a->init_size != b->init_size || a->next_size != b->next_size || a->max_size != b->max_size)
            fail(w + ": sizes differ");
    }
};

class NodeCopy : public ::testing::Test {
protected:
    // Each test gets its own target context, apart from the current context where the sources are
    // built. Copies die with it in TearDown, so no test may keep one.
    void SetUp() override { target = create_link_mem(g_mem, false); }
    void TearDown() override { destroy_mem_ctx(target); }
    MemCtx* target = nullptr;
};

}  // namespace

// The copy switch against the catalogue: every parse-tree tag has a record; exactly the
// kinds of k_cloned are copied on their own; every other catalogued kind gives null.
TEST_F(NodeCopy, CopySwitchMatchesTheCatalogue) {
    int n = 0;
    const NodeTag* all = node_tag_all(&n);
    for (int i = 0; i < n; i++) {
        int tag = all[i];
        const NodeKind* k = parse_node_kind(tag);
        if (is_parse_range(tag)) {
            EXPECT_NE(k, nullptr) << node_tag_name(tag) << " has no parse record";
        }
        // Being catalogued is not enough to be copied alone. T_InsertWhen, for one, has a record,
        // which Filler needs to build it inside a multi-table insert, but it is not in k_cloned,
        // so clone_node on it directly is expected to give null.
        if (k_cloned.count(tag)) {
            ASSERT_NE(k, nullptr) << node_tag_name(tag);
            EXPECT_TRUE(k->cloned) << node_tag_name(tag) << " is missing from the copy";
        } else {
            // A zeroed node of a size no record exceeds.
            Node* src = newNode(1024, static_cast<NodeTag>(tag));
            EXPECT_EQ(clone_node(target, src), nullptr) << node_tag_name(tag) << " must not be copied";
        }
    }
    // The loop above sees only the tags node_tag_all returns, so the entries of k_cloned are
    // looked up by name here in their own right.
    for (int tag : k_cloned) EXPECT_NE(node_tag_name(tag), nullptr) << tag;
}

// Every copied kind, with every field filled: the copy is structurally the source, owns
// every part and carries no position words.
TEST_F(NodeCopy, EveryKindDeepCopiesEveryField) {
    // One Filler serves all kinds, so its counter keeps running and texts do not repeat from one
    // kind to the next.
    Filler fill;
    for (int tag : k_cloned) {
        Node* src = fill.fill(tag);
        Node* copy = clone_node(target, src);
        ASSERT_NE(copy, nullptr) << node_tag_name(tag);
        Deep d{target, node_tag_name(tag)};
        d.node(src, copy, node_tag_name(tag));
        EXPECT_TRUE(d.ok) << node_tag_name(tag);
    }
}

// Covers the forms the generic fill does not produce, where the value of one field decides what
// another one holds. Nodes are filled first and the deciding pairs then overwritten together, so
// each source stays consistent for both clone_node and Deep.
TEST_F(NodeCopy, SpecialFieldForms) {
    Filler fill;
    // PRAGMA EXCEPTION_INIT holds one ExceptionItem; a TextPattern leaf holds its item text.
    PragmaDef* p = reinterpret_cast<PragmaDef*>(fill.fill(T_PragmaDecl));
    // This name makes args a list of nodes; the name from fill() goes with a list of texts.
    // Changing one without the other would have texts read as nodes or the reverse.
    p->name = mc_strdup(curr_mem(), "exception_init");
    p->args = lappend(nullptr, fill.fill(T_ExceptionItem));
    TextPattern* t = reinterpret_cast<TextPattern*>(fill.fill(T_TextPattern));
    // With this op the left field is a text, so the node pointer that fill() stored there must be
    // replaced as well.
    t->op = 't';
    t->left = mc_strdup(curr_mem(), "word");
    // A ConstExpr of an integer keeps the number; of a numeric text owns a duplicate.
    ConstExpr* ci = makeNode(ConstExpr, T_ConstExpr);
    ci->value_kind = T_Integer;
    ci->value.ival = -42;
    ConstExpr* cn = makeNode(ConstExpr, T_ConstExpr);
    cn->value_kind = T_Numeric;
    cn->value.str = mc_strdup(curr_mem(), "3.14");
    // LIMIT and TOP counts are Integer Values inside the SELECT: kept by the copy.
    SelectStmt* s = makeNode(SelectStmt, T_SelectStmt);
    s->limit = reinterpret_cast<Node*>(makeInteger(10));
    s->offset = reinterpret_cast<Node*>(makeInteger(20));
    for (Node* src : {reinterpret_cast<Node*>(p), reinterpret_cast<Node*>(t), reinterpret_cast<Node*>(ci),
                      reinterpret_cast<Node*>(cn), reinterpret_cast<Node*>(s)}) {
        Node* copy = clone_node(target, src);
        Deep d{target, node_tag_name(src->tag)};
        d.node(src, copy, node_tag_name(src->tag));
        EXPECT_TRUE(d.ok);
    }
    // A second copy is made to be written to. Were its text shared, the source would now read
    // "9.14" and the next check would fail.
    ConstExpr* cc = reinterpret_cast<ConstExpr*>(clone_node(target, reinterpret_cast<Node*>(cn)));
    cc->value.str[0] = '9';
    EXPECT_STREQ(cn->value.str, "3.14");  // changing the copy leaves the source
    EXPECT_EQ(reinterpret_cast<ConstExpr*>(clone_node(target, reinterpret_cast<Node*>(ci)))->value.ival, -42);
}

TEST_F(NodeCopy, NullsAndNonParseKinds) {
    EXPECT_EQ(clone_node(target, nullptr), nullptr);
    // An analysed expression kind, not a parse node: clone_node must answer null rather than copy
    // it in part.
    Node* c = newNode(sizeof(ExprConst), T_ExprConst);
    EXPECT_EQ(clone_node(target, c), nullptr);
    // A Value is refused only at the top. Inside a SELECT, as its limit or offset, it has to be
    // copied, which SpecialFieldForms checks.
    EXPECT_EQ(clone_node(target, reinterpret_cast<Node*>(makeInteger(1))), nullptr);  // a bare Value
    EXPECT_EQ(clone_list(target, nullptr), nullptr);
    EXPECT_EQ(clone_slist(target, nullptr), nullptr);
    // A null element stays a null element.
    Node* leaf = newNode(sizeof(NameRef), T_ColumnRef);
    // Positions count from 0, so the null is nth(1). The same leaf stands at both ends.
    List* l = lappend(lappend(lappend(nullptr, leaf), nullptr), leaf);
    List* copy = clone_list(target, l);
    ASSERT_EQ(length(copy), 3);
    EXPECT_EQ(nth(1, copy), nullptr);
    EXPECT_NE(nth(0, copy), leaf);
    EXPECT_EQ(mc_owner(copy), target);
}

// ---------------------------------------------------------------- equal
TEST(NodeEqual, IndexElements) {
    // The name is duplicated on each call, so two elements named "A" hold different pointers and
    // equal() can succeed only by comparing the text. args is stored as given, which the identity
    // cases below depend on.
    auto elem = [](const char* name, List* args, int desc) {
        IndexElem* e = makeNode(IndexElem, T_IndexElem);
        e->name = name ? mc_strdup(curr_mem(), name) : nullptr;
        e->args = args;
        e->desc = desc;
        return e;
    };
    List* args = lappend(nullptr, newNode(sizeof(NameRef), T_ColumnRef));
    // A new cell around the very same element: equal in content to args but with another address,
    // enough for equal() to tell them apart.
    List* same_args = lappend(nullptr, nth(0, args));
    EXPECT_TRUE(equal(elem("A", nullptr, 0), elem("A", nullptr, 0)));
    EXPECT_FALSE(equal(elem("A", nullptr, 0), elem("A", nullptr, 1)));
    EXPECT_FALSE(equal(elem("A", nullptr, 0), elem("B", nullptr, 0)));
    EXPECT_TRUE(equal(elem(nullptr, nullptr, 0), elem(nullptr, nullptr, 0)));
    EXPECT_TRUE(equal(elem("F", args, 0), elem("F", args, 0)));        // one shared list
    EXPECT_FALSE(equal(elem("F", args, 0), elem("F", same_args, 0)));  // lists by identity
    EXPECT_TRUE(equal(nullptr, nullptr));
    EXPECT_FALSE(equal(elem("A", nullptr, 0), nullptr));
}

TEST(NodeEqual, AnalysedColumnsAndConstants) {
    // Only the addresses of rel and other matter here. A column equals another when both the
    // relation pointer and the field number match.
    Relation rel{};
    auto col = [](Relation* r, int field) {
        ExprAttr* c = makeNode(ExprAttr, T_ExprColumn);
        c->rel = r;
        c->field_no = field;
        return c;
    };
    Relation other{};
    EXPECT_TRUE(equal(col(&rel, 2), col(&rel, 2)));
    EXPECT_FALSE(equal(col(&rel, 2), col(&rel, 3)));
    EXPECT_FALSE(equal(col(&rel, 2), col(&other, 2)));

    // With null bytes the value is left as makeNode made it, which is the SQL NULL of these tests.
    // An empty string with length 0 does set the value, giving an empty text that must not equal
    // NULL.
    auto konst = [](const char* bytes, uint32_t n, TType* type) {
        ExprConst* c = makeNode(ExprConst, T_ExprConst);
        c->type = type;
        if (bytes) var_set_bytes(&c->value, bytes, n);
        return c;
    };
    // Two distinct addresses are all that is needed, since equal() is expected to ignore the type;
    // they do not point to real TType records and must not be read through.
    TType* t1 = reinterpret_cast<TType*>(&rel);
    TType* t2 = reinterpret_cast<TType*>(&other);
    EXPECT_TRUE(equal(konst("abc", 3, t1), konst("abc", 3, t2)));                                // types not compared
    EXPECT_TRUE(equal(konst("a long text value", 17, t1), konst("a long text value", 17, t1)));  // out of line
    EXPECT_FALSE(equal(konst("abc", 3, t1), konst("abd", 3, t1)));
    // The shorter value is a prefix of the longer one, so comparing only the common bytes would
    // wrongly call them equal.
    EXPECT_FALSE(equal(konst("abc", 3, t1), konst("ab", 2, t1)));
    EXPECT_FALSE(equal(konst(nullptr, 0, t1), konst("", 0, t1)));      // NULL against empty
    EXPECT_TRUE(equal(konst(nullptr, 0, t1), konst(nullptr, 0, t2)));  // two NULLs
}

// a and b have the same kind and the same fresh contents, yet they are unequal: for kinds equal()
// does not know, nothing but the same pointer counts.
TEST(NodeEqual, OtherKindsOnlyByIdentity) {
    Node* a = newNode(sizeof(OperExpr), T_OperExpr);
    Node* b = newNode(sizeof(OperExpr), T_OperExpr);
    EXPECT_TRUE(equal(a, a));
    EXPECT_FALSE(equal(a, b));
    Node* c = newNode(sizeof(NameRef), T_ColumnRef);
    EXPECT_FALSE(equal(a, c));
}

// ---------------------------------------------------------------- analysed copies
namespace {
// A column is a leaf to Copy_Expr, which returns the same pointer for it. The tests rely on this
// to tell shared leaves from copied inner nodes.
ExprAttr* column(int field) {
    ExprAttr* c = makeNode(ExprAttr, T_ExprColumn);
    c->field_no = field;
    return c;
}
ExprBool* and_of(Expr* l, Expr* r) {
    ExprBool* e = makeNode(ExprBool, T_ExprAnd);
    e->left = l;
    e->right = r;
    return e;
}
}  // namespace

// Copy_Expr makes new records for operators but keeps the column leaves, so a copy and its source
// point to the same columns. The NOT over the AND shows that the copying goes down through inner
// nodes and does not stop at the root.
TEST(ExprCopy, CopyExprSharesLeaves) {
    ExprAttr* x = column(1);
    ExprAttr* y = column(2);
    ExprBool* a = and_of(x, y);
    Expr* c = Copy_Expr(a);
    ASSERT_NE(c, a);
    EXPECT_EQ(c->tag, T_ExprAnd);
    EXPECT_EQ(static_cast<ExprBool*>(c)->left, x);
    EXPECT_EQ(static_cast<ExprBool*>(c)->right, y);
    EXPECT_EQ(Copy_Expr(nullptr), nullptr);

    ExprNot* n = makeNode(ExprNot, T_ExprNot);
    n->operand = a;
    Expr* nc = Copy_Expr(n);
    ASSERT_NE(nc, n);
    EXPECT_NE(static_cast<ExprNot*>(nc)->operand, a);
    EXPECT_EQ(n->operand, a);  // the source is left as it was
    EXPECT_EQ(static_cast<ExprBool*>(static_cast<ExprNot*>(nc)->operand)->left, x);
}

// A CASE keeps the operand of NULLIF in its condition and its result: nested 40 deep,
// the copy makes one new record per record of the source and shares the copy the same way.
TEST(ExprCopy, CopyExprOfNestedNullifsCopiesASharedOperandOnce) {
    // Each round uses x twice, as the left side of the comparison and as else_expr. A copy that
    // followed both paths separately would double its work per level and reach the innermost AND
    // 2^40 times, about 1.1 million million, so the test would not finish in practice.
    Expr* x = and_of(column(1), column(2));
    for (int i = 0; i < 40; i++) {
        ExprOp* eq = makeNode(ExprOp, T_ExprOp);
        eq->left = x;
        eq->right = column(3);
        ExprWhen* w = makeNode(ExprWhen, T_ExprWhen);
        w->cond = eq;
        ExprCase* c = makeNode(ExprCase, T_ExprCase);
        c->whens = lappend(nullptr, w);
        c->else_expr = x;
        x = c;
    }
    Expr* copy = Copy_Expr(x);
    Expr* src = x;
    // Goes down copy and source together. At each level the operand in the copied condition must
    // be the same record as the copied else_expr, and the copied CASE must be a new one. The walk
    // ends at the AND, the innermost x.
    while (copy->tag == T_ExprCase) {
        ExprCase* c = static_cast<ExprCase*>(copy);
        ASSERT_NE(copy, src);
        Expr* in_cond = static_cast<ExprOp*>(static_cast<ExprWhen*>(lfirst(c->whens))->cond)->left;
        ASSERT_EQ(in_cond, c->else_expr);
        copy = c->else_expr;
        src = static_cast<ExprCase*>(src)->else_expr;
    }
    EXPECT_EQ(copy->tag, T_ExprAnd);
    EXPECT_NE(copy, src);
}

// The row list, the outer list of rows and the inner row list must all be new, so that changing a
// list of the copy leaves the source alone, while the columns inside them remain the same
// pointers.
TEST(ExprCopy, CopyExprOfRowInMakesTwoNewLists) {
    ExprVIn* v = makeNode(ExprVIn, T_ExprVIn);
    v->row = lappend(lappend(nullptr, column(1)), column(2));
    List* r1 = lappend(lappend(nullptr, column(3)), column(4));
    v->rows = lappend(nullptr, r1);
    ExprVIn* c = static_cast<ExprVIn*>(Copy_Expr(v));
    ASSERT_NE(c, v);
    EXPECT_NE(c->row, v->row);
    EXPECT_NE(c->rows, v->rows);
    EXPECT_NE(nth(0, c->rows), r1);
    EXPECT_EQ(length(c->row), 2);
    EXPECT_EQ(nth(0, c->row), nth(0, v->row));  // leaves shared
    EXPECT_EQ(nth(1, static_cast<List*>(nth(0, c->rows))), nth(1, r1));
}

TEST(ExprCopy, AggregateAndSubLinkShareTheirRecords) {
    AggrItem* item = makeNode(AggrItem, T_AggrRef);
    ExprAttr* x = column(1);
    // The argument is an operator over a column, not a bare column, because a leaf would be shared
    // and the replacement of item->arg could not be seen.
    ExprUnary* arg = makeNode(ExprUnary, T_ExprIsNull);
    arg->operand = x;
    item->arg = arg;
    ExprAggrRef* ref = makeNode(ExprAggrRef, T_ExprAggr);
    ref->aggr = item;
    ExprAggrRef* c = static_cast<ExprAggrRef*>(Copy_Expr(ref));
    EXPECT_NE(c, ref);
    // Source and copy point to one AggrItem, so the new argument put into it shows through ref as
    // well: copying an aggregate changes what its source refers to.
    EXPECT_EQ(c->aggr, item);
    EXPECT_NE(item->arg, arg);  // replaced in place by a copy
    EXPECT_EQ(static_cast<ExprUnary*>(item->arg)->operand, x);

    Query* q = makeNode(Query, T_Query);
    ExprBool* w = and_of(column(1), column(2));
    q->where = w;
    q->targets = lappend(nullptr, column(5));
    // Kept aside, like w, because Copy_Expr replaces where and targets inside q itself; afterwards
    // the old pointers can no longer be read from q. The subquery record stays shared, while
    // left_exprs becomes a new list in the copy only.
    List* old_targets = q->targets;
    ExprSubLink* s = makeNode(ExprSubLink, T_ExprSubLink);
    s->subquery = q;
    s->left_exprs = lappend(nullptr, column(9));
    ExprSubLink* sc = static_cast<ExprSubLink*>(Copy_Expr(s));
    EXPECT_EQ(sc->subquery, q);
    EXPECT_NE(sc->left_exprs, s->left_exprs);
    EXPECT_NE(q->where, w);
    EXPECT_NE(q->targets, old_targets);
}

TEST(ExprCopy, UnhandledKindIsReturnedAndReported) {
    ExprCountStar* cs = makeNode(ExprCountStar, T_ExprCountStar);
    // Capturing has to start before the call and end before the checks. The message must match to
    // the byte, including the carriage return and line feed.
    testing::internal::CaptureStdout();
    Expr* r = Copy_Expr(cs);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, cs);
    EXPECT_EQ(out, "Not Supported type:223\r\n");
}

// Unlike Copy_Expr, dup_expr copies a single record into the given context and leaves all operands
// shared. The precision of 7 shows that plain fields come along.
TEST(ExprCopy, DupExprCopiesOneNode) {
    MemCtx* ctx = create_link_mem(g_mem, false);
    ExprAttr* x = column(1);
    ExprBool* a = and_of(x, column(2));
    a->precision = 7;
    ExprBool* d = static_cast<ExprBool*>(dup_expr(ctx, a));
    ASSERT_NE(d, a);
    EXPECT_EQ(mc_owner(d), ctx);
    EXPECT_EQ(d->tag, T_ExprAnd);
    EXPECT_EQ(d->precision, 7);
    EXPECT_EQ(d->left, x);  // children shared
    ExprCountStar* cs = makeNode(ExprCountStar, T_ExprCountStar);
    // The same pointer comes back, still owned by its old context, so a caller cannot assume that
    // a non-null result belongs to ctx.
    EXPECT_EQ(dup_expr(ctx, cs), cs);  // not a kind it copies
    EXPECT_EQ(dup_expr(ctx, nullptr), nullptr);
    // Frees d with its context; a, x and cs were built in the current context and are not part of
    // it.
    destroy_mem_ctx(ctx);
}
