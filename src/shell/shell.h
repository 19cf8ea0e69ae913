// shell.h: the SQL shell over the client library: splitting input into statements, showing
// answers as aligned tables, and running a script. The program (sql_main.cpp) adds the
// options and line editing.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "net/client.h"

// Collects input lines into statements: a statement ends with ';' at the end of a line
// (outside quotes) or with a line holding only '/'.
class StatementSplitter {
public:
    // Adds a line; true when a statement is complete (taken with take()).
    bool add_line(const std::string& line);
    std::string take();
    bool pending() const { return !buf_.empty(); }
    int first_line() const { return first_line_; }  // line of the statement's start (1-based)

private:
    std::string buf_;
    bool in_quote_ = false;
    bool in_block_ = false;  // a procedural block or routine definition: only '/' ends it
    int line_no_ = 0;
    int first_line_ = 0;
};

// The answer as the shell shows it: tables for result sets (or, expanded, one block of
// "name | value" lines per row), counts of inserted, changed and deleted rows, OUT
// parameters, errors (with their line and column), and "OK" for a statement that
// succeeded and showed nothing else. Binary values print as hexadecimal. *failed is set
// when the answer held an error.
std::string render_answer(const ClientAnswer& a, bool* failed, bool expanded = false);

// Runs every statement of script through exec, handing what each shows to show as soon as
// it has its answer. Returns 1 when a statement failed or the connection was lost, else
// 0; with stop_at_error the first failing statement ends the run.
using ShellExec = std::function<bool(const std::string&, ClientAnswer*)>;
int run_script(const std::string& script, const std::string& name, const ShellExec& exec,
               const std::function<void(const std::string&)>& show, bool stop_at_error = false);

// The shell's own commands, read on a line of their own when no statement is pending.
enum class ShellCmdKind { NONE, HELP, QUIT, TIMING, EXPANDED, DESCRIBE, IMPORT, BAD };
struct ShellCommand {
    ShellCmdKind kind = ShellCmdKind::NONE;
    std::string arg;   // DESCRIBE: the object's name; IMPORT: the file
    std::string rest;  // IMPORT: the IMPORT or LOAD statement
};
// What a line is; NONE for SQL (and BAD, with arg the reason, for a malformed command).
ShellCommand shell_command(const std::string& line);
// The text `help` and `\?` show.
std::string shell_help();
// True for an IMPORT or LOAD statement that reads FROM STREAM: its lines must come with it
// (\import), or the server waits for a stream the shell never sends.
bool needs_stream(const std::string& sql);

// DESCRIBE name ([schema.]table or view): its columns (name, type, NOT NULL, default),
// then its indexes and its constraints, from the catalog views, through exec.
std::string describe_object(const std::string& name, const ShellExec& exec, bool* failed);
// A column's type as it was declared, from the catalog's type name, scale and VARYING.
std::string column_type_text(const std::string& type, int64_t scale, bool varying);
