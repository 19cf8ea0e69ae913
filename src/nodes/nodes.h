// nodes.h: the node header, the NodeTag catalogue, node allocation and the literal
// Value nodes. Every tree record begins with its int32 tag; the numbers are fixed (they
// travel between cluster nodes in the plan and expression wire format). Design: nodes/README.md.
#pragma once
#include <stdint.h>

struct MemCtx;

// The catalogue: X(name, number). One enumeration serves parse, analysed, planner,
// executor-operator, ejector and executable-expression kinds. CAUTION: numbers are wire
// values; never renumber, only add.
#define SV_NODE_TAGS(X)                                                                                                \
    /* type descriptors (kinds of TType) */                                                                            \
    X(T_TTypeObject, 11)                                                                                               \
    X(T_TTypeRecord, 12) X(T_TTypeTable, 13) X(T_TTypeVarray, 14)                                                      \
        X(T_TTypeCursor, 15) /* parse-tree expressions and clauses */                                                  \
        X(T_TableRef, 100) X(T_JoinedTable, 101) X(T_SubqueryRef, 102) X(T_SortBy, 103) X(T_GroupItem, 104)            \
            X(T_OperExpr, 105) X(T_PriorExpr, 106) X(T_ColumnRef, 107) X(T_ConstExpr, 108) X(T_Ident, 109)             \
                X(T_CursorAttr, 110) X(T_InExpr, 112) X(T_RowInExpr, 113) X(T_LeastExpr, 114) X(T_GreatestExpr, 115)   \
                    X(T_WindowFunc, 116) X(T_TargetEl, 117) X(T_TypeCast, 118) X(T_SubLink, 119) X(T_CaseExpr, 120)    \
                        X(T_CaseWhen, 121) X(T_InsertWhen, 122) X(T_NvlExpr, 123) X(T_IfExpr, 124)                     \
                            X(T_TextPattern, 125) X(T_ParamRef, 126) X(T_BetweenExpr, 127) X(T_SelectLimit, 128)       \
                                X(T_UpdateTargetEl, 129) X(T_IndexElem, 130) X(T_SerialOpt, 131) X(T_ColumnDef, 132)   \
                                    X(T_ConstraintDef, 133) X(T_FkConstraint, 135) /* literal values */                \
        X(T_Boolean, 151) X(T_Integer, 152) X(T_Numeric, 153) X(T_String, 154) X(T_BitString, 155) X(T_Null, 156)      \
            X(T_MaxValue, 157) /* analysed query, relations and auxiliary records */                                   \
        X(T_Query, 200) X(T_RTable, 202) X(T_RSubJoin, 203) X(T_RSubQry, 204) X(T_RSetOp, 205) X(T_RWithRef, 206)      \
            X(T_JoinCondPair, 207) X(T_RelColumn, 208) X(T_SetItem, 209) X(T_AggrRef, 210) X(T_SortKey, 211)           \
                X(T_GroupingMark, 212) X(T_PartiClip, 214) /* analysed expressions */                                  \
        X(T_ExprCast, 216) X(T_ExprRownum, 217) X(T_ExprLtreeCol, 218) X(T_ExprSubLinkCol, 219) X(T_ExprColumn, 220)   \
            X(T_ExprIdxFilter, 221) X(T_ExprConst, 222) X(T_ExprCountStar, 223) X(T_ExprParam, 224)                    \
                X(T_ExprConstructor, 225) X(T_ExprFunc, 226) X(T_ExprOp, 227) X(T_ExprBetween, 228) X(T_ExprAnd, 229)  \
                    X(T_ExprOr, 230) X(T_ExprNot, 231) X(T_ExprMax, 232) X(T_ExprMin, 233) X(T_ExprLeast, 234)         \
                        X(T_ExprGreatest, 235) X(T_ExprAggr, 236) X(T_ExprSubLink, 237) X(T_ExprCase, 238)             \
                            X(T_ExprWhen, 239) X(T_InsertBranch, 240) X(T_InsertInto, 241) X(T_ExprNvl, 242)           \
                                X(T_ExprIf, 243) X(T_ExprIsNull, 244) X(T_ExprIsNotNull, 245) X(T_ExprPrior, 246)      \
                                    X(T_ExprRecMember, 247) X(T_ExprRowMember, 248) X(T_ExprCurMember, 249)            \
                                        X(T_ExprTabElem, 250) X(T_ExprITabElem, 251) X(T_ExprVarrayElem, 252)          \
                                            X(T_ExprCVarrayElem, 253) X(T_ExprIn, 254) X(T_ExprVIn, 255)               \
                                                X(T_ExprGrouping, 256) X(T_ExprGroupingId, 257)                        \
                                                    X(T_ExprWindow, 258) /* access paths and scan keys */              \
        X(T_PathTabScan, 301) X(T_PathNestJoin, 302) X(T_PathHashJoin, 304) X(T_PathIndexJoin, 305)                    \
            X(T_PathSubQry, 307) X(T_PathSubJoin, 308) X(T_PathHashLink, 309) X(T_PathIndexLink, 310)                  \
                X(T_PathSetOp, 311) X(T_PathWithScan, 313) X(T_IKeyRange, 314) X(T_BKey, 315) X(T_RKey, 316)           \
                    X(T_FtKey, 317) /* SQL statements and their parts */                                               \
        X(T_AlterCluStmt, 400) X(T_ShutdownStmt, 401) X(T_PrepareStmt, 402) X(T_DeallocateStmt, 403) X(                \
            T_InsertStmt, 404) X(T_InsertMultiTabStmt, 405) X(T_MergeIntoStmt, 406) X(T_DeleteStmt, 407)               \
            X(T_UpdateStmt, 408) X(T_SelectStmt, 409) X(T_AlterColumnItem, 410) X(T_AlterTableStmt, 411) X(            \
                T_AlterIndexStmt, 412) X(T_ChangeACLStmt, 414) X(T_ChangeAttrACLStmt, 415) X(T_OpenCursorStmt, 416)    \
                X(T_CloseCursorStmt, 417) X(T_ClusterStmt, 418) X(T_AnalyzeStmt, 419) X(T_CreateTabStmt, 420) X(       \
                    T_DropStmt,                                                                                        \
                    421) X(T_TruncateStmt,                                                                             \
                           422) X(T_CommentStmt, 423)                                                                  \
                    X(T_ExtendStmt, 424) X(T_FetchStmt, 425) X(T_IndexStmt, 426) X(T_RecompileStmt, 431) X(            \
                        T_EnableStmt,                                                                                  \
                        432) X(T_LoadVocableStmt,                                                                      \
                               433) X(T_CompileVocableStmt, 434)                                                       \
                        X(T_GetLobStmt, 435) X(T_FlashBackStmt, 436) X(T_CreateContextStmt, 437) X(T_RenameStmt, 438)  \
                            X(T_NotifyStmt, 439) X(T_ListenStmt, 440) X(T_UnlistenStmt, 441) X(T_TransactionStmt, 442) \
                                X(T_ViewStmt, 443) X(T_LoadStmt, 444) X(T_LoginStmt, 445) X(T_LogoutStmt, 446)         \
                                    X(T_CreatedbStmt, 447) X(T_AlterdbStmt, 448) X(T_CreatespacStmt, 449) X(           \
                                        T_CreateDirStmt,                                                               \
                                        450) X(T_ShowDirStmt,                                                          \
                                               451) X(T_DropDirStmt, 452)                                              \
                                        X(T_VacuumStmt, 453) X(T_ExplainStmt, 454) X(T_CreateSeqStmt, 455) X(          \
                                            T_AlterSeqStmt,                                                            \
                                            456) X(T_VariableSetStmt,                                                  \
                                                   457) X(T_VariableShowStmt, 458)                                     \
                                            X(T_CreateDomainStmt, 459) X(T_AlterDomainStmt, 460) X(                    \
                                                T_DropDomainStmt,                                                      \
                                                461) X(T_CreateTrigStmt, 462)                                          \
                                                X(T_TriggerEvent, 463) X(T_TriggerParamAlias, 464) X(                  \
                                                    T_CreateUserStmt,                                                  \
                                                    466) X(T_Grantee, 467)                                             \
                                                    X(T_SysPrivilege, 468) X(T_AlterUserStmt, 469) X(T_UserQuota, 470) \
                                                        X(T_LockStmt, 471) X(T_ConstraintsSetStmt, 472)                \
                                                            X(T_CreateRoleStmt, 473) X(T_AlterRoleStmt, 474) X(        \
                                                                T_ReindexStmt,                                         \
                                                                475) X(T_CheckPointStmt,                               \
                                                                       476) X(T_CreatePolicyStmt, 478)                 \
                                                                X(T_AlterPolicyStmt, 479) X(T_PolicyMember, 480) X(    \
                                                                    T_AlterUserPolicyStmt,                             \
                                                                    481) X(T_AlterTabPolicyStmt,                       \
                                                                           482) X(T_AuditStmt, 483)                    \
                                                                    X(T_DropSessionStmt,                               \
                                                                      484) X(T_AbortSessionStmt, 485)                  \
                                                                        X(T_ConnectPolicyStmt,                         \
                                                                          486) /* encryption, schema and table-storage \
                                                                                  statements and clauses */            \
        X(T_CreateEncryptStmt, 602) X(T_DropEncryptStmt, 603) X(T_EncryptStmt, 604) X(T_DecryptStmt, 605)              \
            X(T_StartEncryptDbStmt, 606) X(T_CreateSchemaStmt, 607) X(T_AlterSchemaStmt, 608) X(T_AlterspacStmt, 609)  \
                X(T_ConstraintProp, 610) X(T_StoreProp, 611) X(T_PartiProp, 612) X(T_PartiItem, 613)                   \
                    X(T_IdxParti, 614) X(T_PhysiProp, 615) /* procedural, routine and utility statements */            \
        X(T_PackDecl, 700) X(T_PackBody, 701) X(T_UdtDecl, 702) X(T_UdtBody, 703) X(T_CreProcedureStmt, 704)           \
            X(T_ProcDef, 706) X(T_ProcDecl, 708) X(T_FuncArg, 709) X(T_RParam, 710) X(T_OciParameter, 711)             \
                X(T_ExceptionItem, 712) X(T_VarDef, 713) X(T_PragmaDecl, 714) X(T_Typenam, 716) X(T_TypeDef, 717) X(   \
                    T_CursorDef, 718) X(T_LabelStmt, 719) X(T_StmtBlock, 720) X(T_VarAssign, 722) X(T_IfElseStmt, 723) \
                    X(T_ElsIfItem, 724) X(T_LoopStmt, 725) X(T_ForStmt, 726) X(T_ForallStmt, 727)                      \
                        X(T_ExceptionDef, 728) X(T_ThrowStmt, 729) X(T_CaseStmt, 731) X(T_WhenItem, 732)               \
                            X(T_GotoStmt, 733) X(T_BreakStmt, 734) X(T_ReturnStmt, 735) X(T_ContinueStmt, 736)         \
                                X(T_ExecuteStmt, 737) X(T_ExePrepareStmt, 738) X(T_DisassembleStmt, 739)               \
                                    X(T_TraceStmt, 740) X(T_NullStmt, 741) X(T_BackupStmt, 743) X(T_ImportStmt, 744)   \
                                        X(T_CheckTabStmt, 746) X(T_CreateLinkStmt, 748) X(T_CreateSynonymStmt, 749)    \
                                            X(T_MViewStmt, 750) /* executor operators (kind word of Scan objects) */   \
        X(T_USeqScan, 800) X(T_UIdxScan, 801) X(T_UISrcScan, 802) X(T_USRowScan, 803) X(T_SRowScan, 804)               \
            X(T_UIotScan, 805) X(T_UIotIScan, 806) X(T_USyncScan, 807) X(T_UISyncScan, 808) X(T_UASrcScan, 809)        \
                X(T_HashScan, 810) X(T_SeqScan, 811) X(T_ISrcScan, 812) X(T_BtIdxScan, 813) X(T_BtUniScan, 814)        \
                    X(T_RtIdxScan, 815) X(T_TidScan, 816) X(T_FtIdxScan, 817) X(T_IotSeqScan, 818)                     \
                        X(T_IotIdxScan, 819) X(T_BmpScanSet, 820) X(T_BmpScanLeaf, 821) X(T_BmpIdxScan, 822)           \
                            X(T_WithRef, 823) X(T_NestJoin, 825) X(T_HashJoin, 826) X(T_IndexJoin, 827)                \
                                X(T_MergeJoin, 828) X(T_SetOper, 829) X(T_SubQry, 830) X(T_HashLink, 831)              \
                                    X(T_IndexLink, 832) X(T_SortGroup, 833) X(T_HashGroup, 834) X(T_Aggr, 835)         \
                                        X(T_OrderBy, 836) X(T_Distinct, 837) X(T_RemoteScan, 838) X(T_HeapScan, 840)   \
                                            X(T_TextScan, 841) X(T_VTScan, 842) X(T_FuncTScan, 843) X(T_Window, 845)   \
                                                X(T_LevelTree, 846)                                                    \
                                                    X(T_EjCollector, 847) /* ejectors (kind word of DataEj objects) */ \
        X(T_BtISrcEj, 848) X(T_SeqScanEj, 849) X(T_IdxScanEj, 850) X(T_IotSScanEj, 851) X(T_IotIScanEj, 852)           \
            X(T_BtRowposEj, 853) X(T_FuncTEj, 855) X(T_HeapScanEj, 856) X(T_BtreeScanEj, 857) X(T_RmtScanEj, 859)      \
                X(T_NestJoinEj, 860) X(T_HashJoinEj, 861) X(T_IdxJoinEj, 862) X(T_SetOperEj, 863) X(T_HashLinkEj, 864) \
                    X(T_IdxLinkEj, 865) X(T_GroupingEj, 866) X(T_SortGrpEj, 867) X(T_AggrEj, 868) X(T_OrderEj, 869)    \
                        X(T_DistinctEj, 870) X(T_SubQryEj, 871) X(T_WithQryEj, 872) X(T_WithRefEj, 873)                \
                            X(T_FilterEj, 874) X(T_EjResult, 875)                                                      \
                                X(T_SubQryChainEj, 876) /* cursors, prepared statements and planned statements */      \
        X(T_Cursor, 877) X(T_PreparedText, 878) X(T_PreparedTree, 880) X(T_InsertNode, 882)                            \
            X(T_InsertMultiTabNode, 883) X(T_SelectNode, 884) X(T_UpdateNode, 885) X(T_DeleteNode, 886)                \
                X(T_MergeIntoNode, 887) /* executable expressions and three late parse-tree kinds */                   \
        X(T_EvalSubLkCol, 888) X(T_EvalFieldVal, 889) X(T_EvalKeyCol, 890) X(T_EvalNewData, 891) X(T_EvalOldData, 892) \
            X(T_EvalPriorCol, 893) X(T_EvalLtreeCol, 894) X(T_EvalConnectByRoot, 895) X(T_EvalConnectByPath, 896)      \
                X(T_EvalScanData, 897) X(T_EvalCurRowCol, 898) X(T_EvalCursorData, 899) X(T_EvalFuncall, 900)          \
                    X(T_EvalConstructor, 901) X(T_EvalCast, 902) X(T_EvalOper, 903) X(T_EvalIsNull, 904)               \
                        X(T_EvalNotNull, 905) X(T_EvalAnd, 906) X(T_EvalOr, 907) X(T_EvalNot, 908) X(T_EvalMax, 909)   \
                            X(T_EvalMin, 910) X(T_EvalLeast, 911) X(T_EvalGreatest, 912) X(T_EvalRowMember, 913)       \
                                X(T_EvalRecMember, 914) X(T_EvalCurMember, 915) X(T_EvalTabMember, 916)                \
                                    X(T_EvalITabMember, 917) X(T_EvalVarrayMember, 918) X(T_EvalCVarrayMember, 919)    \
                                        X(T_EvalRownum, 920) X(T_EvalEjRownum, 921) X(T_EvalSubLink, 922)              \
                                            X(T_EvalSubLkRef, 923) X(T_EvalCase, 924) X(T_EvalNvl, 925)                \
                                                X(T_EvalIf, 926) X(T_EvalConst, 927) X(T_EvalCountStar, 928)           \
                                                    X(T_EvalParam, 929) X(T_EvalIn, 930) X(T_EvalVIn, 931)             \
                                                        X(T_EvalGrouping, 932) X(T_EvalGroupingId, 933)                \
                                                            X(T_AssistantStmt, 936) X(T_CreateProfileStmt, 937)        \
                                                                X(T_ProfileItem, 938) X(T_EvalUdtVal, 939)

