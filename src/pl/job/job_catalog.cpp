// job_catalog.cpp: the SYS_JOBS rows and the job operations, and the run of a user job's
// row for the scheduler. The queue of a database's jobs lives on its job master; until
// the remote calls exist a job whose master is another node is refused (ERR_NO_SUPPORT) rather
// than queued where nobody runs it.
#include "pl/job/job_catalog.h"

#include <string.h>
#include <unistd.h>

#include <string>

#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/registry.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/session.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "pl/job/job_params.h"
#include "pl/job/job_sched.h"
#include "pl/proc_run.h"
#include "sql/parser/parse_request.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dispatch/dispatch.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"
#include "types/convert.h"
#include "types/value.h"

// The node that keeps the queue of the database's jobs: the acting master of the
// database's group.
static int job_master_of(int db) {
    // With no master groups configured, this node is the master of every database, and on_master
    // below takes its local branch.
    if (master_grp_num <= 0) return my_node_id;
    // Databases are spread over the groups in turn, and both numberings start at 1. With 3 groups,
    // databases 1, 2 and 3 go to groups 1, 2 and 3, and database 4 gives (4 - 1) % 3 + 1 = 1, the
    // first group again.
    return group_acting_master((db - 1) % master_grp_num + 1);
}

namespace {

void no_add(int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_time(int, int, int, int64_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_text(int, int, int, const char*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_flag(int, int, int, bool) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

}  // namespace

// Adding and removing a job take the same three numbers (node, database, job id), so one function
// fills both slots; likewise no_time fills the slots of the begin and the end time.
const JobQueueCallOps job_queue_call_ops_default = {no_add, no_add, no_time, no_time, no_text, no_flag};
// Reached only through on_master, when the job master is another node. The callers write the job's
// row first, so a raise from here arrives with the row change already made in the current
// transaction.
const JobQueueCallOps* job_queue_call_ops = &job_queue_call_ops_default;

namespace {

constexpr int OT_JOB = 22;
constexpr int OP_CREATE = 10;
constexpr int OP_DROP = 32;
constexpr int OP_EXECUTE = 4;
constexpr int MODI_DDL_DROP = 10;
// Passes the ownership and right checks of this file without a lookup.
constexpr int ADMIN_USER = 1;

Thd* thd() { return _curr_thd; }
int curr_user() { return _curr_thd ? _curr_thd->user_id : 0; }

// Raises instead of returning null, so callers use the result untested. load_jobs looks at
// sys_tables itself first, because there a missing table means only that there is nothing to load.
Table* jobs_table() {
    Table* t = sys_tables[SYSTAB_JOBS];
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "SYS_JOBS");
    return t;
}

// Folds the letters a to z only; other bytes must match exactly. A null equals nothing, not even
// another null, so a null type name ends up as JT_OTHER in job_type_of.
bool eq_nocase(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    // The loop stops at the end of the shorter text, so this is true only when both ended
    // together: "PLSQL" does not match "PLSQL_BLOCK".
    return *a == *b;
}

enum JobType { JT_BLOCK, JT_PROC, JT_COMMAND, JT_OTHER };
JobType job_type_of(const char* t) {
    if (eq_nocase(t, "PLSQL_BLOCK")) return JT_BLOCK;
    if (eq_nocase(t, "STORED_PROCEDURE")) return JT_PROC;
    if (eq_nocase(t, "PLSQL_COMMAND")) return JT_COMMAND;
    return JT_OTHER;
}

// The queue operation f here when this node is the database's job master, else remote
// on the master.
template <class Local, class Remote>
void on_master(int db, Local local, Remote remote) {
    // Exactly one of the two callables runs, and it has finished when this returns, so callers may
    // capture their locals by reference.
    const int master = job_master_of(db);
    if (master == my_node_id) local();
    else remote(master);
}

// A scan positioned on the job's row by name (false when none).
struct JobRow {
    // Must stay declared before scan: members are initialised in declaration order, and the comma
    // expression in the constructor fills this key before scan is given its address.
    OMVar key{};
    CScan scan;
    bool found;
    JobRow(int db, const char* name, bool for_update)
        : scan((var_set_bytes(&key, name ? name : "", uint32_t(strlen(name ? name : ""))), db), jobs_table(),
               "JOB_NAME", &key, for_update) {
        // A scan that cannot begin and a name without a row both give false. Callers test found
        // before they read any field, since there is no current row otherwise.
        found = scan.begin() && scan.next();
    }
    ~JobRow() { var_clear(&key); }
};

// Reads USER_ID from the scan's current row, so it may be called only after the row was found.
void check_owner(CScan& s) {
    const int user = curr_user();
    if (user != ADMIN_USER && user != get_field_i4(&s, "USER_ID")) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

// ---- blocks

// The text of an anonymous block for a job's action: a text that is one block as it is,
// any other statement list wrapped into one. Syntax errors raise.
char* block_text(const char* action) {
    // The whole text is parsed first, because only the parse tree tells a lone anonymous block (a
    // ProcDef without a name) from a statement list or the definition of a named procedure. The
    // result is a copy in curr_mem() in both cases.
    List* stmts = parse_str(action, false, int(strlen(action)));
    if (length(stmts) == 1 && IsA(lfirst(stmts), T_ProcDef) &&
        !static_cast<ProcDef*>(lfirst(stmts))->name)
        return mc_strdup(curr_mem(), action);
    // The action "a; b;" becomes "BEGIN", "a; b;" and "END;" on three lines. The line break before
    // END matters: an action that ends in a "--" comment would otherwise swallow it.
    std::string w = "BEGIN\n";
    w += action;
    w += "\nEND;";
    return mc_strdup(curr_mem(), w.c_str());
}

// Compiles a block's action to see that it compiles (597 when it does not); the thread's
// user and schema are put back.
void check_block_compiles(const char* action) {
    Thd* t = thd();
    // Kept because the compile below works on the live thread and may change both; each way out of
    // this method puts them back.
    const int user = t->user_id, schema = t->schema_id;
    try {
        char* text = block_text(action);
        List* stmts = parse_str(text, false, int(strlen(text)));
        // This raise is caught just below and raised again as the same error, after the thread's
        // state was put back.
        if (length(stmts) != 1 || !IsA(lfirst(stmts), T_ProcDef)) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
        compile(curr_mem(), static_cast<ProcDef*>(lfirst(stmts)), text);
    } catch (OMEx&) {
        t->user_id = user;
        t->schema_id = schema;
        // Left in place, the parse errors of this trial compile would still hang on the thread
        // when the next statement looks at them.
        t->parse_errs = nullptr;
        clear_error_slot();
        om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    }
    t->user_id = user;
    t->schema_id = schema;
    // A compile can return normally and still have left errors on the thread, so the list is
    // tested after a normal return as well.
    if (t->parse_errs) {
        t->parse_errs = nullptr;
        om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    }
}

void check_block_length(const char* name, const char* action) {
    // The limit counts bytes, not characters, and a text of exactly JOB_BLOCK_MAX_BYTES still
    // passes.
    if (strlen(action) > size_t(JOB_BLOCK_MAX_BYTES)) om_raise(ERR_LVL_ERROR, ERR_JOB_BLOCK_TOO_LONG, name);
}

// A job runs its procedure as the job's owner, as CALL would: the owner needs the EXECUTE
// right on it (on its package for a member), when the job is made and at every run.
bool may_execute(int db, int user, Procedure* p) {
    if (user == ADMIN_USER || user == SYS_USER_INTERNAL) return true;
    // A package member has its right checked against the package's own id, schema and owner, not
    // against those of the procedure.
    if (p->package) {
        const OMDBObj& h = static_cast<PLPackage*>(p->package)->hdr;
        return sys_check_auth(db, user, h.obj_id, h.schema_id, h.owner_id, h.obj_type, OP_EXECUTE);
    }
    return sys_check_auth(db, user, p->obj_id, p->schema_id, p->user_id, OBJ_TYPE_ROUTINE, OP_EXECUTE);
}

// The job's stored procedure: opened, its parameters checked against the argument count
// and for large-object types, then released.
void check_procedure(int db, const char* action, int argc) {
    // Once this succeeds, each way out has to release the procedure first, which is why the raises
    // below come after a release.
    Procedure* p = open_procedure(db, -1, action, LOCK_S);
    if (!p) {
        clear_error_slot();
        om_raise(ERR_LVL_ERROR, ERR_JOB_PROC_OPEN, action);
    }
    if (!may_execute(db, _curr_thd->user_id, p)) {
        // On a node whose two low bits are exactly 01 the procedure stays open in the cache; any
        // other node closes it here. release_procedure applies the same test.
        if ((my_node_bits() & 3u) != 1u) close_procedure(p);
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    }
    // The count and the large-object finding are taken into locals while the procedure is still
    // held, since p must not be read after the release below. lob_name points to a literal and
    // outlives it.
    int n = length(p->params);
    bool lob = false;
    const char* lob_name = "";
    foreach (c, p->params) {
        auto* f = static_cast<FormalParam*>(lfirst(c));
        if (f->type && (f->type->type_id == TYPE_CLOB || f->type->type_id == TYPE_BLOB)) {
            lob = true;
            lob_name = f->type->type_id == TYPE_CLOB ? "CLOB" : "BLOB";
        }
    }
    if ((my_node_bits() & 3u) != 1u) close_procedure(p);
    // A wrong count is reported before a large-object type when both apply.
    if (n != argc) om_raise(ERR_LVL_ERROR, ERR_JOB_PROC_PARAM_COUNT, action, argc);
    if (lob) om_raise(ERR_LVL_ERROR, ERR_JOB_21036, lob_name);
}

// The stored arguments of a job's row (JOB_PARAM when JOB_PARAM_NUM is positive), in
// curr_mem(); null with len 0 when there are none.
const uint8_t* packed_params(CScan& s, int& len) {
    len = 0;
    // A count of 0 hides whatever JOB_PARAM still holds, for example after NUMBER_OF_ARGUMENTS was
    // set to 0, which changes the count only.
    if (get_field_i4(&s, "JOB_PARAM_NUM") <= 0 || cata_test_null(&s, "JOB_PARAM")) return nullptr;
    const int n = get_field_len(&s, "JOB_PARAM");
    const uint8_t* b = get_field_bin(&s, "JOB_PARAM");
    if (!b || n <= 0) return nullptr;
    // Copied so that the arguments outlive the scan: run_job closes its scan before it runs the
    // action.
    auto* copy = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(n)));
    memcpy(copy, b, size_t(n));
    len = n;
    return copy;
}

void release_procedure(Procedure* p) {
    // a live master keeps it cached for the job's next run
    if ((my_node_bits() & 3u) != 1u) close_procedure(p);
}

// What a job runs, read from its row.
struct JobWork {
    int job_id;
    JobType type;
    // Not null: both run_job and run_user_job put an empty text in place of a missing action.
    const char* action;
    const uint8_t* params;
    int params_len;
};

// Runs a job's action on the thread's session, in its current transaction. immediate: a
// run asked for by run_job, where a missing argument is an error rather than a trace.
void run_action(int db, const JobWork& w, bool immediate) {
    // A procedure is called directly with its stored arguments; the other kinds are turned into a
    // text and run as SQL. The caller owns the transaction: nothing here begins, commits or rolls
    // it back, and a raise leaves that to the caller's catch.
    if (w.type == JT_PROC) {
        Procedure* p = open_procedure(db, -1, w.action, LOCK_S);
        if (!p) {
            // A procedure that does not open leaves a trace and ends the run without a raise, for
            // both values of immediate.
            reg_sys_trace("JOB_ERR", "Procedure(%s)打开失败", w.action);
            clear_error_slot();
            return;
        }
        bool ran;
        try {
            // the right may have been revoked since the job was made
            if (!may_execute(db, _curr_thd->user_id, p)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
            // A false result means that stored arguments are missing, which is handled after the
            // release below; failures inside the procedure arrive as exceptions.
            ran = call_job_procedure(p, w.params, w.params_len);
        } catch (OMEx&) {
            // Releasing the procedure may itself touch the thread's error slot, so the error is
            // put aside first and restored before it goes on to the caller.
            ErrSlot e;
            e.save(thd());
            release_procedure(p);
            e.restore(thd());
            throw;
        }
        release_procedure(p);
        if (ran) return;
        if (immediate) om_raise2(ERR_LVL_ERROR, ERR_JOB_RUN_PARAMS_MISSING);
        reg_sys_trace("JOB_ERR", "JOB(ID=%d)参数缺失", w.job_id);
        return;
    }
    char* text = nullptr;
    if (w.type == JT_BLOCK) text = block_text(w.action);
    else if (w.type == JT_COMMAND) text = mc_strdup(curr_mem(), w.action);
    // A type that is neither block nor command leaves text null, so a row with an unknown type
    // runs nothing.
    if (!text || !*text) return;
    // Turns a false return into a raise, so that a failed statement reaches the same catch and
    // rollback as a thrown error.
    if (!exec_sql(text, int(strlen(text)))) om_raise0();
}

// ---- queue

// Queues the job on its master: here from the row's values, elsewhere the master reads
// the row itself.
void queue_job(int db, int id, int64_t begin_us, int64_t end_us, const char* calendar, bool auto_drop) {
    on_master(
        db,
        [&] {
            // An end of 0 or less in the row means that no end was set, and the queue is given -1
            // for it. An end of 5000000 is passed on unchanged.
            sched_queue_add_job(db, id, nullptr, nullptr, begin_us, end_us <= 0 ? -1 : end_us, calendar, true, true,
                                auto_drop);
        },
        [&](int node) { job_queue_call_ops->add_job(node, db, id); });
}

// ---- create

struct CreateArgs {
    int db;
    const char* name;
    const char* type;
    const char* action;
    int argc;
    int64_t begin_us, end_us;
    const char* calendar;
    bool enabled, auto_drop;
    const char* comments;
    // Filled by create_body and read by create_job once ddl_run has returned.
    int id;
};

void create_body(Node* n) {
    // Not a parse node: create_job casts its CreateArgs to fit the signature ddl_run expects, and
    // this cast undoes it.
    auto* a = reinterpret_cast<CreateArgs*>(n);
    const int user = curr_user();
    if (user != ADMIN_USER && !sys_check_auth(a->db, user, 0, 0, 0, OT_JOB, OP_CREATE))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    Table* t = jobs_table();
    {
        // The inner scope closes the name scan before the insert into the same table further down.
        JobRow same(a->db, a->name, false);
        if (same.found) om_raise(ERR_LVL_ERROR, ERR_JOB_EXISTS, a->name);
    }
    // Each kind is checked as far as it can be before anything is stored, so a refused job leaves
    // neither a row nor a queue entry.
    switch (job_type_of(a->type)) {
    case JT_BLOCK:
        if (a->argc != 0) om_raise(ERR_LVL_ERROR, ERR_BLOCK_JOB_HAS_PARAMS, a->name);
        check_block_length(a->name, a->action);
        check_block_compiles(a->action);
        break;
    case JT_PROC: check_procedure(a->db, a->action, a->argc); break;
    // A command is stored as given; its text first meets the parser when the job runs.
    case JT_COMMAND: break;
    case JT_OTHER: om_raise(ERR_LVL_ERROR, ERR_JOB_KIND_UNSUPPORTED, a->type);
    }
    JobSchedule check{};
    // The null context asks for a check only, with no lists stored, so check needs no
    // free_job_sched. A faulty calendar raises here, before an id is drawn.
    parse_job_sched_str(nullptr, a->calendar, &check);
    a->id = alloc_oid(a->db);
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", a->db);
    set_field_i4(r, t, "JOB_ID", a->id);
    set_field_str(r, t, "JOB_NAME", a->name);
    set_field_i4(r, t, "USER_ID", user);
    set_field_str(r, t, "JOB_TYPE", a->type);
    set_field_i4(r, t, "JOB_PARAM_NUM", a->argc);
    set_field_clob1(r, t, "JOB_ACTION", a->action);
    set_field_i8(r, t, "BEGIN_T", a->begin_us);
    set_field_i8(r, t, "END_T", a->end_us);
    set_field_str(r, t, "REPET_INTERVAL", a->calendar);
    // Stays 0 until the first run; run_user_job then stores the start time of each run here.
    set_field_i8(r, t, "LAST_RUN_T", 0);
    set_field_str(r, t, "STATE", "IDLE");
    set_field_bool(r, t, "ENABLE", a->enabled);
    set_field_bool(r, t, "AUTO_DROP", a->auto_drop);
    // Jobs made under a negative user id are marked as system jobs, and drop_job refuses to drop
    // those for any user.
    set_field_bool(r, t, "IS_SYS", user < 0);
    set_field_str(r, t, "COMMENTS", a->comments);
    insert_table_row(t, r, 0);
    // Queued last: a refusal above leaves nothing in the queue. The queue is not
    // transactional; a failed commit leaves an entry whose runs find no row and retire.
    if (a->enabled) queue_job(a->db, a->id, a->begin_us, a->end_us, a->calendar, a->auto_drop);
}

}  // namespace

int create_job(int db, const char* name, const char* type, const char* action, int argc, int64_t begin_us,
               int64_t end_us, const char* calendar, bool enabled, bool auto_drop, const char* comments) {
    // The end is compared only when it is positive. Begin 100 with end 100 passes, begin 100 with
    // end 50 is refused, and begin 100 with end 0 passes as a job without an end.
    if (begin_us < 0 || (end_us > 0 && begin_us > end_us)) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    if (argc < 0 || argc > JOB_MAX_ARGS) om_raise2(ERR_LVL_ERROR, ERR_JOB_PARAM_COUNT);
    CreateArgs a{db, name, type, action ? action : "", argc, begin_us, end_us, calendar ? calendar : "",
                 enabled, auto_drop, comments ? comments : "", 0};
    // The arguments live on this stack frame and the id is read right after the call, so
    // create_body has to have finished when ddl_run returns.
    ddl_run(create_body, reinterpret_cast<Node*>(&a));
    return a.id;
}

bool set_job_attr(int db, const char* name, const char* attr, int type_id, const OMVar* value) {
    // Opened for update, so the row stays held between the checks below and the write.
    JobRow row(db, name, true);
    if (!row.found) om_raise(ERR_LVL_ERROR, ERR_NO_SUCH_JOB, name);
    // Jobs run as their owner: only the owner (or the administrator) changes what they do.
    check_owner(row.scan);
    Table* t = jobs_table();
    const int id = get_field_i4(&row.scan, "JOB_ID");
    // A missing value and an SQL null are treated alike: texts become empty, times and the
    // argument count 0, and AUTO_DROP false. The type is still checked in those cases.
    const bool is_null = !value || var_is_null(value);
    // Called only by the branches that need a text, so the type is checked against the attribute
    // actually named. The value carries a length and no promised end byte, hence the copy with a
    // zero added.
    auto text = [&]() -> char* {
        if (type_id != TYPE_CHAR) om_raise2(ERR_LVL_ERROR, ERR_BAD_JOB_ATTRIBUTE);
        if (is_null) return mc_strdup(curr_mem(), "");
        uint32_t n = var_len(value);
        char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
        memcpy(s, var_data(value), n);
        s[n] = 0;
        return s;
    };
    auto time_us = [&]() -> int64_t {
        if (type_id != TYPE_DT) om_raise2(ERR_LVL_ERROR, ERR_BAD_JOB_ATTRIBUTE);
        return is_null ? 0 : value->val.i8;
    };
    // Each branch sets just the column it changes in this record before the update.
    Record* r = new_sys_record(t);
    if (eq_nocase(attr, "START_DATE")) {
        int64_t v = time_us();
        set_field_i8(r, t, "BEGIN_T", v);
        // The order is the same in the branches that touch the queue: value checked, row written,
        // queue told last. The queue is not transactional, so a fault in the earlier steps must
        // come before it is changed.
        row.scan.update(r);
        on_master(db, [&] { sched_queue_set_job_begin_t(db, id, v); },
                  [&](int node) { job_queue_call_ops->set_begin_t(node, db, id, v); });
    } else if (eq_nocase(attr, "END_DATE")) {
        int64_t v = time_us();
        set_field_i8(r, t, "END_T", v);
        row.scan.update(r);
        // The row keeps 0 for "no end" while the queue gets -1, the same translation queue_job
        // makes.
        const int64_t end = v <= 0 ? -1 : v;
        on_master(db, [&] { sched_queue_set_job_end_t(db, id, end); },
                  [&](int node) { job_queue_call_ops->set_end_t(node, db, id, end); });
    } else if (eq_nocase(attr, "REPEAT_INTERVAL")) {
        char* cal = text();
        JobSchedule check{};
        // Checked before the row is written, because load_jobs could not queue a stored calendar
        // that does not parse.
        parse_job_sched_str(nullptr, cal, &check);
        set_field_str(r, t, "REPET_INTERVAL", cal);
        row.scan.update(r);
        on_master(db, [&] { sched_queue_set_job_sched_str(db, id, cal); },
                  [&](int node) { job_queue_call_ops->set_sched_str(node, db, id, cal); });
    } else if (eq_nocase(attr, "JOB_ACTION")) {
        char* action = text();
        // a new action is checked as at creation
        char* type = get_field_str(&row.scan, "JOB_TYPE");
        // Only a block is tried out here. The name of a procedure is first opened when an argument
        // is set or the job runs.
        if (job_type_of(type) == JT_BLOCK) {
            check_block_length(name, action);
            check_block_compiles(action);
        }
        set_field_clob1(r, t, "JOB_ACTION", action);
        // The queue needs no word of this: run_user_job reads the action from the row at each run,
        // so the next run picks up the new text. The same holds for the type.
        row.scan.update(r);
    } else if (eq_nocase(attr, "JOB_TYPE")) {
        char* type = text();
        if (job_type_of(type) == JT_OTHER) om_raise(ERR_LVL_ERROR, ERR_JOB_KIND_UNSUPPORTED, type);
        set_field_str(r, t, "JOB_TYPE", type);
        row.scan.update(r);
    } else if (eq_nocase(attr, "NUMBER_OF_ARGUMENTS")) {
        if (type_id != TYPE_I4) om_raise2(ERR_LVL_ERROR, ERR_BAD_JOB_ATTRIBUTE);
        int32_t n = 0;
        // The value's raw bytes are copied out, so no alignment of the buffer is assumed; a null
        // keeps the 0 set above.
        if (!is_null) memcpy(&n, value->val.b, 4);
        if (n < 0 || n > JOB_MAX_ARGS) om_raise2(ERR_LVL_ERROR, ERR_JOB_PARAM_COUNT);
        set_field_i4(r, t, "JOB_PARAM_NUM", n);
        row.scan.update(r);
    } else if (eq_nocase(attr, "AUTO_DROP")) {
        if (type_id != TYPE_BOOL) om_raise2(ERR_LVL_ERROR, ERR_BAD_JOB_ATTRIBUTE);
        const bool v = !is_null && value->val.b[0] == 1;
        set_field_bool(r, t, "AUTO_DROP", v);
        row.scan.update(r);
        on_master(db, [&] { sched_queue_set_job_auto_drop(db, id, v); },
                  [&](int node) { job_queue_call_ops->set_auto_drop(node, db, id, v); });
    } else if (eq_nocase(attr, "COMMENTS")) {
        if (type_id == TYPE_CHAR) set_field_str(r, t, "COMMENTS", text());
        else om_raise2(ERR_LVL_ERROR, ERR_BAD_JOB_ATTRIBUTE);
        row.scan.update(r);
    } else {
        om_raise(ERR_LVL_ERROR, ERR_JOB_NO_SUCH_PARAM, attr ? attr : "");
    }
    return true;
}

namespace {

// The common steps of setting one argument; by position when param is null.
void set_job_param(int db, const char* job, int position, const char* param, int type_id, OMVar* value) {
    // Setting an argument rewrites the whole packed JOB_PARAM value, so the row is held for update
    // from the read of the old arguments to the write of the new ones.
    JobRow row(db, job, true);
    if (!row.found) om_raise(ERR_LVL_ERROR, ERR_NO_SUCH_JOB, job);
    check_owner(row.scan);
    if (job_type_of(get_field_str(&row.scan, "JOB_TYPE")) != JT_PROC)
        om_raise(ERR_LVL_ERROR, ERR_JOB_NOT_PROC_KIND, job);
    char* action = get_field_clob(&row.scan, "JOB_ACTION");
    if (!action) action = mc_strdup(curr_mem(), "");
    const int owner = get_field_i4(&row.scan, "USER_ID");
    // Opened with the job's owner rather than the current user, since an administrator may be
    // setting an argument of somebody else's job.
    Procedure* p = open_procedure(db, owner, action, LOCK_S);
    if (!p) {
        clear_error_slot();
        om_raise(ERR_LVL_ERROR, ERR_JOB_PARAM_PROC_OPEN, action);
    }
    // Zeroed, so that slots never filled can be passed to free_job_params along with the filled
    // ones.
    JobParam params[JOB_PARAM_SLOTS] = {};
    try {
        // The arguments set earlier are loaded first, so this call replaces one of them and writes
        // the others back. Setting argument 2 of 3 changes slot 1 and keeps slots 0 and 2.
        if (!cata_test_null(&row.scan, "JOB_PARAM"))
            unpack_job_params0(params, get_field_bin(&row.scan, "JOB_PARAM"), get_field_len(&row.scan, "JOB_PARAM"));
        const int n = length(p->params);
        int index = -1;
        FormalParam* f = nullptr;
        if (!param) {
            // Positions count from 1 and slots from 0: with 3 parameters, 1 to 3 are accepted and
            // become index 0 to 2.
            if (position < 1 || position > n) om_raise(ERR_LVL_ERROR, ERR_JOB_PARAM_NUMBER, action);
            index = position - 1;
            f = static_cast<FormalParam*>(nth(index, p->params));
        } else {
            int i = 0;
            foreach (c, p->params) {
                auto* fp = static_cast<FormalParam*>(lfirst(c));
                // The test on index keeps the first match, while i goes on counting through the
                // rest of the list.
                if (index < 0 && eq_nocase(fp->name, param)) {
                    index = i;
                    f = fp;
                }
                i++;
            }
            if (index < 0) om_raise(ERR_LVL_ERROR, ERR_PARAM_UNDEFINED, param);
        }
        // The argument is stored in the parameter's declared type, so the conversion happens now
        // and a bad value is refused here instead of at a later run. A parameter without a type
        // keeps the type supplied.
        const int declared = f && f->type ? int(f->type->type_id) : type_id;
        OMVar to{};
        // For a null, to stays zeroed and is stored as such, with the declared type beside it.
        if (value && !var_is_null(value)) {
            bool ok;
            try {
                ok = convert_data(value, TypeID(type_id), &to, TypeID(declared), f ? f->precision : 0);
            } catch (OMEx&) {
                clear_error_slot();
                ok = false;
            }
            if (!ok) om_raise(ERR_LVL_ERROR, ERR_JOB_PARAM_TYPE, action);
        }
        // The old value is released before it is overwritten. From the next line on the slot owns
        // the converted value, and free_job_params releases it on either way out.
        var_clear(&params[index].value);
        params[index].value = to;
        params[index].type_id = declared;
        OMVar packed{};
        // Packs as many slots as the procedure has parameters now, including those not yet set.
        pack_job_params(n, params, &packed);
        Table* t = jobs_table();
        Record* r = new_sys_record(t);
        set_field_data(r, t, "JOB_PARAM", var_data(&packed), int(var_len(&packed)));
        row.scan.update(r);
        var_clear(&packed);
    } catch (OMEx&) {
        // The clean-up may disturb the error slot, so the error is kept aside around it.
        ErrSlot e;
        e.save(thd());
        free_job_params(params, JOB_PARAM_SLOTS);
        release_procedure(p);
        e.restore(thd());
        throw;
    }
    free_job_params(params, JOB_PARAM_SLOTS);
    release_procedure(p);
}

}  // namespace

void set_job_param_by_ord(int db, const char* job, int position, int type_id, OMVar* value) {
    // The null name is what selects the lookup by position.
    set_job_param(db, job, position, nullptr, type_id, value);
}

void set_job_param_by_name(int db, const char* job, const char* param, int type_id, OMVar* value) {
    // A null name becomes an empty one, because null would switch set_job_param to the lookup by
    // position.
    set_job_param(db, job, 0, param ? param : "", type_id, value);
}

void run_job(int db, const char* name, bool now) {
    JobWork w{};
    {
        // The scope ends the scan, and with it the hold on the SYS_JOBS row, before the action
        // runs, since the action may work on the same row.
        JobRow row(db, name, false);
        if (!row.found) om_raise(ERR_LVL_ERROR, ERR_NO_SUCH_JOB, name);
        check_owner(row.scan);
        w.job_id = get_field_i4(&row.scan, "JOB_ID");
        w.type = job_type_of(get_field_str(&row.scan, "JOB_TYPE"));
        char* action = get_field_clob(&row.scan, "JOB_ACTION");
        w.action = action ? action : "";
        w.params = packed_params(row.scan, w.params_len);
    }
    const int id = w.job_id;
    if (!now) {
        // Taken from task_mem, not from the session's memory, because the task runs after this
        // call has returned. Ownership passes to the task pool with add_task.
        auto* j = static_cast<OMJob*>(mc_alloc0(task_mem, sizeof(OMJob)));
        // The memory is only zeroed bytes, so the atomic has to be constructed in place before
        // anyone uses it.
        new (&j->running) std::atomic<int32_t>(1);
        j->db_id = db;
        j->job_id = id;
        j->one_off = 1;
        // In whole seconds of the job clock: asked for at 1000, the run is due at 1001.
        j->next_t = job_clock() + 1;
        add_task(TASK_JOB, j, TASK_MODE_INNER, 0);
        return;
    }
    Thd* t = thd();
    ErrSlot pending;
    // An error already standing on the caller's thread is put aside, so the action starts without
    // it, and is put back after a successful run.
    pending.save(t);
    if (t->err_level > ERR_LVL_NOTICE) clear_error_record();
    // The action gets a transaction of its own, so a rollback of a failed job does not undo the
    // caller's open work.
    begin_autonomous_trans();
    try {
        run_action(db, w, true);
    } catch (OMEx& e) {
        int level = e.level, number = e.number;
        // Closing cursors and rolling back can overwrite the error slot. The job's error is saved
        // before them and restored after the transaction is popped, so the caller sees why the job
        // failed.
        ErrSlot err;
        err.save(t);
        if (DBC* dbc = t->session) {
            // A fault while closing cursors is swallowed, as it must not keep the rollback and the
            // pop below from happening.
            try {
                close_proc_cursors(dbc);
            } catch (OMEx&) {}
        }
        rollback_trans(t->trans);
        (void)pop_autonomous_trans();
        err.restore(t);
        throw_ex(level, number);
    }
    (void)pop_autonomous_trans();
    pending.restore(t);
}

void set_job_enable(int db, const char* name, bool enable) {
    JobRow row(db, name, true);
    if (!row.found) om_raise(ERR_LVL_ERROR, ERR_NO_SUCH_JOB, name);
    check_owner(row.scan);
    // Besides saving a write, this keeps a second enable from queueing the same job again.
    if (get_field_bool(&row.scan, "ENABLE") == enable) return;
    Table* t = jobs_table();
    const int id = get_field_i4(&row.scan, "JOB_ID");
    Record* r = new_sys_record(t);
    set_field_bool(r, t, "ENABLE", enable);
    row.scan.update(r);
    if (!enable) {
        on_master(db, [&] { sched_queue_remove_job(db, id); },
                  [&](int node) { job_queue_call_ops->remove_job(node, db, id); });
        return;
    }
    // The queue entry is rebuilt from the row, so times and calendar changed while the job was
    // disabled take effect here.
    queue_job(db, id, get_field_i8(&row.scan, "BEGIN_T"), get_field_i8(&row.scan, "END_T"),
              get_field_str(&row.scan, "REPET_INTERVAL"), get_field_bool(&row.scan, "AUTO_DROP"));
}

void set_all_job_disable(int db) {
    Table* t = jobs_table();
    // No key column is given, so the scan visits all jobs of the database, held for update because
    // rows are changed on the way.
    CScan s(db, t, nullptr, nullptr, true);
    if (!s.begin()) return;
    while (s.next()) {
        // Jobs already disabled are passed over; only rows whose state changes are written and
        // taken off the queue.
        if (!get_field_bool(&s, "ENABLE")) continue;
        Record* r = new_sys_record(t);
        set_field_bool(r, t, "ENABLE", false);
        s.update(r);
        const int id = get_field_i4(&s, "JOB_ID");
        on_master(db, [&] { sched_queue_remove_job(db, id); },
                  [&](int node) { job_queue_call_ops->remove_job(node, db, id); });
    }
}

void drop_job(int db, const char* name) {
    JobRow row(db, name, true);
    if (!row.found) om_raise(ERR_LVL_ERROR, ERR_JOB_NOT_FOUND, name);
    // Comes before the check of rights, so a system job is refused even to the administrator.
    if (get_field_bool(&row.scan, "IS_SYS"))
        om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OT_JOB), name);
    const int owner = get_field_i4(&row.scan, "USER_ID");
    const int user = curr_user();
    if (user != owner && user != ADMIN_USER && !sys_check_auth(db, user, 0, 0, owner, OT_JOB, OP_DROP))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    // Read before the remove, while the scan still stands on the row; the notification below needs
    // it.
    const int id = get_field_i4(&row.scan, "JOB_ID");
    row.scan.remove();
    if (id > 0) {
        ddl_notify(1, 0, DDL_DROP_JOB, id, nullptr);
        const int schema = thd() ? thd()->schema_id : 0;
        // When DDL of this schema is being captured, the drop is also sent on with the text of the
        // current statement, or an empty text when there is none.
        if (ddl_captured(db, schema)) {
            const char* sql = thd() && thd()->cur_sql ? thd()->cur_sql : "";
            table_chg_ops->modi_send_ddl(MODI_DDL_DROP, db, schema, OT_JOB, id, sql);
        }
    }
    // The queue entry stays: at its next due time the runner finds no row and it retires.
}

