// eval_nodes.h: the records of the executable expression tree (Eval, tags 888 to 939)
// and the evaluator's kind names. They are tree nodes like the parse and analysed
// records: the planner builds them (sql/make_eval.h), the walkers visit them and the
// interpreter (exec/expr/eval.h) runs them. A tree never changes while it runs and
// owns what it points at through its maker's context. Design: nodes/README.md.
#pragma once
#include <stdint.h>

#include "nodes/nodes.h"
#include "types/value.h"

struct Cursor;
struct DataEj;
struct List;
struct Procedure;
struct Scan;
struct SubLk;
struct WhenNode;

// Kind names of the evaluator; the numbers are those of the node catalogue.
constexpr NodeTag EVAL_UPD_COL = T_EvalSubLkCol;               // 888
constexpr NodeTag EVAL_FIELD_VAL = T_EvalFieldVal;             // 889
constexpr NodeTag EVAL_KEY_COL = T_EvalKeyCol;                 // 890
constexpr NodeTag EVAL_NEW_DATA = T_EvalNewData;               // 891
constexpr NodeTag EVAL_OLD_DATA = T_EvalOldData;               // 892
constexpr NodeTag EVAL_PRIOR_COL = T_EvalPriorCol;             // 893
constexpr NodeTag EVAL_LTREE_COL = T_EvalLtreeCol;             // 894
constexpr NodeTag EVAL_CONNECT_BY_ROOT = T_EvalConnectByRoot;  // 895
constexpr NodeTag EVAL_CONNECT_BY_PATH = T_EvalConnectByPath;  // 896
constexpr NodeTag EVAL_SCAN_DATA = T_EvalScanData;             // 897
constexpr NodeTag EVAL_SLOT_COL = T_EvalCurRowCol;             // 898
constexpr NodeTag EVAL_CURSOR_DATA = T_EvalCursorData;         // 899
constexpr NodeTag EVAL_FUNCALL = T_EvalFuncall;                // 900
constexpr NodeTag EVAL_CONSTRUCTOR = T_EvalConstructor;        // 901
constexpr NodeTag EVAL_CAST = T_EvalCast;                      // 902
constexpr NodeTag EVAL_OPER = T_EvalOper;                      // 903
constexpr NodeTag EVAL_ISNUL = T_EvalIsNull;                   // 904
constexpr NodeTag EVAL_NOTNUL = T_EvalNotNull;                 // 905
constexpr NodeTag EVAL_BOOL_AND = T_EvalAnd;                   // 906
constexpr NodeTag EVAL_BOOL_OR = T_EvalOr;                     // 907
constexpr NodeTag EVAL_BOOL_NOT = T_EvalNot;                   // 908
constexpr NodeTag EVAL_MAX = T_EvalMax;                        // 909
constexpr NodeTag EVAL_MIN = T_EvalMin;                        // 910
constexpr NodeTag EVAL_LEAST = T_EvalLeast;                    // 911
constexpr NodeTag EVAL_GREATEST = T_EvalGreatest;              // 912
constexpr NodeTag EVAL_ROW_MEMBER = T_EvalRowMember;           // 913
constexpr NodeTag EVAL_REC_MEMBER = T_EvalRecMember;           // 914
constexpr NodeTag EVAL_CUR_MEMBER = T_EvalCurMember;           // 915
constexpr NodeTag EVAL_TAB_MEMBER = T_EvalTabMember;           // 916
constexpr NodeTag EVAL_ITAB_MEMBER = T_EvalITabMember;         // 917
constexpr NodeTag EVAL_VARRAY_MEMBER = T_EvalVarrayMember;     // 918
constexpr NodeTag EVAL_CVARRAY_MEMBER = T_EvalCVarrayMember;   // 919
constexpr NodeTag EVAL_ROWNUM = T_EvalRownum;                  // 920
constexpr NodeTag EVAL_ROWNUM_EJ = T_EvalEjRownum;             // 921
constexpr NodeTag EVAL_SUBLINK = T_EvalSubLink;                // 922
constexpr NodeTag EVAL_SUBLK_REF = T_EvalSubLkRef;             // 923
constexpr NodeTag EVAL_CASE = T_EvalCase;                      // 924
constexpr NodeTag EVAL_NVL = T_EvalNvl;                        // 925
constexpr NodeTag EVAL_IF = T_EvalIf;                          // 926
constexpr NodeTag EVAL_CONST = T_EvalConst;                    // 927
constexpr NodeTag EVAL_COUNT_STAR = T_EvalCountStar;           // 928
constexpr NodeTag EVAL_PARAM = T_EvalParam;                    // 929
constexpr NodeTag EVAL_IN = T_EvalIn;                          // 930
constexpr NodeTag EVAL_VIN = T_EvalVIn;                        // 931
constexpr NodeTag EVAL_BIT_TEST = T_EvalGrouping;              // 932
constexpr NodeTag EVAL_BIT_AND = T_EvalGroupingId;             // 933
constexpr NodeTag EVAL_UDT_VAL = T_EvalUdtVal;                 // 939

// Header of every node: the tag and the TypeID of the value it yields (0 when unset).
struct Eval {
    int32_t tag;
    TypeID type;
};

