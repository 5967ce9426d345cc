/*
 * Tests VOQLoad and VOQDrop against a fake registrar that records each request and can refuse
 * chosen names. VOQLoad registers the functions in table order and then the HTML environment,
 * reads the configuration into the site, and reports trouble on the log it is given. Both set a
 * message that counts the functions accepted.
 */
#include <gtest/gtest.h>

#include "frame/functions.h"
#include "tests/fakes/fake_host.h"

namespace voq {
namespace {

using testing::Harness;

// VOQLoad's and VOQDrop's count, from the table of functions.
std::string Counted(const char* verb) { return std::to_string(kFunctionCount) + " functions were " + verb + "."; }

TEST(VoqLoad, RegistersEveryNameThenTheEnvironmentAndSaysSo) {
  Harness h;
  testing::ScopedSite site;
  testing::FakeOutput log;
  // VoqLoad takes a site and a log besides the call, so a lambda supplies them. The arguments
  // passed have no effect.
  EXPECT_EQ(h.Run([&](Call& c) { VoqLoad(c, site, log); }, {"ignored", std::nullopt}), "0");
  ASSERT_EQ(h.registrar.calls.size(), kFunctionCount + 1);
  // The positions follow the table of functions, so a new entry placed before the end shifts those
  // after it.
  EXPECT_EQ(h.registrar.calls[0], "register VOQAssign");
  EXPECT_EQ(h.registrar.calls[13], "register VOQUtils");
  EXPECT_EQ(h.registrar.calls[14], "register VOQEscape");
  EXPECT_EQ(h.registrar.calls[15], "register VOQDecode");
  EXPECT_EQ(h.registrar.calls[16], "register VOQSession");
  EXPECT_EQ(h.registrar.calls[17], "register VOQField");
  EXPECT_EQ(h.registrar.calls[19], "register VOQKeep");
  EXPECT_EQ(h.registrar.calls[kFunctionCount], "environment HTML");
  EXPECT_EQ(h.out.text(), "");
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(h.Msgi(), "VOQLDF003I");
  EXPECT_EQ(h.Retc(), "0");
  EXPECT_EQ(h.Mtxt(), Counted("loaded"));
  EXPECT_TRUE(site.loaded);
}

// On the log (standard error), never on standard output, where a line before
// the header block would spoil the page.
TEST(VoqLoad, ReportsEachRefusalOnItsOwnFlushedLineOfTheLog) {
  Harness h;
  // Each name is refused with the return code that has to appear in its line.
  h.registrar.refuse = {{"VOQCount", 40}, {"VOQUtils", 20}, {"HTML", 50}};
  testing::ScopedSite site;
  testing::FakeOutput log;
  EXPECT_EQ(h.Run([&](Call& c) { VoqLoad(c, site, log); }), "0");
  EXPECT_EQ(log.text(),
            "Return code 40 from RexxRegisterFunctionDll for VOQCount().\n"
            "Return code 20 from RexxRegisterFunctionDll for VOQUtils().\n"
            "Return code 50 from RexxRegisterSubcomDll for HTML environment\n");
  EXPECT_EQ(log.flushes, 4);
  EXPECT_EQ(h.out.text(), "");
  // Three requests are refused but only two are functions; the HTML environment is not part of the
  // count.
  EXPECT_EQ(h.Mtxt(), std::to_string(kFunctionCount - 2) + " functions were loaded.");
}

TEST(VoqLoad, ReadsTheEnvironmentOncePerProcess) {
  Harness h;
  h.env.vars["DOCUMENT_ROOT"] = "/first";
  testing::ScopedSite site;
  testing::FakeOutput log;
  h.Run([&](Call& c) { VoqLoad(c, site, log); });
  h.env.vars["DOCUMENT_ROOT"] = "/second";
  h.Run([&](Call& c) { VoqLoad(c, site, log); });
  // The second load leaves the first root in place although the variable has changed. The root is
  // kept with a backslash added at its end.
  EXPECT_EQ(site.DocumentRoot(), "/first\\");
}

// Bad settings do not stop the load: every function is still counted as loaded, and 4096 stands in
// for the size that cannot be read. A value that begins with "=" names another variable, here
// NOPE, to take the path from.
TEST(VoqLoad, FlushesTheConfigurationDiagnosticsToTheLog) {
  Harness h;
  h.env.vars["VOQ_DOCUMENT_ROOT_PATH"] = "=NOPE";
  h.env.vars["VOQ_MAX_FORM_DATA"] = "64k";
  testing::ScopedSite site;
  testing::FakeOutput log;
  h.Run([&](Call& c) { VoqLoad(c, site, log); });
  EXPECT_EQ(log.text(),
            "VOQCFG030E Environment variablere NOPE does not exist\n"
            "VOQCFG054E Environment variable VOQ_MAX_FORM_DATA is not a number of bytes up to 1073741824: "
            "\"64k\" is ignored and 4096 is used.\n");
  EXPECT_EQ(log.flushed, log.text().size());
  EXPECT_EQ(h.out.text(), "");
  EXPECT_EQ(h.Mtxt(), Counted("loaded"));
}

TEST(VoqDrop, CountsOnlyAcceptedDeregistrationsAndAlwaysReturnsZero) {
  Harness h;
  EXPECT_EQ(h.Run(VoqDrop, {"x", "y"}), "0");
  EXPECT_EQ(h.Mtxt(), Counted("dropped"));
  EXPECT_EQ(h.registrar.calls.back(), "drop environment HTML");
  // Refuses every function, which brings the count to 0 while the result and the message number
  // stay those of a success.
  for (const FunctionListEntry& f : kFunctionList) h.registrar.refuse[f.name] = 30;
  EXPECT_EQ(h.Run(VoqDrop), "0");
  EXPECT_EQ(h.Msgi(), "VOQDRF002I");
  EXPECT_EQ(h.Mtxt(), "0 functions were dropped.");
  EXPECT_EQ(h.out.flushes, 0);
}

}  // namespace
}  // namespace voq
