/*
 * Checks how LoadSiteConfig fills a site from environment variables: the document root, the data
 * drive and the lock timeout. Each case gives a FakeEnv and a FakeOutput to a fresh ScopedSite,
 * then compares the fields and anything printed. Values that are missing or cannot be used must
 * leave the defaults in place, and the load still counts as done.
 */
#include "frame/site_config.h"

#include <gtest/gtest.h>

#include "platform/memory.h"
#include "tests/fakes/fake_host.h"

namespace voq {
namespace {

using testing::FakeEnv;
using testing::FakeOutput;

struct SiteCase {
  std::map<std::string, std::string> env;
  const char* root;
  const char* drive;
  const char* printed;
};

void PrintTo(const SiteCase& c, std::ostream* os) {
  for (const auto& [name, value] : c.env) *os << name << "=" << value << " ";
  if (c.env.empty()) *os << "nothing set";
}

class LoadSiteConfigTest : public ::testing::TestWithParam<SiteCase> {};

TEST_P(LoadSiteConfigTest, ReadsTheEnvironment) {
  const SiteCase& c = GetParam();
  FakeEnv env;
  env.vars = c.env;
  FakeOutput out;
  testing::ScopedSite site;
  LoadSiteConfig(site, env, out);
  EXPECT_TRUE(site.loaded);
  EXPECT_EQ(site.DocumentRoot(), c.root);
  EXPECT_EQ(site.DataDrive(), c.drive);
  EXPECT_EQ(out.text(), c.printed);
  // The diagnostic is only written here; flushing it is left to the caller.
  EXPECT_EQ(out.flushes, 0);
}

// A root gets a closing backslash unless it has one; a closing slash does not count, so
// "/srv/site/" becomes "/srv/site/\". An empty DOCUMENT_ROOT still counts as set and gives a lone
// backslash. DOCUMENT_ROOT wins over VOQ_DOCUMENT_ROOT_PATH, where a leading "=" names another
// variable to read. If that one is missing, the default stays and a diagnostic is printed.
INSTANTIATE_TEST_SUITE_P(
    Variables, LoadSiteConfigTest,
    ::testing::Values(
        SiteCase{{}, "C:\\WWW\\HTML\\", "C:", ""},
        SiteCase{{{"DOCUMENT_ROOT", "D:\\www"}}, "D:\\www\\", "C:", ""},
        SiteCase{{{"DOCUMENT_ROOT", "D:\\www\\"}}, "D:\\www\\", "C:", ""},
        SiteCase{{{"DOCUMENT_ROOT", ""}}, "\\", "C:", ""},
        SiteCase{{{"DOCUMENT_ROOT", "/srv/site/"}}, "/srv/site/\\", "C:", ""},
        SiteCase{{{"DOCUMENT_ROOT", "A"}, {"VOQ_DOCUMENT_ROOT_PATH", "B"}}, "A\\", "C:", ""},
        SiteCase{{{"VOQ_DOCUMENT_ROOT_PATH", "E:\\pages"}}, "E:\\pages\\", "C:", ""},
        SiteCase{{{"VOQ_DOCUMENT_ROOT_PATH", "=SITE_ROOT"}, {"SITE_ROOT", "E:\\site"}}, "E:\\site\\", "C:", ""},
        SiteCase{{{"VOQ_DOCUMENT_ROOT_PATH", "=SITE_ROOT"}},
                 "C:\\WWW\\HTML\\", "C:", "VOQCFG030E Environment variablere SITE_ROOT does not exist"},
        SiteCase{{{"VOQ_DRIVE", "D:"}}, "C:\\WWW\\HTML\\", "D:", ""},
        SiteCase{{{"VOQ_DRIVE", "/var/lib/voqserv"}}, "C:\\WWW\\HTML\\", "/var/lib/voqserv", ""}));

// VOQ_LOCK_TIMEOUT: whole milliseconds up to an hour; anything else keeps
// the default.
TEST(LoadSiteConfig, ReadsTheLockTimeout) {
  // 3600000 is the last value taken, and one more falls back to 5000. Zero is a valid timeout. The
  // row of twenty nines is too large for a 64-bit long, so it must be caught as out of range and
  // not wrap.
  const std::pair<const char*, long> cases[] = {
      {nullptr, 5000}, {"250", 250}, {"0", 0}, {"3600000", 3600000}, {"3600001", 5000},
      {"", 5000},      {"1.5", 5000}, {"-1", 5000}, {"10s", 5000}, {" 10", 5000},
      {"99999999999999999999", 5000}};
  for (const auto& [value, ms] : cases) {
    FakeEnv env;
    // A null row leaves the variable unset, which is a different case from the empty string.
    if (value != nullptr) env.vars["VOQ_LOCK_TIMEOUT"] = value;
    FakeOutput out;
    testing::ScopedSite site;
    LoadSiteConfig(site, env, out);
    EXPECT_EQ(site.lock_timeout_ms, ms) << (value ? value : "not set");
    EXPECT_EQ(out.text(), "");
  }
}

TEST(LoadSiteConfig, TakesLongValuesWhole) {
  FakeEnv env;
  std::string root(5000, 'r');
  env.vars["DOCUMENT_ROOT"] = root;
  FakeOutput out;
  testing::ScopedSite site;
  LoadSiteConfig(site, env, out);
  EXPECT_EQ(site.DocumentRoot(), root + "\\");
}

TEST(LoadSiteConfig, OutOfMemoryKeepsTheFieldAsItWas) {
  FakeEnv env;
  env.vars["DOCUMENT_ROOT"] = "/srv";
  FakeOutput out;
  testing::ScopedSite site;
  allocation_faults().Arm(1, true);
  LoadSiteConfig(site, env, out);
  // Disarmed before the checks, so that they do not run with the fault still set.
  allocation_faults().Disarm();
  EXPECT_EQ(site.DocumentRoot(), SiteConfig::kDefaultDocumentRoot);
  EXPECT_TRUE(site.loaded);
}

}  // namespace
}  // namespace voq
