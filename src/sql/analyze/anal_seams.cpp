// anal_seams.cpp: the analysis's view of the procedural compiler and of the
// database links before they install theirs at start (unit tests of the analysis run
// without them): nothing is being compiled, and a remote table is refused with ERR_NO_SUPPORT.
#include "sql/analyze/anal_seams.h"

#include "core/base/error.h"

namespace {
// Without the trigger compiler (unit tests of the analysis) no trigger body is compiled.
const TrigCompile* no_trigger() { return nullptr; }
// Without the trigger compiler (unit tests of the analysis) no trigger reads a column.
void no_mark(Table*, int) {}
// without net's database links (unit tests of the analysis) a remote table is refused
Table* no_remote(const char*, const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// Without the procedural compiler (unit tests of the analysis) every statement is plain
// SQL.
int no_pl() { return 0; }
bool no_var(Ident*, TType**, int32_t*) { return false; }
// Without the procedural compiler (unit tests of the analysis) nothing compiles on trial.
void no_trial() {}
int no_trial_level() { return 0; }
}  // namespace

const AnalUpOps anal_up_ops_default = {no_trigger, no_mark, no_remote, no_pl, no_var, no_trial, no_trial_level};
const AnalUpOps* anal_up_ops = &anal_up_ops_default;

namespace {
// Without the procedural compiler (unit tests of the analysis) no package or object type
// is being compiled, and there is no compiled object to record a dependency of.
int no_compile_mode() { return 0; }
PLPackage* no_package() { return nullptr; }
TType* no_udt() { return nullptr; }
void no_depend(TType*) {}
}  // namespace

const AnalPlOps anal_pl_ops_default = {no_compile_mode, no_package, no_udt, no_depend};
const AnalPlOps* anal_pl_ops = &anal_pl_ops_default;
