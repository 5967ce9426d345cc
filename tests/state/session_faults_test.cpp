// A session's saves with each file call failing in turn: a visitor's first
// request stores its session whole, with its cookie, or stores nothing and
// sends none; a return visit's changes reach the file whole or not at all,
// and the session is never lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "headers/functions.h"
#include "state/session.h"
#include "tests/fakes/dir_names.h"
#include "tests/fakes/fault_sweep.h"
#include "tests/state/state_fixture.h"

namespace voq::state::testing {
namespace {

using voq::testing::DirNames;
using voq::testing::FaultRun;
using voq::testing::Harness;
using voq::testing::SweepFileOps;

// One visitor's request: its own pool and session.
struct Visit {
  Visit(const SiteConfig& s, const std::string& id) : site(s) {
    if (!id.empty()) h.env.vars["HTTP_COOKIE"] = "VOQSID=" + id;
  }
  ~Visit() { ReleaseSession(state); }
  std::string S(const std::vector<Harness::Arg>& args) {
    return h.Run([this](Call& c) { VoqSession(c, site, state); }, args);
  }
  // The id the header block sent, "" for none.
  std::string Header() {
    h.Run([this](Call& c) { headers::VoqUtilsWith(c, state.session); }, {"-NOD"});
    size_t at = h.out.text().find("Set-Cookie: VOQSID=");
    return at == std::string::npos ? "" : h.out.text().substr(at + 19, kSessionIdSize);
  }
  void End() {
    voq::testing::FakeOutput log;
    EndSession(state, voq::testing::fake_now, log);
  }
  std::string Var(const std::string& name) { return h.pool.Get(name).value_or("<unset>"); }
  const SiteConfig& site;
  Harness h;
  SessionState state;
};

struct SessionDrive {
  ScratchDrive drive;
  Site site{drive.dir()};
  std::string id;      // the stored session's, for a return visit
  std::string result;  // the id the faulted request sent

  std::vector<std::string> Files() {
    std::vector<std::string> all;
    for (const std::string& d : DirNames(drive.Voq() + "/SESSIONS"))
      for (const std::string& f : DirNames(drive.Voq() + "/SESSIONS/" + d)) all.push_back(d + "/" + f);
    return all;
  }
  // What a later request, with nothing failing, finds under `with`.
  std::string Read(const std::string& with, const std::string& name) {
    Visit v(site.config, with);
    v.S({"Open"});
    return v.Var("VOQ_SESSION_NEW") + ":" + v.S({"Read", name});
  }
};

class SessionFaultsTest : public ::testing::TestWithParam<voq::testing::Op> {};

std::string ParamName(const ::testing::TestParamInfo<voq::testing::Op>& info) {
  std::string name = voq::testing::OpName(info.param);
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

TEST_P(SessionFaultsTest, AFirstVisitStoresItsSessionAndCookieTogether) {
  SweepFileOps<SessionDrive>(
      GetParam(),
      [](SessionDrive& s, FaultRun& fault) {
        s.result = fault.Faulted([&] {
          Visit v(s.site.config, "");
          v.S({"Open"});
          v.S({"Put", "user", "ann"});
          std::string sent = v.Header();
          v.End();
          return sent;
        });
      },
      [](SessionDrive& s, const FaultRun&) {
        std::vector<std::string> files;
        // A temporary file that could not be removed stays beside them.
        for (const std::string& f : s.Files())
          if (f.size() == 3 + 64 || GetParam() != voq::testing::Op::kUnlink) files.push_back(f);
        if (s.result.empty()) {
          EXPECT_TRUE(files.empty()) << "a session stored without its cookie";
          return;
        }
        ASSERT_EQ(files.size(), 1u);
        struct stat info;
        ASSERT_EQ(stat((s.drive.Voq() + "/SESSIONS/" + files[0]).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(s.Read(s.result, "USER"), "0:ann");
      });
}

TEST_P(SessionFaultsTest, AReturnVisitSavesWholeOrNotAtAllAndLosesNothing) {
  SweepFileOps<SessionDrive>(
      GetParam(),
      [](SessionDrive& s, FaultRun& fault) {
        {
          Visit first(s.site.config, "");
          first.S({"Open"});
          first.S({"Put", "user", "ann"});
          s.id = first.Header();
          first.End();
        }
        fault.Faulted([&] {
          Visit v(s.site.config, s.id);
          v.S({"Open"});
          v.S({"Put", "basket", "3 apples"});
          v.Header();
          v.End();
          return 0;
        });
      },
      [](SessionDrive& s, const FaultRun&) {
        ASSERT_EQ(s.id.size(), kSessionIdSize);
        EXPECT_EQ(s.Read(s.id, "USER"), "0:ann") << "the session is never lost";
        std::string basket = s.Read(s.id, "BASKET");
        EXPECT_TRUE(basket == "0:3 apples" || basket == "0:") << basket;
        if (GetParam() != voq::testing::Op::kUnlink) {
          EXPECT_EQ(s.Files().size(), 1u) << "no temporary file is left";
        }
      });
}

INSTANTIATE_TEST_SUITE_P(EachCall, SessionFaultsTest, ::testing::ValuesIn(voq::testing::kEveryOp), ParamName);

}  // namespace
}  // namespace voq::state::testing
