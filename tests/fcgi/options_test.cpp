#include "fcgi/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

namespace voq::fcgi {
namespace {

struct OptionRun {
  std::vector<const char*> words;
  Parsed parsed;
  const char* message;  // part of the error message, when one is expected
};

Parsed ParseWords(std::vector<const char*> words, Options& options, std::string& message) {
  words.insert(words.begin(), "voqserv-fcgi");
  return ParseOptions(static_cast<int>(words.size()), const_cast<char**>(words.data()), options,
                      message);
}

auto Fields(const Options& o) {
  return std::tie(o.socket_path, o.socket_mode, o.socket_group, o.listen_given, o.listen_address,
                  o.listen_port, o.workers, o.timeout, o.max_requests, o.max_body, o.user,
                  o.allow_root, o.extension, o.env, o.allow, o.body_timeout, o.max_response,
                  o.pid_file);
}

bool IsValue(const char* fallback) { return *fallback && !std::strchr(fallback, ' '); }

TEST(FcgiOptions, DefaultsWithoutOptions) {
  Options options;
  std::string message;
  ASSERT_EQ(ParseWords({}, options, message), Parsed::kRun);
  EXPECT_TRUE(Fields(options) == Fields(Options{}));
  EXPECT_TRUE(options.socket_path.empty());
  EXPECT_FALSE(options.listen_given);
  EXPECT_EQ(options.socket_mode, 0660u);
  EXPECT_EQ(options.workers, 0u);
  EXPECT_EQ(options.timeout, 30u);
  EXPECT_EQ(options.body_timeout, 10u);
  EXPECT_EQ(options.max_requests, 10000u);
  EXPECT_EQ(options.max_body, 64ull << 20);
  EXPECT_EQ(options.max_response, 64ull << 20);
  EXPECT_EQ(options.extension, ".rexx");
  EXPECT_FALSE(options.allow_root);
}

// The default the table shows is the one the program has: given as a value,
// it changes nothing.
TEST(FcgiOptions, EachDefaultShownIsTheDefault) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionRows[i];
    if (!row.argument || !IsValue(row.fallback)) continue;
    Options options;
    std::string message;
    ASSERT_EQ(ParseWords({(std::string("--") + row.name).c_str(), row.fallback}, options, message),
              Parsed::kRun)
        << row.name << ": " << message;
    EXPECT_TRUE(Fields(options) == Fields(Options{})) << row.name << " " << row.fallback;
  }
}

TEST(FcgiOptions, EachRowCanBeReadAndRefused) {
  std::string usage = Usage();
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionRows[i];
    std::string option = std::string("--") + row.name;
    std::string line = "  " + option + (row.argument ? std::string(" ") + row.argument : "");
    EXPECT_NE(usage.find(line + "  "), std::string::npos) << option << " in --help";
    EXPECT_NE(usage.find(row.help), std::string::npos) << option << " in --help";
    if (row.argument) {
      EXPECT_TRUE(row.read && *row.expected) << option;
      Options options;
      std::string message;
      EXPECT_EQ(ParseWords({option.c_str(), ""}, options, message), Parsed::kError) << option;
      EXPECT_EQ(message, option + ": '' is not " + row.expected);
    } else {
      EXPECT_TRUE(row.read || row.outcome != Parsed::kRun) << option;
    }
    for (std::size_t j = 0; j < i; ++j) EXPECT_STRNE(row.name, kOptionRows[j].name);
  }
}

TEST(FcgiOptions, ReadsEveryOptionInBothForms) {
  Options options;
  std::string message;
  ASSERT_EQ(ParseWords({"--socket", "/run/v.sock", "--socket-mode=0600", "--socket-group", "www",
                        "--workers", "3", "--timeout=5", "--max-requests", "7", "--max-body=1000",
                        "--user=web", "--allow-root", "--extension", ".cgi", "--env", "A=1",
                        "--env=B", "--body-timeout", "4", "--max-response=99", "--pid-file",
                        "/run/v.pid"},
                       options, message),
            Parsed::kRun)
      << message;
  EXPECT_EQ(options.socket_path, "/run/v.sock");
  EXPECT_EQ(options.socket_mode, 0600u);
  EXPECT_EQ(options.socket_group, "www");
  EXPECT_EQ(options.workers, 3u);
  EXPECT_EQ(options.timeout, 5u);
  EXPECT_EQ(options.max_requests, 7u);
  EXPECT_EQ(options.max_body, 1000u);
  EXPECT_EQ(options.user, "web");
  EXPECT_TRUE(options.allow_root);
  EXPECT_EQ(options.extension, ".cgi");
  EXPECT_EQ(options.env, (std::vector<std::string>{"A=1", "B"}));
  EXPECT_EQ(options.body_timeout, 4u);
  EXPECT_EQ(options.max_response, 99u);
  EXPECT_EQ(options.pid_file, "/run/v.pid");
}

TEST(FcgiOptions, ListenTakesAnAddressOnlyWhenGiven) {
  struct Case {
    const char* value;
    const char* address;
    unsigned port;
  } cases[] = {{"9000", "127.0.0.1", 9000}, {"0.0.0.0:80", "0.0.0.0", 80},
               {"10.1.2.3:65535", "10.1.2.3", 65535}};
  for (const Case& c : cases) {
    Options options;
    std::string message;
    ASSERT_EQ(ParseWords({"--listen", c.value, "--allow=10.0.0.1,10.0.0.2", "--allow", "127.0.0.1"},
                         options, message),
              Parsed::kRun)
        << c.value << ": " << message;
    EXPECT_TRUE(options.listen_given);
    EXPECT_EQ(options.listen_address, c.address);
    EXPECT_EQ(options.listen_port, c.port);
    EXPECT_EQ(options.allow, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "127.0.0.1"}));
  }
}