static void cata_del_job(int db, int job_id) {
    OMVar k = cata_i4_key(job_id);
    CScan s(db, jobs_table(), "JOB_ID", &k, true);
    // A row that is already gone is no error; the delete then does nothing.
    if (s.begin() && s.next()) s.remove();
}

static void cata_set_job_idle(int db, int job_id, int64_t last_run_us) {
    Table* t = jobs_table();
    OMVar k = cata_i4_key(job_id);
    CScan s(db, t, "JOB_ID", &k, true);
    // The row may have been dropped while the job ran; then there is no state left to reset.
    if (!s.begin() || !s.next()) return;
    Record* r = new_sys_record(t);
    set_field_str(r, t, "STATE", "IDLE");
    set_field_i8(r, t, "LAST_RUN_T", last_run_us);
    s.update(r);
}

int64_t get_job_next_schd_time(const char* name, int64_t base_us) {
    const int db = thd()->db_id;
    JobRow row(db, name, false);
    if (!row.found) om_raise(ERR_LVL_ERROR, ERR_JOB_NOT_FOUND, name);
    const int owner = get_field_i4(&row.scan, "USER_ID");
    const int user = curr_user();
    if (user != owner && user != ADMIN_USER && !sys_check_auth(db, user, 0, 0, owner, OT_JOB, OP_EXECUTE))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    char* cal = get_field_str(&row.scan, "REPET_INTERVAL");
    // A job without a calendar gives 0, unlike a calendar with no further match, which gives
    // JOB_NO_NEXT.
    if (!cal || !*cal) return 0;
    int64_t r = get_next_schd_time(cal, base_us);
    const int64_t end = get_field_i8(&row.scan, "END_T");
    // The answer is cut to the job's end: with an end of 5000000, a next time of 7000000 is
    // returned as 5000000. An end of 0 sets no limit. JOB_NO_NEXT is the largest value and so is
    // cut to a set end too.
    if (end > 0 && r > end) r = end;
    return r;
}

