// compile_unit.h: procedural source parsed and compiled for a test: the compiler's result
// as a runnable Procedure, with the external codes and lines of the queued errors.
#pragma once
#include <string.h>

#include <string>
#include <vector>

#include "nodes/parse_nodes.h"
#include "parser/parse_test_util.h"
#include "pl/compiler/compiler.h"
#include "vm_fixture.h"

namespace vmtest {

// The external code of an error row.
inline int ext(int number) { return int(err_info_tab[number].code); }

struct Unit {
    Compiler c{};
    Procedure p{};
    std::vector<int> codes;  // external codes of the queued errors
    std::vector<int> lines;  // their lines (1-based)
};

// Parses one unit (an anonymous block or CREATE FUNCTION/PROCEDURE) and compiles it.
inline void build(Unit& u, const std::string& text) {
    clear_error_slot();
    Parsed parsed = parse(text);
    ASSERT_EQ(parsed.rc, 0) << text;
    ASSERT_EQ(length(parsed.result), 1) << text;
    Node* n = static_cast<Node*>(lfirst(parsed.result));
    ProcDef* def = IsA(n, T_CreProcedureStmt) ? reinterpret_cast<CreProcedureStmt*>(n)->proc
                                               : reinterpret_cast<ProcDef*>(n);
    ASSERT_TRUE(IsA(def, T_ProcDef)) << text;
    compile(&u.c, nullptr, def, text.c_str());
    for (ParseErr* e = me()->parse_errs; e; e = e->next) {
        u.codes.push_back(int(e->ext_code));
        u.lines.push_back((e->pos >> 16) + 1);
    }
    u.p.code = u.c.code;
    u.p.n_code = u.c.code_len;
    u.p.data = u.c.data;
    u.p.n_data = u.c.data_len;
    u.p.pos_tab = u.c.pos_tab;
    u.p.n_pos = u.c.pos_count;
    u.p.valid = 1;
    u.p.db_id = 1;
    u.p.user_id = 5;
    u.p.schema_id = 50;
    if (def->return_type) u.p.ret_type = def->return_type->ttype;
}

}  // namespace vmtest
