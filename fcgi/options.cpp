#include "fcgi/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace voq::fcgi {

namespace {

// A whole number in [low, high] written in the given base, nothing else.
bool ReadNumber(const char* text, int base, unsigned long low, unsigned long high,
                unsigned long& value) {
  if (*text == '\0' || *text == '-' || *text == '+' || *text == ' ') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long number = std::strtoul(text, &end, base);
  if (errno != 0 || *end != '\0' || number < low || number > high) return false;
  value = number;
  return true;
}

bool ReadListen(const char* text, Options& options) {
  const char* colon = std::strrchr(text, ':');
  const char* port = colon ? colon + 1 : text;
  unsigned long number = 0;
  if (!ReadNumber(port, 10, 1, 65535, number)) return false;
  if (colon) {
    if (colon == text) return false;
    options.listen_address.assign(text, colon - text);
  }
  options.listen_port = static_cast<unsigned>(number);
  options.listen_given = true;
  return true;
}

}  // namespace

const char* Usage() {
  return "usage: voqserv-fcgi [OPTIONS]\n"
         "Serves REXX CGI programs over FastCGI from a pool of worker processes.\n"
         "\n"
         "  --socket PATH         listen on a Unix socket of this path\n"
         "  --socket-mode OCTAL   its permissions (default 0660)\n"
         "  --socket-group NAME   its group\n"
         "  --listen [ADDR:]PORT  listen on TCP, on 127.0.0.1 unless ADDR is given\n"
         "                        (neither: descriptor 0 is the listening socket)\n"
         "  --workers N           worker processes (default: the processors available)\n"
         "  --timeout SECONDS     how long a program may run (default 30)\n"
         "  --max-requests N      requests a worker serves before it is replaced (default 10000)\n"
         "  --max-body BYTES      the most of a request body a program is given (default 67108864)\n"
         "  --user NAME           started as root: the workers run as this user\n"
         "  --allow-root          started as root without --user: run programs as root\n"
         "  --extension EXT       the programs' file name ending (default .rexx)\n"
         "  --env NAME[=VALUE]    pass NAME to programs (its value here, or VALUE); repeatable\n"
         "  --allow ADDR[,ADDR]   with --listen: the only addresses that may connect\n"
         "  --body-timeout SECONDS  how long a request body may take to arrive (default 10)\n"
         "  --max-response BYTES  the most of a response a program may write (default 67108864)\n"
         "  --pid-file PATH       write the pool's process id here once listening\n"
         "  --version             the version\n"
         "  --help                this text\n";
}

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
      value = word + 2 + equals + 1;
      name.resize(equals);
    }
    if (name == "help" || name == "allow-root" || name == "version") {
      if (value) {
        message = "--" + name + " takes no value";
        return Parsed::kError;
      }
      if (name == "help") return Parsed::kHelp;
      if (name == "version") return Parsed::kVersion;
      options.allow_root = true;
      continue;
    }
    static const char* const kValuedOptions[] = {"socket", "socket-mode", "socket-group",
                                                 "listen", "workers", "timeout",
                                                 "max-requests", "max-body", "user", "extension",
                                                 "env", "allow", "body-timeout",
                                                 "max-response", "pid-file"};
    bool known = false;
    for (const char* option : kValuedOptions) known = known || name == option;
    if (!known) {
      message = std::string("unknown option '") + word + "'";
      return Parsed::kError;
    }
    if (!value) {
      if (i + 1 >= argc) {
        message = "--" + name + " needs a value";
        return Parsed::kError;
      }
      value = argv[++i];
    }
    unsigned long number = 0;
    bool good = true;
    if (name == "socket") {
      good = *value != '\0';
      options.socket_path = value;
    } else if (name == "socket-mode") {
      good = ReadNumber(value, 8, 0, 07777, number);
      options.socket_mode = static_cast<unsigned>(number);
    } else if (name == "socket-group") {
      good = *value != '\0';
      options.socket_group = value;
    } else if (name == "listen") {
      good = ReadListen(value, options);
    } else if (name == "workers") {
      good = ReadNumber(value, 10, 1, 1024, number);
      options.workers = static_cast<unsigned>(number);
    } else if (name == "timeout") {
      good = ReadNumber(value, 10, 1, 86400, number);
      options.timeout = static_cast<unsigned>(number);
    } else if (name == "max-requests") {
      good = ReadNumber(value, 10, 1, 1000000000, number);
      options.max_requests = number;
    } else if (name == "max-body") {
      good = ReadNumber(value, 10, 0, 1ul << 40, number);
      options.max_body = number;
    } else if (name == "user") {
      good = *value != '\0';
      options.user = value;
    } else if (name == "env") {
      good = *value != '\0' && *value != '=';
      options.env.push_back(value);
    } else if (name == "allow") {
      good = *value != '\0';
      for (const char* at = value; good;) {
        const char* comma = std::strchr(at, ',');
        std::string address(at, comma ? comma - at : std::strlen(at));
        good = !address.empty();
        if (good) options.allow.push_back(address);
        if (!comma) break;
        at = comma + 1;
      }
    } else if (name == "body-timeout") {
      good = ReadNumber(value, 10, 1, 86400, number);
      options.body_timeout = static_cast<unsigned>(number);
    } else if (name == "max-response") {
      good = ReadNumber(value, 10, 1, 1ul << 40, number);
      options.max_response = number;
    } else if (name == "pid-file") {
      good = *value != '\0';
      options.pid_file = value;
    } else {  // extension
      good = *value != '\0' && std::strchr(value, '/') == nullptr;
      options.extension = value;
    }
    if (!good) {
      message = "--" + name + ": '" + value + "' is not ";
      if (name == "socket-mode") message += "an octal mode of at most 7777";
      else if (name == "listen") message += "[ADDRESS:]PORT with a port of 1 to 65535";
      else if (name == "workers") message += "a number of 1 to 1024";
      else if (name == "timeout") message += "a number of seconds of 1 to 86400";
      else if (name == "max-requests") message += "a number of 1 to 1000000000";
      else if (name == "max-body") message += "a number of bytes up to 1099511627776";
      else if (name == "extension") message += "a file name ending without '/'";
      else if (name == "env") message += "NAME=VALUE or NAME";
      else if (name == "allow") message += "a list of addresses separated by commas";
      else if (name == "body-timeout") message += "a number of seconds of 1 to 86400";
      else if (name == "max-response") message += "a number of bytes of 1 to 1099511627776";
      else if (name == "pid-file") message += "a path";
      else message += "a name";
      return Parsed::kError;
    }
  }
  if (!options.socket_path.empty() && options.listen_given) {
    message = "--socket and --listen exclude each other";
    return Parsed::kError;
  }
  return Parsed::kRun;
}

}  // namespace voq::fcgi
