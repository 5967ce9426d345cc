/*
 * Loads site settings from a made-up environment and checks the resulting fields and the logged
 * text against tables of expected results. A case fills a FakeEnv, hands it to LoadSiteConfig with
 * a FakeOutput and its own ScopedSite, and then reads the site and the output. The recurring rule
 * is that a refused value costs only its own setting: the default or a fallback is used and the
 * rest of the load goes on. Many rows compare messages letter by letter, so a changed wording,
 * bound or default in the loader needs the matching rows changed too.
 */
#include "frame/site_config.h"

#include <gtest/gtest.h>

#include "platform/memory.h"
#include "tests/fakes/fake_host.h"

namespace voq {
namespace {

using testing::FakeEnv;
using testing::FakeOutput;

// One row: env is the whole environment the loader sees, and the other three are what must come
// out. An empty printed demands silence.
struct SiteCase {
  std::map<std::string, std::string> env;
  const char* root;
  const char* drive;
  const char* printed;
};

// GoogleTest finds this through the namespace of SiteCase, so the two must stay together. A
// failing row is then named by its variables, such as "VOQ_DRIVE=D: ", and the row without
// variables by words, as it would otherwise print as nothing.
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
  // Holds for the row with the missing SITE_ROOT as well: a refused variable is logged, but the
  // site still counts as loaded.
  EXPECT_TRUE(site.loaded);
  EXPECT_EQ(site.DocumentRoot(), c.root);
  EXPECT_EQ(site.DataDrive(), c.drive);
  EXPECT_EQ(out.text(), c.printed);
  // Even the row that logs a message must not cause a flush.
  EXPECT_EQ(out.flushes, 0);
}

// A root gets a backslash unless it already ends in one: "D:\www" and "D:\www\" both give
// "D:\www\". A forward slash does not count, so "/srv/site/" becomes "/srv/site/\". DOCUMENT_ROOT
// wins over VOQ_DOCUMENT_ROOT_PATH, and when set but empty it yields "\" instead of the default. A
// leading "=" in VOQ_DOCUMENT_ROOT_PATH names another variable to read; if that one is not set,
// the default root stays and a message is logged. The drive is taken as it stands, with nothing
// added.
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
                 "C:\\WWW\\HTML\\", "C:", "VOQCFG030E Environment variablere SITE_ROOT does not exist\n"},
        SiteCase{{{"VOQ_DRIVE", "D:"}}, "C:\\WWW\\HTML\\", "D:", ""},
        SiteCase{{{"VOQ_DRIVE", "/var/lib/voqserv"}}, "C:\\WWW\\HTML\\", "/var/lib/voqserv", ""}));

