// boot.cpp: the worker's boot sequence (every subsystem's initialiser in a fixed order,
// the instance opened or created, the services started), its wait for the exit flag and
// the shutdown sequence. Each step may rely on every step before it and none after it.
// Signal handlers here only store flags (server README "Boot sequence", "Shutdown").
#include "server/boot.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "catalog/drops/database_drop.h"
#include "catalog/security/auth_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/security/auth_users.h"
#include "catalog/catalog_init.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/stored_code/package.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/systables/ids.h"
#include "catalog/drops/schema_drop.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/schema_objects/synonym.h"
#include "catalog/security/security.h"
#include "catalog/stored_code/udt.h"
#include "catalog/stored_code/view.h"
#include "catalog/systables/script.h"
#include "core/os_clock.h"
#include "storage/btree/btree.h"
#include "storage/buffer/buffer.h"
#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "cluster/cluster_init.h"
#include "cluster/stores/gstore_calls.h"
#include "cluster/services/node_load.h"
#include "cluster/services/sys_calls.h"
#include "cluster/sync/dsync_line.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "cluster/rows/vtab_uscan.h"
#include "core/threads/analyze_registry.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "server/cata_seams.h"
#include "server/instance_guard.h"
#include "server/process_entry.h"
#include "server/request.h"
#include "core/settings.h"
#include "core/settings/setup.h"
#include "core/threads/sga.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/thd_trans.h"
#include "core/console/xmsg.h"
#include "crypto/crypto_init.h"
#include "exec/init/exec_init.h"
#include "exec/leaf/leaf_scans.h"
#include "net/net_init.h"
#include "net/params.h"
#include "net/session_admin.h"
#include "net/session_mgr.h"
#include "pl/bldin/bldin.h"
#include "pl/job/job_catalog.h"
#include "pl/job/job_sched.h"
#include "net/null_dbc.h"
#include "pl/init/pl_init.h"
#include "pl/vm/tracer.h"
#include "pl/proc_env.h"
#include "sql/parser/keywords.h"
#include "sql/init/sql_init.h"
#include "sql/stored/stored_text.h"
#include "sql/stored/view_compile.h"
#include "stmt/ddl/ddl.h"
#include "stmt/stmt_init.h"
#include "stmt/dispatch/stmt_services.h"
#include "stmt/dispatch/sys_info.h"
#include "storage/file/data_file.h"
#include "storage/sort/rowpos.h"
#include "storage/space/space_boot.h"
#include "storage/storage_init.h"
#include "storage/space/tablespace.h"
#include "storage/table/table_cons.h"
#include "storage/road/table_lob.h"
#include "catalog/table_ddl/table_analyze.h"
#include "catalog/tables/table_load.h"
#include "tools/backup_stmt.h"
#include "tools/table_import.h"
#include "catalog/tables/table_open.h"
#include "catalog/stored_code/trigger.h"
#include "tools/modi_log.h"
#include "tools/modi_wlock.h"
#include "catalog/policies/vpd_policy.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"
#include "core/base/utils.h"
#include "txn/lock/deadlock.h"
#include "txn/redo/redo_apply.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/trans/trans_proxy.h"
#include "txn/txn_init.h"
#include "types/charset.h"
#include "types/convert.h"
#include "types/datetime/date_types.h"
#include "types/datetime/dt_format.h"
#include "types/registry.h"
#include "types/seams/id_alloc.h"
#include "types/seams/mount_paths.h"
#include "types/seams/trans_facts.h"
#include "types/type_alias.h"
#include "types/value.h"


namespace {

volatile sig_atomic_t term_signal = 0;  // the signal that asked for the stop, for the event

// A test probe: a thread of kind 3 (which nothing else starts) whose body reaches a
// fault point, so that a fault in an I/O-critical thread can be provoked on purpose.
void io_probe_body() { (void)SV_FAULT_POINT("core.thd.io_probe"); }

// The same for a thread of an ordinary kind (26, which nothing else starts).
void plain_probe_body() { (void)SV_FAULT_POINT("core.thd.plain_probe"); }

void print(const char* text) {
    printf("%s", get_xmsg(text));
    fflush(stdout);
}

// Built-in accounts whose password is still the initial one of their setting: anyone who
// has read the documentation can log in with them. Said at every start, on the console
// and in the error log, until they are changed.
void warn_initial_passwords(const std::string& names) {
    if (names.empty()) return;
    printf("Warning: built-in accounts still have their initial passwords: %s. Change them (ALTER USER).\r\n",
           names.c_str());
    fflush(stdout);
    om_raise(ERR_LVL_NOTICE, ERR_WARN_INITIAL_PASSWORD, names.c_str());
    clear_error_slot();
}

void exit_event(const char* fmt, int arg = 0) { reg_sys_event("SYS_EXIT", "SYSTEM", nullptr, fmt, arg); }

// How long a node stopping alone waits for its watcher to take its leave.
constexpr int LEAVE_WAIT_MS = 5000;
// How long the stop waits for handlers of other nodes' messages that are under way.
constexpr int PEER_WORK_WAIT_MS = 10000;

}  // namespace

