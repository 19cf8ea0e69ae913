// anal_seams_interim.cpp: the analysis's view of the procedural compiler and of the
// database links before they exist: nothing is ever being compiled, and a remote table
// is refused with 3/245.
#include "sql/anal_seams.h"

#include "core/error.h"

namespace {
// interim: the procedural compiler is not built, so no trigger body is compiled
const TrigCompile* no_trigger() { return nullptr; }
void no_mark(Table*, int) {}
// without net's database links (unit tests of the analysis) a remote table is refused
Table* no_remote(const char*, const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: the procedural compiler is not built, so every statement is plain SQL
int no_pl() { return 0; }
bool no_var(Ident*, TType**, int32_t*) { return false; }
void no_trial() {}
int no_trial_level() { return 0; }
}  // namespace

const AnalUpOps anal_up_ops_default = {no_trigger, no_mark, no_remote, no_pl, no_var, no_trial, no_trial_level};
const AnalUpOps* anal_up_ops = &anal_up_ops_default;

namespace {
// interim: the procedural compiler is not built, so nothing is being compiled
int no_compile_mode() { return 0; }
PLPackage* no_package() { return nullptr; }
TType* no_udt() { return nullptr; }
// interim: dependencies of compiled objects come with the procedural compiler; with
// nothing compiled there is no object to record them for
void no_depend(TType*) {}
}  // namespace

const AnalPlOps anal_pl_ops_default = {no_compile_mode, no_package, no_udt, no_depend};
const AnalPlOps* anal_pl_ops = &anal_pl_ops_default;
