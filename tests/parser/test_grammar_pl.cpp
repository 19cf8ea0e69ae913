// test_grammar_pl.cpp: the procedural grammar: units (procedures, functions, external
// routines, packages, object types, anonymous blocks), declarations, procedural
// statements, calls, cursor statements and the debugger's commands, with the errors their
// rules queue (575 to 578, 987) and recovery inside blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/containers/list.h"
#include "parser/parse_test_util.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parser.h"

namespace {

// Feeds short procedural texts to the parser and checks the tree that comes back: node tags,
// fields, list lengths, source spans and queued error codes. Text goes in through one(), parse()
// or codes_of(), and the helpers routine(), body_of() and first_stmt() peel off the outer unit so
// that a test can look at the part it cares about. They return null when the outer node is not the
// expected one, so callers check the pointer before reading fields. Queued errors live in an error
// slot that outlasts a single parse, so the fixture clears it around each test, and tests that
// inspect the queue after calling parse() clear it first.
class PlGrammar : public ::testing::Test {
protected:
    void SetUp() override { clear_error_slot(); }
    void TearDown() override { clear_error_slot(); }
};

// The external code of an error row (what a queued entry carries).
int ext(int number) { return (int)err_info_tab[number].code; }

// The routine of "CREATE PROCEDURE P IS <rest>".
ProcDef* routine(const std::string& text) {
    // The text is parsed as given, with nothing put in front of it, so callers pass the whole
    // statement. CREATE FUNCTION works as well, since functions come back in the same
    // CreProcedureStmt wrapper.
    Node* n = one(text);
    if (!n || !IsA(n, T_CreProcedureStmt)) return nullptr;
    return ((CreProcedureStmt*)n)->proc;
}

// The body of an anonymous block "BEGIN <stmts> END".
List* body_of(const std::string& stmts) {
    // The prefix is six characters long, so offsets in the resulting spans are shifted by six: the
    // first statement of stmts starts at 6. Statements must bring their own semicolons, because
    // only a space is added before END.
    Node* n = one("BEGIN " + stmts + " END");
    if (!n || !IsA(n, T_ProcDef)) return nullptr;
    return ((ProcDef*)n)->body;
}

// The first statement of a block body.
template <typename T>
T* first_stmt(const std::string& stmts, NodeTag tag) {
    // The caller has to pair T with the matching tag, as the compiler cannot check one against the
    // other. A mismatch is reported and gives null, so the cast is never made on a node of another
    // kind. EXPECT is used because the ASSERT macros need a function that returns void.
    List* body = body_of(stmts);
    if (!body) return nullptr;
    Node* n = (Node*)lfirst(body);
    EXPECT_EQ(n->tag, tag) << stmts;
    return n->tag == tag ? (T*)n : nullptr;
}

// An end offset of zero stands for "no span". The start offset could not serve for this, since a
// node at the very beginning of the text properly starts at 0. The argument must point to a node
// that begins with a ParseNode.
bool has_span(const void* n) { return ((const ParseNode*)n)->span.end_off != 0; }

// ---------------------------------------------------------------- routines

TEST_F(PlGrammar, ProcedureCreateModesAndBody) {
    struct Case {
        const char* text;
        // The mode is a pair of bits: OR REPLACE adds 1 and FORCE adds 2, so both together give 3.
        // NOFORCE adds nothing, which is why the last row stays at 1.
        int mode;
    } cases[] = {
        {"CREATE OR REPLACE PROCEDURE P IS BEGIN NULL; END P", 1},
        {"PROCEDURE P IS BEGIN NULL; END", 0},
        {"CREATE PROCEDURE P AS BEGIN NULL; END", 0},
        {"CREATE FORCE PROCEDURE P AS BEGIN NULL; END", 2},
        {"CREATE OR REPLACE FORCE PROCEDURE P AS BEGIN NULL; END", 3},
        {"CREATE OR REPLACE NOFORCE PROCEDURE P AS BEGIN NULL; END", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node* n = one(c.text);
        // The row without CREATE goes through the same check, so a bare PROCEDURE must give the
        // same wrapper node as the full form, with mode 0.
        ASSERT_TRUE(n && IsA(n, T_CreProcedureStmt));
        CreProcedureStmt* s = (CreProcedureStmt*)n;
        EXPECT_EQ(s->create_mode, c.mode);
        EXPECT_STREQ(s->language, "PLSQL");
        EXPECT_TRUE(has_span(s));
        ProcDef* p = s->proc;
        EXPECT_STREQ(p->name, "P");
        ASSERT_EQ(length(p->body), 1);
        EXPECT_TRUE(IsA(lfirst(p->body), T_NullStmt));
        // A routine without an EXCEPTION part or declarations has null lists here, not empty list
        // objects, so code that walks them has to accept null.
        EXPECT_EQ(p->handlers, nullptr);
        EXPECT_EQ(p->decls, nullptr);
    }
}

TEST_F(PlGrammar, EndNamesOfRoutinesAndPackageBodies) {
    struct Case {
        const char* text;
        int error;  // 0: none
    } cases[] = {
        {"CREATE PROCEDURE S.P IS BEGIN NULL; END P", 0},
        {"CREATE PROCEDURE S.P IS BEGIN NULL; END s.p", 0},
        {"CREATE PROCEDURE S.P IS BEGIN NULL; END Q", ERR_PROC_END_NAME},
        {"CREATE PROCEDURE P IS BEGIN NULL; END X.P", ERR_PROC_END_NAME},
        {"CREATE PROCEDURE XP IS BEGIN NULL; END P", ERR_PROC_END_NAME},  // whole name parts only
        {"CREATE FUNCTION F RETURN INT IS BEGIN RETURN 1; END G", ERR_PROC_END_NAME},
        {"CREATE PACKAGE BODY K IS PROCEDURE P IS BEGIN NULL; END P; END K", 0},
        {"CREATE PACKAGE BODY K IS PROCEDURE P IS BEGIN NULL; END P; END J", ERR_PACKAGE_END_NAME},
        // The end names of specifications and type bodies are not checked.
        {"CREATE PACKAGE K IS PROCEDURE P; END J", 0},
        {"CREATE TYPE BODY T IS MEMBER FUNCTION F RETURN INT IS BEGIN RETURN 1; END; END U", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty vector is the expectation for rows with error 0, so these rows also fail if the
        // parser queues something unrelated. Comparing whole vectors also rejects a second,
        // follow-up error in the failing rows.
        std::vector<int> want;
        if (c.error) want.push_back(ext(c.error));
        EXPECT_EQ(codes_of(c.text), want);
    }
    // The entry names both names and sits at the unit.
    clear_error_slot();
    parse("CREATE PROCEDURE S.P IS BEGIN NULL; END Q");
    ASSERT_EQ(queued_errors().size(), 1u);
    EXPECT_NE(queued_errors()[0].find("S.P"), std::string::npos);
    EXPECT_NE(queued_errors()[0].find("Q"), std::string::npos);
}

TEST_F(PlGrammar, FormalParametersAndHeadings) {
    ProcDef* f = routine("CREATE FUNCTION F(A IN OUT INT, B INT := 1, C OUT VARCHAR(10), D IN INT DEFAULT 2) "
                         "RETURN NUMERIC(10,2) DETERMINISTIC IS BEGIN RETURN A; END");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(length(f->args), 4);
    struct Want {
        const char* name;
        // Modes combine as bits too: IN is 1, OUT is 2 and IN OUT is 3. B names no mode and is
        // expected to get 1, the same as an explicit IN.
        int mode;
        bool dflt;
    } want[] = {{"A", 3, false}, {"B", 1, true}, {"C", 2, false}, {"D", 1, true}};
    int i = 0;
    foreach (c, f->args) {
        FuncArg* a = (FuncArg*)lfirst(c);
        EXPECT_STREQ(a->name, want[i].name);
        EXPECT_EQ(a->mode, want[i].mode) << a->name;
        // Both spellings of a default, := and DEFAULT, must fill default_expr, and the parameters
        // without one must leave it null.
        EXPECT_EQ(a->default_expr != nullptr, want[i].dflt) << a->name;
        EXPECT_TRUE(has_span(a));
        i++;
    }
    ASSERT_NE(f->return_type, nullptr);
    // Precision goes in the upper 16 bits and scale in the lower ones, so NUMERIC(10,2) gives 10 *
    // 65536 + 2 = 655362.
    EXPECT_EQ(f->return_type->type_mod, (10 << 16) | 2);

    // No list and an empty list both give null arguments.
    for (const char* text : {"CREATE PROCEDURE P IS BEGIN NULL; END", "CREATE PROCEDURE P() IS BEGIN NULL; END"}) {
        ProcDef* p = routine(text);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->args, nullptr);
        EXPECT_EQ(p->return_type, nullptr);
    }
}

TEST_F(PlGrammar, InvokerRights) {
    struct Case {
        const char* clause;
        // Three values are told apart: 0 when nothing or DEFAULT is given, 1 for DEFINER and 2 for
        // CURRENT_USER or USER. The lower-case row shows that the word is matched without regard
        // to case.
        int authid;
        bool error;
    } cases[] = {
        {"", 0, false},
        {"AUTHID DEFAULT", 0, false},
        {"AUTHID DEFINER", 1, false},
        {"AUTHID definer", 1, false},
        {"AUTHID CURRENT_USER", 2, false},
        {"AUTHID USER", 2, false},
        {"AUTHID OWNER", 0, true},
    };
    for (const Case& c : cases) {
        std::string text = std::string("CREATE PROCEDURE P ") + c.clause + " IS BEGIN NULL; END";
        SCOPED_TRACE(text);
        clear_error_slot();
        Parsed p = parse(text);
        // An unknown word after AUTHID does not cost the statement: the OWNER row must still yield
        // one routine, with authid left at 0 and a single queued error. That is why this loop uses
        // parse(), whose result and queue can both be read.
        ASSERT_EQ(length(p.result), 1);
        EXPECT_EQ(((CreProcedureStmt*)lfirst(p.result))->proc->authid, c.authid);
        EXPECT_EQ(queued_codes(), c.error ? std::vector<int>{ext(ERR_BAD_AUTHID)} : std::vector<int>{});
    }
}

TEST_F(PlGrammar, HandlersMoveToTheRoutineWithFinallyLast) {
    ProcDef* p = routine("CREATE PROCEDURE P IS BEGIN X := 1; EXCEPTION WHEN NO_DATA_FOUND THEN NULL; "
                         "WHEN 100 THEN X := 2; X := 3; FINALLY X := 4; END");
    ASSERT_NE(p, nullptr);
    // The EXCEPTION part belongs to the routine's outermost block, and its entries hang on the
    // ProcDef itself in written order. FINALLY is counted as an ordinary third entry.
    ASSERT_EQ(length(p->handlers), 3);
    ExceptionItem* named = (ExceptionItem*)nth(0, p->handlers);
    EXPECT_STREQ(named->exception, "NO_DATA_FOUND");
    EXPECT_EQ(length(named->body), 1);
    ExceptionItem* numbered = (ExceptionItem*)nth(1, p->handlers);
    // A handler is identified either by name or by number. With WHEN 100 the name stays null and
    // error_code holds 100, so readers must test the name before using it.
    EXPECT_EQ(numbered->exception, nullptr);
    EXPECT_EQ(numbered->error_code, 100);
    EXPECT_EQ(length(numbered->body), 2);
    ExceptionItem* fin = (ExceptionItem*)nth(2, p->handlers);
    // The FINALLY entry is the one with neither a name nor a code. It also has no source span, so
    // code that reports positions cannot rely on one here.
    EXPECT_EQ(fin->exception, nullptr);
    EXPECT_EQ(fin->error_code, 0);
    EXPECT_FALSE(has_span(fin));
    EXPECT_EQ(length(fin->body), 1);

    // A nested block keeps its own handlers.
    List* body = body_of("BEGIN NULL; EXCEPTION WHEN E THEN NULL; END;");
    ASSERT_EQ(length(body), 1);
    StmtBlock* inner = (StmtBlock*)lfirst(body);
    ASSERT_TRUE(IsA(inner, T_StmtBlock));
    // These handlers stay on the StmtBlock. Only the outermost block of a unit hands its handlers
    // up to the ProcDef.
    EXPECT_EQ(length(inner->handlers), 1);
}

TEST_F(PlGrammar, ExternalRoutine) {
    ProcDef* p = routine("CREATE FUNCTION F(X INT) RETURN INT COMMENT 'ext' AS LANGUAGE C NAME cfun LIBRARY S.LIB "
                         "WITH CONTEXT PARAMETERS (CONTEXT, X INT, X INDICATOR SMALLINT, X LENGTH INT)");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->language, "C");
    // An unquoted external name is folded to upper case like other identifiers, so cfun becomes
    // CFUN. The quoted 'a.b()' further down keeps its case and punctuation.
    EXPECT_STREQ(p->external_name, "CFUN");
    EXPECT_STREQ(p->library, "S.LIB");
    EXPECT_STREQ(p->comment, "ext");
    EXPECT_EQ(p->with_context, 1);
    // A routine with an external clause has no statements of its own; a null body goes together
    // with language, external_name and library being set.
    EXPECT_EQ(p->body, nullptr);
    ASSERT_EQ(length(p->ext_params), 4);
    // The counter serves as list index and expected kind at once, because the parameters are
    // written in the order of their kinds: CONTEXT is 0, a plain value 1, INDICATOR 2 and LENGTH
    // 3. Reordering the text above would break the comparison.
    int kind = 0;
    foreach (c, p->ext_params) {
        ExtParam* e = (ExtParam*)lfirst(c);
        EXPECT_EQ(e->kind, kind);
        EXPECT_STREQ(e->name, kind == 0 ? "CONTXT" : "X");
        // The CONTEXT entry is the one without a data type. The others must have theirs, so the
        // two sides of the comparison are both true only for kind 0.
        EXPECT_EQ(e->type == nullptr, kind == 0);
        kind++;
    }
    ProcDef* q = routine("CREATE PROCEDURE Q IS LANGUAGE JAVA NAME 'a.b()'");
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->external_name, "a.b()");
    EXPECT_EQ(q->ext_params, nullptr);
}