TEST(FcgiOptions, RefusesWhatItCannotUse) {
  const OptionRun runs[] = {
      {{"--help"}, Parsed::kHelp, ""},
      {{"--version"}, Parsed::kVersion, ""},
      {{"--workers", "2", "--help", "--bogus"}, Parsed::kHelp, ""},
      {{"--bogus"}, Parsed::kError, "unknown option '--bogus'"},
      {{"stray"}, Parsed::kError, "unexpected argument 'stray'"},
      {{"--workers"}, Parsed::kError, "--workers needs a value"},
      {{"--workers", "0"}, Parsed::kError, "a number of 1 to 1024"},
      {{"--workers", "2x"}, Parsed::kError, "a number of 1 to 1024"},
      {{"--workers", "-1"}, Parsed::kError, "a number of 1 to 1024"},
      {{"--workers", " 1"}, Parsed::kError, "a number of 1 to 1024"},
      {{"--timeout", ""}, Parsed::kError, "seconds"},
      {{"--body-timeout", "0"}, Parsed::kError, "--body-timeout: '0' is not a number of seconds"},
      {{"--max-requests", "99999999999"}, Parsed::kError, "1000000000"},
      {{"--max-body", "2000000000000"}, Parsed::kError, "bytes up to 1099511627776"},
      {{"--max-body", "18446744073709551616"}, Parsed::kError, "bytes up to 1099511627776"},
      {{"--max-response", "0"}, Parsed::kError, "bytes of 1 to 1099511627776"},
      {{"--socket-mode", "0800"}, Parsed::kError, "octal mode"},
      {{"--socket-mode", "17777"}, Parsed::kError, "octal mode"},
      {{"--listen", "host:"}, Parsed::kError, "[ADDRESS:]PORT"},
      {{"--listen", ":80"}, Parsed::kError, "[ADDRESS:]PORT"},
      {{"--listen", "70000"}, Parsed::kError, "[ADDRESS:]PORT"},
      {{"--extension", "a/b"}, Parsed::kError, "without '/'"},
      {{"--socket", ""}, Parsed::kError, "not a name"},
      {{"--pid-file", ""}, Parsed::kError, "not a path"},
      {{"--env", "=x"}, Parsed::kError, "NAME=VALUE or NAME"},
      {{"--allow", "10.0.0.1,"}, Parsed::kError, "addresses separated by commas"},
      {{"--allow", ",10.0.0.1"}, Parsed::kError, "addresses separated by commas"},
      {{"--allow", "web.example"}, Parsed::kError, "addresses separated by commas"},
      {{"--allow", "10.0.0.1 "}, Parsed::kError, "addresses separated by commas"},
      {{"--allow-root=yes"}, Parsed::kError, "takes no value"},
      {{"--version=2"}, Parsed::kError, "--version takes no value"},
      {{"--socket", "/s", "--listen", "80"}, Parsed::kError, "exclude each other"},
      // A TCP port is any local user's to connect to: the web servers are named.
      {{"--listen", "9000"}, Parsed::kError, "--listen needs --allow ADDR[,ADDR...]"},
      {{"--socket", "/s", "--allow", "127.0.0.1"}, Parsed::kError, "--allow is for TCP"},
  };
  for (const OptionRun& run : runs) {
    Options options;
    std::string message;
    EXPECT_EQ(ParseWords(run.words, options, message), run.parsed) << run.words[0];
    EXPECT_NE(message.find(run.message), std::string::npos) << message;
  }
}

// docs/fcgi.md's table of options, as the table makes it.
std::string DocsTable() {
  std::string table = "| Option | Default | What it does |\n|---|---|---|\n";
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionRows[i];
    table += std::string("| `--") + row.name + (row.argument ? std::string(" ") + row.argument : "") +
             "` |";
    if (IsValue(row.fallback)) table += std::string(" `") + row.fallback + "`";
    else if (*row.fallback) table += std::string(" ") + row.fallback;
    table += std::string(" | ") + row.help;
    if (*row.detail) table += std::string(". ") + row.detail;
    table += " |\n";
  }
  return table;
}

TEST(FcgiOptions, TheDocumentationsTableIsTheTable) {
  std::ifstream file(VOQ_TESTS_DIR "/../docs/fcgi.md");
  ASSERT_TRUE(file) << "docs/fcgi.md";
  std::stringstream whole;
  whole << file.rdbuf();
  std::string text = whole.str();
  const std::string begin = "<!-- options: made from fcgi/options.cpp's table -->\n";
  const std::string end = "<!-- end of options -->\n";
  std::size_t from = text.find(begin), to = text.find(end);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to)
      << "docs/fcgi.md lacks the lines " << begin << end;
  from += begin.size();
  EXPECT_EQ(text.substr(from, to - from), DocsTable())
      << "docs/fcgi.md's table of options differs from fcgi/options.cpp's; it should read:\n"
      << DocsTable();
}

}  // namespace
}  // namespace voq::fcgi