// Handler of SIGINT, SIGTERM, SIGILL and SIGABRT in the worker: a stop with status 4.
// It only stores flags; the main thread's poll writes the event "Recieve signal(%d)".
static void on_signal_term(int sig) {
    term_signal = sig;
    exit_state = EXIT_SIGNAL;
    exit_signal = 1;
}

// Another node's change applied here after the redo log closed would fail the log and mark
// the spaces it writes with media errors: before the last checkpoint (or the close) the
// transport refuses other nodes' work, the handlers under way end, and the replica-sync
// lines apply what they had queued.
static void stop_peer_work() {
    exit_event("Stopping the work of other nodes...");
    if (!msg_refuse_peer_work(PEER_WORK_WAIT_MS)) exit_event("other nodes' work still running at the stop");
    if (!sync_barrier()) exit_event("replica changes still queued at the stop");
    exit_event("Stopping the work of other nodes...done.");
}

void exit_system(int status) {
    // One shutdown only, even when two threads ask at once.
    if (g_b_exiting.exchange(1, std::memory_order_acq_rel)) return;
    bool cluster = max_node_num > 1;
    print("\r\nSystem is doing cleanup,please wait a moment\r\n");
    // No checkpoint before the sessions end: under load it ran for many seconds while they
    // went on writing, and an immediate stop must end their work at once. The checkpoint
    // after the sessions and tasks (below) writes everything.
    // A signal stops this node alone: it stops in order as a single node does, leaving the
    // cluster (below) instead of the barrier the others will not reach.
    const bool leave = cluster && status == EXIT_SIGNAL;
    if (leave) exit_event("single node exit(%d)", EXIT_SIGNAL);

    print("Closing net ...");
    exit_event("Closing net ...");
    if (my_node_bits() & NODE_CLIENTS) {
        if (g_std_net_io) stop_net_listen();
        else stop_net_listen1();
        // The receivers hand on what they read and leave within a pass of their poll;
        // three seconds is the most a stuck one is given.
        wait_net_stopped(3000);
    }
    print("done.\r\n");
    exit_event("Closing net ...done.");

    print("Shutting down job manager...");
    exit_event("Shutting down job manager...");
    stop_job_schedule();
    print("done.\r\n");
    exit_event("Shutting down job manager...done.");

    print("Stopping sessions...");
    exit_event("Stopping sessions...");
    close_all_dbcs();
    print("done.\r\n");
    exit_event("Stopping sessions...done.");

    print("Waiting tasks finish...");
    exit_event("Waiting tasks finish...");
    wait_tasks_done();
    print("done.\r\n");
    exit_event("Waiting tasks finish...done.");
    // No session is left to read an old row version: the objects waiting for readers go.
    purge_freed_lobs(true);
    // No request waits for a lock any more: the deadlock checker has nothing left to do.
    stop_dlchk_server_thd();
    stop_modi_log_writers(10000);  // committed changes still queued reach their logs

    if (!cluster) {
        // The maintainer's drops and purges change stores: it stops before the last
        // checkpoint, as on a cluster, so that nothing changes after the redo log closes.
        stop_store_maint();
        forcibly_checkpoint(true);
    } else if (leave) {
        // Its sessions and tasks are done while it was still a member; now its watcher
        // declares it dying at once (no time-out) and the others take over its part.
        stop_store_maint();
        if (!leave_cluster(LEAVE_WAIT_MS)) exit_event("no node took the leave of this node");
        stop_peer_work();
        forcibly_checkpoint(true);
    } else if (status != EXIT_RESTART_CLUSTER) {
        stop_store_maint();
        forcibly_checkpoint(true);
        exit_event("Goto cluster barrier");
        cluster_barrier(0);
        sleep_us(3 * 1000000);
        exit_event("End  cluster barrier");
        stop_peer_work();
    } else {
        stop_peer_work();
    }

    print("Closing storages ...");
    exit_event("Closing storages ...");
    close_command_log();
    // The log refuses every later change and writes the last ones; then every dirty block
    // is written while the write-back threads still run. The stop is recorded clean only
    // when all of them reached their files: a clean stop replays nothing at the next start.
    close_redo_log(flush_all_buffs_ok);
    stop_buff_thds();
    stop_wb_thds();
    print("done.\r\n");
    print("System terminated.\r\n");
    exit_event("Closing storages ...done,System terminated.");
    exit_event("exit(%d)", status);
    sys_exit(status);
}