TEST_F(PlGrammar, FunctionOfAQuery) {
    Node* n = one("WITH FUNCTION F(X INT) RETURN INT IS BEGIN RETURN X + 1; END F; SELECT F(A) FROM T");
    // The function definition does not become a statement of its own: the result is the SELECT,
    // and the function hangs in its with list.
    ASSERT_TRUE(n && IsA(n, T_SelectStmt));
    SelectStmt* s = (SelectStmt*)n;
    ASSERT_EQ(length(s->with), 1);
    CreProcedureStmt* c = (CreProcedureStmt*)lfirst(s->with);
    ASSERT_TRUE(IsA(c, T_CreProcedureStmt));
    // No OR REPLACE is written here, yet the wrapper gets mode 1, the value that CREATE OR REPLACE
    // has.
    EXPECT_EQ(c->create_mode, 1);
    EXPECT_STREQ(c->language, "PLSQL");
    EXPECT_STREQ(c->proc->name, "F");
    // The statement keeps its own copy of the text after WITH, up to the semicolon.
    EXPECT_STREQ(c->source, "FUNCTION F(X INT) RETURN INT IS BEGIN RETURN X + 1; END F;");
    // The span starts at WITH, offset 0, while the copied source starts at the word FUNCTION.
    // Offsets into the statement text therefore cannot be used directly as offsets into source.
    EXPECT_EQ(c->span.start_off, 0);
    EXPECT_EQ(length(s->targets), 1);
}