struct EvalUpdCol : Eval {  // 888
    int32_t col_no;
    int32_t precision;
};
struct EvalFieldVal : Eval {  // 889
    int32_t col_no;           // negative: a pseudo column
    int32_t precision;        // -1 for a pseudo column
    uint32_t stored_charset;  // 1-based positions in sys_charsets
    uint32_t wanted_charset;
    Eval* default_expr;  // null when none
};
struct EvalKeyCol : Eval {  // 890
    int16_t key_cols;       // column count of the key row
    int16_t col_no;
    int32_t precision;
    uint32_t stored_charset;
    uint32_t wanted_charset;
};
struct EvalRowData : Eval {  // 891 NEW row, 892 OLD row of a trigger
    int32_t col_no;
    uint32_t stored_charset;
    uint32_t wanted_charset;
};
struct EvalColNo : Eval {  // 893 PRIOR, 894 hierarchical pseudo column, 895 CONNECT_BY_ROOT
    int32_t col_no;
};
struct EvalConnectByPath : Eval {  // 896, result type 30
    int32_t col_no;
    OMVar separator;  // a copy owned by the node
};
struct EvalScanData : Eval {  // 897
    Scan* scan;               // whose current output row is read
    int32_t col_no;
};
struct EvalSlotCol : Eval {  // 898
    int16_t row_sel;         // 1 first row slot, 2 second, else the current packed row
    int32_t col_no;
};
struct CursorData : Eval {  // 899
    TypeID col_type;
    Cursor* cursor;
    int32_t tab_index;  // of the table in the cursor's query
    int32_t col_no;
};
struct EvalFuncall : Eval {  // 900
    int32_t routine_id;      // 1-based built-in number; 0 for a user function
    int32_t is_user;
    void* routine;  // Method or Procedure
    int32_t arg_count;
    Eval** args;
    // An integer BETWEEN routine (set with the routine, from it alone): its operand width
    // (1, 2, 4, 8) | INT_BETWEEN_LOW_IN | INT_BETWEEN_HIGH_IN; 0 for any other routine.
    uint8_t int_between;
};
constexpr uint8_t INT_BETWEEN_WIDTH = 0x0F;
constexpr uint8_t INT_BETWEEN_LOW_IN = 0x10;   // the low bound is included
constexpr uint8_t INT_BETWEEN_HIGH_IN = 0x20;  // the high bound is included
struct EvalConstructor : Eval {  // 901
    TType* udt;
    Procedure* ctor;  // null: default construction
    int32_t arg_count;
    Eval** args;
};
struct EvalCast : Eval {  // 902
    Eval* operand;
    TypeID from;
    TypeID to;
    int32_t precision;  // of the target
};
struct EvalOper : Eval {  // 903
    int32_t oper_id;      // 1-based number of the Operator
    BuiltinFn fn;
    Eval* first;
    Eval* second;
    Eval* third;
};
struct EvalUnary : Eval {  // 904 IS NULL, 905 IS NOT NULL, 908 NOT
    Eval* operand;
};
struct EvalBinary : Eval {  // 906 AND, 907 OR
    Eval* left;
    Eval* right;
};
struct EvalMinMax : Eval {  // 909 MAX, 910 MIN
    RawCmpFn cmp;
    Eval* first;
    Eval* second;
};
struct EvalLeast : Eval {  // 911 LEAST, 912 GREATEST
    RawCmpFn cmp;
    Eval** args;
    uint32_t arg_count;
};
struct EvalMember : Eval {  // 913 row, 914 record/object, 915 cursor row
    Eval* operand;
    int32_t member_no;
};
struct EvalElem : Eval {  // 916 nested table, 917 index-by, 918 varray, 919 constant varray
    Eval* coll;
    Eval* index;  // element index, or the key
};
struct EvalRownum : Eval {  // 920
    Scan* scan;
};
struct EvalRownumEj : Eval {  // 921: set once the ejector exists
    DataEj* ejector;
};
struct EvalSubLkRef : Eval {  // 923
    SubLk* sublk;
    int32_t col_no;
};
struct WhenNode {  // one WHEN arm of EVAL_CASE
    WhenNode* next;
    Eval* cond;
    Eval* result;
};
struct EvalCase : Eval {  // 924
    WhenNode* whens;
    Eval* else_result;  // null without ELSE
};
struct EvalNvl : Eval {  // 925
    Eval* tested;
    Eval* if_null;
    Eval* if_not_null;  // null for the two-argument form
};
struct IfNode : Eval {  // 926
    Eval* cond;
    Eval* first;
    Eval* second;
};
struct EvalConst : Eval {  // 927
    OMVar value;           // a copy owned by the node
};
struct EvalCountStar : Eval {  // 928, result type 6
    int32_t db_id;
    int32_t table_id;
};
struct ParamVal : Eval {  // 929
    char* name;           // a copy, null when none
    int32_t number;       // 0-based
};
struct EvalIn : Eval {  // 930
    TypeID tested_type;
    Eval* tested;
    RawCmpFn cmp;
    uint32_t bucket_count;  // the candidate count; 0 for an empty list
    List** buckets;         // each a List of value cells
    uint8_t negated;
    uint8_t has_null;  // a NULL candidate: no match gives UNKNOWN
};
struct VInNode : Eval {  // 931, result type 2
    uint32_t n_cols;
    uint32_t n_rows;
    Eval** tested;   // n_cols
    Eval*** rows;    // n_rows arrays of n_cols
    RawCmpFn* cmps;  // n_cols
    uint8_t negated;
};
struct EvalBitOp : Eval {  // 932 bit test, 933 bit and
    Eval* operand;
    int32_t mask;
};
struct EvalUdtVal : Eval {  // 939
    Eval* operand;
    int32_t udt_id;
};

// The bucket of an IN-list candidate or tested value: tag_hash of its bytes (out of line
// or inline; a NULL hashes zero bytes), seed 0, as unsigned, modulo the bucket count.
// The maker files candidates by it and the interpreter looks values up by it.
uint32_t eval_in_bucket(const OMVar* value, uint32_t bucket_count);
