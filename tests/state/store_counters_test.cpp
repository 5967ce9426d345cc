// The counters' rules over a store, with a fake store that runs each of the
// package's scripts as the store would and fails on demand: how additions
// are merged, kept, sent again and never counted twice. The scripts
// themselves run in the real store in the integration tests.
#include "state/store_counters.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/messages.h"
#include "state/functions.h"
#include "tests/fakes/fake_host.h"

namespace voq::state {
namespace {

using platform::LinkOutcome;
using platform::StoreReply;
using voq::testing::FakeOutput;
using voq::testing::Harness;

// How the next command fails. kUnknown and kTimedOut apply the command
// before the reply is lost, the worst a real store can do.
class FakeStore final : public platform::StoreLink {
 public:
  std::map<std::string, std::map<std::string, long long>> hashes;  // key -> name -> total
  std::map<std::string, long long> numbers;                         // a client's last batch
  std::deque<LinkOutcome> faults;
  bool down = false;  // every command: kNotSent
  int commands = 0;   // that reached the store
  std::vector<std::string> keys;

  LinkOutcome Run(const platform::StoreSettings&, size_t argc, const char* const* argv, const size_t* lengths,
                  StoreReply* reply, bool) override {
    *reply = StoreReply();
    LinkOutcome fault = LinkOutcome::kDone;
    if (!faults.empty()) {
      fault = faults.front();
      faults.pop_front();
    }
    if (down || fault == LinkOutcome::kNotSent || fault == LinkOutcome::kResting) return LinkOutcome::kNotSent;
    std::vector<std::string> a;
    for (size_t i = 0; i < argc; ++i) a.emplace_back(argv[i], lengths[i]);
    ++commands;
    Apply(a, reply);
    return fault;
  }
  std::string_view Failure() const override { return "the fake failed"; }
  std::string_view Item(size_t) const override { return {}; }

 private:
  void Apply(const std::vector<std::string>& a, StoreReply* reply) {
    const std::string& script = a[1];
    auto& hash = hashes[a[3]];
    keys.push_back(a[3]);
    if (script.find("HEXISTS") != std::string::npos) {
      reply->kind = StoreReply::kInteger;
      reply->integer = hash.count(a[4]) ? 1 : hash.size() >= 64 ? 2 : 0;
      if (reply->integer == 0) hash[a[4]] = 0;
    } else if (script.find("HDEL") != std::string::npos) {
      reply->kind = StoreReply::kInteger;
      reply->integer = static_cast<long long>(hash.erase(a[4]));
    } else if (script.find("return {1, tonumber(t)}") != std::string::npos) {
      reply->kind = StoreReply::kArray;
      auto it = hash.find(a[4]);
      reply->count = it == hash.end() ? 1 : 2;
      reply->items[0] = it != hash.end();
      if (it != hash.end()) reply->items[1] = it->second;
    } else {
      keys.push_back(a[4]);
      reply->kind = StoreReply::kArray;
      long long number = std::stoll(a[5]);
      if (number <= numbers[a[4]]) {
        reply->count = 1;
        reply->items[0] = 0;
        return;
      }
      numbers[a[4]] = number;
      reply->items[reply->count++] = 1;
      for (size_t i = 7; i + 1 < a.size(); i += 2) {
        auto it = hash.find(a[i]);
        if (it == hash.end()) {
          reply->items[reply->count++] = -1;
          continue;
        }
        it->second = std::min<long long>(it->second + std::stoll(a[i + 1]), 2147483647);
        reply->items[reply->count++] = it->second;
      }
    }
  }
};

constexpr const char* kCounters = "voq:{shop}:counters";

// One process of a site on the fake store.
struct Process {
  explicit Process(FakeStore& s, const char* site_name = "shop") : store(s) {
    site.store = url.data();
    site.store_size = url.size();
    site.site_name = const_cast<char*>(site_name);
    site.site_name_size = std::char_traits<char>::length(site_name);
  }
  ~Process() {
    site.store = nullptr;
    site.site_name = nullptr;
  }
  std::string Count(const std::vector<Harness::Arg>& args) {
    return h.Run([this](Call& c) { VoqCount(c, site, *file, *state, store, log); }, args);
  }
  bool End(bool process_ends) {
    StoreCounters counters(site, *state, store, log);
    return counters.SaveAtEnd(voq::testing::fake_now, process_ends);
  }
  long long Total(const char* name) { return store.hashes[kCounters][name]; }

