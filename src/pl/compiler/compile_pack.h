// compile_pack.h: what a package declares besides its routines (types, variables, cursors,
// exceptions) compiled into its PLPackage, and the names of a package reached from code
// outside it (pkg.v, schema.pkg.v, pkg.c, pkg.e, pkg.t). Private to pl.
// Design: pl/DESIGN-compiler.md ("Packages").
#pragma once
#include "pl/compiler/compile_int.h"

struct PackCursor;

// The name of a package's initialisation routine.
constexpr const char* PL_PACK_INIT_NAME = "$INIT";

// The compilation of a package's declarations: a Compiler without a routine in which the
// package's own names resolve (its variables, types and exceptions so far). While it
// lives it is the thread's compiler; everything is put back when it goes.
class PackDeclCompiler {
   public:
    // body: the declarations are the body's (seen by the body only).
    PackDeclCompiler(PLPackage* pkg, bool body);
    ~PackDeclCompiler();
    PackDeclCompiler(const PackDeclCompiler&) = delete;
    PackDeclCompiler& operator=(const PackDeclCompiler&) = delete;
    // Declares one TYPE, variable, CURSOR or EXCEPTION in the package; other kinds are
    // passed over. Raises 751 (a repeated variable), 1012 (its type), 1074 (more than
    // 4095 variables and cursors); queues the errors of types, cursors and exceptions.
    void declare(Node* decl);

   private:
    PLPackage* pkg_;
    bool body_;
    Compiler c_;
    CompileState st_;
    void* saved_compiler_;
    uint8_t saved_state_;
    void* saved_params_;
    int saved_n_params_;
    PLPackage* saved_package_;
    bool saved_init_;
};

// The names of packages resolved while a routine compiles; the caller's scopes are hidden
// and pkg's names are the visible ones (a package cursor's query, its variables' reads).
struct PackContext {
    Compiler* c;
    int32_t depth;
    PLPackage* package;
    PLPackage* body_package;
    bool body_init;
    PackContext(Compiler* comp, PLPackage* pkg);
    ~PackContext();
    PackContext(const PackContext&) = delete;
    PackContext& operator=(const PackContext&) = delete;
};

// A package variable or cursor named by [schema.]package.name: the package (null when
// the head names none), the parts that named it (1, or 2 with a schema) and the variable
// (type null: the package has no such public one; its own private ones while its body
// compiles). quiet: neither errors nor dependencies (the SQL analysis asking); otherwise
// another package's variable needs EXECUTE on it (168 queued) and becomes a dependency.
struct PackGlobalRef {
    PLPackage* pkg = nullptr;
    int used = 0;
    PlType var;
    PackCursor* cursor = nullptr;
};
// The same for an identifier's leading name parts; *rest: the part naming the variable
// (the path continues after it), null when there is none.
PackGlobalRef find_pack_global_ident(Compiler* c, Ident* id, bool quiet, Ident** rest);
// The variable named name of pkg as an address word and type (empty when none); limit:
// only the first limit variables (the public ones), -1 all.
PlType pack_var_dtype(PLPackage* pkg, const char* name, int limit);

// An identifier read in an expression that names a package variable (with a member path
// after it): its code emitted; false when the head names no package. A package without
// that public variable queues 635.
bool compile_pack_var_ident(Compiler* c, Ident* id, PlType& out);
// An assignment target [schema.]package.variable[...]: the variable (its address, no code
// emitted) and in *rest the parts after it; the empty result when it names none.
PlType pack_var_target(Compiler* c, Ident* target, Ident** rest);

// The names of an identifier's parts joined by dots (curr_mem()).
const char* ident_dotted(Ident* id);
// A cursor named in OPEN, FETCH, CLOSE or a cursor FOR loop: a variable of the scopes,
// else a package's cursor (its OPEN form made ready in c).
PlType cursor_var_dtype(Compiler* c, const char* name);
// The OPEN form of a package cursor of type t in c (the package whose body compiles, or
// one already named); null when t is no package cursor.
CursorInfo* pack_cursor_info(Compiler* c, TType* t);

// The number of a package exception: a bare name of the package whose body compiles, or
// [schema.]package.name of another's specification; -1 when none.
int pack_except_id(Compiler* c, const char* name);
// The exceptions of the package whose body compiles (specification, then body).
List* pack_excepts_in_scope();
// A type a package declares: a bare name of the package whose body compiles, or
// [schema.]package.type of another's specification; null when none.
TType* pack_type(Compiler* c, const char* name);
// The parameter and result types of a routine heading that name a type of the package
// whose declarations or body compile, resolved in place (the catalog's type lookup knows
// only package.type).
void resolve_pack_typenames(List* args, Typenam* ret);