namespace {

void install_job_runner();

bool is_cluster() { return max_node_num > 1; }
bool starting_together() { return clu_proc_stage < 2; }

// The event centre's handlers: the owners' services in the cluster, storage and
// transaction layers.
const EventOps server_event_ops = {
    broadcast_node_state_msg, on_node_dead,   on_space_error_batch, rnt_invalid_copy,
    forcibly_checkpoint,      kill_old_trans, on_block_error,       print_resend_num,
};

// What the dispatcher asks of the session manager, of the request handler's anonymous
// blocks and of the catalog (the database switch); the rest of its services keep their
// defaults, which are their owners' own (prepared statements, the encryptor registry).
void stmt_run_anonymous_proc(ProcDef* block) { run_anonymous_proc(nullptr, block); }
bool session_has_temp_tables(DBC* dbc) { return dbc->temp_tables != nullptr; }
StmtServiceOps make_stmt_service_ops() {
    StmtServiceOps ops = stmt_service_ops_default;
    ops.login_database = login_database;
    ops.has_temp_tables = session_has_temp_tables;
    ops.drop_temp_tables = close_session_temp_tables;
    ops.count_active_sessions = count_active_sessions;
    ops.halt_cluster = halt_cluster;
    ops.get_nodes_load = get_nodes_load;
    ops.run_anonymous_proc = stmt_run_anonymous_proc;
    ops.session_db = dbc_db_id;
    ops.close_session = end_session;
    return ops;
}
const StmtServiceOps server_stmt_service_ops = make_stmt_service_ops();

// The kills the session routines of procedural code ask for, here and on other nodes.
BldinSysOps make_bldin_sys_ops() {
    BldinSysOps ops = bldin_sys_ops_default;
    ops.kill_session = kill_session;
    ops.kill_session_trans = kill_session_trans;
    ops.rfc_kill_root_trans = rfc_kill_root_trans;
    ops.abort_proxy_trans = [](int node, uint64_t id) { abort_proxy_trans(uint16_t(node), id); };
    ops.rfc_kill_session = rfc_kill_session;
    ops.rfc_kill_session_trans = rfc_kill_session_trans;
    return ops;
}
const BldinSysOps server_bldin_sys_ops = make_bldin_sys_ops();
// TRACE SESSION binds under the traced session's bucket lock, so that the session cannot
// be torn down and its record reused in between.
bool trace_with_session(uint32_t session_id, void (*fn)(DBC*, void*), void* arg) {
    DBC* d = find_dbc(session_id);
    if (!d) return false;
    MutexGuard guard(&net_mutex[dbc_bucket(session_id)]);
    if (uint32_t(d->session_id) != session_id || !d->logged_in) return false;
    fn(d, arg);
    return true;
}
const TraceSessionOps server_trace_session_ops = {trace_with_session};

// The sessions a schema or user drop asks about: the cluster's count.
int user_session_count(int db, int user) { return count_active_sessions(db, user); }
const SchemaSessionOps server_schema_session_ops = {reset_dbcs_schema, user_session_count};

// The DDL statements' command log is the request handler's.
DdlServiceOps make_ddl_service_ops() {
    DdlServiceOps ops = ddl_service_ops_default;
    ops.reg_command = reg_command;
    return ops;
}
const DdlServiceOps server_ddl_service_ops = make_ddl_service_ops();
const AuthSessionOps server_auth_session_ops = {alter_user_dbc, set_dbcs_policy};
// ALTER DATABASE forces the altered database's sessions out.
void close_db_sessions(int db) { close_all_dbcs(db); }
const DbSessionOps server_db_session_ops = {close_db_sessions};

// A user's new encryptor reaches the cached user and this node's open sessions of that
// user (their next tables take it), from ENCRYPT USER and from the other nodes' notices.
void user_encry_with_sessions(int db, int user, int encryptor) {
    cache_set_user_encry(db, user, encryptor);
    set_dbcs_encry(db, user, encryptor);
}
// Keeps what the catalogs installed before it.
void install_user_encry_notice() {
    static DdlNotifyOps notices;
    notices = *ddl_notify_ops;
    notices.cache_set_user_encry = user_encry_with_sessions;
    ddl_notify_ops = &notices;
}

// The run counters SHOW RUN_INFO and SYS_RUN_INFO read of the request handler and the
// front end; the cluster's message counts are the transport's (install_msg_counters).
int64_t read_req_num() { return all_req_num.load(std::memory_order_relaxed); }
int64_t read_net_r_bytes() { return net_r_n.load(std::memory_order_relaxed); }
int64_t read_net_w_bytes() { return net_w_n.load(std::memory_order_relaxed); }
RunCounterOps make_run_counter_ops() {
    RunCounterOps ops = run_counter_ops_default;
    ops.req_num = read_req_num;
    ops.net_r_bytes = read_net_r_bytes;
    ops.net_w_bytes = read_net_w_bytes;
    return ops;
}
const RunCounterOps server_run_counter_ops = make_run_counter_ops();
// SYS_MONITORS reads the same counters and the front end's memory.
int64_t read_net_mem() { return net_mem ? int64_t(__atomic_load_n(&net_mem->bytes_held, __ATOMIC_RELAXED)) : 0; }
MonitorCounterOps make_monitor_counter_ops() {
    MonitorCounterOps ops = monitor_counter_ops_default;
    ops.req_num = read_req_num;
    ops.net_r_bytes = read_net_r_bytes;
    ops.net_w_bytes = read_net_w_bytes;
    ops.net_mem = read_net_mem;
    ops.msg_num = udp_msg_num;
    return ops;
}
const MonitorCounterOps server_monitor_counter_ops = make_monitor_counter_ops();

// Barrier of a starting cluster; a node joining a running cluster passes none.
void start_barrier() {
    if (is_cluster() && starting_together()) cluster_barrier(0);
}

void start_event(const char* text) { reg_sys_event("SYS_START", "SYSTEM", nullptr, "%s", text); }

bool has_undo_spaces() {
    for (int i = 0; i < all_space_num && i < MAX_SPACE_NUM; i++)
        if (all_spaces[i] && all_spaces[i]->kind == SPACE_UNDO) return true;
    return false;
}

// Phase 1: process basics; only the main thread exists. Returns its record.
Thd* boot_process(const char* install_dir, const char* work_dir) {
    init_fault_points();
    printf(get_xmsg("database server PID=%d\r\n"), (int)getpid());
    fflush(stdout);
    get_cpu_info();
    init_spins();
    init_thd_mgr();
    // The main thread's record lives for the life of the process; it joins the thread
    // list only once the system database is open (step 36).
    Thd* main_thd = thd_create(THD_MAIN, 32 * 1024, false);
    om_pid = main_thd->tid;

    struct sigaction sa {};
    sa.sa_handler = on_signal_term;
    sigemptyset(&sa.sa_mask);
    // SIGILL is left to the fatal-signal handler: returning from a real illegal
    // instruction would run it again for ever.
    for (int s : {SIGINT, SIGTERM, SIGABRT}) sigaction(s, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGALRM, SIG_IGN);
    // The memory contexts and the message table were made by the program's entry (every
    // console text it prints passes through get_xmsg), before the fork of the worker.
    init_lexer_keyword();

    if (work_dir && chdir(work_dir) != 0) {
        printf("Cann't change into the working folder '%s': %s.\r\n", work_dir, strerror(errno));
        sys_exit(EXIT_ORDERLY);
    }
    char setup[] = "./SETUP";
    if (!check_dir(setup)) {
        printf("Cann't make the folder '%s': %s.\r\n", setup, strerror(errno));
        sys_exit(EXIT_ORDERLY);
    }
    init_err_mgr();
    // "def_charset" is checked against the character sets, whose table needs no start.
    setup_charset_known = [](const char* name) { return load_charset(name) != nullptr; };
    setup_timefmt_valid = dt_fmt_setting_valid;
    setup_timez_valid = check_timez;
    setup_timez_secs = timez2sec;
    load_setups(install_dir);
    // One server per data folder: the settings file's lock covers only the settings
    // beside the program, and "-D" can point a second program at this folder.
    lock_instance_home();
    load_trust_info(install_dir);
    load_cluster_setups(install_dir);
    tell_watchdog_node_id(my_node_id);
    ajust_task_sched_grp(msg_gate_num);
    set_sys_clock();
    init_exception_handler();
    return main_thd;
}

// Phase 2: managers that need only the settings (step 10 to 17).
void boot_managers(const char* install_dir, Thd* main_thd) {
    int p = g_cata_parti_num > 0 ? g_cata_parti_num : 1;
    init_ctl_mgr();
    init_space_mgr();
    init_auth_mgr(1024 / p, 1024 / p, 1024 / p, p);
    init_redo_mgr();
    print("init data buffer...");
    init_buff_mgr(g_buff_mem_m);
    print("ok.\r\n");
    init_lbuff_mgr(g_lbuff_mem_m);
    init_buff_io();

    load_mount_info(install_dir);
    if (!make_default_mounts()) {
        printf("Cann't make the instance's folders (OMLOG, OHOME, OVOCA) in the working folder.\r\n");
        reg_sys_event("SYS_START", "SYSTEM", nullptr, "make folders failed, startup fails");
        sys_exit(EXIT_ORDERLY);
    }
    mount_path_ops = &mount_path_ops_storage;  // the server-file functions map through it

    load_type_maps(install_dir);
    snprintf(::install_dir, sizeof ::install_dir, "%s", install_dir ? install_dir : ".");
    init_encryptor_mgr();
    init_datafile_mgr();
    init_id_mgr();
    id_alloc_ops = &id_alloc_ops_catalog;  // SYS_UUID takes the manager's ids
    cons_ops = &cons_ops_catalog;  // foreign keys find their parents and children
    tab_depend_ops = &tab_depend_ops_anal;  // defaults and checks name their objects
    table_transfer_ops = &table_transfer_ops_import;  // a table rebuild copies its rows
    install_schema_ops();  // table DDL creates a user's default schema on first use
    install_view_ops();    // the analysis opens views, DROP VIEW and the validity task reach them
    install_procedure_ops();  // routine lookups, DROP PROCEDURE/FUNCTION and notices reach the routines
    install_package_ops();  // package lookups, DROP PACKAGE, notices and validity tasks reach the packages
    pack_remove_instances = remove_package_instances;  // closing a package resets its session state
    install_domain_ops();  // type names that are no built-in type are tried as domains
    install_udt_ops();  // user-defined types by name and number, DROP TYPE and notices reach the types
    install_schema_drop_ops();  // DROP SCHEMA and the owner-change notice
    install_synonym_ops();  // DROP SYNONYM and the object drops' synonym sweep
    install_database_drop_ops();  // DROP DATABASE's offline, session closing and drop
    schema_session_ops = &server_schema_session_ops;
    install_grant_ops();   // drops and owner changes reach the grants; auth notices reach the cache
    install_stored_text_ops();  // defaults, checks and partition bounds compile through the analysis
    install_view_compile_ops();  // view definitions compile through the analysis
    install_trigger_ops();  // the row roads fire triggers; drops and notices reach them
    install_vpd_ops();      // tables and views carry their row policies; notices 60 and 61 reach them
    init_rand_mgr();

    // The type descriptors first; operator binding reads the conversion matrix, and the
    // character sets are numbered after the registry (and installed for core's text
    // conversion, before any thread but this one exists).
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_charsets();

    init_catalog_cache(g_cata_hash_size);
    init_lock_mgr(g_lock_hash_size);
    init_glock_mgr(g_lock_hash_size);
    init_global_dead_lock_checker(g_lock_hash_size);
    init_audit_mgr(1024 / p, p);
    init_trans_mgr(8192);
    thd_trans_ops = &trans_thd_ops;
    trans_fact_ops = &trans_fact_ops_txn;
    // The main thread works in a transaction of its own (the system tables open in it).
    main_thd->own_trans = alloc_trans_ctl();
    main_thd->own_trans->iso_level = 1;
    bind_trans(main_thd->own_trans);
    init_trans_proxy(8192, g_rtran_thd_num);
    init_checkpoint();
    // Recovery reaches the appliers of every redo item through the dispatch table.
    reg_storage_redo_appliers();
    reg_txn_redo_appliers();
    reg_catalog_redo_appliers();

    init_proc_env();
    // The executor reaches routines and cursors only through its seams; their owners
    // point them at themselves before any request can run an expression.
    init_pl_seams();
    init_stmt_seams();
    init_sql_seams();  // full-text patterns read by the grammar; the keyword view's rows
    stmt_service_ops = &server_stmt_service_ops;
    bldin_sys_ops = &server_bldin_sys_ops;
    trace_session_ops = &server_trace_session_ops;
    ddl_service_ops = &server_ddl_service_ops;
    auth_session_ops = &server_auth_session_ops;  // a renamed user's sessions take its new name
    install_user_encry_notice();                  // a user's encryptor reaches its sessions
    db_session_ops = &server_db_session_ops;  // an altered database's sessions are closed
    run_counter_ops = &server_run_counter_ops;
    monitor_counter_ops = &server_monitor_counter_ops;
    init_exec_seams();
    init_task_pool();
    task_request_handler = request_handler;
    init_session_mgr();
    init_listener_mgr(1024);
    analyze_ops = &analyze_ops_catalog;  // the analysis thread runs the catalog's analyses
    init_statis_analyze_mgr(1024);
    init_sga_mgr(g_sga_mem_m);
    sga_take_back_blk = shrink_buff_mem;
    init_sys_cooperation();
    install_gstore_calls();  // the gstore cache's groups come from the node table
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    init_tmp_store_mgr();
    init_store_drop();
    init_trace_mgr();
    open_command_log();
    init_job_scheduler();
    install_job_runner();
    init_table_mgr();
    event_ops = &server_event_ops;
    init_event_center();
    init_modi_sender();
    init_clu_lost();
    init_backup_info();
    install_tools_ops();  // a node's death and the backup-metadata call reach the tools

    // Its own transaction control block was bound right after the transaction manager.
    main_thd->db_id = main_thd->user_id = main_thd->schema_id = 1;
    CharSet* client = load_charset(g_client_encoding);
    main_thd->client_charset = client ? client : om_charset_utf8_general_ci;
    main_thd->db_charset = om_charset_utf8_general_ci;
}

// Phase 3: threads and the cluster transport (steps 18 to 20).
void boot_transport() {
    register_maint_bodies();
    start_clock_maint_thd();
    start_buff_thds();
    init_clu_pe();
    init_clu_barr();
    if (clu_protocol == 3) init_ib_comm();
    else init_upd_comm();
    start_glock_server_thd();
    init_rpc_system(2047);
    init_vtab_uscan();
    init_eject_system();
    start_dlchk_server_thd();
    init_modi_wlock_mgr();
}

// Row positions keep 10 bits of block number within a chunk: an instance whose chunks
// hold more than 1024 blocks would read wrong rows, so it is neither made nor started.
void refuse_wide_chunks() {
    if (lpos_chunk_fits(g_chunk_size, g_blk_size)) return;
    printf("size_per_chunk %d is too large: with %d-byte blocks a chunk may hold at most 1024 blocks "
           "(size_per_chunk %d at most), since row positions keep 10 bits of block number. "
           "Set size_per_chunk to %d or less in sarvik.ini to make a new instance; an existing "
           "instance keeps the chunk size it was made with.\r\n",
           int(g_chunk_size / 1048576), g_blk_size, int((int64_t(g_blk_size) << LPOS_BLK_BITS) / 1048576),
           int((int64_t(g_blk_size) << LPOS_BLK_BITS) / 1048576));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", nullptr, "size_per_chunk too large, startup fails");
    sys_exit(EXIT_ORDERLY);
}

// Phase 4: the instance on disk (steps 21 to 28).
void boot_instance(Thd* main_thd) {
    bool store_server = my_node_bits() & NODE_STORE_SERVER;
    bool loaded = load_ctl();  // a stored chunk size replaces the setting's
    bool restore_limited = false;  // the replay stops at a system restore's limit
    uint64_t restore_from = 0;     // the checkpoint position that replay starts from
    refuse_wide_chunks();
    if (loaded) {
        restore_unfinished_check();
        if (g_ctl_var.creating) {
            // The first start of this instance stopped before its creation finished (a
            // kill, a full disk): some of its files may be missing or half made. Nothing
            // of it is opened or changed.
            printf("The instance was not fully created: its first start stopped before the creation "
                   "finished, and nothing of it is opened. To make it afresh, remove the files under "
                   "the folders of ./OHOME (CATA, DATA, TEMP, UNDO, REDO) and start again.\r\n");
            fflush(stdout);
            reg_sys_event("SYS_START", "SYSTEM", nullptr, "instance creation did not finish, startup fails");
            sys_exit(EXIT_ORDERLY);
        }
        open_redo_log(g_ctl_var.CHKPT_XPOS);
        open_all_tablespace();
        load_stores();
        if (store_server) sys_load_all_gstores();
        if (g_ctl_var.state != CTL_STATE_STOPPED) {
            // The last stop was not clean: roll the redo log forward before anything
            // else touches the stores (and back at step 24).
            int64_t until_time = 0;
            uint64_t until_tid = 0;
            restore_from = g_ctl_var.CHKPT_XPOS;
            restore_limited = restore_until_limits(until_time, until_tid);
            xlog_rollforward(until_time, until_tid);
            g_b_repair = 1;
            clu_nodes[my_node_id].repair = 1;
        }
        statistics_store_num();
    } else {
        // Only an empty instance is made: over the files of an existing one (its control
        // file lost) the creation would overwrite its redo before failing on its spaces.
        std::string found = find_instance_file();
        if (!found.empty()) {
            printf("The control file is missing, but the instance's folders hold its file '%s': no new "
                   "instance is made over an existing one. Restore the control file, or move the "
                   "instance's files away to make a new instance.\r\n",
                   found.c_str());
            fflush(stdout);
            reg_sys_event("SYS_START", "SYSTEM", nullptr, "control file missing, instance files found, startup fails");
            sys_exit(EXIT_ORDERLY);
        }
        // A fresh header: nothing checkpointed, restored or repaired yet, and the chunk
        // size the instance keeps for good.
        g_ctl_var.chunk_size = g_chunk_size;
        g_ctl_var.CHKPT_XPOS = g_ctl_var.RESTORE_XPOS = g_ctl_var.REPAIR_XPOS = ~uint64_t(0);
        g_ctl_var.LAST_XFN = -1;
        // The control file comes first, marked "creating": whatever stops the creation
        // from here on, the next start finds the mark and refuses (the flag is cleared by
        // the last step, finish_creation).
        g_ctl_var.creating = 1;
        save_ctl();
        (void)SV_FAULT_POINT("server.boot.create.ctl");
        create_redo_log();
        (void)SV_FAULT_POINT("server.boot.create.redo");
        create_basic_spaces();
        (void)SV_FAULT_POINT("server.boot.create.spaces");
        g_ctl_var.state = CTL_STATE_RUNNING;
        save_ctl_all();
        init_stores();
        if (store_server) sys_init_gstores();
    }
    flush_redo_log(0);
    init_ov_mgr();

    if (is_cluster()) {
        start_dsync_server(g_rsync_thd_num);
        make_clu_maint_thd();
        join_cluster();
    }
    // A node that replayed its log undoes its unfinished work also when it joins a running
    // cluster: copies it keeps (a store whose only copy it holds) serve from here on, and
    // init_undo_spaces below forgets every undo log.
    if ((starting_together() && is_cluster()) || g_b_repair) xlog_rollback();
    // The roll-back's checkpoint passed the limited replay: the limit has served.
    if (restore_limited && g_ctl_var.CHKPT_XPOS != restore_from) restore_until_done();

    clean_repair();
    clean_trans(main_thd->own_trans);
    g_ctl_var.TRANS_ID += 1000;
    g_ctl_var.state = CTL_STATE_RUNNING;
    save_ctl();
    set_redo_size(g_redo_file_size);
    start_barrier();

    // Undo spaces are always in use.
    if (!has_undo_spaces()) create_undo_spaces();
    init_undo_spaces();
    // Parts the roll-back kept in doubt for roots that did not start with this node wait
    // as prepared proxies again, before any request can reach their rows.
    revive_in_doubt_parts();
    start_undo_maint();
    flush_all_buffs();
    drop_delay_stores(true);
    free_droped_stores(0xFFFFFFFFu, true);
}

// The last step of a new instance's creation (after its global stores): the control
// file's "creating" mark goes, and from now on the instance starts as a whole one.
void finish_creation() {
    if (!g_ctl_var.creating) return;
    (void)SV_FAULT_POINT("server.boot.create.finish");
    g_ctl_var.creating = 0;
    save_ctl();
}

// Phase 5: global stores (steps 29 to 34).
void boot_gstores() {
    uint32_t bits = my_node_bits();
    bool store_server = bits & NODE_STORE_SERVER;
    bool up = !(bits & NODE_DOWN);
    if (!is_cluster()) {
        // A single node settles its global stores once its unused copies are gone.
        drop_noused_stores();
        if (store_server && up) mount_all_gstores();
    } else {
        if (!starting_together() && store_server) {
            drop_noused_stores();
            my_proc_stage = 2;
        }
        start_barrier();
        if (store_server) {
            if (starting_together()) {
                uint64_t lsn = rfc_get_free_gstore_lsn(mirror_nid, 1);
                if (g_b_repair || lsn != get_free_gstore_lsn(1)) sync_all_gstores(mirror_nid, 1);
            } else {
                // Only a master with a live partner has the group's locks and listeners to
                // copy back; a master outside every pair (a third M) has no mirror and
                // would ask node 0.
                sync_all_gstores(mirror_nid, 2);
                if (clu_node_alive(mirror_nid)) {
                    sync_all_glocks(mirror_nid);
                    sync_all_listener(mirror_nid);
                }
            }
            rfc_sync_db_id(next_db_id());
            if (up) mount_all_gstores();
        }
        start_barrier();
        if (my_proc_stage < 2) drop_noused_stores();
    }
    forcibly_checkpoint(true);
    my_proc_stage = 2;
}

// Errors that end when the cluster's failover does: a store whose copies the master is
// switching, a major copy that moved, a node that died meanwhile. A store not here at all
// (its copy not yet made or already dropped by the switch) is raised at the system level
// by the scans that meet it: the same wait.
bool failover_error(const OMEx& e) {
    if (e.number == ERR_STORE_SWITCHING) return e.level <= ERR_LVL_SYSEX;
    return e.level <= ERR_LVL_ERROR && (e.number == ERR_NOT_MAJOR_COPY || e.number == ERR_NODE_FAILED);
}

constexpr int CATALOG_WAIT_S = 120;

// A node joining a running cluster opens the system tables and views through stores whose
// copies the master may still be switching after a death (the master itself may have just
// got its majority back). That ends once the switch does, so the start tries again, for up
// to two minutes, instead of failing a start that would pass a moment later; any other
// error fails it at once.
void open_system_catalog() {
    const int64_t until = mono_ms() + int64_t(CATALOG_WAIT_S) * 1000;
    for (int attempt = 0;; attempt++) {
        begin_trans(false, false);
        try {
            open_system_tables();
            open_system_views();
            // stands for a store still being switched when the first tries read it: first
            // as the registry answers it, then as a scan that finds no copy here does
            if (attempt < 2 && SV_FAULT_POINT("server.boot.catalog_switching"))
                om_raise2(attempt == 0 ? ERR_LVL_ERROR : ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
            commit_trans(nullptr);
            return;
        } catch (const OMEx& e) {
            abort_trans(nullptr);
            if (!failover_error(e) || mono_ms() >= until) throw;
            clear_error_slot();
        }
        printf("\r\n");
        fflush(stdout);
        sleep_us(500 * 1000);
    }
}

// Phase 6: the system database (steps 35 to 38).
void boot_system_database(Thd* main_thd) {
    bool tables_open = false;
    if (!is_cluster()) {
        init_system_database();
        tables_open = true;
    } else {
        start_barrier();
        int runner = masters[0].master;
        if (masters[0].backup && (clu_nodes[runner].bits & NODE_DOWN)) runner = masters[0].backup;
        if (runner == my_node_id) {
            init_system_database();
            tables_open = true;
        } else {
            start_barrier();
        }
        if (tables_open) start_barrier();
    }
    thd_link(main_thd);
    if (!tables_open) open_system_catalog();
    make_store_maint_thd();
    make_sys_maint_thd();
    make_chkpt_maint_thds();
}

// Phase 7: change capture (steps 39 to 41).
void boot_change_capture() {
    uint32_t bits = my_node_bits();
    bool running = !starting_together();
    if (running && (bits & NODE_PE)) rebuild_pe_tab();
    if (bits & NODE_MODI_GATHER) {
        int gatherers = 0;
        for (int n = 1; n <= max_node_num && n <= CLU_MAX_NODES; n++)
            if (clu_nodes[n].bits & NODE_MODI_GATHER) gatherers++;
        init_modi_log_hash_tab(8192);
        if (!running) {
            open_modify_logs();
            modi_inc_segment();
        } else if (gatherers == 1) {
            rmc_pause_modi_send();
            open_modify_logs();
            modi_inc_segment();
            rmc_resume_modi_send();
        } else {
            sync_modify_logs();
        }
        start_barrier();
    } else if (is_cluster()) {
        start_barrier();
    } else {
        // A single node that is not marked as gatherer gathers its own changes.
        modi_gather_num = 1;
        modi_gather_tab = static_cast<ModiGatherNode*>(mc_alloc0(g_mem, sizeof(ModiGatherNode)));
        modi_gather_tab[0].node = my_node_id;
        modi_gather_tab[0].active = 1;
        init_modi_log_hash_tab(8192);
        open_modify_logs();
    }
    int alive_servers = 0;
    for (int i = 0; i < stosrv_num; i++)
        if (clu_nodes[stosrvs[i]].state == NODE_STATE_ALIVE) alive_servers++;
    stosrv_rnum = alive_servers;
    clu_proc_stage = 2;
    my_proc_stage = 3;
}

// Jobs run in internal sessions of the session layer; the catalog side runs the rows of
// user jobs; the scheduler registers its thread body and task handler.
void install_job_runner() {
    static JobRunOps ops;
    ops = *job_run_ops;
    ops.new_session = new_null_dbc;
    ops.free_session = free_null_dbc;
    job_run_ops = &ops;
    install_job_catalog();
    install_job_scheduler();
}

void statis_job(void*) { recompute_tables_statis_info(nullptr, 0); }
void split_seals_job(void*) { btlet_check_split_seals(); }
void analyze_now_job(void*) { check_tables_immediate(); }
void analyze_timer_job(void*) { check_tables_timer(); }

// The recurring system jobs of every node (no end time, from now).
void queue_system_jobs() {
    const int64_t now = get_sys_time();
    sched_queue_add_job(0, 0, clear_corpse_trans, nullptr, now, -1, "FREQ=SECONDLY;INTERVAL=10;", false, false, false);
    sched_queue_add_job(0, 0, clear_dead_dbc, nullptr, now, -1, "FREQ=SECONDLY;INTERVAL=30;", false, false, false);
    sched_queue_add_job(0, 0, statis_job, nullptr, now, -1, "FREQ=SECONDLY;INTERVAL=600;", false, false, false);
    // a split's seal whose end was lost: at most two intervals past its end (btree.h)
    sched_queue_add_job(0, 0, split_seals_job, nullptr, now, -1, "FREQ=SECONDLY;INTERVAL=5;", false, false, false);
    sched_queue_add_job(0, 0, analyze_now_job, nullptr, now, -1, "FREQ=SECONDLY;INTERVAL=60;", true, true, false);
    sched_queue_add_job(0, 0, analyze_timer_job, nullptr, now, -1, "FREQ=SECONDLY;INTERVAL=60;", true, true, false);
}

// Phase 8: jobs and clients (steps 42 to 48).
void boot_services() {
    print("Load all jobs...");
    start_event("Load all jobs...");
    queue_system_jobs();
    // The system database's descriptor is loaded before its jobs.
    begin_trans(false, false);
    DBInfo sysdb{};
    if (!load_db_info(1, sysdb)) om_raise(ERR_LVL_ERROR, ERR_OPEN_DB_ERR, "SYSTEM");
    if (my_node_bits() & NODE_STORE_SERVER) load_jobs();
    std::string initial = builtin_users_with_initial_password(1);
    commit_trans(nullptr);
    start_job_schedule();
    print("ok\r\n");
    warn_initial_passwords(initial);

    if (SV_FAULT_POINT("core.boot.io_probe")) {
        thd_register_body(THD_NET_MANAGE, io_probe_body);
        make_thds(THD_NET_MANAGE, 1);
    }
    if (SV_FAULT_POINT("core.boot.plain_probe")) {
        thd_register_body(26, plain_probe_body);
        make_thds(26, 1);
    }

    sys_state = 1;
    print("All service started.\r\n");
    start_event("All service started.");
    // Clients come only after everything else runs.
    if (my_node_bits() & NODE_CLIENTS) {
        start_tcp_listen();
        start_tcp_recv_thd(g_tcp_thd_num);
    }
    start_event("Starting");
    make_task_chk_thd();
}

}  // namespace

void boot_system(const char* install_dir, const char* work_dir) {
    Thd* main_thd = boot_process(install_dir, work_dir);
    try {
        boot_managers(install_dir, main_thd);
        boot_transport();
        boot_instance(main_thd);
        boot_gstores();
        // The lock master serves from here (a rejoining master has its holders back): parts
        // kept in doubt take their roots' table locks of the cluster before any session
        // of another node could run DDL on those tables.
        take_in_doubt_glocks();
        // The instance's files are whole here; the system database is made in one
        // transaction, so a creation cut short is rolled back and made again next time.
        finish_creation();
        boot_system_database(main_thd);
        boot_change_capture();
        boot_services();
    } catch (const OMEx& e) {
        // Boot has no recovery of its own: a fault left here is a configuration or
        // storage fault, and restarting would only meet it again.
        printf("Startup failed: [E%d] %s\r\n", e.number, main_thd->err_text);
        fflush(stdout);
        reg_sys_event("SYS_START", "SYSTEM", nullptr, "startup fails(%d)", e.number);
        sys_exit(EXIT_ORDERLY);
    }

    while (!exit_signal) sleep_us(100 * 1000);
    if (term_signal) {
        reg_sys_event("SYS_EXIT", "SYSTEM", nullptr, "Recieve signal(%d)", (int)term_signal);
        printf(get_xmsg("System exit signal recved(%d).\r\n"), (int)exit_state);
        fflush(stdout);
    }
    exit_system(exit_state);
    sys_exit(exit_state);  // not reached: exit_system ends the process
}
