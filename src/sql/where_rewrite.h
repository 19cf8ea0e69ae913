// where_rewrite.h: the WHERE-clause rewrite's building blocks that analysis and planning
// share. So far the AND maker; the pretreatment itself joins it here when it is built.
// Design: sql/README.md ("Operators").
#pragma once

struct Expr;

// A new AND node (BOOLEAN, operator text "AND") of the two conditions; an absent side
// gives the other (both absent: null).
Expr* make_and_expr(Expr* left, Expr* right);
