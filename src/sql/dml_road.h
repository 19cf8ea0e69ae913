// dml_road.h: what the statement dispatcher asks of analysis and planning for one parsed
// DML statement: its analyser by kind (into a Query), then the planner (into a DMLNode).
// Reached through dml_road_ops, whose default is the analysis and the planner, so tests
// can stand in both; design: sql/README.md.
#pragma once

struct MemCtx;
struct Node;
struct Query;
struct DMLNode;

// Each analyser takes the statement node, the outer query (null at the top), the analysis
// mode (0 to execute, 1 to explain a SELECT) and the WITH list (null at the top).
struct DmlRoadOps {
    Query* (*parse_insert)(Node* stmt, int mode);
    Query* (*parse_insert_multi_tab)(Node* stmt, int mode);
    Query* (*parse_mergeinto)(Node* stmt, int mode);
    Query* (*parse_delete)(Node* stmt, int mode);
    Query* (*parse_update)(Node* stmt, int mode);
    Query* (*parse_select)(Query* outer, Node* stmt, int mode, void* with);
    Query* (*parse_setop)(Query* outer, Node* stmt, int mode, void* with);
    // The plan of an analysed statement, built in ctx; null when the statement gets none.
    DMLNode* (*plan)(MemCtx* ctx, Query* query);
};
extern const DmlRoadOps* dml_road_ops;
extern const DmlRoadOps dml_road_ops_default;