// ---------------------------------------------------------------- declarations

TEST_F(PlGrammar, Declarations) {
    Node* n = one("DECLARE X CONSTANT INT NOT NULL := DEFAULT 5; Y VARCHAR(10) DEFAULT 'a'; B BOOLEAN := 1 > 0; "
                  "TYPE T IS TABLE OF INT INDEX BY INT; SUBTYPE S IS INT NOT NULL; E EXCEPTION; F EXCEPTION 100; "
                  "PRAGMA EXCEPTION_INIT(E, -20001); PRAGMA AUTONOMOUS_TRANSACTION; PRAGMA R(A, B); "
                  "CURSOR C(P INT) IS SELECT A FROM T WHERE B = P PARALLEL 2 NOWAIT; BEGIN NULL; END");
    ASSERT_TRUE(n && IsA(n, T_ProcDef));
    ProcDef* p = (ProcDef*)n;
    EXPECT_EQ(p->name, nullptr);
    ASSERT_EQ(length(p->decls), 11);

    VarDef* x = (VarDef*)nth(0, p->decls);
    ASSERT_TRUE(IsA(x, T_VarDef));
    EXPECT_EQ(x->constant, 1);
    EXPECT_EQ(x->not_null, 1);
    // X is written with both := and DEFAULT before its value, and the pair is accepted as a single
    // default.
    EXPECT_NE(x->default_expr, nullptr);
    VarDef* y = (VarDef*)nth(1, p->decls);
    EXPECT_EQ(y->constant, 0);
    EXPECT_NE(y->default_expr, nullptr);
    // A comparison is allowed as an initial value, so 1 > 0 arrives as an operator expression and
    // is not folded to a constant.
    EXPECT_TRUE(IsA(((VarDef*)nth(2, p->decls))->default_expr, T_OperExpr));

    TypeDef* t = (TypeDef*)nth(3, p->decls);
    ASSERT_TRUE(IsA(t, T_TypeDef));
    // The kind number separates the type forms in these tests: 1006 is a table with INDEX BY, 1003
    // a record, 1001 an object, 1004 a varray and 1005 a table without INDEX BY.
    EXPECT_EQ(t->type->kind, 1006);
    EXPECT_EQ(t->not_null, 0);
    EXPECT_EQ(((TypeDef*)nth(4, p->decls))->not_null, 1);

    // An exception declared without a number gets -1. A zero would not mark this case as clearly,
    // since 0 is what a FINALLY entry carries as its code.
    EXPECT_EQ(((ExceptionDef*)nth(5, p->decls))->error_code, -1);
    EXPECT_EQ(((ExceptionDef*)nth(6, p->decls))->error_code, 100);

    PragmaDef* init = (PragmaDef*)nth(7, p->decls);
    ASSERT_TRUE(IsA(init, T_PragmaDecl));
    EXPECT_STREQ(init->name, "EXCEPTION_INIT");
    ASSERT_TRUE(pragma_has_exception_arg(init));
    ExceptionItem* arg = (ExceptionItem*)lfirst(init->args);
    EXPECT_STREQ(arg->exception, "E");
    // The text says -20001 but the tree holds 20001: the sign is dropped, and code that compares
    // error numbers has to allow for that.
    EXPECT_EQ(arg->error_code, 20001);
    EXPECT_EQ(((PragmaDef*)nth(8, p->decls))->args, nullptr);
    EXPECT_EQ(length(((PragmaDef*)nth(9, p->decls))->args), 2);

    CursorDef* c = (CursorDef*)nth(10, p->decls);
    ASSERT_TRUE(IsA(c, T_CursorDef));
    EXPECT_EQ(c->flags, 1);
    EXPECT_EQ(length(c->params), 1);
    ASSERT_NE(c->query, nullptr);
    // PARALLEL and NOWAIT come at the end of the cursor's query and are stored on the SELECT, not
    // on the CursorDef. NOWAIT is held as a wait of 0.
    EXPECT_EQ(c->query->parallel, 2);
    EXPECT_EQ(c->query->wait, 0);
    for (List* d = p->decls; d; d = d->next) EXPECT_TRUE(has_span(lfirst(d)));

    // RECORD members take the member form of declarations.
    n = one(
        "DECLARE TYPE R IS RECORD (A INT NOT NULL := 1, B CONSTANT VARCHAR(5) DEFAULT 'x', C INT); BEGIN NULL; END");
    ASSERT_TRUE(n && IsA(n, T_ProcDef));
    Typenam* rec = ((TypeDef*)lfirst(((ProcDef*)n)->decls))->type;
    // Members of a record are VarDef nodes, the same type as block variables, so constant,
    // not_null and default_expr mean the same in both places.
    ASSERT_EQ(rec->kind, 1003);
    ASSERT_EQ(length(rec->fields), 3);
    VarDef* a = (VarDef*)nth(0, rec->fields);
    EXPECT_EQ(a->not_null, 1);
    EXPECT_NE(a->default_expr, nullptr);
    VarDef* b2 = (VarDef*)nth(1, rec->fields);
    EXPECT_EQ(b2->constant, 1);
    EXPECT_NE(b2->default_expr, nullptr);
    EXPECT_EQ(((VarDef*)nth(2, rec->fields))->default_expr, nullptr);

    // DECLARE with no declarations, and a block alone.
    for (const char* text : {"DECLARE BEGIN NULL; END", "BEGIN NULL; END"}) {
        Node* a = one(text);
        ASSERT_TRUE(a && IsA(a, T_ProcDef)) << text;
        EXPECT_EQ(((ProcDef*)a)->decls, nullptr);
        EXPECT_EQ(((ProcDef*)a)->name, nullptr);
    }
}

