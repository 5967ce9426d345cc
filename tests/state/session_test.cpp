// VOQSession against the file store on a scratch drive: each Request is one
// CGI request of a visitor, with its own variable pool and session state, so
// that several can overlap as a visitor's requests do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "headers/functions.h"
#include "platform/random.h"
#include "state/session.h"
#include "tests/fakes/dir_names.h"
#include "tests/state/state_fixture.h"

namespace voq::state::testing {
namespace {

using voq::testing::DirNames;
using voq::testing::Harness;

// Every test starts the fake clock here, and the expiry tests count their seconds from it, so that
// no result depends on the real time.
constexpr time_t kStart = 1800000000;

// The cookie value a header block set, "" when it set none, "<many>" for more than one.
std::string CookieSet(const std::string& block, const std::string& name = "VOQSID") {
  std::string found;
  int count = 0;
  // Each search starts one past the last match, so a second cookie of the same name is counted
  // too. The value begins after "Set-Cookie: " (12 characters), the name and "=": 12 + 6 + 1 = 19
  // for VOQSID. Without a ';' the length runs past the end and substr stops at the end of the
  // block.
  for (size_t at = 0; (at = block.find("Set-Cookie: " + name + "=", at)) != std::string::npos; ++at) {
    size_t begin = at + 13 + name.size();
    found = block.substr(begin, block.find(';', begin) - begin);
    ++count;
  }
  return count > 1 ? "<many>" : found;
}

// Returns the line without its newline, or "" when nothing starts with `start`. A caller that cuts
// the line out of the block must take one character more.
std::string LineOf(const std::string& block, const std::string& start) {
  size_t at = block.find(start);
  return at == std::string::npos ? "" : block.substr(at, block.find('\n', at) - at);
}

// Calls go in the order of a real request: Open, the changes, Header, then End. The state lives in
// the object, so each call sees what the earlier ones did. `site` is a reference: the
// configuration must outlive the request, and settings changed before a call are seen by it.
struct Request {
  Request(const SiteConfig& s, const std::string& cookie) : site(s) {
    if (!cookie.empty()) h.env.vars["HTTP_COOKIE"] = cookie;
  }
  // Releases the session also for the requests that are only opened and read, and never reach End.
  ~Request() { ReleaseSession(state); }
  std::string S(const std::vector<Harness::Arg>& args) {
    return h.Run([this](Call& c) { VoqSession(c, site, state); }, args);
  }
  // The header block, as VOQUtils writes it with the session open.
  std::string Header(const std::string& options = "-CT text/html -NOD") {
    // Starts from an empty output, so that the text returned is this block alone and can be
    // compared whole.
    h.out = voq::testing::FakeOutput();
    h.Run([this](Call& c) { headers::VoqUtilsWith(c, state.session); }, {options});
    return h.out.text();
  }
  bool End() {
    voq::testing::FakeOutput log;
    return EndSession(state, voq::testing::fake_now, log);
  }
  // "<unset>" keeps a variable that does not exist apart from one set to "", a difference the
  // tests of an unreachable store rely on.
  std::string Var(const std::string& name) { return h.pool.Get(name).value_or("<unset>"); }

  const SiteConfig& site;
  Harness h;
  SessionState state;
};

class SessionTest : public ::testing::Test {
 protected:
  // The fake clock is a global, so a test that moved it would otherwise pass its time on to the
  // next.
  void SetUp() override { voq::testing::fake_now = kStart; }

  // A visitor's first request that stores `name` = `value`; returns the cookie.
  std::string NewSession(const std::string& name = "USER", const std::string& value = "ann") {
    // The id can only be learned from the header block, so Header comes before End, as in a real
    // request.
    Request r(site.config, "");
    EXPECT_EQ(r.S({"Open"}), "0");
    EXPECT_EQ(r.S({"Put", name, value}), "0");
    std::string id = CookieSet(r.Header());
    EXPECT_TRUE(r.End());
    return id;
  }
  // Puts another cookie first, so that VOQSID has to be found among several.
  std::string Cookie(const std::string& id) { return "theme=dark; VOQSID=" + id; }
  std::vector<std::string> Files() {
    std::vector<std::string> all;
    for (const std::string& dir : DirNames(drive.dir() + "/VOQ/SESSIONS"))
      for (const std::string& f : DirNames(drive.dir() + "/VOQ/SESSIONS/" + dir)) all.push_back(dir + "/" + f);
    return all;
  }

