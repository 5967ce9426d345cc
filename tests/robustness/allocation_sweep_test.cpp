// Every function of the package run with its Nth heap allocation failing,
// once and from then on, for every N until the call no longer reaches the
// failure. Each run must end as its function documents it: the function's
// own memory message and result, or 40 to the interpreter where VOQParse
// cannot have its merge buffer, or, for a request that a batch cannot build,
// the request left out and the call a success, which is the package's rule
// for every batch, the three message variables included. No run may leak a
// block, hold a fetched value or let an exception out.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/functions.h"
#include "frame/messages.h"
#include "frame/var_batch.h"
#include "headers/functions.h"
#include "input/form_decode.h"
#include "input/functions.h"
#include "output/functions.h"
#include "output/substitute.h"
#include "state/functions.h"
#include "state/session.h"
#include "tests/fakes/dir_names.h"
#include "tests/fakes/fault_sweep.h"
#include "tests/fakes/open_descriptors.h"
#include "tests/state/state_fixture.h"

namespace voq {
namespace {

using testing::OpenDescriptors;
using state::testing::Image;
using state::testing::ReadBytes;
using state::testing::ScratchDrive;
using state::testing::WriteBytes;
using testing::FakePool;
using testing::Failing;
using testing::FaultRun;
using testing::SweepAllocations;
using testing::Harness;

// How a run ended: as if memory had never run out; a success with a request
// of a batch left out; or the function's own memory outcome, by name.
using Ending = std::string;
const Ending kComplete = "complete";
const Ending kLeftOut = "left out";

// One run: a fresh harness and process state; the fault is armed around the
// call alone, so that the setting up never meets it.
class Sweep {
 public:
  explicit Sweep(ScratchDrive& scratch) : drive(scratch) {
    root_ = drive.dir() + "\\";
    site.document_root = root_.data();
    site.document_root_size = root_.size();
    site.data_drive = const_cast<char*>(drive.dir().data());
    site.data_drive_size = drive.dir().size();
  }

  void Arm() { fault->Arm(); }
  void Disarm() { fault->Disarm(); }
  template <typename Fn>
  std::string Run(Fn fn, const std::vector<Harness::Arg>& args = {}) {
    return fault->Faulted([&] { return h.Run(fn, args); });
  }

  long held() const { return fault->held(); }  // blocks allocated since the run began, at Disarm()
  bool persistent() const { return fault->from_then_on(); }

  Harness h;
  ScratchDrive& drive;
  SiteConfig site;  // the scratch drive as document root and data drive
  state::CounterState counters;
  testing::FaultRun* fault = nullptr;  // this run's
  Ending ending = kComplete;           // what the row made of it