TEST_F(PlGrammar, CursorQueryEndsTheKeywordFilter) {
    // With TYPE filtered inside DML, the filter must end with the cursor's query, or the
    // type declaration after it would read TYPE as a name.
    SessionGuard s(0, "TYPE");
    // The word type appears as a column name inside each query, while TYPE R after the cursor's
    // semicolon must be a keyword again. The FOR loop covers a query that ends at a closing
    // parenthesis.
    Node* n = one("DECLARE CURSOR C IS SELECT type FROM T; TYPE R IS RECORD(A INT); BEGIN "
                  "FOR X IN (SELECT type FROM T) LOOP NULL; END LOOP; END");
    ASSERT_TRUE(n && IsA(n, T_ProcDef));
    EXPECT_EQ(length(((ProcDef*)n)->decls), 2);
    // Here the query ends at the semicolon of OPEN ... FOR, and the keyword is needed again inside
    // a procedure nested in the same block. The expected count of 2 is the OPEN and that
    // procedure.
    n = one("BEGIN OPEN C FOR SELECT type FROM T; PROCEDURE Q IS TYPE R IS RECORD(A INT); BEGIN NULL; END; END");
    ASSERT_TRUE(n && IsA(n, T_ProcDef));
    EXPECT_EQ(length(((ProcDef*)n)->body), 2);
}

TEST_F(PlGrammar, PackagesAndBodies) {
    Node* n = one("CREATE OR REPLACE PACKAGE K AUTHID DEFINER COMMENT 'k' AS X INT; PROCEDURE P(A INT); "
                  "FUNCTION F RETURN INT; CURSOR C IS SELECT 1 FROM T; END K");
    ASSERT_TRUE(n && IsA(n, T_PackDecl));
    PackDecl* d = (PackDecl*)n;
    EXPECT_EQ(d->create_mode, 1);
    EXPECT_EQ(d->authid, 1);
    EXPECT_STREQ(d->comment, "k");
    // A specification keeps variables, headings and cursors together in one items list. Routines
    // in it are ProcDecl nodes, which are headings only, whereas the package body below holds full
    // definitions.
    ASSERT_EQ(length(d->items), 4);
    EXPECT_TRUE(IsA(nth(1, d->items), T_ProcDecl));
    EXPECT_EQ(length(((ProcDecl*)nth(1, d->items))->args), 1);

    n = one("CREATE PACKAGE BODY S.K IS G INT := 0; PROCEDURE P IS BEGIN G := 1; END; "
            "FUNCTION F RETURN INT IS BEGIN RETURN G; END F; BEGIN G := 2; EXCEPTION WHEN OTHERS THEN NULL; END K");
    ASSERT_TRUE(n && IsA(n, T_PackBody));
    PackBody* b = (PackBody*)n;
    EXPECT_STREQ(b->name, "S.K");
    // A package body sorts its contents into separate lists: variables in decls, routines in
    // procs, and the statements after the final BEGIN in init with their handlers beside them.
    // Here that gives 1, 2, 1 and 1.
    EXPECT_EQ(length(b->decls), 1);
    EXPECT_EQ(length(b->procs), 2);
    EXPECT_EQ(length(b->init), 1);
    EXPECT_EQ(length(b->handlers), 1);

    n = one("CREATE PACKAGE BODY K AS PROCEDURE P IS BEGIN NULL; END; END");
    ASSERT_TRUE(n && IsA(n, T_PackBody));
    // Without a closing BEGIN part there is no init list. The END that follows the last routine
    // closes the package body.
    EXPECT_EQ(((PackBody*)n)->init, nullptr);
    EXPECT_EQ(((PackBody*)n)->decls, nullptr);
}

