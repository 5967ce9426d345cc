#include "fcgi/options.h"

#include <gtest/gtest.h>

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

TEST(FcgiOptions, DefaultsWithoutOptions) {
  Options options;
  std::string message;
  ASSERT_EQ(ParseWords({}, options, message), Parsed::kRun);
  EXPECT_TRUE(options.socket_path.empty());
  EXPECT_FALSE(options.listen_given);
  EXPECT_EQ(options.socket_mode, 0660u);
  EXPECT_EQ(options.workers, 0u);
  EXPECT_EQ(options.timeout, 30u);
  EXPECT_EQ(options.max_requests, 10000u);
  EXPECT_EQ(options.extension, ".rexx");
  EXPECT_FALSE(options.allow_root);
}

TEST(FcgiOptions, ReadsEveryOptionInBothForms) {
  Options options;
  std::string message;
  ASSERT_EQ(ParseWords({"--socket", "/run/v.sock", "--socket-mode=0600", "--socket-group", "www",
                        "--workers", "3", "--timeout=5", "--max-requests", "7", "--max-body=1000", "--user=web",
                        "--allow-root", "--extension", ".cgi"},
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
    ASSERT_EQ(ParseWords({"--listen", c.value}, options, message), Parsed::kRun) << c.value;
    EXPECT_TRUE(options.listen_given);
    EXPECT_EQ(options.listen_address, c.address);
    EXPECT_EQ(options.listen_port, c.port);
  }
}

TEST(FcgiOptions, RefusesWhatItCannotUse) {
  const OptionRun runs[] = {
      {{"--help"}, Parsed::kHelp, ""},
      {{"--bogus"}, Parsed::kError, "unknown option '--bogus'"},
      {{"stray"}, Parsed::kError, "unexpected argument 'stray'"},
      {{"--workers"}, Parsed::kError, "--workers needs a value"},
      {{"--workers", "0"}, Parsed::kError, "a number of 1 to 1024"},
      {{"--workers", "2x"}, Parsed::kError, "a number of 1 to 1024"},
      {{"--workers", "-1"}, Parsed::kError, "a number of 1 to 1024"},
      {{"--timeout", ""}, Parsed::kError, "seconds"},
      {{"--max-requests", "99999999999"}, Parsed::kError, "1000000000"},
      {{"--max-body", "2000000000000"}, Parsed::kError, "bytes up to 1099511627776"},
      {{"--socket-mode", "0800"}, Parsed::kError, "octal mode"},
      {{"--socket-mode", "17777"}, Parsed::kError, "octal mode"},
      {{"--listen", "host:"}, Parsed::kError, "[ADDRESS:]PORT"},
      {{"--listen", ":80"}, Parsed::kError, "[ADDRESS:]PORT"},
      {{"--listen", "70000"}, Parsed::kError, "[ADDRESS:]PORT"},
      {{"--extension", "a/b"}, Parsed::kError, "without '/'"},
      {{"--socket", ""}, Parsed::kError, "not a name"},
      {{"--allow-root=yes"}, Parsed::kError, "takes no value"},
      {{"--socket", "/s", "--listen", "80"}, Parsed::kError, "exclude each other"},
  };
  for (const OptionRun& run : runs) {
    Options options;
    std::string message;
    EXPECT_EQ(ParseWords(run.words, options, message), run.parsed) << run.words[0];
    EXPECT_NE(message.find(run.message), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace voq::fcgi
