// plan_dispatch.h: the plan of one analysed statement, by its kind: the SELECT planner,
// or the DML planners of UPDATE, INSERT, DELETE, MERGE and multi-table INSERT, after the
// access check of the objects it names. Above the planners it dispatches to; the
// statement dispatcher reaches it through dml_road_ops (sql/dml_road.h).
#pragma once

struct DMLNode;
struct MemCtx;
struct Query;

// The planned statement of q, in ctx: the error position cleared, the privileges
// checked, the step counter reset, then the planner of the statement's kind. Null for a
// kind that has no plan. Raises what the planners raise.
DMLNode* plan(MemCtx* ctx, Query* q);