 private:
  std::string root_;
};

// The three message variables as message `index` sets them.
std::map<std::string, std::string> MessageVariables(int index, std::string_view insert = {}) {
  FakePool pool;
  SetMessage(pool, index, insert);
  return pool.vars;
}

// Each message variable of `pool` holds the message or was left out. True
// when all three are there.
bool MessageOrLeftOut(const FakePool& pool, int index, std::string_view insert = {}) {
  bool whole = true;
  for (const auto& [name, value] : MessageVariables(index, insert)) {
    std::optional<std::string> held = pool.Get(name);
    if (!held) {
      whole = false;
      continue;
    }
    EXPECT_EQ(*held, value) << name;
  }
  return whole;
}
bool MessageOrLeftOut(const Harness& h, int index, std::string_view insert = {}) {
  return MessageOrLeftOut(h.pool, index, insert);
}

// Every variable of `wanted` is set as wanted or left out. True when all are set.
bool SetOrLeftOut(const Harness& h, const std::map<std::string, std::string>& wanted) {
  bool whole = true;
  for (const auto& [name, value] : wanted) {
    std::optional<std::string> held = h.pool.Get(name);
    if (!held) {
      whole = false;
      continue;
    }
    EXPECT_EQ(*held, value) << name;
  }
  return whole;
}

Ending Success(bool whole) { return whole ? kComplete : kLeftOut; }

// --- The rows: each runs one call and checks what it came to.

Ending AppendToABatch(Sweep& s) {
  std::vector<std::pair<std::string, std::string>> wanted;
  for (int i = 0; i < 24; ++i) wanted.emplace_back("v." + std::to_string(i), std::string(i * 150, 'a' + i));
  std::vector<std::string> names;
  s.Arm();
  {
    VarBatch batch;
    for (const auto& [name, value] : wanted)
      if (batch.Append(name, value)) names.push_back("V." + name.substr(2));
    if (batch.AppendNumbered("v.", 99, "last")) names.push_back("V.99");
    batch.Send(s.h.pool);
  }
  s.Disarm();
  EXPECT_EQ(s.h.pool.sent_names, names) << "the requests built, in the order appended";
  for (const auto& [name, value] : wanted) {
    std::string upper = "V." + name.substr(2);
    if (s.h.pool.Has(upper)) {
      EXPECT_EQ(s.h.pool.Get(upper), value);
    }
  }
  return Success(names.size() == wanted.size() + 1);
}

Ending DecodeForm(Sweep& s) {
  std::string data = "a=1&b=%41%42&c&d=x+y&e=&f=" + std::string(3000, 'f');
  std::vector<char> buffer(data.begin(), data.end());
  buffer.resize(buffer.size() + 2, '\0');
  input::FormItem sentinel{};
  input::FormItem* items = &sentinel;
  s.Arm();
  int count = input::DecodeFormData(buffer.data(), &items);
  if (count == -1) {
    s.Disarm();
    EXPECT_EQ(items, &sentinel) << "the out-parameter is left alone";
    return Ending("-1");
  }
  EXPECT_EQ(count, 6);
  EXPECT_EQ(std::string(items[1].value), "AB");
  input::ReleaseFormItems(items, count);
  s.Disarm();
  return kComplete;
}

// VOQParse: message 9 when decoding runs out, 40 to the interpreter without
// the merge buffer (the list already set), batches that leave requests out.
// One value is longer than what a batch holds without the heap, so that a
// batch can run out of memory at all.
const std::string kLongValue(600, 'v');
const std::string kQuery = "a=1&b=" + kLongValue + "&a=3";

Ending ParseOutcome(Sweep& s, const std::string& result, const std::string& stem, bool published) {
  const std::map<std::string, std::string> list = {
      {stem + "1", "A=1"}, {stem + "2", "B=" + kLongValue}, {stem + "3", "A=3"}};
  const std::map<std::string, std::string> fields = {{stem + "A", "1\n3"}, {stem + "B", kLongValue}};
  EXPECT_EQ(s.h.env.vars.count("QUERY_CONTENTS") != 0, published);
  if (result == "12") {
    MessageOrLeftOut(s.h, kMsgShortOnMemory);
    EXPECT_EQ(s.h.result.status(), 0u);
    EXPECT_EQ(s.h.pool.Get("VOQ.0"), "0") << "the marker is set before anything can fail";
    EXPECT_FALSE(s.h.pool.Has(stem + "1"));
    return Ending("message 9");
  }
  EXPECT_EQ(result, "0");
  EXPECT_FALSE(s.h.pool.Has("VOQ_MSGI")) << "success sets no message";
  // The count of the list, or the marker's "0" under VOQ. when it was left out.
  std::optional<std::string> count = s.h.pool.Get(stem + "0");
  bool counted = count == "3";
  if (!counted) {
    EXPECT_EQ(count, stem == "VOQ." ? std::optional<std::string>("0") : std::nullopt);
  }
  bool whole_list = SetOrLeftOut(s.h, list) && counted;
  if (s.h.result.status() == 40) {
    for (const auto& [name, value] : fields) EXPECT_FALSE(s.h.pool.Has(name)) << name;
    if (!s.persistent()) {
      EXPECT_TRUE(whole_list) << "the list was set before the merge buffer was wanted";
    }
    return Ending("40 to the interpreter");
  }
  EXPECT_EQ(s.h.result.status(), 0u);
  return Success(SetOrLeftOut(s.h, fields) && whole_list);
}

Ending ParseAGet(Sweep& s) {
  s.h.env.vars = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", kQuery}};
  std::string result = s.Run([](Call& c) { input::VoqParse(c, SiteConfig()); });
  return ParseOutcome(s, result, "VOQ.", false);
}

Ending ParseAPostIntoTheEnvironment(Sweep& s) {
  s.h.env.vars = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(kQuery.size())}};
  s.h.in.data = kQuery;
  std::string result = s.Run([](Call& c) { input::VoqParse(c, SiteConfig()); }, {"-F -K -I"});
  EXPECT_EQ(s.h.env.vars["QUERY_CONTENTS"], kQuery) << "published before decoding";
  EXPECT_EQ(s.h.env.vars["REQUEST_METHOD"], "GET");
  return ParseOutcome(s, result, "VOQ.", true);
}

