// server_session.h: what the process tests share to talk to a real server over the wire:
// starting an instance's program and waiting until it listens, the built-in logins, and
// an answer's message codes, rows and error text read back as strings.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness/instance.h"
#include "net/client.h"

// How long a server may take to listen: a first start zero-fills the instance's spaces,
// which is slow on a loaded machine.
constexpr int SERVER_START_MS = 60000;

// Writes a small instance's settings with "strictly_commit" on, so that a commit is
// acknowledged only once its redo is written: for tests that kill the server right after
// an answer and expect the change after the restart.
void use_durable_settings(const TestInstance& inst);

// Starts inst's program as "-child" in its root (env entries "NAME=value" added) into
// *proc and waits at most start_ms until it listens on the instance's port. *proc is set
// either way, so its destructor stops the server; a failure carries the server's output.
::testing::AssertionResult start_server(const TestInstance& inst, std::unique_ptr<ServerProc>* proc,
                                        const std::vector<std::string>& env = {}, int start_ms = SERVER_START_MS);

// The login of user (the built-in administrator by default) to inst's server.
ClientLogin login_of(const TestInstance& inst, const std::string& user = "SYSDBA",
                     const std::string& password = "KOLMEN");

// Logs c in with how; a failure carries the login's message codes and the server's output.
::testing::AssertionResult log_in(SvClient& c, const ClientLogin& how, const ServerProc& server);

// The codes of every message of an answer, in order ("ARRK").
std::string answer_codes(const ClientAnswer& a);

// The rows of an answer in the order sent, each its values' texts (read by the types of
// the last column description) joined by sep.
std::vector<std::string> answer_rows(const ClientAnswer& a, const std::string& sep = "|");

// One column of every row as integers, read by the column's described type.
std::vector<int64_t> answer_ints(const ClientAnswer& a, size_t col = 0);

// The text of the answer's error; empty when it carries none.
std::string error_text(const ClientAnswer& a);
