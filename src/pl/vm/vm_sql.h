// vm_sql.h: the SQL instructions of compiled routines (embedded statements through their
// statement slots and the constant-SQL plan cache, dynamic statements, statements run as
// text), called by the interpreter's loop; the binding of procedural values as a
// statement's parameters; and the statement-layer calls they make, as a table tests can
// replace. Design: pl/DESIGN-interpreter.md ("SQL in routines").
#pragma once
#include <stdint.h>

struct DMLIntoCtl;
struct DMLNode;
struct MemCtx;
struct OMParam;
struct OMVar;
struct Procedure;
struct Thd;

struct PlSqlOps {
    void (*lock_dml_objs)(DMLNode* plan);
    void (*exec_dml)(DMLNode* plan, bool send);
    void (*set_dml_into)(DMLIntoCtl* ctl, DMLNode* plan, MemCtx* memory, OMVar* targets, int count, int kind,
                         int limit);
    bool (*exec_sql)(char* text, int length);
};
extern const PlSqlOps* pl_sql_ops;

// A statement slot that holds a handle: not NULL, out of line, length 0; val.ptr is the
// planned statement (tags 882 to 887) or the text node (878) that is planned per run.
constexpr uint32_t PL_HANDLE_CELL = 0xA0000000u;

// The bound-parameter array of n parameter pairs (value cell, INTEGER cell with the
// TypeID), allocated zeroed from the current memory context: each value is a borrowed
// view of its stack cell (nothing copied, nothing owned), direction IN.
OMParam* vm_bind_params(const OMVar* pairs, int n);

// The thread's bound parameters and INTO control while one statement or cursor step runs;
// whatever way the instruction ends, the thread gets back what it had.
class PlBoundScope {
public:
    explicit PlBoundScope(Thd* t);
    ~PlBoundScope();
    // Lends n parameter pairs as the bound parameters (nothing for n <= 0).
    void bind(const OMVar* pairs, int n);
    // Makes params (n records, owned by someone else) the bound parameters.
    void use(OMParam* params, int n);
    OMParam* lent() const { return mine_; }
    PlBoundScope(const PlBoundScope&) = delete;
    PlBoundScope& operator=(const PlBoundScope&) = delete;

private:
    Thd* t_;
    void* params_;
    int n_params_;
    DMLIntoCtl* into_;
    OMParam* mine_ = nullptr;
};

// Releases the n cells below top (own buffers and composites freed, cells zeroed) and
// lowers top by n.
void vm_release_cells(OMVar* stack, int& top, int n);

// Runs the SQL instruction whose words start at w (CONST_DML to DYNSQL_BULK_REC); the
// caller has published its registers and moved ip past the instruction. Slots are
// addressed from base; the cells the instruction takes are released and top lowered. False
// when the routine's handler dispatch is to receive the error in the thread's slot: a
// failed statement (any error while it ran or was planned from text), or a row-count
// condition at level 1 (9 no row, 10 too many rows). Errors of the INTO checks, of the
// plan cache and of conversions are thrown past the routine's handlers.
bool vm_sql_op(Thd* t, const uint32_t* w, OMVar* stack, int& top, int base, Procedure* proc, char* data);
