// One process against a plain model of the counters: random calls on random
// starting files, with the clock moving at random, must give the model's
// results, and the file must hold the model's table byte for byte after
// every call.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/state/state_fixture.h"

namespace voq::state {
namespace {

using testing::Process;
using testing::ReadBytes;
using testing::ScratchDrive;
using testing::Site;
using testing::WriteBytes;
using voq::testing::fake_now;

// The counters as a single process sees them: a 4608-byte table, loaded once,
// written whole on a save.
class Model {
 public:
  // The text "<missing>" stands for no file, the same text ReadBytes gives for one, so the test
  // can compare file() with it directly.
  explicit Model(const std::string& file) : file_(file) {}

  // Arguments are checked before the table is loaded, so a refused name or action leaves loaded_
  // false and the 12 for a short file still to come.
  std::string Call(const std::string& name, const std::string& action, time_t now) {
    if (name.empty() || name.size() > 64) return "8";
    long increment = 1;
    char kind = '+';
    if (!action.empty()) {
      // This check must precede stol: 15 digits fit a 64-bit long, while a longer run could make
      // it throw.
      if (action.size() > 15) return "8";
      if (action.find_first_not_of("0123456789") == std::string::npos) {
        increment = std::stol(action);
        if (increment > 2147483647L) return "8";
      } else {
        kind = static_cast<char>(std::toupper(static_cast<unsigned char>(action[0])));
        if (std::strchr("CRDS", kind) == nullptr) return "8";
      }
    }
    // The flag is set before the size check, so a short file gives 12 once and later calls work on
    // the empty table.
    if (!loaded_) {
      loaded_ = true;
      if (file_ != "<missing>") {
        if (file_.size() < 72) return "12";
        // Only whole records count, and at most 64: 150 bytes give 2 records, or 144 bytes, and
        // 4999 bytes give 69, cut to 64.
        size_t whole = std::min<size_t>(file_.size() / 72, 64) * 72;
        std::memcpy(table_.data(), file_.data(), whole);
      }
    }
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int slot = Find(upper);
    if (kind == 'C') {
      if (slot >= 0) return "8";
      for (int i = 0; i < 64; ++i) {
        // A slot is free when its name is empty, whatever total it holds, hence the SetTotal
        // below.
        if (table_[i * 72 + 4] != '\0') continue;
        std::memset(&table_[i * 72 + 4], 0, 65);
        std::memcpy(&table_[i * 72 + 4], upper.data(), upper.size());
        SetTotal(i, 0);
        return "0";
      }
      return "8";
    }
    if (slot < 0) return "8";
    switch (kind) {
      case 'R': return std::to_string(Total(slot));
      case 'D':
        // The 4 bytes of the total and the 65 of the name are cleared; the last 3 of the record
        // stay as loaded.
        std::memset(&table_[slot * 72], 0, 69);
        return "0";
      case 'S': Save(now); return "0";
    }
    // Adding in 64 bits lets the sum pass the ceiling before it is cut: 2147483647 + 17 stays
    // 2147483647.
    long long sum = static_cast<long long>(Total(slot)) + increment;
    SetTotal(slot, static_cast<int32_t>(std::min<long long>(sum, 2147483647LL)));
    // With last_save_ at 0 the first addition is long overdue and saves; a clock behind the last
    // save also saves.
    if (now >= last_save_ && now - last_save_ <= 60) return "0";
    Save(now);
    return "0";
  }

  const std::string& file() const { return file_; }

 private:
  // The length stops at 65, so a garbage name without a zero byte matches no legal name. Of
  // duplicates, the lowest slot wins.
  int Find(const std::string& name) const {
    for (int i = 0; i < 64; ++i)
      if (std::string(&table_[i * 72 + 4], strnlen(&table_[i * 72 + 4], 65)) == name) return i;
    return -1;
  }
  int32_t Total(int slot) const {
    uint32_t bits = 0;
    // The lowest byte comes first in the record; the unsigned cast keeps bytes above 127 from
    // spreading their sign.
    for (int b = 3; b >= 0; --b) bits = bits << 8 | static_cast<unsigned char>(table_[slot * 72 + b]);
    return static_cast<int32_t>(bits);
  }
  void SetTotal(int slot, int32_t total) {
    for (int b = 0; b < 4; ++b) table_[slot * 72 + b] = static_cast<char>(static_cast<uint32_t>(total) >> (8 * b));
  }
  void Save(time_t now) {
    file_.assign(table_.data(), table_.size());
    last_save_ = now;
  }

  std::string file_;
  std::array<char, 4608> table_{};
  bool loaded_ = false;
  time_t last_save_ = 0;
};

std::string RandomFile(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0: return "<missing>";
    case 1: return std::string(rng() % 72, 'x');  // less than one record
    case 2: {  // garbage of any length
      std::string bytes(rng() % 5000, '\0');
      for (char& c : bytes) c = static_cast<char>(rng() % 4 == 0 ? rng() : 0);
      return bytes;
    }
    default: {  // a real table, possibly short or long
      std::string bytes;
      int records = static_cast<int>(rng() % 70);
      // Eight possible names over up to 69 records give duplicates, free slots with leftover
      // totals, and records past the table's end.
      for (int i = 0; i < records; ++i)
        bytes += testing::Record(static_cast<int32_t>(rng() % 1000), rng() % 3 ? "N" + std::to_string(rng() % 8) : "",
                                 std::string(3, static_cast<char>(rng())));
      return bytes + std::string(rng() % 3 == 0 ? rng() % 72 : 0, 'z');
    }
  }
}

TEST(CountModelTest, OneProcessDoesExactlyWhatTheModelDoes) {
  const char* const kActions[] = {"", "c", "Create", "R", "read", "d", "S", "save", "0", "1", "17", "2147483647",
                                  "2147483648", "x", "-1", "0123456789012345"};
  std::mt19937 rng(20240601);
  for (int run = 0; run < 150; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDrive drive;
    Site site(drive.dir());
    std::string start = RandomFile(rng);
    if (start != "<missing>") WriteBytes(drive.CountersFile(), start);
    Model model(start);
    Process p(site.config);
    fake_now = 1000000000;
    for (int step = 0; step < 40; ++step) {
      // One step in four moves 61 seconds, enough for a save to be due; the others move 0 to 29,
      // which can add up to one.
      fake_now += static_cast<time_t>(rng() % 4 == 0 ? 61 : rng() % 30);
      std::string name = rng() % 20 == 0 ? std::string(65, 'n') : "n" + std::to_string(rng() % 10);
      std::string action = kActions[rng() % (sizeof kActions / sizeof kActions[0])];
      std::string expected = model.Call(name, action, fake_now);
      ASSERT_EQ(p.Count({name, action}), expected) << "step " << step << ": " << name << ", " << action;
      ASSERT_EQ(ReadBytes(drive.CountersFile()), model.file()) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace voq::state
