/*
 * Checks how a program's environment is put together in two steps. Capture filters the pool's own
 * variables, once, into a kept list with a fixed PATH, to which the extra options may add. Build
 * then lays one request's parameters over that list and gives a null-terminated array, which
 * Entries copies into strings for comparing; order counts in these comparisons.
 */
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

TEST(FcgiEnvironment, AFixedBaseAndOnlyTheLanguageZoneAndInterpretersOfThePool) {
  const char* pool[] = {"PATH=/home/me/bin:/usr/bin", "HTTP_PROXY=http://evil", "HTTP_HOST=x",
                        "LANG=C.UTF-8", "NOEQUALS", "=nameless", "REGINA_ADDON_DIR=/lib/v",
                        "HOME=/root", "SECRET=s3", "LC_ALL=C", "TZ=UTC", "LD_LIBRARY_PATH=/lib/v",
                        "VOQ_DRIVE=/srv", "VOQ=", "LC_=x", "TMPDIR=/var/tmp", nullptr};
  // The pool's PATH gives way to the fixed one, and entries without '=' or without a name are
  // dropped. "LC_=x" stays although nothing follows the prefix, while "VOQ=", without the
  // underscore, does not.
  Environment environment;
  environment.Capture(const_cast<char**>(pool));
  EXPECT_EQ(environment.Kept(),
            (std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                                      "REGINA_ADDON_DIR=/lib/v", "LC_ALL=C", "TZ=UTC",
                                      "LD_LIBRARY_PATH=/lib/v", "VOQ_DRIVE=/srv", "LC_=x"}));
  EXPECT_EQ(Entries(environment.Build(nullptr)), environment.Kept());
}

TEST(FcgiEnvironment, AnythingElseOnlyThroughEnvOptions) {
  const char* pool[] = {"PATH=/opt/bin", "HOME=/root", "TMPDIR=/var/tmp", "LANG=C", nullptr};
  std::vector<std::string> extra = {"TMPDIR",           // the pool's own value
                                    "ABSENT",           // none: nothing
                                    "GREETING=a=b",     // as given
                                    "PATH=/opt/bin",    // over the base
                                    "LANG=fr_FR",       // over the pool's
                                    "HTTP_HOST=forged", // never
                                    "=x"};
  Environment environment;
  // An option that names a variable already kept replaces it in place, so PATH and LANG stay in
  // front; the others are appended. GREETING is split at its first '=', which leaves "a=b" as its
  // value.
  environment.Capture(const_cast<char**>(pool), extra);
  EXPECT_EQ(environment.Kept(), (std::vector<std::string>{"PATH=/opt/bin", "LANG=fr_FR",
                                                          "TMPDIR=/var/tmp", "GREETING=a=b"}));
}

TEST(FcgiEnvironment, ParametersOverThePoolAndNeverHttpProxy) {
  const char* pool[] = {"PATH=/usr/bin", "LANG=C", "TMPDIR=/tmp", nullptr};
  std::vector<std::string> extra = {"TMPDIR"};
  const char* params[] = {"SCRIPT_FILENAME=/srv/a.rexx", "LANG=fr_FR", "HTTP_PROXY=http://evil",
                          "HTTP_COOKIE=a=1", "LANG=de_DE", "=x", "BARE", "QUERY_STRING=", nullptr};
  // The request's LANG=fr_FR removes the pool's LANG=C and stands at its own place among the
  // parameters; the second LANG is dropped, as the first one wins. HTTP_COOKIE passes where
  // HTTP_PROXY does not, and an empty value, as in "QUERY_STRING=", is kept.
  Environment environment;
  environment.Capture(const_cast<char**>(pool), extra);
  EXPECT_EQ(Entries(environment.Build(const_cast<char**>(params))),
            (std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "TMPDIR=/tmp", "SCRIPT_FILENAME=/srv/a.rexx",
                                      "LANG=fr_FR", "HTTP_COOKIE=a=1", "QUERY_STRING="}));
}

TEST(FcgiEnvironment, TheProgramSeesItsPathAsCgiGivesIt) {
  const char* params[] = {"SCRIPT_FILENAME=proxy:fcgi://localhost//srv/a.rexx", "DOCUMENT_ROOT=/srv",
                          nullptr};
  Environment environment;
  // With no pool only the fixed PATH is left. The proxy prefix goes up to the host and one slash,
  // which leaves /srv/a.rexx.
  environment.Capture(nullptr);
  EXPECT_EQ(Entries(environment.Build(const_cast<char**>(params))),
            (std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin",
                                      "SCRIPT_FILENAME=/srv/a.rexx", "DOCUMENT_ROOT=/srv"}));
}

TEST(FcgiEnvironment, ARequestLeavesNothingForTheNext) {
  const char* pool[] = {"PATH=/bin", nullptr};
  const char* first[] = {"A=1", "B=2", nullptr};
  const char* second[] = {"C=3", nullptr};
  Environment environment;
  environment.Capture(const_cast<char**>(pool));
  // Built only for what it might leave behind: A and B must be missing from the second result.
  environment.Build(const_cast<char**>(first));
  EXPECT_EQ(Entries(environment.Build(const_cast<char**>(second))),
            (std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "C=3"}));
}

}  // namespace
}  // namespace voq::fcgi