  FakeStore& store;
  std::string url = "redis://:secret@store.internal:6379/0";
  SiteConfig site;
  Harness h;
  FakeOutput log;
  std::unique_ptr<CounterState> file = std::make_unique<CounterState>();
  std::unique_ptr<StoreCounterState> state = std::make_unique<StoreCounterState>();
};

TEST(StoreCounters, KeepsTheDocumentedResults) {
  FakeStore store;
  Process p(store);
  struct {
    std::vector<Harness::Arg> args;
    const char* result;
    const char* message;
  } steps[] = {
      {{"hits"}, "8", "VOQCNT037E"},       {{"hits", "C"}, "0", "VOQVOQ000I"}, {{"HITS", "c"}, "8", "VOQCNT035E"},
      {{"Hits", "R"}, "0", "VOQVOQ000I"},  {{"hits"}, "0", "VOQVOQ000I"},   {{"hits", "41"}, "0", "VOQVOQ000I"},
      {{"hits", "R"}, "42", "VOQVOQ000I"}, {{"hits", "S"}, "0", "VOQVOQ000I"}, {{"gone", "S"}, "8", "VOQCNT037E"},
      {{"hits", "D"}, "0", "VOQVOQ000I"},  {{"hits", "R"}, "8", "VOQCNT037E"}, {{"hits", "D"}, "8", "VOQCNT037E"},
      {{"hits", "xyz"}, "8", "VOQCNT034E"}, {{""}, "8", "VOQCNT032E"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(p.Count(s.args), s.result) << (s.args[0] ? *s.args[0] : "") << " " << s.message;
    EXPECT_EQ(p.h.Msgi(), s.message);
  }
  EXPECT_EQ(p.h.Mtxt(), "Counter name is required");
  EXPECT_EQ(p.log.text(), "");
}

TEST(StoreCounters, Refuses65thCounterAndStopsTotalsAtTheCeiling) {
  FakeStore store;
  Process p(store);
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(p.Count({"C" + std::to_string(i), "C"}), "0");
  EXPECT_EQ(p.Count({"C65", "C"}), "8");
  EXPECT_EQ(p.h.Mtxt(), "All counters are in use.");
  EXPECT_EQ(p.Count({"C1", "2147483647"}), "0");
  EXPECT_EQ(p.Count({"C1", "5"}), "0");
  EXPECT_EQ(p.Count({"C1", "R"}), "2147483647");
}

TEST(StoreCounters, SendsTheFirstAdditionAtOnceAndTheRestAtTheEnd) {
  FakeStore store;
  Process p(store);
  ASSERT_EQ(p.Count({"HITS", "C"}), "0");
  ASSERT_EQ(p.Count({"OTHER", "C"}), "0");
  int before = store.commands;
  EXPECT_EQ(p.Count({"HITS"}), "0");
  EXPECT_EQ(store.commands, before + 1);
  EXPECT_EQ(p.Count({"HITS"}), "0");
  EXPECT_EQ(p.Count({"HITS", "3"}), "0");
  EXPECT_EQ(p.Count({"OTHER"}), "0");
  EXPECT_EQ(store.commands, before + 1);  // merged, not sent
  EXPECT_EQ(p.Total("HITS"), 1);
  // The total the store gave at the first addition, and the 4 not sent yet:
  // no command of its own.
  EXPECT_EQ(p.Count({"HITS", "R"}), "5");
  EXPECT_EQ(store.commands, before + 1);
  EXPECT_TRUE(p.End(false));
  EXPECT_EQ(p.Total("HITS"), 5);
  EXPECT_EQ(p.Total("OTHER"), 1);
  EXPECT_EQ(store.commands, before + 2);  // one batch for both
  // A counter the request has had no total for is read from the store.
  Process other(store);
  EXPECT_EQ(other.Count({"HITS", "R"}), "5");
  EXPECT_EQ(store.commands, before + 3);
}

TEST(StoreCounters, AnAdditionThatCannotBeSentGives4AndIsKept) {
  FakeStore store;
  Process p(store);
  ASSERT_EQ(p.Count({"HITS", "C"}), "0");
  store.down = true;
  EXPECT_EQ(p.Count({"HITS"}), "4");
  EXPECT_EQ(p.h.Msgi(), "VOQCNT078W");
  EXPECT_EQ(p.h.Mtxt(),
            "The counter store redis://store.internal:6379/0 cannot be reached (the fake failed): the addition is kept.");
  EXPECT_EQ(p.Count({"HITS", "R"}), "12");
  EXPECT_EQ(p.h.Msgi(), "VOQCNT079S");
  EXPECT_EQ(p.Count({"HITS", "C"}), "12");
  // The documented idiom never takes an outage for a missing counter.
  EXPECT_NE(p.Count({"HITS"}), "8");
  EXPECT_FALSE(p.End(false));  // a worker keeps them for its next request
  store.down = false;
  BeginStoreRequest(*p.state);
  EXPECT_EQ(p.Count({"HITS"}), "0");
  EXPECT_EQ(p.Total("HITS"), 3);
  // Every failure was told on the log with the address, never the password.
  EXPECT_NE(p.log.text().find("redis://store.internal:6379/0"), std::string::npos);
  EXPECT_EQ(p.log.text().find("secret"), std::string::npos);
  EXPECT_EQ(p.h.Mtxt().find("secret"), std::string::npos);
}

TEST(StoreCounters, ABatchOfUnknownFateIsSentAgainUnderItsNumberAndAddsOnce) {
  FakeStore store;
  Process p(store);
  ASSERT_EQ(p.Count({"HITS", "C"}), "0");
  store.faults = {LinkOutcome::kUnknown};  // applied, then the connection broke
  EXPECT_EQ(p.Count({"HITS", "10"}), "4");
  EXPECT_EQ(p.Total("HITS"), 10);
  EXPECT_TRUE(p.End(false));  // sent again: a replay, which adds nothing
  EXPECT_EQ(p.Total("HITS"), 10);
  BeginStoreRequest(*p.state);
  EXPECT_EQ(p.Count({"HITS"}), "0");
  EXPECT_EQ(p.Total("HITS"), 11);
}

TEST(StoreCounters, ABatchThatFailedUnsentIsSentOnce) {
  FakeStore store;
  Process p(store);
  ASSERT_EQ(p.Count({"HITS", "C"}), "0");
  store.faults = {LinkOutcome::kNotSent};
  EXPECT_EQ(p.Count({"HITS", "10"}), "4");
  EXPECT_EQ(p.Total("HITS"), 0);
  EXPECT_TRUE(p.End(false));
  EXPECT_EQ(p.Total("HITS"), 10);
  EXPECT_TRUE(p.End(false));
  EXPECT_EQ(p.Total("HITS"), 10);
}

TEST(StoreCounters, ACommandThatTimedOutIsToldAndNeverSentAgain) {
  FakeStore store;
  Process p(store);
  ASSERT_EQ(p.Count({"HITS", "C"}), "0");
  store.faults = {LinkOutcome::kTimedOut};  // the store applies it later
  int writes = p.log.writes;
  EXPECT_EQ(p.Count({"HITS", "7"}), "4");
  EXPECT_EQ(p.h.Msgi(), "VOQCNT080W");
  // One write for the line: a worker's error stream, passed on as it comes,
  // would otherwise reach the server's log torn into several lines.
  EXPECT_EQ(p.log.writes - writes, 1);
  int commands = store.commands;
  EXPECT_TRUE(p.End(true));
  EXPECT_EQ(store.commands, commands);
  EXPECT_EQ(p.Total("HITS"), 7);
  EXPECT_NE(p.log.text().find("VOQCNT080W"), std::string::npos);
}

TEST(StoreCounters, AProcessThatEndsWithTheStoreDownTellsWhatItLost) {
  FakeStore store;
  Process p(store);
  ASSERT_EQ(p.Count({"HITS", "C"}), "0");
  ASSERT_EQ(p.Count({"HITS"}), "0");
  ASSERT_EQ(p.Count({"HITS"}), "0");  // pending
  store.down = true;
  EXPECT_FALSE(p.End(true));
  EXPECT_NE(p.log.text().find("VOQCNT081W Counter additions were lost: the counter store "
                              "redis://store.internal:6379/0 cannot be reached"),
            std::string::npos);
  EXPECT_TRUE(p.state->pending.empty());
}

TEST(StoreCounters, KeysNameTheSiteInBraces) {
  FakeStore store;
  Process shop(store, "shop");
  Process blog(store, "blog");
  ASSERT_EQ(shop.Count({"HITS", "C"}), "0");
  ASSERT_EQ(blog.Count({"HITS", "C"}), "0");
  ASSERT_EQ(shop.Count({"HITS", "5"}), "0");
  EXPECT_EQ(blog.Count({"HITS", "R"}), "0");
  for (const std::string& key : store.keys)
    EXPECT_TRUE(key.rfind("voq:{shop}:", 0) == 0 || key.rfind("voq:{blog}:", 0) == 0) << key;
  // Without VOQ_SITE, the directory the counters file would be in.
  Process plain(store, "");
  plain.site.site_name = nullptr;
  plain.site.site_name_size = 0;
  std::string drive = "/var/lib/voqserv";
  plain.site.data_drive = drive.data();
  plain.site.data_drive_size = drive.size();
  ASSERT_EQ(plain.Count({"HITS", "C"}), "0");
  EXPECT_EQ(store.keys.back(), "voq:{/var/lib/voqserv\\VOQ}:counters");
  plain.site.data_drive = nullptr;
}

}  // namespace
}  // namespace voq::state
