// policy_eval.h: the evaluator of row-policy functions: the function a policy names is
// called once, through a cursor of the session, and its text result is the predicate the
// analysis parses into the relation's filter. Design: stmt/security/DESIGN-security.md ("Row policies").
#pragma once

// Points anal_objs_ops->policy_predicate at the evaluator. Called once at start
// (init_stmt_seams).
void install_policy_eval();
