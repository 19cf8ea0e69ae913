// ddl_receive.h: what a node does when another node announces a catalog change
// (on_ddl_notify), and the reopening of triggers that depend on a changed object. It sits
// above every object catalog, since a notice may concern any of them; the receivers owned
// elsewhere are reached through DdlNotifyOps (catalog/cache/ddl_notify.h). Design:
// catalog/DESIGN-cache.md ("Change notices").
#pragma once

struct OMVar;

// Applies one change notice to this node's cache. value is never null (a notice without
// value carries a NULL cell); a null pointer is read as that NULL cell.
void on_ddl_notify(int db, int obj, int action, int arg, OMVar* value);

// Reopens the cached triggers that depend on the object (close, then open) and sends
// notice 24 for each.
void ddl_notify_reopen_trig(int db, int obj);