enum NodeTag : int32_t {
    T_Invalid = 0,
#define SV_TAG_ENUM(name, num) name = num,
    SV_NODE_TAGS(SV_TAG_ENUM)
#undef SV_TAG_ENUM
};

// Blocks of the catalogue that callers test by their bounds. A tag added inside a block
// takes on the block's meaning at every such caller; tests/nodes pins what each holds.
// Analysed expressions (two multi-table INSERT records, 240 and 241, sit among them).
constexpr int32_t T_FIRST_EXPR = T_ExprCast;
constexpr int32_t T_LAST_EXPR = T_ExprWindow;
// Procedural units, declarations and statements: a client request whose list holds one
// (the cursor declaration aside) runs as one nameless block.
constexpr int32_t T_FIRST_PROC_STMT = T_PackDecl;
constexpr int32_t T_LAST_PROC_STMT = T_NullStmt;
inline bool tag_in(int32_t tag, int32_t first, int32_t last) { return tag >= first && tag <= last; }

// Name of a tag ("T_SelectStmt"), or null for a number the catalogue does not use.
const char* node_tag_name(int tag);
// Every catalogued tag in ascending order (tests walk the catalogue with it).
const NodeTag* node_tag_all(int* count);

// The header every node starts with.
struct Node {
    int32_t tag;
};