void load_jobs() {
    if (!sys_tables[SYSTAB_JOBS]) return;
    CScan s(0, jobs_table(), nullptr, nullptr, false);
    if (!s.begin()) return;
    while (s.next()) {
        if (!get_field_bool(&s, "ENABLE")) continue;
        const int db = get_field_i4(&s, "DB_ID");
        // Rows of databases mastered elsewhere are skipped, so a job is loaded only into the queue
        // of its own master.
        if (job_master_of(db) != my_node_id) continue;
        // The try sits inside the loop, so one row that cannot be queued does not stop the rows
        // after it.
        try {
            sched_queue_add_job(db, get_field_i4(&s, "JOB_ID"), nullptr, nullptr, get_field_i8(&s, "BEGIN_T"),
                                get_field_i8(&s, "END_T") <= 0 ? -1 : get_field_i8(&s, "END_T"),
                                get_field_str(&s, "REPET_INTERVAL"), true, true, get_field_bool(&s, "AUTO_DROP"));
        } catch (OMEx& e) {
            // a stored calendar that no longer parses keeps its row and stays unscheduled
            reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", get_field_i4(&s, "JOB_ID"), e.number);
            clear_error_slot();
        }
    }
}

void on_job_created(int db, int job_id) {
    OMVar k = cata_i4_key(job_id);
    CScan s(db, jobs_table(), "JOB_ID", &k, false);
    // A row that is missing or disabled is ignored without an error.
    if (!s.begin() || !s.next() || !get_field_bool(&s, "ENABLE")) return;
    queue_job(db, job_id, get_field_i8(&s, "BEGIN_T"), get_field_i8(&s, "END_T"), get_field_str(&s, "REPET_INTERVAL"),
              get_field_bool(&s, "AUTO_DROP"));
}

