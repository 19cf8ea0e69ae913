// leaf_ej.cpp: the ejectors whose rows come from outside the node's stores: a remote
// table read through a database link, and the collection of a table function (walked as
// the table-function scan walks it).
#include <string.h>

#include <string>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/leaf/funct_walk_int.h"
#include "exec/leaf/remote_scan.h"
#include "exec/leaf/scan_ej.h"
#include "exec/leaf/scan_ej_int.h"
#include "exec/op_util.h"
#include "nodes/analyze_names.h"
#include "nodes/nodes.h"
#include "types/composite/composite.h"

// ---------------------------------------------------------------- RmtScanEj
RmtScanEj::RmtScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                     int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_, int target_num_,
                     Eval** targets_, Eval* filter_, char* server_, int port_, char* database_, char* table_,
                     char* user_, char* password_, char* query_, const char* charset_name_, int kind)
    : DataEj(T_RmtScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      link_kind(kind),
      port(int16_t(port_)),
      server(server_),
      database(database_),
      table(table_),
      user(user_),
      password(password_),
      query(query_),
      charset_name(charset_name_),
      session(nullptr),
      result(nullptr) {}

// Walks the dotted name part by part and returns the statement in the current memory context, so
// the caller must free it. For example, "a.b".c with its first part quoted is cut into two parts,
// not three, because the dot inside the quotes does not separate.
char* RmtScanEj::default_query() const {
    // Each dotted part of the name as a quoted identifier (a part already quoted stays
    // as it is), so that no name can change the statement.
    std::string text = "SELECT * FROM ";
    const char* p = table ? table : "";
    for (;;) {
        const char* dot = p;
        if (*dot == '"') {
            for (dot++; *dot; dot++)
                if (*dot == '"') {
                    // A doubled quote is an escaped quote inside the identifier, so both
                    // characters are passed over; a single one closes the part. With no closing
                    // quote the scan stops at the terminating zero and the rest of the name
                    // becomes one part.
                    if (dot[1] == '"') dot++;
                    else {
                        dot++;
                        break;
                    }
                }
        }
        dot = strchr(dot, '.');
        std::string part(p, dot ? size_t(dot - p) : strlen(p));
        if (part.size() >= 2 && part.front() == '"' && part.back() == '"') {
            text += part;
        } else {
            text += quote_name(part.c_str());
        }
        if (!dot) break;
        text += '.';
        p = dot + 1;
    }
    text += ';';
    return mc_strdup(curr_mem(), text.c_str());
}

// Session and result are kept in members rather than locals so that clear can still release them
// when an error leaves this method half way.
void RmtScanEj::execute(char* ws) {
    EjRowCtx keep;
    if (link_kind == LINK_KIND_OMBU || link_kind == LINK_KIND_ORACLE) {
        session = link_session_ops->new_session(link_kind);
        if (session) {
            // A failed login leaves the session without a connection; its query then gives
            // no answer and there are no rows.
            char* clear = link_session_ops->open_password(password);
            session->Login(server, uint16_t(port), database, user, clear, charset_name);
            if (clear) {
                // explicit_bzero is used because a plain memset just before a free may be
                // optimised away; the wipe must come before mc_free, while the buffer is still
                // owned.
                explicit_bzero(clear, strlen(clear));
                mc_free(clear);
            }
            // A statement is built only when none was given, and only that built text is freed by
            // the guard, also when an error passes through; query itself is left alone.
            char* text = query ? nullptr : default_query();
            struct Free {
                char* p;
                ~Free() {
                    if (p) mc_free(p);
                }
            } free_text{text};
            result = session->DirectExcute(query ? query : text);
            if (result) {
                keep.t->cur_srow = nullptr;
                while (Record* r = result->GetNextRecord()) {
                    // The filter and the targets take their column values from the thread's
                    // current row, so it must be set before either is evaluated.
                    keep.t->cur_rec = r;
                    keep.t->cur_srow = nullptr;
                    if (filter && !op_cond_true(filter, ws)) continue;
                    eject_result(ws);
                }
                // The result goes before the session it was read from, and each pointer is nulled
                // at once so that clear does not delete it a second time.
                delete result;
                result = nullptr;
            }
            delete session;
            session = nullptr;
        }
    }
    // Reached also for another link kind, a null session or no result, so these cases end the
    // output with no rows.
    end_eject();
}

void RmtScanEj::clear(char* ws) {
    DataEj::clear(ws);
    if (result) delete result;
    result = nullptr;
    if (session) delete session;
    session = nullptr;
}

// ---------------------------------------------------------------- FuncTEj
FuncTEj::FuncTEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                 int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_, int target_num_,
                 Eval** targets_, Eval* filter_, PlsObj* collection_, bool composite_)
    : DataEj(T_FuncTEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      composite(composite_ ? 1 : 0),
      collection(collection_) {}

// The ejector owns the collection until here; the walk in execute only borrows it, and
// funct_walk_free leaves it alone.
FuncTEj::~FuncTEj() {
    if (collection) free_obj(collection);
}

void FuncTEj::execute(char* ws) {
    EjRowCtx keep;
    if (collection) {
        // Zeroing matters: cur starts at 0 so the first element tried is index 1, and rec is null
        // if the guard runs before the record exists. elem_num stays 0, as funct_walk_next asks
        // the collection for its highest index itself.
        FuncTWalk w{};
        w.coll = collection;
        struct Free {
            FuncTWalk& w;
            ~Free() { funct_walk_free(w); }
        } free_walk{w};
        // 64 cells is only a starting size: an object with 65 attributes makes funct_walk_next
        // replace the record with one of 65 cells, so a row pointer must not be kept past the next
        // call.
        funct_walk_alloc(w, 64);
        while (Record* row = funct_walk_next(w, composite != 0)) {
            keep.t->cur_rec = row;
            keep.t->cur_srow = nullptr;
            if (filter && !op_cond_true(filter, ws)) continue;
            eject_result(ws);
        }
    }
    end_eject();
}
