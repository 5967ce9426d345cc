/*
 * Turns the command line into an Options value by looking up each option word in one table. A
 * row's reader checks the form of a value and stores it in its field, so the parsing loop itself
 * knows no option by name and builds the refusal from the row's own words. Rules between options
 * wait until the last word is read, because options may come in either order. Usage() walks the
 * same table, so the help and the parser cannot name different options. Fields the command line
 * does not mention keep what the caller passed in.
 */
#include "fcgi/options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace voq::fcgi {

namespace {

// A whole number in [low, high] written in the given base, nothing else.
bool ReadNumber(const char* text, int base, unsigned long long low, unsigned long long high,
                unsigned long long& value) {
  // strtoull would accept a sign and turn "-1" into the largest value instead of failing, so signs
  // are refused before it runs.
  if (*text == '\0' || *text == '-' || *text == '+' || *text == ' ') return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno and leaves it alone on success, so an old error
  // has to be cleared first.
  errno = 0;
  unsigned long long number = std::strtoull(text, &end, base);
  // A stop before the end of the text means trailing characters: "30s" stops at 's' and is
  // refused. The caller's value is written only once every check has passed.
  if (errno != 0 || *end != '\0' || number < low || number > high) return false;
  value = number;
  return true;
}

// Makes one reader function per numeric option, with the field and its bounds fixed at compile
// time, so that the table can hold a plain function pointer. The bounds must fit the field's own
// type, because the cast that stores the number would cut a larger one without notice. With a base
// of 8, "0660" and "660" both give the mode 0660.
template <auto Field, unsigned long long Low, unsigned long long High, int Base = 10>
bool Number(const char* text, Options& options) {
  unsigned long long number = 0;
  if (!ReadNumber(text, Base, Low, High, number)) return false;
  options.*Field = static_cast<std::remove_reference_t<decltype(options.*Field)>>(number);
  return true;
}

// An empty value is refused because an empty string is how these fields say that the option was
// not given, as CheckTogether relies on for socket_path.
template <auto Field>
bool Text(const char* text, Options& options) {
  options.*Field = text;
  return *text != '\0';
}

bool Listen(const char* text, Options& options) {
  const char* colon = std::strrchr(text, ':');
  unsigned long long port = 0;
  if (!ReadNumber(colon ? colon + 1 : text, 10, 1, 65535, port) || colon == text) return false;
  if (colon) options.listen_address.assign(text, colon - text);
  options.listen_port = static_cast<unsigned>(port);
  options.listen_given = true;
  return true;
}

// IPv4 addresses in the dotted form, as a connection's peer is compared.
bool Allow(const char* text, Options& options) {
  for (const char* at = text;;) {
    const char* comma = std::strchr(at, ',');
    std::string address(at, comma ? static_cast<std::size_t>(comma - at) : std::strlen(at));
    in_addr parsed;
    // The parsed form is dropped: inet_pton serves only as the check, and the text is what is
    // kept.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    options.allow.push_back(address);
    if (!comma) return true;
    at = comma + 1;
  }
}

// Keeps the whole word, with or without "=VALUE", and leaves the split to whoever reads the list.
// "=x" is refused because it has no name; "NAME=" passes.
bool Env(const char* text, Options& options) {
  options.env.push_back(text);
  return *text != '\0' && *text != '=';
}

// The ending belongs to a file name, which cannot contain '/', so a value with one could never
// match.
bool Extension(const char* text, Options& options) {
  options.extension = text;
  return *text != '\0' && std::strchr(text, '/') == nullptr;
}

// A flag's reader is called with nullptr, so it must not look at its first argument.
bool AllowRoot(const char*, Options& options) {
  options.allow_root = true;
  return true;
}

// Equals 1099511627776, the number written out in the table's texts for max-body and max-response;
// change them together.
constexpr unsigned long long kTerabyte = 1ull << 40;

// Where --help starts each option's text.
constexpr std::size_t kHelpColumn = 24;

// Names must match in full; no abbreviation is accepted. The pointer returned points into the
// constant table, so it stays valid.
const OptionRow* Find(const std::string& name) {
  for (std::size_t i = 0; i < kOptionCount; ++i)
    if (name == kOptionRows[i].name) return &kOptionRows[i];
  return nullptr;
}

// What the options mean together.
bool CheckTogether(const Options& options, std::string& message) {
  // Giving neither option passes, since the pool can also be handed its listening socket as
  // descriptor 0. This test comes first, so with both options given the user hears of the conflict
  // before being asked for --allow.
  if (!options.socket_path.empty() && options.listen_given) {
    message = "--socket and --listen exclude each other";
  } else if (options.listen_given && options.allow.empty()) {
    // Any local user can connect to a TCP port and have his own programs
    // run as the workers' user; only a Unix socket's mode keeps them out.
    message = "--listen needs --allow ADDR[,ADDR...], the web servers' addresses: any other "
              "connection is closed (or listen on a Unix socket with --socket)";
  } else if (!options.allow.empty() && !options.socket_path.empty()) {
    // Reached with a socket path and no --listen, as the first test has already refused both
    // together.
    message = "--allow is for TCP connections: a Unix socket's callers are kept out by its mode";
  } else {
    return true;
  }
  return false;
}

}  // namespace