// ---------------------------------------------------------------- the runner

namespace {

// Ends the work of a failed run: a killed transaction is left once nobody else works in
// it and its locks go; any other failure is rolled back.
void undo_failed(DBC* dbc, int level) {
    Thd* t = thd();
    if (level == ERR_LVL_ABORT) {
        // Steps off the session's transaction first, so the wait below is for other threads only.
        // It polls every 5 milliseconds, and the locks may go only when nobody works under them
        // any more.
        bind_trans(t->own_trans);
        while (trans_has_thds(dbc->trans)) sleep_us(5000);
        free_trans_locks(dbc->trans);
        return;
    }
    try {
        // The rollback undoes the work and the commit then ends the emptied transaction. If either
        // raises, the transaction is discarded, so the session does not carry it into the next
        // step.
        rollback_trans(dbc->trans);
        commit_trans(dbc->trans);
    } catch (OMEx&) {
        discard_trans(dbc->trans);
    }
}

// Runs a job in up to three transactions: one marks the row RUNNING, one runs the action, one sets
// the row back to IDLE. Failures are traced rather than passed on, and the last step follows a
// failed action too.
void run_user_job(OMJob* j) {
    Thd* t = thd();
    DBC* dbc = t->session;
    int64_t start_us = 0;
    Table* tab = jobs_table();
    begin_trans(false, false);
    bool found;
    {
        OMVar k = cata_i4_key(j->job_id);
        CScan s(j->db_id, tab, "JOB_ID", &k, true);
        found = s.begin() && s.next();
    }
    if (!found) {
        // dropped: its entry retires at its next due time
        j->end_t = j->next_t - 1;
        commit_trans(nullptr);
        return;
    }
    try {
        OMVar k = cata_i4_key(j->job_id);
        // The row is read again inside the try, so a fault from here on goes through the catch
        // below and is traced.
        CScan s(j->db_id, tab, "JOB_ID", &k, true);
        if (!s.begin() || !s.next()) om_raise2(ERR_LVL_ERROR, ERR_ABORT);
        const int db = get_field_i4(&s, "DB_ID");
        const int user = get_field_i4(&s, "USER_ID");
        DBInfo info{};
        if (!get_db_info(db, info) || !info.charset) {
            j->end_t = j->next_t;  // its next due time is its last
            om_raise2(ERR_LVL_ERROR, ERR_ABORT);
        }
        // Both the session and the thread take on the owner's identity, and both are needed:
        // run_action checks rights by the thread's user, and the statements run on the session.
        // The owner's user id also serves as the schema id.
        dbc->db_id = db;
        dbc->login_user_id = dbc->curr_user_id = user;
        dbc->schema_id = user;
        dbc->db_charset = info.charset;
        dbc->client_charset = om_charset_utf8_general_ci;
        t->db_id = db;
        t->user_id = user;
        t->schema_id = user;
        t->db_charset = info.charset;
        t->client_charset = om_charset_utf8_general_ci;
        JobWork w{};
        w.job_id = j->job_id;
        w.type = job_type_of(get_field_str(&s, "JOB_TYPE"));
        char* action = get_field_clob(&s, "JOB_ACTION");
        w.action = action ? action : "";
        // All that the action needs is gathered before the commit below ends the transaction this
        // row was read in.
        w.params = packed_params(s, w.params_len);
        start_us = get_sys_time();
        Record* r = new_sys_record(tab);
        set_field_str(r, tab, "STATE", "RUNNING");
        set_field_i8(r, tab, "LAST_RUN_T", start_us);
        s.update(r);
        // Committed before the action starts, so others can see RUNNING during the run and a
        // rollback of the action does not take the mark or the start time with it.
        commit_trans(nullptr);
        begin_trans(false, false);
        run_action(db, w, false);
        commit_trans(nullptr);
    } catch (OMEx& e) {
        // The thread's recorded error number is preferred for the trace; the number in the
        // exception serves when none was recorded.
        const int number = t->err_no ? t->err_no : e.number;
        reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", j->job_id, number);
        try {
            // Cursors the action left open are closed before its transaction is undone; a fault in
            // closing them must not prevent that.
            close_proc_cursors(dbc);
        } catch (OMEx&) {}
        undo_failed(dbc, e.level);
        clear_error_slot();
    }
    // After an aborted transaction undo_failed leaves the thread on its own transaction, so it is
    // bound back to the session's before a new one begins.
    bind_trans(dbc->trans);
    try {
        begin_trans(false, false);
        try {
            // Stores the start time of the run, not its end, as LAST_RUN_T.
            cata_set_job_idle(j->db_id, j->job_id, start_us);
        } catch (OMEx& e) {
            reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行成功后更新系统表中状态失败,errno=%d", j->job_id, e.number);
            clear_error_slot();
            // Only the update is undone here; the commit below still runs and ends the
            // transaction.
            rollback_trans(dbc->trans);
        }
        commit_trans(nullptr);
    } catch (OMEx& e) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行成功后更新系统表后提交失败,errno=%d", j->job_id, e.number);
        clear_error_slot();
        discard_trans(dbc->trans);
    }
}

