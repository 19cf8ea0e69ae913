// remote_scan.h: tables read through a database link. The link session classes
// (LinkSession / LinkResult) that a reader drives, the remote table descriptor the catalog
// makes for "table@link", and RemoteScan, the scan over such a table. The sessions are made
// by the database-link code of net through link_session_ops (a seam: exec stands below
// net); until it is installed a session cannot be made (ERR_NO_SUPPORT). Design: exec/DESIGN-scans.md
// ("Remote scan").
#pragma once
#include <stdint.h>

#include "nodes/nodes.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"

struct Eval;
struct MemCtx;
struct Record;

constexpr int TAG_REMOTE_SCAN = T_RemoteScan;

// Kinds of linked server: 0 a server of this system, 1 to 4 the foreign kinds.
constexpr int LINK_KIND_OMBU = 0;
constexpr int LINK_KIND_ORACLE = 1;

// The answer to one request on a link. Rows are read in order; a row's cells belong to
// the result and stay valid until the next GetNextRecord or the result's deletion.
class LinkResult {
public:
    virtual ~LinkResult() = default;
    virtual Record* GetNextRecord() = 0;  // null at the end (or after a peer error)
    virtual int GetFieldNumber() = 0;
    virtual const char* GetColName(int i) = 0;  // i from 0
    virtual const char* GetColTypeName(int i) = 0;
    virtual int32_t GetColPreciScale(int i) = 0;
    virtual int GetEffectNum() = 0;
    virtual int GetResultType() = 0;  // 1 insert information, 2 rows, 3 update, 4 delete count
    virtual const char* GetErrInfo() = 0;
    virtual bool ResultIsOk() = 0;
    // The positions a snapshot answer reports in its 'T' record (the new transaction and
    // synchronisation positions); 0 for an answer without one.
    virtual uint64_t GetSyncTransPos() { return 0; }
    virtual uint64_t GetSyncPos() { return 0; }
};

// One connection to a linked server: log in once, then one request at a time, each
// answer read to its end (or deleted) before the next. Deleting the session closes it.
class LinkSession {
public:
    virtual ~LinkSession() = default;
    virtual LinkResult* DirectExcute(const char* sql) = 0;
    virtual bool Login(const char* server, uint16_t port, const char* database, const char* user,
                       const char* password, const char* charset) = 0;
};

struct LinkSessionOps {
    // A new session of the link kind, or null for a kind that has no session class.
    LinkSession* (*new_session)(int kind);
    // The clear password of a link's stored (sealed) password, a copy in curr_mem() that
    // the caller wipes and frees after the login.
    char* (*open_password)(const char* sealed);
};
extern const LinkSessionOps* link_session_ops;
extern const LinkSessionOps link_session_ops_default;

// A table reached through a database link (table kind 5). Lives in the memory of the
// statement that analyses the query; never cached.
struct RemoteTable : Table {
    int32_t port;
    int32_t link_kind;
    char* server;
    char* database;
    char* user;
    char* password;  // the stored (sealed) form; opened only for a login
    char* remote_name;
};

// The collation name the link sessions of this thread log in with: that of the
// session's database character set ("utf8_general_ci" when there is none).
const char* link_charset_name();

// Reads a remote table: logs in at begin, sends "SELECT * FROM <name>" (or the plan's
// own query), and returns the answer's rows one by one through the filter.
class RemoteScan : public Scan {
public:
    RemoteScan(MemCtx* mem, RemoteTable* table, Eval** outputs, int output_count, Eval* filter, uint16_t step,
               uint8_t in_slot);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    struct State;
    State* st(char* ws) const;

    int32_t link_kind;
    int32_t port;
    char* server;
    char* database;
    char* remote_name;
    char* user;
    char* password;  // sealed
    char* query;  // an explicit remote statement, or null
};