// The four position words of parser-made nodes, right after the tag: byte offsets of the
// source's start and end in the request text, and start and end as line << 16 | column.
struct NodeSpan {
    int32_t start_off;
    int32_t end_off;
    int32_t start_pos;
    int32_t end_pos;
};

// The header of parse-tree nodes (zero span when not made by a positioned rule).
struct ParseNode {
    int32_t tag;
    NodeSpan span;
};

inline int32_t nodeTag(const void* node) { return static_cast<const Node*>(node)->tag; }
inline bool IsA(const void* node, NodeTag tag) { return node != nullptr && static_cast<const Node*>(node)->tag == tag; }

// The data word of a literal: an int32 (T_Integer), a truth byte (T_Boolean: 1 TRUE,
// 0 FALSE, 255 unknown) or a zero-terminated text (T_Numeric, T_String, T_BitString).
union ValueWord {
    int32_t ival;
    uint8_t bval;
    char* str;
    int64_t word;  // the whole 8 bytes, for copying
};
static_assert(sizeof(ValueWord) == 8, "the literal data word is 8 bytes");

// Literal node of the parser: a T_Integer or T_Numeric node of its own (start and step
// of a serial column); the other literal kinds occur embedded in ConstExpr.
struct Value {
    int32_t tag;  // T_Integer or T_Numeric (T_String, T_BitString as copies)
    ValueWord val;
};

