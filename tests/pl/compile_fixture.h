// compile_fixture.h: procedural source parsed and compiled for the tests, the queued
// errors by external code and line, and the listing of the emitted instructions.
#pragma once
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/thd.h"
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

// Parses and compiles one unit (an anonymous block or CREATE FUNCTION/PROCEDURE); a
// compile that throws leaves its error in raised (without raised, the exception goes on
// to the caller). object_type: the unit is a member routine of that object type.
inline void build(Unit& u, const std::string& text, int* raised = nullptr, TObject* object_type = nullptr) {
    clear_error_slot();
    Parsed parsed = parse(text);
    ASSERT_EQ(parsed.rc, 0) << text;
    ASSERT_EQ(length(parsed.result), 1) << text;
    Node* n = static_cast<Node*>(lfirst(parsed.result));
    ProcDef* def = IsA(n, T_CreProcedureStmt) ? reinterpret_cast<CreProcedureStmt*>(n)->proc
                                               : reinterpret_cast<ProcDef*>(n);
    ASSERT_TRUE(IsA(def, T_ProcDef)) << text;
    try {
        compile(&u.c, nullptr, def, text.c_str(), object_type);
    } catch (OMEx& e) {
        if (!raised) throw;
        *raised = e.number;
        return;
    }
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

// The instructions from the first after ADJ_SP, as "MNEMONIC op1 op2 ..." lines.
inline std::vector<std::string> listing(const Unit& u) {
    std::vector<std::string> out;
    for (int ip = 5; ip < u.c.code_len;) {
        uint32_t op = u.c.code[ip];
        std::string line = pl_op_mnemonic(op);
        int n = pl_op_len(op);
        for (int k = 1; k < n; k++) line += " " + std::to_string(int32_t(u.c.code[ip + k]));
        out.push_back(line);
        ip += n > 0 ? n : 1;
    }
    return out;
}

// Compiles and runs a function returning BIGINT: its result as text ("NULL" for NULL,
// "E<code>" for a queued compile error, "R<code>" for a run-time error; external codes).
struct PlEval : VmTest {
    std::string eval(const std::string& decls, const std::string& body, TObject* object_type = nullptr) {
        Unit u;
        build(u, "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS " + decls + " BEGIN " + body + " END", nullptr,
              object_type);
        if (!u.codes.empty()) return "E" + std::to_string(u.codes[0]);
        OMVar r{};
        int err = run(&u.p, &r);
        if (err) return "R" + std::to_string(ext(err));
        if (var_is_null(&r)) return "NULL";
        return std::to_string(r.val.i8);
    }
};

}  // namespace vmtest