TEST_F(PlGrammar, ObjectTypes) {
    Node* n = one("CREATE TYPE T AS OBJECT (A INT, B VARCHAR(10) NOT NULL DEFAULT 'x', "
                  "MEMBER FUNCTION F RETURN INT, CONSTRUCTOR FUNCTION T RETURN SELF AS RESULT, "
                  "STATIC PROCEDURE P) NOT FINAL");
    ASSERT_TRUE(n && IsA(n, T_UdtDecl));
    UdtDecl* u = (UdtDecl*)n;
    EXPECT_EQ(u->kind, 1001);
    // NOT FINAL leaves the flags at 0, exactly as if nothing had been written, so the two cases
    // cannot be told apart in the tree.
    EXPECT_EQ(u->class_flags, 0);
    // Attributes and methods share the members list in written order, so a reader has to test the
    // tag of each entry: the first two are VarDef, the other three ProcDecl.
    ASSERT_EQ(length(u->members), 5);
    EXPECT_TRUE(IsA(nth(0, u->members), T_VarDef));
    EXPECT_EQ(((VarDef*)nth(1, u->members))->not_null, 1);
    ProcDecl* m = (ProcDecl*)nth(2, u->members);
    ASSERT_TRUE(IsA(m, T_ProcDecl));
    // Method kinds are 1 for a constructor, 2 for a static method and 4 for a member method. The
    // type body at the end of this test uses the same numbers on its ProcDef nodes.
    EXPECT_EQ(m->method_kind, 4);
    ProcDecl* ctor = (ProcDecl*)nth(3, u->members);
    EXPECT_EQ(ctor->method_kind, 1);
    // RETURN SELF AS RESULT leaves no return type behind, so a constructor must be recognised by
    // method_kind and not mistaken for a procedure.
    EXPECT_EQ(ctor->return_type, nullptr);
    EXPECT_EQ(((ProcDecl*)nth(4, u->members))->method_kind, 2);

    struct Case {
        const char* text;
        // In flags, FINAL adds 1 and NOT INSTANTIABLE adds 2, in whichever order they are written;
        // both give 3. INSTANTIABLE and NOT FINAL add nothing, so "NOT INSTANTIABLE NOT FINAL"
        // gives 2.
        int kind, flags, limit;
        const char* super;
    } cases[] = {
        {"CREATE TYPE T AS OBJECT (A INT) FINAL", 1001, 1, 0, nullptr},
        {"CREATE TYPE T AS OBJECT (A INT) NOT INSTANTIABLE NOT FINAL", 1001, 2, 0, nullptr},
        {"CREATE TYPE T AS OBJECT (A INT) INSTANTIABLE FINAL", 1001, 1, 0, nullptr},
        {"CREATE TYPE T UNDER S.B (C INT) FINAL NOT INSTANTIABLE", 1001, 3, 0, "S.B"},
        {"CREATE TYPE V AS VARRAY(10) OF INT", 1004, 0, 10, nullptr},
        {"CREATE OR REPLACE TYPE N IS TABLE OF VARCHAR(20) COMMENT 'n'", 1005, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node* x = one(c.text);
        ASSERT_TRUE(x && IsA(x, T_UdtDecl));
        UdtDecl* v = (UdtDecl*)x;
        EXPECT_EQ(v->kind, c.kind);
        EXPECT_EQ(v->class_flags, c.flags);
        EXPECT_EQ(v->varray_limit, c.limit);
        if (c.super) EXPECT_STREQ(v->supertype, c.super);
        else EXPECT_EQ(v->supertype, nullptr);
        // Only the collection forms have an element type. Object types, including one declared
        // with UNDER, describe their contents through members instead.
        EXPECT_EQ(v->elem_type != nullptr, c.kind != 1001);
    }

    n = one("CREATE TYPE BODY T AS CONSTRUCTOR FUNCTION T RETURN SELF AS RESULT IS BEGIN RETURN; END; "
            "MEMBER FUNCTION F RETURN INT IS BEGIN RETURN A; END F; STATIC PROCEDURE P IS BEGIN NULL; END; END");
    ASSERT_TRUE(n && IsA(n, T_UdtBody));
    UdtBody* body = (UdtBody*)n;
    ASSERT_EQ(length(body->methods), 3);
    int kinds[] = {1, 4, 2};
    for (int i = 0; i < 3; i++) EXPECT_EQ(((ProcDef*)nth(i, body->methods))->method_kind, kinds[i]);
}

// ---------------------------------------------------------------- statements

TEST_F(PlGrammar, AssignmentsAndNestedBlocks) {
    List* body = body_of("BEGIN X := 1; END; SET X = 1; A.B(2) := X > 1;");
    ASSERT_EQ(length(body), 3);
    StmtBlock* inner = (StmtBlock*)nth(0, body);
    ASSERT_TRUE(IsA(inner, T_StmtBlock));
    ASSERT_EQ(length(inner->body), 1);
    EXPECT_TRUE(IsA(lfirst(inner->body), T_VarAssign));
    VarAssign* set = (VarAssign*)nth(1, body);
    // SET X = 1 must produce the same node as X := 1, so later stages need to handle one form of
    // assignment only.
    ASSERT_TRUE(IsA(set, T_VarAssign));
    EXPECT_STREQ(set->target->name, "X");
    VarAssign* elem = (VarAssign*)nth(2, body);
    ASSERT_TRUE(IsA(elem, T_VarAssign));
    // A target with a subscript is a chain of identifier parts, so A.B(2) has at least one part
    // after the first. Reading only target->name would lose the element.
    ASSERT_NE(elem->target->next, nullptr);
    EXPECT_TRUE(IsA(elem->value, T_OperExpr));

    // A nested block may repeat its label after END.
    body = body_of("<<B>> BEGIN NULL; END B; NULL;");
    // The label and the block it marks count as one statement, so the list has two entries: the
    // labelled block and the NULL.
    ASSERT_EQ(length(body), 2);
    EXPECT_TRUE(IsA(lfirst(body), T_LabelStmt));
}

TEST_F(PlGrammar, LabelsAndLoops) {
    LabelStmt* l = first_stmt<LabelStmt>("<< L >> LOOP EXIT L WHEN X > 3; END LOOP;", T_LabelStmt);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->label, "L");
    // A label wraps its statement: the loop is reached through l->stmt and does not appear as a
    // separate entry of the body. Code that looks for loops must step through LabelStmt.
    ASSERT_TRUE(IsA(l->stmt, T_LoopStmt));
    LoopStmt* loop = (LoopStmt*)l->stmt;
    EXPECT_EQ(loop->cond, nullptr);
    BreakStmt* b = (BreakStmt*)lfirst(loop->body);
    ASSERT_TRUE(IsA(b, T_BreakStmt));
    EXPECT_STREQ(b->label, "L");
    EXPECT_NE(b->cond, nullptr);

    l = first_stmt<LabelStmt>("M: NULL;", T_LabelStmt);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(IsA(l->stmt, T_NullStmt));

    // These texts pin the accepted variants: WHERE in place of WHILE, ENDLOOP as one word, and a
    // name after END LOOP even though the loop has no label.
    for (const char* text : {"WHILE X < 3 LOOP X := X + 1; END LOOP W;", "WHERE X < 3 LOOP NULL; ENDLOOP;"}) {
        LoopStmt* w = first_stmt<LoopStmt>(text, T_LoopStmt);
        ASSERT_NE(w, nullptr) << text;
        EXPECT_NE(w->cond, nullptr);
    }
    LoopStmt* plain = first_stmt<LoopStmt>("LOOP LEAVE; END LOOP;", T_LoopStmt);
    ASSERT_NE(plain, nullptr);
    BreakStmt* leave = (BreakStmt*)lfirst(plain->body);
    // LEAVE and EXIT share BreakStmt. Without a label or a WHEN part both fields are null.
    ASSERT_TRUE(IsA(leave, T_BreakStmt));
    EXPECT_EQ(leave->label, nullptr);
    EXPECT_EQ(leave->cond, nullptr);
    ContinueStmt* cont = first_stmt<ContinueStmt>("CONTINUE L;", T_ContinueStmt);
    ASSERT_NE(cont, nullptr);
    EXPECT_STREQ(cont->label, "L");
    GotoStmt* g = first_stmt<GotoStmt>("GOTO L;", T_GotoStmt);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->label, "L");
}

TEST_F(PlGrammar, ForLoops) {
    ForStmt* f = first_stmt<ForStmt>("FOR I IN REVERSE 1 .. 10 LOOP NULL; END LOOP;", T_ForStmt);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->reverse, 1);
    EXPECT_EQ(f->is_cursor, 0);
    EXPECT_NE(f->low, nullptr);
    EXPECT_NE(f->high, nullptr);
    // The range dots follow the digit with no space, so 1..N must not be read as the number "1."
    // and a stray dot. The upper bound is a whole expression, N + 1, ending at LOOP.
    f = first_stmt<ForStmt>("FOR I IN 1..N + 1 LOOP NULL; END FOR;", T_ForStmt);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->reverse, 0);

    f = first_stmt<ForStmt>("FOR R IN CUR(5) LOOP NULL; ENDFOR;", T_ForStmt);
    ASSERT_NE(f, nullptr);
    // A name after IN without range dots makes this a cursor loop. The name and its arguments are
    // split into cursor and cursor_args, rather than kept as a call expression.
    EXPECT_EQ(f->is_cursor, 1);
    EXPECT_STREQ(f->cursor, "CUR");
    EXPECT_EQ(length(f->cursor_args), 1);
    f = first_stmt<ForStmt>("FOR R IN CUR LOOP NULL; END LOOP;", T_ForStmt);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->is_cursor, 1);
    EXPECT_EQ(f->cursor_args, nullptr);

    f = first_stmt<ForStmt>("FOR R IN (SELECT A FROM T) LOOP NULL; END LOOP;", T_ForStmt);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->query, nullptr);
    EXPECT_TRUE(IsA(f->query, T_SelectStmt));

    // a package's cursor is named with its package (and may take its arguments)
    f = first_stmt<ForStmt>("FOR R IN A.B LOOP NULL; END LOOP;", T_ForStmt);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->cursor, "A.B");
    EXPECT_EQ(f->cursor_args, nullptr);
    f = first_stmt<ForStmt>("FOR R IN S.A.B(1, 2) LOOP NULL; END LOOP;", T_ForStmt);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->cursor, "S.A.B");
    EXPECT_EQ(length(f->cursor_args), 2);

    // A cursor expression with a part after its call queues 577 at the identifier.
    for (const char* text :
         {"BEGIN FOR R IN A(1).B LOOP NULL; END LOOP; END", "BEGIN FOR R IN A.B(1).C LOOP NULL; END LOOP; END"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(codes_of(text), std::vector<int>{ext(ERR_CURSOR_EXPR_BAD)});
        // The position holds 15 in its low 16 bits, which is the offset of A: "BEGIN " takes 6
        // characters, "FOR " 4, "R " 2 and "IN " 3. Both texts have the same beginning, so one
        // value fits both.
        EXPECT_EQ(me()->parse_errs->pos, (0 << 16) | 15);
    }
}