Ending ParseIntoANamedStem(Sweep& s) {
  s.h.env.vars = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", kQuery}};
  s.h.pool.Set("FORM.OLD", "gone");
  std::string result = s.Run([](Call& c) { input::VoqParse(c, SiteConfig()); }, {"ignored", "form"});
  EXPECT_FALSE(s.h.pool.Has("FORM.OLD")) << "the stem is dropped first";
  return ParseOutcome(s, result, "FORM.", false);
}

Ending SetAMessage(Sweep& s) {
  // A long insert makes the text grow; an index outside the table takes the
  // other way of composing it.
  std::string name(3000, 'n');
  FakePool in_table;
  s.Arm();
  int code = SetMessage(in_table, kMsgAssignBadName, name);
  int outside = SetMessage(s.h.pool, kHighestMessage + 1);
  s.Disarm();
  EXPECT_EQ(code, 8) << "the code stands whatever was left out";
  EXPECT_EQ(outside, 0);
  bool whole = MessageOrLeftOut(in_table, kMsgAssignBadName, name);
  return Success(MessageOrLeftOut(s.h, kHighestMessage + 1) && whole);
}

Ending Assign(Sweep& s) {
  std::string value("every\0byte", 10);
  std::string result = s.Run(VoqAssign, {"X", value});
  if (result == "12") {
    MessageOrLeftOut(s.h, kMsgNoMemory);
    EXPECT_FALSE(s.h.pool.Has("X"));
    EXPECT_EQ(s.h.out.flushes, 1);
    return Ending("message 39");
  }
  EXPECT_EQ(result, "0");
  EXPECT_EQ(s.h.pool.Get("X"), value);
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// A result longer than the result holds in place needs a block of its own.
Ending Escape(Sweep& s) {
  std::string text(300, '<');
  s.Arm();
  std::string result = s.h.Run(VoqEscape, {text, "h"});
  s.h.result.Reset();  // as the binding's result ends once it is delivered
  s.Disarm();
  if (result == "12") {
    MessageOrLeftOut(s.h, kMsgNoMemory);
    EXPECT_EQ(s.h.out.flushes, 1);
    return Ending("message 39");
  }
  EXPECT_EQ(result, Repeated("&lt;", 300));
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

// The same for a long decoded text.
Ending Decode(Sweep& s) {
  std::string text = Repeated("%3C", 300);
  s.Arm();
  std::string result = s.h.Run(VoqDecode, {text});
  s.h.result.Reset();
  s.Disarm();
  if (result == "12") {
    MessageOrLeftOut(s.h, kMsgNoMemory);
    EXPECT_EQ(s.h.out.flushes, 1);
    return Ending("message 39");
  }
  EXPECT_EQ(result, std::string(300, '<'));
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

Ending GrowTheSubstitutionBuffer(Sweep& s) {
  s.h.pool.Set("NAME", "World");
  s.h.pool.Set("BIG", std::string(5000, 'b'));
  s.h.pool.Set("TAGS", std::string(3000, '<'));
  bool done;
  std::string text;
  {
    // The buffer of a first line grows for the second.
    Buffer out;
    EXPECT_TRUE(output::SubstituteVariables(s.h.pool, "a short first line", out));
    s.Arm();
    done = output::SubstituteVariables(s.h.pool, "a <&name> b <&big> c <&nope> d <&:tags>", out);
    text = out.view();
  }
  s.Disarm();
  EXPECT_EQ(s.h.pool.outstanding, 0) << "no fetched value is held, whatever failed";
  if (!done) return Ending("no buffer");
  EXPECT_EQ(text, "a World b " + std::string(5000, 'b') + " c &lt;&amp;NOPE&gt; d " + Repeated("&lt;", 3000));
  return kComplete;
}

Ending OutputAText(Sweep& s) {
  s.h.pool.Set("BIG", std::string(3000, 'b'));
  std::string result = s.Run([&s](Call& c) { output::VoqOut(c, s.site); }, {"<p><&big></p>"});
  EXPECT_EQ(s.h.out.flushes, 1);
  if (result == "12") {
    MessageOrLeftOut(s.h, kMsgNoMemory);
    EXPECT_EQ(s.h.out.text(), "") << "a line is written whole or not at all";
    return Ending("message 39");
  }
  EXPECT_EQ(result, "0");
  EXPECT_EQ(s.h.out.text(), "<p>" + std::string(3000, 'b') + "</p>\n");
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

Ending OutputAPageIntoAStem(Sweep& s) {
  WriteBytes(s.drive.dir() + "/PAGE.HTML", "one <&v>\n" + std::string(300, 'x') + "\nthree <&big>\n");
  s.h.pool.Set("V", "1");
  s.h.pool.Set("BIG", std::string(3000, 'b'));
  s.h.pool.Set("VOQ_OUT.9", "old");
  int descriptors = OpenDescriptors();
  std::string result = s.Run([&s](Call& c) { output::VoqOut(c, s.site); }, {"page.html", "="});
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the page is closed on every path";
  EXPECT_EQ(s.h.out.text(), "");
  if (result == "12") {
    MessageOrLeftOut(s.h, kMsgNoMemory);
    // Out of memory for the path ends the call before the stem is dropped.
    for (const char* element : {"VOQ_OUT.0", "VOQ_OUT.1", "VOQ_OUT.2", "VOQ_OUT.3"})
      EXPECT_FALSE(s.h.pool.Has(element)) << "no line reaches the stem";
    return Ending("message 39");
  }
  EXPECT_EQ(result, "0");
  EXPECT_FALSE(s.h.pool.Has("VOQ_OUT.9")) << "the stem was dropped first";
  bool whole = SetOrLeftOut(s.h, {{"VOQ_OUT.1", "one 1"},
                                  {"VOQ_OUT.2", std::string(300, 'x')},
                                  {"VOQ_OUT.3", "three " + std::string(3000, 'b')},
                                  {"VOQ_OUT.0", "3"}});
  return Success(MessageOrLeftOut(s.h, kMsgOk) && whole);
}

const std::string kHeaderOptions =
    "-V -S 200 -R OK -EXP '1 month 2 days' -U /x -EXT 'X-A: b' -H 'Set-Cookie: a=1' -H 'Set-Cookie: b=2'";

// The block of an unfaulted call, for comparison.
Harness& WholeHeaderBlock() {
  static Harness* whole = [] {
    auto* h = new Harness;
    h->Run(headers::VoqUtils, {kHeaderOptions});
    h->Run(headers::VoqUtils, {kHeaderOptions, "="});
    return h;
  }();
  return *whole;
}

// The header block and its expiry need no heap: only the message can be
// left out.
Ending WriteTheHeaderBlock(Sweep& s) {
  std::string result = s.Run(headers::VoqUtils, {kHeaderOptions});
  EXPECT_EQ(result, "0");
  EXPECT_EQ(s.h.out.text(), WholeHeaderBlock().out.text());
  EXPECT_EQ(s.h.out.flushes, 1);
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

// A value whose quotes are undoubled is kept in a block of the call's own.
Ending WriteAQuotedValue(Sweep& s) {
  std::string result = s.Run(headers::VoqUtils, {"-NOD -EXT 'X-Said: it''s' -U 'a''b'"});
  if (result == "12") {
    MessageOrLeftOut(s.h, kMsgNoMemory);
    EXPECT_EQ(s.h.out.text(), "");
    return Ending("message 39");
  }
  EXPECT_EQ(result, "0");
  EXPECT_NE(s.h.out.text().find("\nLocation: a'b\nX-Said: it's\n"), std::string::npos);
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

// The Set-Cookie lines are built in a block of the call's own before any
// line leaves: memory running out then writes nothing.
Ending WriteACookie(Sweep& s) {
  std::string result = s.Run(headers::VoqUtils, {"-NOD -COOKIE a 'x y' 'Expires=1 day' -COOKIE b 'it''s'"});
  if (result == "12") {
    MessageOrLeftOut(s.h, kMsgNoMemory);
    EXPECT_EQ(s.h.out.text(), "");
    return Ending("message 39");
  }
  EXPECT_EQ(result, "0");
  EXPECT_NE(s.h.out.text().find("\nSet-Cookie: a=x%20y; Path=/; Max-Age=86400; "), std::string::npos);
  EXPECT_NE(s.h.out.text().find("\nSet-Cookie: b=it's; Path=/; HttpOnly; SameSite=Lax\n\n"), std::string::npos);
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

Ending StoreTheHeaderBlock(Sweep& s) {
  std::string result = s.Run(headers::VoqUtils, {kHeaderOptions, "="});
  EXPECT_EQ(result, "0");
  EXPECT_EQ(s.h.out.text(), "");
  bool whole = SetOrLeftOut(s.h, WholeHeaderBlock().pool.WithPrefix("VOQ_HDR."));
  return Success(MessageOrLeftOut(s.h, kMsgOk) && whole);
}

Ending ReportTheEnvironment(Sweep& s) {
  s.h.env.vars = {{"PATH", "/bin"}, {"QUERY_STRING", "a=1"}};
  std::string result = s.Run(input::VoqQEnv);
  EXPECT_EQ(result, "0");
  EXPECT_NE(s.h.out.text().find("\nPATH=" + std::string(19, ' ') + "/bin\n"), std::string::npos);
  EXPECT_EQ(s.h.out.flushes, 1);
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

Ending StoreTheEnvironment(Sweep& s) {
  s.h.env.vars = {{"PATH", "/bin"}, {"QUERY_STRING", "a=1"}};
  std::string result = s.Run(input::VoqQEnv, {"env"});
  EXPECT_EQ(result, "0");
  bool whole = SetOrLeftOut(s.h, {{"ENV.PATH", "/bin"}, {"ENV.QUERY_STRING", "a=1"}, {"ENV.POST", ""}});
  EXPECT_LE(s.h.pool.WithPrefix("ENV.").size(), 29u);
  return Success(MessageOrLeftOut(s.h, kMsgOk) && whole);
}

// VOQCount needs the heap for its messages alone: every result and the file
// are as they would be.
Ending Count(Sweep& s) {
  WriteBytes(s.drive.CountersFile(), Image({{"HITS", 1}}));
  auto count = [&s](const std::vector<Harness::Arg>& args) {
    return s.h.Run([&s](Call& c) { state::VoqCount(c, s.site, s.counters); }, args);
  };
  s.Arm();
  std::vector<std::string> results = {count({"new", "C"}), count({"HITS"}), count({"hits", "R"})};
  // A message request left out keeps what the last message put there.
  for (const char* name : {"VOQ_MSGI", "VOQ_RETC", "VOQ_MTXT"}) s.h.pool.vars.erase(name);
  results.push_back(count({"x", "?"}));
  s.Disarm();
  bool whole = MessageOrLeftOut(s.h, kMsgCountBadArgument, "?");
  EXPECT_EQ(results, (std::vector<std::string>{"0", "0", "2", "8"}));
  EXPECT_EQ(ReadBytes(s.drive.CountersFile()), Image({{"HITS", 2}, {"NEW", 0}}));
  return Success(whole);
}

// A visitor's first request: the session opened, a name put, the header
// block that stores it and writes its cookie, and the request's end. Memory
// that fails ends it with message 39, or with the session not stored and no
// cookie sent; never with a cookie for a session the store lacks. Nothing
// is held once the request has ended.
Ending OpenASessionAndPut(Sweep& s) {
  state::SessionState session;
  auto files = [&s] {
    size_t n = 0;
    for (const std::string& dir : testing::DirNames(s.drive.Voq() + "/SESSIONS"))
      n += testing::DirNames(s.drive.Voq() + "/SESSIONS/" + dir).size();
    return n;
  };
  size_t before = files();  // the runs share the drive
  auto call = [&](const std::vector<Harness::Arg>& args) {
    return s.h.Run([&](Call& c) { state::VoqSession(c, s.site, session); }, args);
  };
  s.Arm();
  std::string opened = call({"Open"});
  std::string open_message = s.h.Msgi();
  std::string put = call({"Put", "user", "ann"});
  std::string put_message = s.h.Msgi();
  s.h.Run([&](Call& c) { headers::VoqUtilsWith(c, session.session); }, {"-CT text/html -NOD"});
  testing::FakeOutput log;
  state::EndSession(session, testing::fake_now, log);
  s.Disarm();
  bool cookie = s.h.out.text().find("Set-Cookie: VOQSID=") != std::string::npos;
  EXPECT_EQ(files() - before, cookie ? 1u : 0u) << "a cookie names a stored session, and only then is one stored";
  if (opened == "12") return Ending(open_message == "VOQVOQ039S" ? "message 39" : "open " + open_message);
  if (put == "12") return Ending(put_message == "VOQVOQ039S" ? "message 39" : "put " + put_message);
  if (!cookie) return Ending("not stored");
  EXPECT_EQ(opened + put, "00");
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

Ending CreateTheSwapBlock(Sweep& s) {
  mkdir((s.drive.Voq() + "/SWAP").c_str(), 0755);
  WriteBytes(s.drive.Voq() + "/SWAP/SCB", std::string(1000, 's'));
  int descriptors = OpenDescriptors();
  std::string result = s.Run([&s](Call& c) { state::VoqSwapCreate(c, s.site); });
  EXPECT_EQ(OpenDescriptors(), descriptors);
  if (result == "12") {
    MessageOrLeftOut(s.h, kMsgNoMemory);
    return Ending("message 39");
  }
  EXPECT_EQ(result, "");
  EXPECT_FALSE(s.h.pool.Has("VOQ_MSGI"));
  return kComplete;
}

// The site configuration keeps a built-in value that memory cannot be found
// for; the call itself always succeeds.
Ending Load(Sweep& s) {
  s.h.env.vars = {{"DOCUMENT_ROOT", "/srv/site"}, {"VOQ_DRIVE", "/srv/data"}};
  testing::ScopedSite site;
  std::string result = s.Run([&site](Call& c) { voq::testing::FakeOutput log; VoqLoad(c, site, log); });
  EXPECT_EQ(result, "0");
  EXPECT_EQ(s.h.out.text(), "");
  EXPECT_TRUE(site.loaded);
  bool root = site.DocumentRoot() == "/srv/site\\";
  bool drive = site.DataDrive() == "/srv/data";
  if (!root) {
    EXPECT_EQ(site.DocumentRoot(), SiteConfig::kDefaultDocumentRoot);
  }
  if (!drive) {
    EXPECT_EQ(site.DataDrive(), SiteConfig::kDefaultDataDrive);
  }
  EXPECT_EQ(s.held(), (root ? 1 : 0) + (drive ? 1 : 0)) << "the settings live on; nothing else does";
  return Success(MessageOrLeftOut(s.h, kMsgLoaded, std::to_string(kFunctionCount)) && root && drive);
}

// The store's settings: each kept whole or left at its default (the file,
// the data directory's name, no password file); a store's address is never
// kept in part.
Ending LoadTheStoreSettings(Sweep& s) {
  s.h.env.vars = {{"VOQ_STORE", "redis+unix:///run/redis.sock?db=2"}, {"VOQ_SITE", "shop"},
                  {"VOQ_STORE_PASSWORD_FILE", "/etc/voqserv/store-password"}};
  testing::ScopedSite site;
  std::string result = s.Run([&site](Call& c) { voq::testing::FakeOutput log; VoqLoad(c, site, log); });
  EXPECT_EQ(result, "0");
  bool store = site.CounterStore() == "redis+unix:///run/redis.sock?db=2";
  bool name = site.SiteName() == "shop";
  bool file = site.StorePasswordFile() == "/etc/voqserv/store-password";
  if (!store) {
    EXPECT_EQ(site.CounterStore(), "file");
  }
  if (!name) {
    EXPECT_EQ(site.SiteName(), "");
  }
  if (!file) {
    EXPECT_EQ(site.StorePasswordFile(), "");
  }
  EXPECT_EQ(s.held(), (store ? 1 : 0) + (name ? 1 : 0) + (file ? 1 : 0)) << "the settings live on; nothing else does";
  return Success(MessageOrLeftOut(s.h, kMsgLoaded, std::to_string(kFunctionCount)) && store && name && file);
}

Ending Drop(Sweep& s) {
  EXPECT_EQ(s.Run(VoqDrop), "0");
  return Success(MessageOrLeftOut(s.h, kMsgDropped, std::to_string(kFunctionCount)));
}

Ending QueryTheMethod(Sweep& s) {
  s.h.env.vars = {{"REQUEST_METHOD", "POST"}};
  EXPECT_EQ(s.Run(VoqQMethod), "POST");
  return Success(MessageOrLeftOut(s.h, kMsgOk));
}

Ending WriteAnHtmlCommand(Sweep& s) {
  EXPECT_EQ(s.Run(output::Html, {"<&TITLE> stays"}), "0");
  EXPECT_EQ(s.h.out.text(), "<&TITLE> stays\n");
  EXPECT_TRUE(s.h.pool.sends.empty());
  return kComplete;
}

Ending DoNothingInTheSwapFunctions(Sweep& s) {
  for (auto fn : {state::VoqSwapIn, state::VoqSwapOut, state::VoqSwapPurge}) EXPECT_EQ(s.Run(fn, {"a"}), "");
  EXPECT_TRUE(s.h.pool.sends.empty());
  return kComplete;
}

struct Row {
  const char* name;
  Ending (*run)(Sweep&);
  // Every ending the sweep must meet, and no other, in both of its modes.
  const char* endings;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// clang-format off
const Row kRows[] = {
  { "VarBatchAppend",          AppendToABatch,               "complete, left out" },
  { "DecodeFormData",          DecodeForm,                   "complete, -1" },
  { "VOQParseGet",             ParseAGet,                    "complete, left out, message 9, 40 to the interpreter" },
  { "VOQParsePostWithI",       ParseAPostIntoTheEnvironment, "complete, left out, message 9, 40 to the interpreter" },
  { "VOQParseNamedStem",       ParseIntoANamedStem,          "complete, left out, message 9, 40 to the interpreter" },
  { "SetMessage",              SetAMessage,                  "complete, left out" },
  { "VOQAssign",               Assign,                       "complete, left out, message 39" },
  { "VOQEscape",               Escape,                       "complete, left out, message 39" },
  { "VOQDecode",               Decode,                       "complete, left out, message 39" },
  { "SubstitutionGrowth",      GrowTheSubstitutionBuffer,    "complete, no buffer" },
  { "VOQOutText",              OutputAText,                  "complete, left out, message 39" },
  { "VOQOutPageIntoAStem",     OutputAPageIntoAStem,         "complete, left out, message 39" },
  { "VOQUtilsStandardOutput",  WriteTheHeaderBlock,          "complete, left out" },
  { "VOQUtilsStem",            StoreTheHeaderBlock,          "complete, left out" },
  { "VOQUtilsQuotedValue",     WriteAQuotedValue,            "complete, left out, message 39" },
  { "VOQUtilsCookie",          WriteACookie,                 "complete, left out, message 39" },
  { "VOQQEnvReport",           ReportTheEnvironment,         "complete, left out" },
  { "VOQQEnvStem",             StoreTheEnvironment,          "complete, left out" },
  { "VOQCount",                Count,                        "complete, left out" },
  { "VOQSWAPCREATE",           CreateTheSwapBlock,           "complete, message 39" },
  { "VOQSession",              OpenASessionAndPut,           "complete, message 39, not stored" },
  { "VOQLoad",                 Load,                         "complete, left out" },
  { "VOQLoadStoreSettings",    LoadTheStoreSettings,         "complete, left out" },
  { "VOQDrop",                 Drop,                         "complete, left out" },
  { "VOQQMethod",              QueryTheMethod,               "complete, left out" },
  { "HTML",                    WriteAnHtmlCommand,           "complete" },
  { "SwapInOutPurge",          DoNothingInTheSwapFunctions,  "complete" },
};
// clang-format on

// The endings of a row, in the order of a set of them.
std::string Sorted(const std::string& endings) {
  std::set<std::string> names;
  for (size_t start = 0; start < endings.size();) {
    size_t end = endings.find(", ", start);
    if (end == std::string::npos) end = endings.size();
    names.insert(endings.substr(start, end - start));
    start = end + 2;
  }
  std::string sorted;
  for (const std::string& name : names) sorted += (sorted.empty() ? "" : ", ") + name;
  return sorted;
}

class AllocationSweep : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { testing::fake_now = testing::Utc(2001, 1, 31, 10); }
  ScratchDrive drive;
};

TEST_P(AllocationSweep, EndsAsDocumentedAndHoldsNothing) {
  const Row& row = GetParam();
  for (Failing failing : {Failing::kOnce, Failing::kFromThenOn}) {
    std::set<Ending> seen;  // in order, as Sorted() gives them
    SweepAllocations<Sweep>(
        [&](Sweep& s, FaultRun& fault) {
          s.fault = &fault;
          s.ending = row.run(s);
        },
        [&](Sweep& s, const FaultRun& fault) {
          if (row.run != Load && row.run != LoadTheStoreSettings) {
            EXPECT_EQ(fault.held(), 0) << "every block of the call is released";
          }
          if (!fault.hit()) {
            EXPECT_EQ(s.ending, kComplete) << "no allocation failed, so nothing may be missing";
          }
          seen.insert(s.ending);
        },
        failing, drive);
    std::string met;
    for (const Ending& ending : seen) met += (met.empty() ? "" : ", ") + ending;
    EXPECT_EQ(met, Sorted(row.endings)) << (failing == Failing::kFromThenOn ? "failing from N on" : "failing once");
  }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryFunction, AllocationSweep, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace voq