// name, argument, default, help, more for the docs, reader, a refused value is not, outcome
const OptionRow kOptionRows[] = {
    {"socket", "PATH", "", "listen on a Unix socket of this path",
     "A socket file left by a pool that ended badly is replaced; one a running pool answers on "
     "is refused",
     Text<&Options::socket_path>, "a name", Parsed::kRun},
    {"socket-mode", "OCTAL", "0660", "the socket file's permissions",
     "A web server needs write permission to connect", Number<&Options::socket_mode, 0, 07777, 8>,
     "an octal mode of at most 7777", Parsed::kRun},
    {"socket-group", "NAME", "the creator's", "the socket file's group", "",
     Text<&Options::socket_group>, "a name", Parsed::kRun},
    {"listen", "[ADDR:]PORT", "", "listen on TCP, on 127.0.0.1 unless ADDR is given",
     "ADDR is an IPv4 address; `--allow` is needed with it", Listen,
     "[ADDRESS:]PORT with a port of 1 to 65535", Parsed::kRun},
    {"allow", "ADDR[,ADDR...]", "", "with --listen: the only addresses that may connect",
     "The web servers' IPv4 addresses; a connection from any other is closed. On one host only a "
     "Unix socket keeps other local users out: every local user can connect from an allowed "
     "127.0.0.1",
     Allow, "a list of addresses separated by commas", Parsed::kRun},
    {"workers", "N", "the processors available", "worker processes", "From 1 to 1024",
     Number<&Options::workers, 1, 1024>, "a number of 1 to 1024", Parsed::kRun},
    {"timeout", "SECONDS", "30", "how long a program may run", "",
     Number<&Options::timeout, 1, 86400>, "a number of seconds of 1 to 86400", Parsed::kRun},
    {"body-timeout", "SECONDS", "10", "how long a request body may take to arrive", "",
     Number<&Options::body_timeout, 1, 86400>, "a number of seconds of 1 to 86400", Parsed::kRun},
    {"max-requests", "N", "10000", "requests a worker serves before it is replaced", "",
     Number<&Options::max_requests, 1, 1000000000>, "a number of 1 to 1000000000", Parsed::kRun},
    {"max-body", "BYTES", "67108864", "the most of a request body a program is given",
     "The rest is read and dropped", Number<&Options::max_body, 0, kTerabyte>,
     "a number of bytes up to 1099511627776", Parsed::kRun},
    {"max-response", "BYTES", "67108864", "the most of a response a program may write", "",
     Number<&Options::max_response, 1, kTerabyte>, "a number of bytes of 1 to 1099511627776",
     Parsed::kRun},
    {"user", "NAME", "", "started as root: the workers run as this user (and its groups)", "",
     Text<&Options::user>, "a name", Parsed::kRun},
    {"allow-root", nullptr, "",
     "started as root without --user (or with a --user that is root): run programs as root", "",
     AllowRoot, "", Parsed::kRun},
    {"extension", "EXT", ".rexx", "the ending a program's file name must have", "", Extension,
     "a file name ending without '/'", Parsed::kRun},
    {"env", "NAME[=VALUE]", "", "pass NAME to programs (its value here, or VALUE); repeatable", "",
     Env, "NAME=VALUE or NAME", Parsed::kRun},
    {"pid-file", "PATH", "", "write the pool's process id here once listening",
     "Removed when the pool ends; while the process it names runs, another pool given it refuses "
     "to start",
     Text<&Options::pid_file>, "a path", Parsed::kRun},
    {"version", nullptr, "", "the version", "", nullptr, "", Parsed::kVersion},
    {"help", nullptr, "", "this text", "", nullptr, "", Parsed::kHelp},
};
// Taken from the array itself, so a new row needs no count changed by hand.
const std::size_t kOptionCount = sizeof kOptionRows / sizeof kOptionRows[0];