bool delete_job_row(int db, int job_id, int trace_kind) {
    Thd* t = thd();
    TransCtl* saved = t->trans;
    // The delete runs in the thread's own transaction, apart from the one it was bound to, which
    // is bound again on success and failure alike.
    bind_trans(t->own_trans);
    bool ok = true;
    try {
        begin_trans(false, false);
        cata_del_job(db, job_id);
        commit_trans(nullptr);
    } catch (OMEx& e) {
        // trace_kind selects only the wording of the trace. The failure itself is reported by the
        // false result, not by a raise.
        reg_sys_trace("JOB_ERR",
                      trace_kind == 2 ? "JOB(ID=%d)死亡作业清除错误2,errno=%d" : "JOB(ID=%d)死亡作业清除错误1,errno=%d",
                      job_id, e.number);
        clear_error_slot();
        discard_trans(t->trans);
        ok = false;
    }
    bind_trans(saved);
    return ok;
}

}  // namespace

void install_job_catalog() {
    // Static because job_run_ops keeps pointing to it after this returns. The current table is
    // copied first, so the entries not replaced here keep their functions; the drop operations
    // below follow the same pattern.
    static JobRunOps ops;
    ops = *job_run_ops;
    ops.run_user_job = run_user_job;
    ops.delete_job_row = delete_job_row;
    job_run_ops = &ops;
    static NamedDropOps drops;
    drops = *named_drop_ops;
    drops.drop_job = drop_job;
    drops.set_all_job_disable = set_all_job_disable;
    named_drop_ops = &drops;
}