// The upper bounds are inclusive: 1073741824 is taken, while 1073741825 is refused and leaves
// 4096. A value must be digits from start to end, so "64k", " 5", "-1" and the empty string are
// refused whole instead of being read as far as they go. The longest number does not fit 64 bits
// and must be refused too, not wrapped into something that looks acceptable.
TEST(LoadSiteConfig, ReadsTheInputBoundsAndTheUploadDirectory) {
  // In the upload column, 10ull << 20 is 10 * 1048576 = 10485760, the number the messages print as
  // the default. Where both variables are refused, the form data message comes first.
  struct {
    std::map<std::string, std::string> env;
    size_t form;
    unsigned long long upload;
    const char* dir;
    const char* printed;
  } cases[] = {
      {{}, 4096, 10ull << 20, "", ""},
      {{{"VOQ_MAX_FORM_DATA", "1000000"}, {"VOQ_MAX_UPLOAD", "4000000"}, {"VOQ_UPLOAD_DIR", "/tmp/up"}},
       1000000, 4000000, "/tmp/up", ""},
      {{{"VOQ_MAX_FORM_DATA", "0"}, {"VOQ_UPLOAD_DIR", ""}}, 0, 10ull << 20, "", ""},
      {{{"VOQ_MAX_FORM_DATA", "1073741824"}}, 1073741824, 10ull << 20, "", ""},
      {{{"VOQ_MAX_FORM_DATA", "1073741825"}}, 4096, 10ull << 20, "",
       "VOQCFG054E Environment variable VOQ_MAX_FORM_DATA is not a number of bytes up to 1073741824: "
       "\"1073741825\" is ignored and 4096 is used.\n"},
      {{{"VOQ_MAX_FORM_DATA", "64k"}, {"VOQ_MAX_UPLOAD", ""}}, 4096, 10ull << 20, "",
       "VOQCFG054E Environment variable VOQ_MAX_FORM_DATA is not a number of bytes up to 1073741824: "
       "\"64k\" is ignored and 4096 is used.\n"
       "VOQCFG054E Environment variable VOQ_MAX_UPLOAD is not a number of bytes up to 1125899906842624: "
       "\"\" is ignored and 10485760 is used.\n"},
      {{{"VOQ_MAX_FORM_DATA", " 5"}, {"VOQ_MAX_UPLOAD", "-1"}}, 4096, 10ull << 20, "",
       "VOQCFG054E Environment variable VOQ_MAX_FORM_DATA is not a number of bytes up to 1073741824: "
       "\" 5\" is ignored and 4096 is used.\n"
       "VOQCFG054E Environment variable VOQ_MAX_UPLOAD is not a number of bytes up to 1125899906842624: "
       "\"-1\" is ignored and 10485760 is used.\n"},
      {{{"VOQ_MAX_UPLOAD", "99999999999999999999999"}}, 4096, 10ull << 20, "",
       "VOQCFG054E Environment variable VOQ_MAX_UPLOAD is not a number of bytes up to 1125899906842624: "
       "\"99999999999999999999999\" is ignored and 10485760 is used.\n"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    env.vars = c.env;
    FakeOutput out;
    testing::ScopedSite site;
    LoadSiteConfig(site, env, out);
    EXPECT_EQ(site.max_form_data, c.form);
    EXPECT_EQ(site.max_upload, c.upload);
    EXPECT_EQ(site.UploadDir(), c.dir);
    EXPECT_EQ(out.text(), c.printed);
    EXPECT_EQ(out.flushes, 0);
  }
}

// Counts and byte sizes are refused with different messages: VOQCFG058E for the fields and files,
// VOQCFG054E for the cookie data. Zero is a valid count, so "0" files must give 0 and not fall
// back to 100.
TEST(LoadSiteConfig, ReadsTheCountBoundsAndTheCookieBound) {
  struct {
    std::map<std::string, std::string> env;
    unsigned fields, files;
    size_t cookies;
    const char* printed;
  } cases[] = {
      {{}, 2000, 100, 16384, ""},
      {{{"VOQ_MAX_FIELDS", "50"}, {"VOQ_MAX_FILES", "0"}, {"VOQ_MAX_COOKIE_DATA", "8192"}}, 50, 0, 8192, ""},
      {{{"VOQ_MAX_FIELDS", "1000001"}, {"VOQ_MAX_FILES", "2k"}}, 2000, 100, 16384,
       "VOQCFG058E Environment variable VOQ_MAX_FIELDS is not a whole number up to 1000000: "
       "\"1000001\" is ignored and 2000 is used.\n"
       "VOQCFG058E Environment variable VOQ_MAX_FILES is not a whole number up to 100000: "
       "\"2k\" is ignored and 100 is used.\n"},
      {{{"VOQ_MAX_COOKIE_DATA", "-1"}}, 2000, 100, 16384,
       "VOQCFG054E Environment variable VOQ_MAX_COOKIE_DATA is not a number of bytes up to 1073741824: "
       "\"-1\" is ignored and 16384 is used.\n"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    env.vars = c.env;
    FakeOutput out;
    testing::ScopedSite site;
    LoadSiteConfig(site, env, out);
    EXPECT_EQ(site.max_fields, c.fields);
    EXPECT_EQ(site.max_files, c.files);
    EXPECT_EQ(site.max_cookie_data, c.cookies);
    EXPECT_EQ(out.text(), c.printed);
  }
}

// Extension: VOQ_MAX_LOOP, the most passes of a page's loop.
TEST(LoadSiteConfig, ReadsTheLoopBound) {
  // A null pointer stands for a variable that is not set, which differs from "": the first is
  // silent, the second is refused with a message. The bound is inclusive, so 100000000 is kept and
  // 100000001 falls back to 100000.
  const std::pair<const char*, unsigned long> cases[] = {
      {nullptr, 100000}, {"0", 0}, {"500000", 500000}, {"100000000", 100000000}, {"100000001", 100000},
      {"1e6", 100000}, {"", 100000}};
  for (const auto& [value, bound] : cases) {
    FakeEnv env;
    // Leaving the key out is what makes the unset case; a std::string must not be built from a
    // null pointer.
    if (value != nullptr) env.vars["VOQ_MAX_LOOP"] = value;
    FakeOutput out;
    testing::ScopedSite site;
    LoadSiteConfig(site, env, out);
    EXPECT_EQ(site.max_loop, bound) << (value ? value : "unset");
    // Silence is expected when the value was taken, when nothing was set, or when the value is the
    // default itself. For "1e6" the bound is 100000 and none of the three holds, so there must be
    // a message.
    EXPECT_EQ(out.text().empty(), bound != 100000 || value == nullptr || std::string(value) == "100000") << (value ? value : "unset");
  }
}

// VOQ_LOCK_TIMEOUT: whole milliseconds up to an hour; anything else keeps
// the default.
TEST(LoadSiteConfig, ReadsTheLockTimeout) {
  // The limit is 60 * 60 * 1000 = 3600000 and is itself allowed; 3600001 gives the default of
  // 5000. Zero is kept as 0. Fractions, signs, units and a leading blank are refused, and so is a
  // number too long for 64 bits.
  const std::pair<const char*, long> cases[] = {
      {nullptr, 5000}, {"250", 250}, {"0", 0}, {"3600000", 3600000}, {"3600001", 5000},
      {"", 5000},      {"1.5", 5000}, {"-1", 5000}, {"10s", 5000}, {" 10", 5000},
      {"99999999999999999999", 5000}};
  for (const auto& [value, ms] : cases) {
    FakeEnv env;
    if (value != nullptr) env.vars["VOQ_LOCK_TIMEOUT"] = value;
    FakeOutput out;
    testing::ScopedSite site;
    LoadSiteConfig(site, env, out);
    EXPECT_EQ(site.lock_timeout_ms, ms) << (value ? value : "not set");
    // Unlike the loop bound, a refused lock timeout falls back without a message, so this holds
    // for each row.
    EXPECT_EQ(out.text(), "");
  }
}

// The store's settings: each override falls back to VOQ_STORE, VOQ_STORE to
// the file; an invalid value is told, without the password it may hold.
TEST(LoadSiteConfig, ReadsTheStoreSettings) {
  struct {
    std::map<std::string, std::string> env;
    const char* counters;
    const char* sessions;
    const char* site_name;
    long timeout_ms;
    long retry_ms;
    const char* printed;
  } cases[] = {
      {{}, "file", "file", "", 250, 1000, ""},
      {{{"VOQ_STORE", "redis+unix:///run/r.sock"}}, "redis+unix:///run/r.sock", "redis+unix:///run/r.sock", "", 250,
       1000, ""},
      {{{"VOQ_STORE", "redis://h"}, {"VOQ_COUNTER_STORE", "file"}}, "file", "redis://h", "", 250, 1000, ""},
      {{{"VOQ_SESSION_STORE", "redis://h/2"}}, "file", "redis://h/2", "", 250, 1000, ""},
      {{{"VOQ_SITE", "shop"}, {"VOQ_STORE_TIMEOUT", "100"}, {"VOQ_STORE_RETRY", "0"}}, "file", "file", "shop", 100, 0,
       ""},
      {{{"VOQ_STORE_TIMEOUT", "0"}}, "file", "file", "", 1, 1000, ""},
      {{{"VOQ_STORE", "redis://:secret@h:0"}}, "file", "file", "", 250, 1000,
       "VOQCFG077E Environment variable VOQ_STORE is invalid: the port is not a number from 1 to 65535. "
       "The file is used.\n"},
      {{{"VOQ_STORE", "redis://h"}, {"VOQ_COUNTER_STORE", "redis:/:secret@h"}}, "redis://h", "redis://h", "", 250,
       1000,
       "VOQCFG077E Environment variable VOQ_COUNTER_STORE is invalid: it is neither \"file\", redis://host nor "
       "redis+unix:///path. VOQ_STORE's store is used.\n"},
      {{{"VOQ_SITE", "my site"}}, "file", "file", "", 250, 1000,
       "VOQCFG077E Environment variable VOQ_SITE is invalid: \"my site\" is not 1 to 200 printable characters "
       "without blanks and braces. The data directory's name is used.\n"},
      {{{"VOQ_SITE", "{x}"}}, "file", "file", "", 250, 1000,
       "VOQCFG077E Environment variable VOQ_SITE is invalid: \"{x}\" is not 1 to 200 printable characters "
       "without blanks and braces. The data directory's name is used.\n"},
      {{{"VOQ_STORE_TIMEOUT", "60001"}, {"VOQ_STORE_RETRY", "1s"}}, "file", "file", "", 250, 1000,
       "VOQCFG058E Environment variable VOQ_STORE_TIMEOUT is not a whole number up to 60000: \"60001\" is ignored "
       "and 250 is used.\n"
       "VOQCFG058E Environment variable VOQ_STORE_RETRY is not a whole number up to 3600000: \"1s\" is ignored and "
       "1000 is used.\n"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    env.vars = c.env;
    FakeOutput out;
    testing::ScopedSite site;
    LoadSiteConfig(site, env, out);
    EXPECT_EQ(site.CounterStore(), c.counters);
    EXPECT_EQ(site.SessionStore(), c.sessions);
    EXPECT_EQ(site.SiteName(), c.site_name);
    EXPECT_EQ(site.store_timeout_ms, c.timeout_ms);
    EXPECT_EQ(site.store_retry_ms, c.retry_ms);
    EXPECT_EQ(out.text(), c.printed);
    // Looks redundant after the exact comparison, but it also catches a password copied by mistake
    // into a row's expected text.
    EXPECT_EQ(out.text().find("secret"), std::string::npos);
  }
}

// The site holds the path exactly as the variable gave it, and not a password in its place.
TEST(LoadSiteConfig, KeepsThePasswordFilesPathOnly) {
  FakeEnv env;
  env.vars["VOQ_STORE_PASSWORD_FILE"] = "/etc/voqserv/store-password";
  FakeOutput out;
  testing::ScopedSite site;
  LoadSiteConfig(site, env, out);
  EXPECT_EQ(site.StorePasswordFile(), "/etc/voqserv/store-password");
}

// Checked in two parts: the table sets one variable at a time and looks only at the log, then all
// six are set together and the fields are read. The message depends on the kind of setting:
// VOQCFG075E for the cookie name and the secure mode, VOQCFG058E for the times, VOQCFG054E for the
// data size.
TEST(LoadSiteConfig, ReadsTheSessionSettings) {
  struct Case {
    const char* name;
    const char* value;
    const char* line;  // the start of what the log says; "" for nothing
  } cases[] = {
      {"VOQ_SESSION_COOKIE", "SHOP_ID", ""},
      {"VOQ_SESSION_COOKIE", "a;b", "VOQCFG075E Environment variable VOQ_SESSION_COOKIE is not a cookie name"},
      {"VOQ_SESSION_COOKIE", "", "VOQCFG075E"},
      {"VOQ_SESSION_SECURE", "always", ""},
      {"VOQ_SESSION_SECURE", "yes", "VOQCFG075E Environment variable VOQ_SESSION_SECURE is not always, never or auto"},
      {"VOQ_SESSION_IDLE", "60", ""},
      {"VOQ_SESSION_IDLE", "1h", "VOQCFG058E Environment variable VOQ_SESSION_IDLE"},
      {"VOQ_SESSION_LIFE", "316224001", "VOQCFG058E"},
      {"VOQ_SESSION_PERSIST", "86400", ""},
      {"VOQ_SESSION_MAX_DATA", "100", ""},
      {"VOQ_SESSION_MAX_DATA", "16777217", "VOQCFG054E"},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    env.vars[c.name] = c.value;
    FakeOutput out;
    testing::ScopedSite site;
    LoadSiteConfig(site, env, out);
    // Compares only as many characters as the row gives, so a row may hold just the message
    // number. An empty line would match whatever was logged, which is why the next check demands
    // an empty log for those rows.
    EXPECT_EQ(out.text().substr(0, std::string(c.line).size()), c.line) << c.name << "=" << c.value;
    if (std::string(c.line).empty()) {
      EXPECT_EQ(out.text(), "") << c.name << "=" << c.value;
    }
  }
  FakeEnv env;
  env.vars = {{"VOQ_SESSION_COOKIE", "SHOP_ID"}, {"VOQ_SESSION_SECURE", "never"}, {"VOQ_SESSION_PERSIST", "86400"},
              {"VOQ_SESSION_IDLE", "60"},        {"VOQ_SESSION_LIFE", "600"},     {"VOQ_SESSION_MAX_DATA", "100"}};
  FakeOutput out;
  testing::ScopedSite site;
  // Read before the load, this shows that the default name is there from the start and that
  // SHOP_ID below comes from the environment.
  EXPECT_EQ(site.SessionCookie(), "VOQSID");
  LoadSiteConfig(site, env, out);
  EXPECT_EQ(site.SessionCookie(), "SHOP_ID");
  EXPECT_EQ(site.session_secure, SiteConfig::SecureCookie::kNever);
  EXPECT_EQ(site.session_persist, 86400);
  EXPECT_EQ(site.session_idle, 60);
  EXPECT_EQ(site.session_life, 600);
  EXPECT_EQ(site.session_max_data, 100u);
}

// A fixed buffer on the way would cut the value. All 5000 characters must arrive, plus the added
// backslash, 5001 in all.
TEST(LoadSiteConfig, TakesLongValuesWhole) {
  FakeEnv env;
  std::string root(5000, 'r');
  env.vars["DOCUMENT_ROOT"] = root;
  FakeOutput out;
  testing::ScopedSite site;
  LoadSiteConfig(site, env, out);
  EXPECT_EQ(site.DocumentRoot(), root + "\\");
}

// A failed allocation while storing a setting must leave the earlier value in place and must not
// stop the load.
TEST(LoadSiteConfig, OutOfMemoryKeepsTheFieldAsItWas) {
  FakeEnv env;
  env.vars["DOCUMENT_ROOT"] = "/srv";
  FakeOutput out;
  testing::ScopedSite site;
  // Armed only after the environment is filled and disarmed before the checks, so that
  // LoadSiteConfig alone runs under the fault.
  allocation_faults().Arm(1, true);
  LoadSiteConfig(site, env, out);
  allocation_faults().Disarm();
  // The default root, not "/srv\" and not a half-written text.
  EXPECT_EQ(site.DocumentRoot(), SiteConfig::kDefaultDocumentRoot);
  EXPECT_TRUE(site.loaded);
}

}  // namespace
}  // namespace voq