TEST_F(PlGrammar, Forall) {
    ForallStmt* f = first_stmt<ForallStmt>("FORALL I IN 1 .. N DELETE FROM T WHERE A = X(I);", T_ForallStmt);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(IsA(f->dml, T_DeleteStmt));
    EXPECT_NE(f->low, nullptr);
    f = first_stmt<ForallStmt>("FORALL I IN INDICES OF X BETWEEN 1 AND 5 UPDATE T SET A = X(I);", T_ForallStmt);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->indices_of->name, "X");
    // With INDICES OF, the bounds of BETWEEN use the same low and high fields as a plain range.
    // Having bounds therefore does not rule out indices_of being set.
    EXPECT_NE(f->high, nullptr);
    EXPECT_TRUE(IsA(f->dml, T_UpdateStmt));
    f = first_stmt<ForallStmt>("FORALL I IN VALUES OF X INSERT INTO T VALUES (X(I));", T_ForallStmt);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->values_of->name, "X");
    // VALUES OF takes its indexes from the collection, so no bounds are stored.
    EXPECT_EQ(f->low, nullptr);
    f = first_stmt<ForallStmt>("FORALL I IN 1..2 EXECUTE IMMEDIATE 'DELETE FROM T' USING I;", T_ForallStmt);
    ASSERT_NE(f, nullptr);
    // The repeated statement may also be dynamic SQL, so dml is not limited to INSERT, UPDATE and
    // DELETE nodes.
    EXPECT_TRUE(IsA(f->dml, T_ExecuteStmt));
}

TEST_F(PlGrammar, IfAndCase) {
    IfElseStmt* s = first_stmt<IfElseStmt>(
        "IF A THEN NULL; ELSIF B THEN NULL; ELSEIF C THEN NULL; NULL; ELSE X := 1; END IF;", T_IfElseStmt);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(length(s->then_body), 1);
    ASSERT_EQ(length(s->elsifs), 2);
    // ELSIF and ELSEIF fill the same list. The second branch has two statements, which shows that
    // each branch keeps its own body up to the next branch word.
    EXPECT_EQ(length(((ElsIfItem*)nth(1, s->elsifs))->body), 2);
    EXPECT_EQ(length(s->else_body), 1);
    s = first_stmt<IfElseStmt>("IF A > 1 THEN NULL; ENDIF;", T_IfElseStmt);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->elsifs, nullptr);
    EXPECT_EQ(s->else_body, nullptr);

    CaseStmt* c = first_stmt<CaseStmt>("CASE X WHEN 1 THEN NULL; WHEN 2 THEN NULL; ELSE NULL; END CASE;", T_CaseStmt);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->selector, nullptr);
    EXPECT_EQ(length(c->whens), 2);
    EXPECT_EQ(length(c->else_body), 1);
    c = first_stmt<CaseStmt>("CASE WHEN X > 1 THEN NULL; ENDCASE;", T_CaseStmt);
    ASSERT_NE(c, nullptr);
    // A null selector is what marks the form in which each WHEN carries a full condition. The form
    // above, CASE X, compares X with the WHEN values.
    EXPECT_EQ(c->selector, nullptr);
    EXPECT_EQ(c->else_body, nullptr);
}

TEST_F(PlGrammar, RaiseReturnAndNull) {
    ThrowStmt* t = first_stmt<ThrowStmt>("RAISE;", T_ThrowStmt);
    ASSERT_NE(t, nullptr);
    // RAISE alone is valid and is told apart by its null exception name.
    EXPECT_EQ(t->exception, nullptr);
    // The word EXCEPTION is optional, as the THROW row below shows. The message follows the name
    // without a comma and may be an expression, here a concatenation.
    t = first_stmt<ThrowStmt>("RAISE EXCEPTION K.E 'bad' || X;", T_ThrowStmt);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->exception, "K.E");
    EXPECT_NE(t->message, nullptr);
    t = first_stmt<ThrowStmt>("THROW E;", T_ThrowStmt);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->exception, "E");
    EXPECT_EQ(t->message, nullptr);

    ReturnStmt* r = first_stmt<ReturnStmt>("RETURN;", T_ReturnStmt);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->value, nullptr);
    r = first_stmt<ReturnStmt>("RETURN X + 1;", T_ReturnStmt);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->value, nullptr);
}

TEST_F(PlGrammar, SqlStatementsInBlocksCoverTheirSemicolon) {
    const std::string stmts = "SELECT A INTO X FROM T; CLOSE C; PROCEDURE Q IS BEGIN NULL; END;";
    List* body = body_of(stmts);
    ASSERT_EQ(length(body), 3);
    // Offsets count from the start of the whole text, so the first SELECT begins at 6, after
    // "BEGIN ". It is 23 characters long with its semicolon, which gives an exclusive end of 29;
    // the next statement starts after one space, at 30.
    const int starts[] = {6, 30, 39};
    const int ends[] = {29, 38, 70};
    for (int i = 0; i < 3; i++) {
        const ParseNode* n = (const ParseNode*)nth(i, body);
        EXPECT_EQ(n->span.start_off, starts[i]) << i;
        EXPECT_EQ(n->span.end_off, ends[i]) << i;
    }
    EXPECT_TRUE(IsA(nth(0, body), T_SelectStmt));
    EXPECT_TRUE(IsA(nth(2, body), T_ProcDef));
}

