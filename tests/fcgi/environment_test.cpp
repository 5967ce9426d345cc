#include "fcgi/environment.h"

#include <gtest/gtest.h>

#include <vector>

namespace voq::fcgi {
namespace {

std::vector<std::string> Entries(char** built) {
  std::vector<std::string> entries;
  for (; *built; ++built) entries.emplace_back(*built);
  return entries;
}

TEST(FcgiEnvironment, KeepsThePoolsVariablesButNoHttpOnes) {
  const char* pool[] = {"PATH=/usr/bin", "HTTP_PROXY=http://evil", "HTTP_HOST=x", "LANG=C.UTF-8",
                        "NOEQUALS", "=nameless", "REGINA_ADDON_DIR=/lib/v", nullptr};
  Environment environment;
  environment.Capture(const_cast<char**>(pool));
  EXPECT_EQ(environment.Kept(),
            (std::vector<std::string>{"PATH=/usr/bin", "LANG=C.UTF-8", "REGINA_ADDON_DIR=/lib/v"}));
  EXPECT_EQ(Entries(environment.Build(nullptr)), environment.Kept());
}

TEST(FcgiEnvironment, ParametersOverThePoolAndNeverHttpProxy) {
  const char* pool[] = {"PATH=/usr/bin", "LANG=C", "TMPDIR=/tmp", nullptr};
  const char* params[] = {"SCRIPT_FILENAME=/srv/a.rexx", "LANG=fr_FR", "HTTP_PROXY=http://evil",
                          "HTTP_COOKIE=a=1", "LANG=de_DE", "=x", "BARE", "QUERY_STRING=", nullptr};
  Environment environment;
  environment.Capture(const_cast<char**>(pool));
  EXPECT_EQ(Entries(environment.Build(const_cast<char**>(params))),
            (std::vector<std::string>{"PATH=/usr/bin", "TMPDIR=/tmp", "SCRIPT_FILENAME=/srv/a.rexx",
                                      "LANG=fr_FR", "HTTP_COOKIE=a=1", "QUERY_STRING="}));
}

TEST(FcgiEnvironment, TheProgramSeesItsPathAsCgiGivesIt) {
  const char* params[] = {"SCRIPT_FILENAME=proxy:fcgi://localhost//srv/a.rexx", "DOCUMENT_ROOT=/srv",
                          nullptr};
  Environment environment;
  environment.Capture(nullptr);
  EXPECT_EQ(Entries(environment.Build(const_cast<char**>(params))),
            (std::vector<std::string>{"SCRIPT_FILENAME=/srv/a.rexx", "DOCUMENT_ROOT=/srv"}));
}

TEST(FcgiEnvironment, ARequestLeavesNothingForTheNext) {
  const char* pool[] = {"PATH=/bin", nullptr};
  const char* first[] = {"A=1", "B=2", nullptr};
  const char* second[] = {"C=3", nullptr};
  Environment environment;
  environment.Capture(const_cast<char**>(pool));
  environment.Build(const_cast<char**>(first));
  EXPECT_EQ(Entries(environment.Build(const_cast<char**>(second))),
            (std::vector<std::string>{"PATH=/bin", "C=3"}));
}

}  // namespace
}  // namespace voq::fcgi