  // Must stay above `site`, whose initializer reads the drive's directory: members are built in
  // the order they are declared.
  ScratchDrive drive;
  Site site{drive.dir()};
};

// At the final clock, 1815, `expired` was last saved 1805 seconds ago (at 10) and `valid` 815
// seconds ago (at 1000). The default idle time has to fall between the two for the last two cases
// to differ.
TEST_F(SessionTest, IdsAreStrict) {
  std::string valid = NewSession();
  voq::testing::fake_now += 10;
  std::string expired = NewSession();
  // Changing one character to another letter keeps the length and the form, so only the lookup in
  // the store can refuse this id.
  std::string never = valid;
  never[5] = never[5] == 'A' ? 'B' : 'A';
  // On the last-character case: 43 characters of 6 bits carry 258 bits, 2 more than 32 bytes need,
  // so only some characters can stand last.
  struct Case {
    const char* what;
    std::string cookie;
    const char* is_new;
  } cases[] = {
      {"no cookie", "", "1"},
      {"42 characters", Cookie(valid.substr(0, 42)), "1"},
      {"44 characters", Cookie(valid + "A"), "1"},
      {"a bad character", Cookie(valid.substr(0, 42) + "."), "1"},
      {"a last character 32 bytes never end with", Cookie(valid.substr(0, 42) + "B"), "1"},
      {"well-formed, never issued", Cookie(never), "1"},
      {"expired", Cookie(expired), "1"},
      {"valid", Cookie(valid), "0"},
  };
  // Past the idle time of `expired` only: `valid` is used again first.
  voq::testing::fake_now = kStart + 1000;
  { Request keep(site.config, Cookie(valid)); keep.S({"Open"}); keep.S({"Put", "X", "1"}); keep.End(); }
  voq::testing::fake_now = kStart + 1815;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r(site.config, c.cookie);
    EXPECT_EQ(r.S({"Open"}), "0");
    EXPECT_EQ(r.Var("VOQ_SESSION_NEW"), c.is_new);
    EXPECT_EQ(r.Var("VOQ_SESSION.USER"), std::string(c.is_new) == "0" ? "ann" : "<unset>");
    // A planted id is never kept: the session that starts gets its own.
    r.S({"Put", "A", "1"});
    std::string sent = CookieSet(r.Header());
    if (std::string(c.is_new) == "1") {
      EXPECT_EQ(sent.size(), 43u);
      EXPECT_NE(sent, never);
      EXPECT_NE(sent, expired);
    } else {
      EXPECT_EQ(sent, "");  // an unchanged id sends no cookie
    }
  }
}

// New moves the values to the new id: "ann" is read under the fresh cookie, while the old one
// starts a session with no USER. The lower-case "user" finds the name put as "USER".
TEST_F(SessionTest, AfterNewTheOldIdOpensAnEmptySession) {
  std::string old_id = NewSession();
  Request r(site.config, Cookie(old_id));
  r.S({"Open"});
  EXPECT_EQ(r.S({"New"}), "0");
  std::string fresh = CookieSet(r.Header());
  ASSERT_EQ(fresh.size(), 43u);
  EXPECT_NE(fresh, old_id);
  r.End();
  Request old_again(site.config, Cookie(old_id));
  old_again.S({"Open"});
  EXPECT_EQ(old_again.Var("VOQ_SESSION_NEW"), "1");
  EXPECT_EQ(old_again.S({"Read", "USER"}), "");
  Request moved(site.config, Cookie(fresh));
  moved.S({"Open"});
  EXPECT_EQ(moved.S({"Read", "user"}), "ann");
}

TEST_F(SessionTest, TenThousandIdsHaveNoDuplicate) {
  std::set<std::string> ids;
  for (int i = 0; i < 10000; ++i) {
    unsigned char bytes[32];
    ASSERT_TRUE(platform::FillRandom(bytes, sizeof bytes));
    // Has no room for a terminating zero, so the view and the string made from it are given their
    // length.
    char id[kSessionIdSize];
    EncodeSessionId(bytes, id);
    ASSERT_TRUE(IsSessionIdForm(std::string_view(id, kSessionIdSize)));
    ids.insert(std::string(id, kSessionIdSize));
  }
  EXPECT_EQ(ids.size(), 10000u);
}

// With a bound of 100 and a name of one byte, 98 bytes of value make 99 and 99 make exactly 100,
// which still fits. 100 bytes make 101 and are refused with 8.
TEST_F(SessionTest, ValuesKeepEveryByteUpToTheBound) {
  site.config.session_max_data = 100;
  // The bound counts the names: "V" is one byte of it.
  struct Case {
    const char* what;
    std::string value;
    const char* rc;
  } cases[] = {
      {"empty", "", "0"},
      {"a zero byte", std::string(1, '\0'), "0"},
      {"CR LF", "a\r\nb", "0"},
      {"MAX-1 bytes", std::string(98, 'x'), "0"},
      {"MAX bytes", std::string(99, 'y'), "0"},
      {"MAX+1 bytes", std::string(100, 'z'), "8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r(site.config, "");
    r.S({"Open"});
    EXPECT_EQ(r.S({"Put", "v", c.value}), c.rc);
    // Taken right after the Put, before Header runs another function on the same variable pool.
    std::string msgi = r.Var("VOQ_MSGI");
    std::string id = CookieSet(r.Header());
    r.End();
    if (std::string(c.rc) != "0") {
      EXPECT_EQ(msgi, "VOQSES071E");
      EXPECT_EQ(id, "");  // nothing was put, so nothing was stored
      continue;
    }
    Request again(site.config, Cookie(id));
    again.S({"Open"});
    // Checks both ways to a value: the Read action, and the variable that Open sets for each
    // stored name.
    EXPECT_EQ(again.S({"Read", "V"}), c.value);
    EXPECT_EQ(again.Var("VOQ_SESSION.V"), c.value);
  }
}

TEST_F(SessionTest, CookieLines) {
  std::string plain;
  {
    // The reference block, written with no session and with Header's default options. The cases
    // below must match it byte for byte, apart from the cookie line.
    Harness h;
    h.Run([](Call& c) { headers::VoqUtils(c); }, {"-CT text/html -NOD"});
    plain = h.out.text();
  }
  std::string id = NewSession();
  // The cases share one stored session, so their order matters: "rotated" replaces `id` for those
  // after it, and "ended" comes last because it removes the session.
  struct Case {
    const char* what;
    bool cookie;                        // the request brings the session's cookie
    std::vector<std::vector<Harness::Arg>> calls;
    const char* sent;                   // "id": a new id; "old": none; "end": removed
  } cases[] = {
      {"new and stored", false, {{"Put", "A", "1"}}, "id"},
      {"new with a token", false, {{"Token"}}, "id"},
      {"new and empty", false, {}, "none"},
      {"unchanged", true, {{"Read", "USER"}}, "none"},
      {"changed", true, {{"Put", "B", "2"}}, "none"},
      {"rotated", true, {{"New"}}, "id"},
      {"ended", true, {{"End"}}, "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r(site.config, c.cookie ? Cookie(id) : "");
    r.S({"Open"});
    for (const auto& call : c.calls) r.S(call);
    std::string block = r.Header();
    std::string sent = CookieSet(block);
    std::string line = LineOf(block, "Set-Cookie: ");
    if (std::string(c.sent) == "none") {
      EXPECT_EQ(block, plain);
    } else {
      // For "end" the cookie's value is empty, so `sent` is "" as if there were no cookie. Only
      // the whole line tells the two apart.
      EXPECT_NE(sent, "<many>");
      if (std::string(c.sent) == "end")
        EXPECT_EQ(line, "Set-Cookie: VOQSID=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
      else
        EXPECT_EQ(line, "Set-Cookie: VOQSID=" + sent + "; Path=/; HttpOnly; SameSite=Lax");
      // The rest of the block is what it is without a session.
      std::string rest = block;
      // The extra character is the newline, which LineOf leaves out.
      rest.erase(rest.find(line), line.size() + 1);
      EXPECT_EQ(rest, plain);
    }
    if (std::string(c.sent) == "id") {
      EXPECT_EQ(sent.size(), 43u);
      EXPECT_NE(sent, id);
    }
    if (std::string(c.what) == "rotated") id = sent;  // the next cases use the new id
    r.End();
  }
}

TEST_F(SessionTest, SecureUnderHttpsAndAsTheSettingsSay) {
  struct Case {
    SiteConfig::SecureCookie secure;
    const char* https;
    long persist;
    const char* line_end;
  } cases[] = {
      {SiteConfig::SecureCookie::kAuto, "on", 0, "; Path=/; HttpOnly; SameSite=Lax; Secure"},
      {SiteConfig::SecureCookie::kAuto, nullptr, 0, "; Path=/; HttpOnly; SameSite=Lax"},
      {SiteConfig::SecureCookie::kNever, "on", 0, "; Path=/; HttpOnly; SameSite=Lax"},
      {SiteConfig::SecureCookie::kAlways, nullptr, 3600, "; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax; Secure"},
  };
  for (const Case& c : cases) {
    site.config.session_secure = c.secure;
    site.config.session_persist = c.persist;
    Request r(site.config, "");
    // With a null `https` the variable stays unset, as in a plain request. kAuto follows it; the
    // two other settings override it.
    if (c.https) r.h.env.vars["HTTPS"] = c.https;
    r.S({"Open"});
    r.S({"Put", "A", "1"});
    std::string line = LineOf(r.Header(), "Set-Cookie: ");
    // Compares from the first ';' on, since the id before it is random. With no cookie line at
    // all, substr throws and the test fails.
    EXPECT_EQ(line.substr(line.find(';')), c.line_end);
  }
}

// All three open with USER alone, then save in turn. A save that wrote back its own copy would
// lose names: the third never saw SECOND, yet it must survive. So each save has to apply just its
// own puts and drops to what the file holds by then.
TEST_F(SessionTest, ConcurrentRequestsLoseNoName) {
  std::string id = NewSession();
  // Three requests of one visitor, all open before any ends.
  std::vector<std::unique_ptr<Request>> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(std::make_unique<Request>(site.config, Cookie(id)));
    requests.back()->S({"Open"});
  }
  requests[0]->S({"Put", "FIRST", "1"});
  requests[1]->S({"Put", "SECOND", "2"});
  requests[2]->S({"Drop", "USER"});
  requests[2]->S({"Put", "FIRST", "later"});  // the later save wins for a name
  // The order of the Ends decides the result: FIRST is "1" after the first save and "later" after
  // the third.
  for (auto& r : requests) {
    r->Header();
    EXPECT_TRUE(r->End());
  }
  Request r(site.config, Cookie(id));
  r.S({"Open"});
  EXPECT_EQ(r.S({"Read", "FIRST"}), "later");
  EXPECT_EQ(r.S({"Read", "SECOND"}), "2");
  EXPECT_EQ(r.Var("VOQ_SESSION.USER"), "<unset>");
}

TEST_F(SessionTest, ASaveToASessionRotatedOrEndedMeanwhileIsDropped) {
  for (const char* action : {"New", "End"}) {
    SCOPED_TRACE(action);
    std::string id = NewSession();
    Request slow(site.config, Cookie(id));
    slow.S({"Open"});
    Request fast(site.config, Cookie(id));
    fast.S({"Open"});
    fast.S({action});
    fast.Header();
    fast.End();
    // Counted once `fast` is done, and compared as a difference, since the session moved by "New"
    // is still on the drive when the "End" round runs.
    size_t files = Files().size();
    slow.S({"Put", "LATE", "1"});
    EXPECT_EQ(CookieSet(slow.Header()), "");  // no cookie for it
    slow.End();
    EXPECT_EQ(Files().size(), files);  // the old id is not brought back
    Request old_again(site.config, Cookie(id));
    old_again.S({"Open"});
    EXPECT_EQ(old_again.Var("VOQ_SESSION_NEW"), "1");
  }
}

TEST_F(SessionTest, AnEarlySaveToASessionMovedMeanwhileBringsNothingBack) {
  std::string id = NewSession();
  Request slow(site.config, Cookie(id));
  slow.S({"Open"});
  {
    Request fast(site.config, Cookie(id));
    fast.S({"Open"});
    fast.S({"New"});
    fast.Header();
    fast.End();
  }
  slow.S({"Put", "LATE", "1"});
  // Save stores at once instead of at the header block, so the loss can be told to the caller,
  // here as 4.
  EXPECT_EQ(slow.S({"Save"}), "4");
  EXPECT_EQ(CookieSet(slow.Header()), "");
  slow.End();
  EXPECT_EQ(Files().size(), 1u);  // the moved session alone
  Request old_again(site.config, Cookie(id));
  old_again.S({"Open"});
  EXPECT_EQ(old_again.Var("VOQ_SESSION_NEW"), "1");
}

// What still works depends on whether a cookie is needed. A new session and a new id must reach
// the browser, so Put, Token and New give 4 once the block is out. A session whose id the browser
// already holds can still be changed or ended.
TEST_F(SessionTest, AfterTheHeaderBlock) {
  std::string id = NewSession();
  {
    Request r(site.config, "");
    r.S({"Open"});
    EXPECT_EQ(CookieSet(r.Header()), "");
    EXPECT_EQ(r.S({"Put", "A", "1"}), "4");
    EXPECT_EQ(r.Var("VOQ_MSGI"), "VOQSES073W");
    EXPECT_EQ(r.S({"Token"}), "4");
    r.End();
  }
  Request r(site.config, Cookie(id));
  r.S({"Open"});
  r.Header();
  EXPECT_EQ(r.S({"Put", "A", "1"}), "0");  // a stored session takes changes still
  EXPECT_EQ(r.S({"New"}), "4");
  EXPECT_EQ(r.S({"End"}), "0");
  r.End();
  Request gone(site.config, Cookie(id));
  gone.S({"Open"});
  EXPECT_EQ(gone.Var("VOQ_SESSION_NEW"), "1");
  EXPECT_TRUE(Files().empty());
}

// Without an argument, Token returns the session's token, the same on each call. With one, it
// checks it.
TEST_F(SessionTest, TokenAndItsCheck) {
  Request r(site.config, "");
  r.S({"Open"});
  std::string token = r.S({"Token"});
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(r.S({"Token"}), token);
  EXPECT_EQ(r.S({"Token", token}), "0");
  // The altered token keeps its 43 characters, so its length alone cannot give it away.
  EXPECT_EQ(r.S({"Token", token.substr(0, 42) + "x"}), "8");
  EXPECT_EQ(r.Var("VOQ_MSGI"), "VOQSES076E");
  // An empty argument is still a check, and fails; it must not be taken for a call without one,
  // which would return the token.
  EXPECT_EQ(r.S({"Token", ""}), "8");
  // A session that never made a token accepts none, not even another session's valid one.
  Request none(site.config, "");
  none.S({"Open"});
  EXPECT_EQ(none.S({"Token", token}), "8");
}

TEST_F(SessionTest, CallsBeforeOpenAndActionsUnknown) {
  Request r(site.config, "");
  EXPECT_EQ(r.S({"Read", "A"}), "8");
  EXPECT_EQ(r.Var("VOQ_MSGI"), "VOQSES069E");
  // An unknown action gets its own message even before Open, so the name is checked ahead of the
  // session's state.
  EXPECT_EQ(r.S({"Xyz"}), "8");
  EXPECT_EQ(r.Var("VOQ_MSGI"), "VOQSES074E");
  EXPECT_EQ(r.S({}), "8");
  r.S({"open"});
  EXPECT_EQ(r.S({"Put"}), "8");
  EXPECT_EQ(r.Var("VOQ_MSGI"), "VOQSWP017E");
}

TEST_F(SessionTest, AStoreThatCannotBeReachedGivesTwelveEverywhere) {
  std::string id = NewSession();
  // A plain file in place of the directory makes every path below it fail, for root too, which
  // removing permissions would not do.
  std::system(("rm -rf '" + drive.Voq() + "' && touch '" + drive.Voq() + "'").c_str());
  Request r(site.config, Cookie(id));
  // Stands for a value left from before: a failed Open must clear it, so that a page cannot take
  // it for the visitor's.
  r.h.pool.Set("VOQ_SESSION.OLD", "x");
  EXPECT_EQ(r.S({"Open"}), "12");
  EXPECT_EQ(r.Var("VOQ_HTTP"), "503");
  EXPECT_EQ(r.Var("VOQ_SESSION_NEW"), "");
  EXPECT_EQ(r.Var("VOQ_SESSION.OLD"), "<unset>");
  for (const char* action : {"Read", "Put", "New", "End", "Token", "Save", "Open"}) EXPECT_EQ(r.S({action, "A"}), "12");
  EXPECT_EQ(CookieSet(r.Header()), "");
}

// Open does not create the VOQ directory itself: a missing one counts as a store out of reach, and
// the message shows the path with backslashes.
TEST_F(SessionTest, ADataDriveWithoutItsVoqDirectoryIsAStoreOutOfReach) {
  std::system(("rm -rf '" + drive.Voq() + "'").c_str());
  Request r(site.config, "");
  EXPECT_EQ(r.S({"Open"}), "12");
  EXPECT_EQ(r.Var("VOQ_MSGI"), "VOQSES070S");
  EXPECT_EQ(r.Var("VOQ_MTXT"), "The session store " + drive.dir() + "\\VOQ\\SESSIONS cannot be reached.");
}

// `kept` is used at 60, 120 and so on to 960, each time within the idle 100 and before the life of
// 1000. `idle` is never used again.
TEST_F(SessionTest, ExpiryAndTheSweep) {
  site.config.session_idle = 100;
  site.config.session_life = 1000;
  std::string idle = NewSession();
  std::string kept = NewSession();
  // Used every 60 seconds, `kept` lives to its life's end, `idle` dies.
  for (int i = 0; i < 16; ++i) {
    voq::testing::fake_now += 60;
    Request r(site.config, Cookie(kept));
    r.S({"Open"});
    EXPECT_EQ(r.Var("VOQ_SESSION_NEW"), "0") << voq::testing::fake_now - kStart;
    // End has to renew the time of use although nothing was put; otherwise the visit at 120 would
    // find the session past its idle time.
    r.End();
  }
  // Only 40 seconds after the last use, so it is the life that ends the session, and it does so at
  // exactly 1000.
  voq::testing::fake_now = kStart + 1000;
  Request r(site.config, Cookie(kept));
  r.S({"Open"});
  EXPECT_EQ(r.Var("VOQ_SESSION_NEW"), "1");
  // The sweep that rides on saves takes a directory at random: it may have
  // taken `idle` already, once it expired. The command takes what is left.
  size_t left = Files().size();
  EXPECT_GE(left, 1u);
  EXPECT_LE(left, 2u);
  FileSessionStore store;
  store.SetDataDrive(drive.dir());
  // The number returned must equal the files counted just before, and none may remain.
  EXPECT_EQ(store.Sweep(voq::testing::fake_now, 0, 1), left);
  EXPECT_TRUE(Files().empty());
}

TEST_F(SessionTest, TheStoreHoldsNoCookieValueAndItsFilesAreTheUsersAlone) {
  std::string id = NewSession();
  std::string all;
  for (const std::string& f : Files()) {
    std::string path = drive.dir() + "/VOQ/SESSIONS/" + f;
    // Names and contents both go in, as the id must appear in neither. Finding "ann" afterwards
    // proves that the files were really read.
    all += f + ReadBytes(path);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(stat((drive.dir() + "/VOQ/SESSIONS/" + f.substr(0, 2)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(all.find(id), std::string::npos);
  EXPECT_NE(all.find("ann"), std::string::npos);
}

TEST_F(SessionTest, NoLinkOfAnotherUserIsFollowed) {
  std::string elsewhere = drive.dir() + "/elsewhere";
  mkdir(elsewhere.c_str(), 0777);
  mkdir((drive.Voq() + "/SESSIONS").c_str(), 0700);
  // A session's directory depends on its random id, so all 256 two-digit names are made links:
  // whichever one the save picks, it meets a link.
  for (int d = 0; d < 256; ++d) {
    char name[3];
    std::snprintf(name, sizeof name, "%02x", d);
    std::string link = drive.Voq() + "/SESSIONS/" + name;
    ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
    if (geteuid() == 0) {
      // lchown changes the owner of the link itself, where chown would follow it to the directory.
      ASSERT_EQ(lchown(link.c_str(), 4242, 4242), 0);
    }
  }
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  Request r(site.config, "");
  r.S({"Open"});
  r.S({"Put", "A", "1"});
  EXPECT_EQ(CookieSet(r.Header()), "");  // not stored, so no cookie
  EXPECT_TRUE(DirNames(elsewhere).empty());
}

}  // namespace
}  // namespace voq::state::testing