TEST_F(PlGrammar, SyntaxErrorInsideABlockBecomesANullStatement) {
    clear_error_slot();
    // (A broken operand is mended inside its expression; these statements break outside one.)
    Parsed p = parse("BEGIN X Y; Z := 2; FETCH; W := 3; END");
    // The parse as a whole succeeds although two errors are queued, so a zero rc alone does not
    // mean that the text was correct.
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(queued_codes(), (std::vector<int>{ext(ERR_SYNTAX_EXPECTED), ext(ERR_SYNTAX_EXPECTED)}));
    ASSERT_EQ(length(p.result), 1);
    List* body = ((ProcDef*)lfirst(p.result))->body;
    // Each broken statement is replaced one for one, so the good statements keep their places: two
    // NULLs at 0 and 2, two assignments at 1 and 3. Recovery must stop at the semicolon, or Z := 2
    // would be swallowed.
    ASSERT_EQ(length(body), 4);
    EXPECT_TRUE(IsA(nth(0, body), T_NullStmt));
    EXPECT_EQ(((ParseNode*)nth(0, body))->span.start_off, 6);
    // The replacement covers the text it stands for: "X Y;" runs from 6 up to, but not including,
    // 10.
    EXPECT_EQ(((ParseNode*)nth(0, body))->span.end_off, 10);
    EXPECT_TRUE(IsA(nth(1, body), T_VarAssign));
    EXPECT_TRUE(IsA(nth(2, body), T_NullStmt));
    EXPECT_TRUE(IsA(nth(3, body), T_VarAssign));

    // A broken FOR header keeps the loop's body.
    clear_error_slot();
    p = parse("BEGIN FOR LOOP X := 1; END LOOP; END");
    ASSERT_EQ(length(p.result), 1);
    ForStmt* f = (ForStmt*)lfirst(((ProcDef*)lfirst(p.result))->body);
    ASSERT_TRUE(IsA(f, T_ForStmt));
    // With the header unreadable the loop has no variable, so code that walks a tree after errors
    // must accept a null var.
    EXPECT_EQ(f->var, nullptr);
    EXPECT_EQ(length(f->body), 1);
    EXPECT_FALSE(queued_codes().empty());
}

// ---------------------------------------------------------------- calls