// Builds each line as the option, the padding up to the help column, then the text with its
// default.
std::string Usage() {
  std::string text =
      "Usage: voqserv-fcgi [OPTIONS]\n"
      "Serves REXX CGI programs over FastCGI from a pool of worker processes, on --socket,\n"
      "on --listen, or on the listening socket it is given as descriptor 0.\n"
      "\n";
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionRows[i];
    std::size_t start = text.size();
    text += "  --";
    text += row.name;
    if (row.argument) text += std::string(" ") + row.argument;
    std::size_t width = text.size() - start;
    // At least two spaces part the option from its help. "  --listen [ADDR:]PORT" is 22 wide and
    // gets exactly 2, reaching column 24; "  --allow ADDR[,ADDR...]" is already 24 wide, so its
    // help starts at 26 instead.
    text.append(width + 2 <= kHelpColumn ? kHelpColumn - width : 2, ' ');
    // Whole formats, not pieces: a piece short enough is built from
    // immediates, which shows in the program as words cut short.
    const char* format = !*row.fallback                     ? "%s%s\n"
                         : std::strchr(row.fallback, ' ') ? "%s (default: %s)\n"
                                                          : "%s (default %s)\n";
    // The first snprintf only measures. The second also writes a terminating null, so the string
    // is grown by one more than the text and then cut back to leave that null out.
    std::size_t at = text.size();
    int size = std::snprintf(nullptr, 0, format, row.help, row.fallback);
    text.resize(at + static_cast<std::size_t>(size) + 1);
    std::snprintf(&text[at], static_cast<std::size_t>(size) + 1, format, row.help, row.fallback);
    text.resize(at + static_cast<std::size_t>(size));
  }
  return text;
}

// Stops at the first error, help or version, so words after it are not looked at. On kError,
// options may be partly filled and should not be used.
Parsed ParseOptions(int argc, char** argv, Options& options, std::string& message) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strncmp(word, "--", 2) != 0) {
      message = std::string("unexpected argument '") + word + "'";
      return Parsed::kError;
    }
    std::string name(word + 2);
    const char* value = nullptr;
    std::string::size_type equals = name.find('=');
    if (equals != std::string::npos) {
      // Points into argv just past the first '=', so a value may hold more of them: "--env=A=B"
      // gives "A=B". In "--workers=4" the '=' is at 7 in the name, and the value starts at word +
      // 10.
      value = word + 2 + equals + 1;
      name.resize(equals);
    }
    const OptionRow* row = Find(name);
    if (!row) {
      message = std::string("unknown option '") + word + "'";
      return Parsed::kError;
    }
    if (!row->argument) {
      // Tests the pointer and not the text, so "--help=" with nothing after it is refused too.
      if (value) {
        message = "--" + name + " takes no value";
        return Parsed::kError;
      }
      // Returns without CheckTogether, so --help works beside options that would conflict. These
      // rows have no reader to call.
      if (row->outcome != Parsed::kRun) return row->outcome;
      row->read(nullptr, options);
      continue;
    }
    if (!value) {
      if (i + 1 >= argc) {
        message = "--" + name + " needs a value";
        return Parsed::kError;
      }
      // Takes the next word whatever it looks like, even one beginning with "--", and moves i so
      // that it is not read again as an option.
      value = argv[++i];
    }
    if (!row->read(value, options)) {
      message = "--" + name + ": '" + value + "' is not " + row->expected;
      return Parsed::kError;
    }
  }
  return CheckTogether(options, message) ? Parsed::kRun : Parsed::kError;
}

}  // namespace voq::fcgi
