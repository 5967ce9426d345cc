// The host program's command line: one table of its options, from which
// the parsing, --help (and so the manual page, made from it) and the
// documentation's table all come.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace voq::fcgi {

struct Options {
  std::string socket_path;        // --socket: a Unix socket of this path
  unsigned socket_mode = 0660;    // --socket-mode
  std::string socket_group;       // --socket-group: empty keeps the creator's
  bool listen_given = false;      // --listen: a TCP socket
  std::string listen_address = "127.0.0.1";
  unsigned listen_port = 0;
  unsigned workers = 0;           // 0: one per processor available
  unsigned timeout = 30;          // seconds a program may run
  unsigned long max_requests = 10000;  // a worker's requests before it is replaced
  // --max-body: the most of a request's body a worker holds for its program.
  // The package refuses a body over its own bounds whatever follows; the
  // default holds its largest default request, a 10 MB upload and its form,
  // with room to spare, and keeps a client's gigabytes out of the worker.
  unsigned long long max_body = 64ull << 20;
  std::string user;               // --user: the workers' user when started as root
  bool allow_root = false;        // --allow-root: run programs as root
  std::string extension = ".rexx";
  // --env NAME=VALUE or --env NAME (the pool's own value), repeatable: what
  // a program sees beyond the fixed base of every request's environment.
  std::vector<std::string> env;
  // --allow ADDR[,ADDR...]: the web servers' addresses that may connect to a
  // TCP listener; --listen needs it.
  std::vector<std::string> allow;
  unsigned body_timeout = 10;     // --body-timeout: seconds for a body to arrive
  // --max-response: the most of a response a worker takes from its program.
  unsigned long long max_response = 64ull << 20;
  std::string pid_file;           // --pid-file: written once listening
};

enum class Parsed { kRun, kHelp, kVersion, kError };

// One option: its name, its value, its default, what it does and how its
// value is read.
struct OptionRow {
  const char* name;      // after "--"
  const char* argument;  // its value as --help names it; nullptr: it takes none
  // The default: a value as it would be given (no space in it; the tests
  // give it and find the field's default), or words (with a space); "": none.
  const char* fallback;
  const char* help;      // what it does, in --help, the manual page and the docs
  const char* detail;    // more, for the documentation's table only; "" for none
  // Reads a value into its field; false when the value is not what expected
  // says. A flag's is called with nullptr.
  bool (*read)(const char* value, Options& options);
  const char* expected;  // completes "--NAME: 'VALUE' is not ..."
  Parsed outcome;        // kHelp and kVersion end the parsing there
};

// Every option, in the order --help lists them.
extern const OptionRow kOptionRows[];
extern const std::size_t kOptionCount;

// Reads the options after the program's name. On error, message says which
// option and why; on help, the caller prints Usage().
Parsed ParseOptions(int argc, char** argv, Options& options, std::string& message);

// The --help text, one line for each option.
std::string Usage();

}  // namespace voq::fcgi
