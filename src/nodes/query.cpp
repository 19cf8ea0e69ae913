// query.cpp: record sizes of the analysed expression kinds (the one-node copy allocates
// by them). A new Expr kind adds its size here (nodes/README.md "Analysed records").
#include "nodes/query.h"

// Maps a node's tag to the byte size of its struct, so code holding a plain Expr pointer can size
// a copy. The size covers the fixed record alone: operands, lists and strings are pointers, so a
// copy of that many bytes shares what they point to.
int expr_record_size(int tag) {
    switch (tag) {
    case T_ExprCast: return sizeof(ExprCast);
    case T_ExprRownum: return sizeof(ExprRownum);
    case T_ExprLtreeCol: return sizeof(ExprTreePseudo);
    case T_ExprSubLinkCol: return sizeof(ExprSubLinkCol);
    case T_ExprColumn: return sizeof(ExprAttr);
    case T_ExprIdxFilter: return sizeof(ExprRawCol);
    case T_ExprConst: return sizeof(ExprConst);
    case T_ExprCountStar: return sizeof(ExprCountStar);
    case T_ExprParam: return sizeof(ExprParam);
    case T_ExprConstructor: return sizeof(ExprConstructor);
    case T_ExprFunc: return sizeof(ExprFunc);
    case T_ExprOp: return sizeof(ExprOp);
    case T_ExprBetween: return sizeof(ExprBetween);
    case T_ExprAnd:
    case T_ExprOr: return sizeof(ExprBool);
    case T_ExprNot: return sizeof(ExprNot);
    case T_ExprMax:
    case T_ExprMin: return sizeof(ExprMinMax);
    case T_ExprLeast: return sizeof(ExprLeast);
    case T_ExprGreatest: return sizeof(ExprGreatest);
    case T_ExprAggr: return sizeof(ExprAggrRef);
    case T_ExprSubLink: return sizeof(ExprSubLink);
    case T_ExprCase: return sizeof(ExprCase);
    case T_ExprWhen: return sizeof(ExprWhen);
    // The two INSERT branch records do not derive from Expr and lack its name, type and flags, but
    // tag is still their first field.
    case T_InsertBranch: return sizeof(InsertWhenList);
    case T_InsertInto: return sizeof(InsertWhenBranch);
    case T_ExprNvl: return sizeof(ExprNvl);
    case T_ExprIf: return sizeof(ExprIf);
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: return sizeof(ExprUnary);
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCurMember: return sizeof(ExprMember);
    // The four collection kinds share one layout, so only the tag tells them apart.
    case T_ExprTabElem:
    case T_ExprITabElem:
    case T_ExprVarrayElem:
    case T_ExprCVarrayElem: return sizeof(ExprElem);
    case T_ExprIn: return sizeof(ExprIn);
    case T_ExprVIn: return sizeof(ExprVIn);
    case T_ExprGrouping: return sizeof(ExprGrouping);
    case T_ExprGroupingId: return sizeof(ExprGroupingId);
    case T_ExprWindow: return sizeof(ExprWindow);
    // Relation, auxiliary and Query tags land here too, as does an Expr kind without a case, so 0
    // must not be taken as a size to allocate.
    default: return 0;
    }
}