// Literal kinds whose data word points at text.
inline bool value_kind_is_text(int32_t kind) { return kind == T_Numeric || kind == T_String || kind == T_BitString; }

// --- allocation. Each returns a zeroed node of len bytes with its tag set; the block
// carries the owning context's header; allocation failure raises ERR_MEM_ALLOC at level 9 (never null).
Node* newNode(int len, NodeTag tag);                 // curr_mem()
Node* mcNewNode(MemCtx* ctx, int len, NodeTag tag);  // ctx; null means g_mem
Node* cataNewNode(int len, NodeTag tag);             // cata_mem
// Typed forms: makeNode(SelectStmt, T_SelectStmt).
#define makeNode(type, tag) (reinterpret_cast<type*>(newNode(sizeof(type), (tag))))
#define mcMakeNode(ctx, type, tag) (reinterpret_cast<type*>(mcNewNode((ctx), sizeof(type), (tag))))

Value* makeInteger(int32_t v);   // T_Integer in the current context
Value* makeNumeric(char* text);  // T_Numeric holding the caller's pointer (not copied)

// 64-bit value of a literal: a T_Integer sign-extended; a text kind read as digits with
// '-' anywhere negating (any other character, or no text, gives 0). Overflow wraps.
int64_t longVal(const Value* v);