TEST_F(PlGrammar, CallsAndDynamicSql) {
    ExecuteStmt* e = (ExecuteStmt*)one("EXECUTE IMMEDIATE 'DELETE FROM T'");
    ASSERT_TRUE(e && IsA(e, T_ExecuteStmt));
    // An ExecuteStmt has two forms: dynamic SQL sets sql_expr and leaves call null, while the
    // routine calls below set call.
    EXPECT_EQ(e->call, nullptr);
    EXPECT_NE(e->sql_expr, nullptr);
    EXPECT_EQ(e->limit, 0);
    EXPECT_EQ(e->bulk, 0);

    struct Case {
        const char* text;
        // INTO and RETURNING INTO fill the same into list, and BULK COLLECT sets bulk in either
        // position. The limit stays 0 unless LIMIT is written.
        int bulk, limit, n_using, n_into;
    } cases[] = {
        {"EXECUTE IMMEDIATE S USING A, B INTO X", 0, 0, 2, 1},
        {"EXECUTE IMMEDIATE S BULK COLLECT INTO X, Y LIMIT 10", 1, 10, 0, 2},
        {"EXECUTE IMMEDIATE S USING A RETURNING INTO X", 0, 0, 1, 1},
        {"CALL IMMEDIATE 'x' || S RETURNING BULK COLLECT INTO X", 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExecuteStmt* x = (ExecuteStmt*)one(c.text);
        ASSERT_TRUE(x && IsA(x, T_ExecuteStmt));
        EXPECT_EQ(x->bulk, c.bulk);
        EXPECT_EQ(x->limit, c.limit);
        EXPECT_EQ(length(x->using_), c.n_using);
        EXPECT_EQ(length(x->into), c.n_into);
    }

    e = (ExecuteStmt*)one("EXECUTE P(1, B => 2)");
    ASSERT_TRUE(e && IsA(e, T_ExecuteStmt));
    // For EXECUTE or CALL with a routine name, limit is -1. It marks the form here and is not a
    // row count; the bare call K.P(1) below has 0.
    EXPECT_EQ(e->limit, -1);
    ASSERT_NE(e->call, nullptr);
    EXPECT_STREQ(e->call->name, "P");
    Ident* part = e->call->next;
    ASSERT_NE(part, nullptr);
    // Arguments are not on the name itself but on a following part of kind 5, so they are read
    // through call->next.
    EXPECT_EQ(part->kind, 5);
    ASSERT_EQ(length(part->args), 2);
    NamedParam* named = (NamedParam*)nth(1, part->args);
    ASSERT_TRUE(IsA(named, T_RParam));
    EXPECT_STREQ(named->name, "B");

    e = (ExecuteStmt*)one("CALL S.P");
    ASSERT_TRUE(e && IsA(e, T_ExecuteStmt));
    EXPECT_EQ(e->limit, -1);
    EXPECT_STREQ(e->call->name, "S.P");
    // CALL S.P has no argument part at all, whereas CALL P() has one whose args are null. Reading
    // call->next->args without checking next would fail on the first form.
    EXPECT_EQ(e->call->next, nullptr);
    e = (ExecuteStmt*)one("CALL P()");
    ASSERT_TRUE(e && e->call->next);
    EXPECT_EQ(e->call->next->args, nullptr);

    // An identifier alone is a call of its own.
    e = (ExecuteStmt*)one("K.P(1)");
    ASSERT_TRUE(e && IsA(e, T_ExecuteStmt));
    EXPECT_EQ(e->limit, 0);
    // In a bare call the dotted name is split into parts, so the first one is K alone. In CALL S.P
    // above the name is kept whole.
    EXPECT_STREQ(e->call->name, "K");

    // A missing first parameter.
    for (const char* text : {"P(, 1)", "CALL P(,1)", "BEGIN X := F(, 2); END"}) {
        SCOPED_TRACE(text);
        // Exactly one error is expected, so the remaining parameter must be read without queueing
        // another. The third text checks the same rule for a function call inside an expression.
        EXPECT_EQ(codes_of(text), std::vector<int>{ext(ERR_BAD_PARAMETER)});
    }
}

TEST_F(PlGrammar, PreparedCalls) {
    struct Case {
        const char* text;
        // The row limit is 0 when no cursor is asked for. With AS CURSOR and no RETURN it is
        // 2147483647, the largest 32-bit signed value, so in practice no limit.
        int n_args, max_rows;
        const char* cursor;
    } cases[] = {
        {"? P", 0, 0, nullptr},
        {"? P()", 0, 0, nullptr},
        {"? P(1, 'a')", 2, 0, nullptr},
        {"? P AS CURSOR CUR", 0, 2147483647, "CUR"},
        {"? P AS CURSOR CUR RETURN 50", 0, 50, "CUR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExePrepareStmt* s = (ExePrepareStmt*)one(c.text);
        // The cast above is made on the result before its type is known, so null and the tag are
        // tested first, and no other field is read until both tests pass.
        ASSERT_TRUE(s && IsA(s, T_ExePrepareStmt));
        EXPECT_STREQ(s->name, "P");
        EXPECT_EQ(length(s->args), c.n_args);
        EXPECT_EQ(s->max_rows, c.max_rows);
        if (c.cursor) EXPECT_STREQ(s->cursor, c.cursor);
        else EXPECT_EQ(s->cursor, nullptr);
    }
}

// ---------------------------------------------------------------- cursors

TEST_F(PlGrammar, OpenCloseFetch) {
    struct Case {
        const char* text;
        // At most one of sql_expr and query is set: a string or variable after FOR goes to
        // sql_expr, a SELECT, bare or in parentheses, to query. With neither, the cursor's own
        // declaration supplies the query.
        bool sql, query;
        int n_args;
    } cases[] = {
        {"OPEN C", false, false, 0},
        {"OPEN C(1, X)", false, false, 2},
        {"OPEN C FOR 'SELECT * FROM T WHERE A = ?' USING X", true, false, 1},
        {"OPEN C FOR S", true, false, 0},
        {"OPEN C FOR SELECT A FROM T", false, true, 0},
        {"OPEN C FOR SELECT A FROM T WHERE B = 1 USING B, C", false, true, 2},
        {"OPEN C FOR (SELECT A FROM T) USING B", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OpenCursorStmt* o = (OpenCursorStmt*)one(c.text);
        ASSERT_TRUE(o && IsA(o, T_OpenCursorStmt));
        EXPECT_STREQ(o->name, "C");
        EXPECT_EQ(o->sql_expr != nullptr, c.sql);
        EXPECT_EQ(o->query != nullptr, c.query);
        // The same list holds the arguments in parentheses after the cursor name and the USING
        // values, so its meaning depends on whether FOR was given.
        EXPECT_EQ(length(o->args), c.n_args);
        EXPECT_TRUE(has_span(o));
    }

    // USING right after an ORDER BY item is that item's sort operator.
    OpenCursorStmt* sorted = (OpenCursorStmt*)one("OPEN C FOR SELECT A FROM T ORDER BY A USING >");
    ASSERT_TRUE(sorted && sorted->query);
    // The null list shows that > was taken by the sort item and that no USING clause of OPEN was
    // started.
    EXPECT_EQ(sorted->args, nullptr);
    EXPECT_STREQ(((SortItem*)lfirst(sorted->query->order_by))->op, ">");

    CloseCursorStmt* cl = (CloseCursorStmt*)one("CLOSE");
    ASSERT_TRUE(cl && IsA(cl, T_CloseCursorStmt));
    // CLOSE without a name is accepted, so code that handles this node has to expect a null name.
    EXPECT_EQ(cl->name, nullptr);
    cl = (CloseCursorStmt*)one("CLOSE C");
    ASSERT_TRUE(cl);
    EXPECT_STREQ(cl->name, "C");
    // On its own the statement has no span, while the same CLOSE C inside a block gets one that
    // includes its semicolon, as the test on semicolons above shows.
    EXPECT_FALSE(has_span(cl));

    FetchStmt* f = (FetchStmt*)one("FETCH C BULK COLLECT INTO A, B LIMIT 100");
    ASSERT_TRUE(f && IsA(f, T_FetchStmt));
    EXPECT_EQ(f->bulk, 1);
    EXPECT_EQ(f->limit, 100);
    EXPECT_EQ(length(f->into), 2);
    // A count of 0 means that none was written. LIMIT is stored separately, so 100 here must not
    // show up in count.
    EXPECT_EQ(f->count, 0);
    f = (FetchStmt*)one("FETCH -2 FROM C");
    ASSERT_TRUE(f && IsA(f, T_FetchStmt));
    // The count keeps its sign, so a negative one reaches the tree as -2 and is not rejected by
    // the grammar.
    EXPECT_EQ(f->count, -2);
    EXPECT_STREQ(f->name, "C");
    EXPECT_EQ(f->into, nullptr);

    // a package's cursor is named with its package, and its schema
    OpenCursorStmt* o = (OpenCursorStmt*)one("OPEN S.P.C(1)");
    ASSERT_TRUE(o);
    EXPECT_STREQ(o->name, "S.P.C");
    EXPECT_EQ(length(o->args), 1);
    f = (FetchStmt*)one("FETCH P.C INTO A");
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->name, "P.C");
    cl = (CloseCursorStmt*)one("CLOSE P.C");
    ASSERT_TRUE(cl);
    EXPECT_STREQ(cl->name, "P.C");
}

// ---------------------------------------------------------------- debugger

TEST_F(PlGrammar, TraceAndDisassemble) {
    struct Case {
        const char* text;
        // The position packs the first number into the upper 16 bits and the one after the colon
        // into the lower bits. For 12 : 5 that is 12 * 65536 + 5 = 786437; without a colon the
        // lower half is 0. Commands without a position leave the field at 0.
        int action, position;
        const char* routine;
    } cases[] = {
        {"TRACE BEGIN", 1, 0, nullptr},
        {"TRACE END", 2, 0, nullptr},
        {"TRACE STEP", 4, 0, nullptr},
        {"TRACE NEXT", 5, 0, nullptr},
        {"TRACE OUT", 6, 0, nullptr},
        {"TRACE OUT BREAK", 7, 0, nullptr},
        {"TRACE RUN", 8, 0, nullptr},
        {"TRACE RUN BREAK", 9, 0, nullptr},
        {"TRACE RUN TO 7 OF S.P", 10, 7 << 16, "S.P"},
        {"TRACE BREAK", 11, 0, nullptr},
        {"TRACE CONTINUE", 12, 0, nullptr},
        {"TRACE STOP", 13, 0, nullptr},
        {"TRACE ADD BREAK 12 OF P", 14, 12 << 16, "P"},
        {"TRACE ADD BREAK 12 : 5 OF P", 14, 12 << 16 | 5, "P"},
        {"TRACE DROP BREAK 3:1 OF P", 15, 3 << 16 | 1, "P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TraceStmt* t = (TraceStmt*)one(c.text);
        ASSERT_TRUE(t && IsA(t, T_TraceStmt));
        EXPECT_EQ(t->action, c.action);
        EXPECT_EQ(t->position, c.position);
        if (c.routine) EXPECT_STREQ(t->routine, c.routine);
        else EXPECT_EQ(t->routine, nullptr);
        // Trace commands carry no source span, unlike the units and the OPEN statement tested
        // above.
        EXPECT_FALSE(has_span(t));
    }
    TraceStmt* t = (TraceStmt*)one("TRACE SESSION 7");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->action, 3);
    // The number goes to session, not to position, so the two fields are not interchangeable
    // between actions.
    EXPECT_EQ(t->session, 7);
    t = (TraceStmt*)one("TRACE SET X TO 5");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->action, 17);
    // SET keeps its target as an identifier node and its new value as an expression, so neither is
    // reduced to text.
    EXPECT_STREQ(t->var->name, "X");
    EXPECT_TRUE(IsA(t->value, T_ConstExpr));
    t = (TraceStmt*)one("TRACE GET A, B + 1");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->action, 18);
    // GET takes a list of expressions, not only names: B + 1 counts as the second entry.
    EXPECT_EQ(length(t->watch), 2);

    DisassembleStmt* d = (DisassembleStmt*)one("DISASSEMBLE S.P");
    ASSERT_TRUE(d && IsA(d, T_DisassembleStmt));
    EXPECT_STREQ(d->name, "S.P");
}

}  // namespace
