/*
 * Checks SubstituteVariables, which copies a line into a Buffer and replaces markers such as
 * "<&name>" by values fetched from a FakePool. A table of cases fixes the marker rules and the
 * number of fetches; further tests cover buffer growth and reuse, long names, failing allocations
 * and the cost of long lines. The last test compares random lines with Reference, a plain version
 * of the unescaped rule. The tests fetch straight from the pool, without a cache, so repeated
 * markers are counted again.
 */
#include "output/substitute.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fault_sweep.h"

namespace voq::output {
namespace {

using testing::FakePool;
using testing::Failing;
using testing::FaultRun;
using testing::SweepAllocations;

// Uses a fresh buffer for each call and returns a copy, because the view would dangle once the
// buffer is destroyed. It expects success, so it does not suit tests in which memory runs out.
std::string Substitute(FakePool& pool, const std::string& line) {
  Buffer out;
  EXPECT_TRUE(SubstituteVariables(pool, line, out));
  return std::string(out.view());
}

// The program's variables for the table below.
FakePool Variables() {
  FakePool pool;
  // Names are stored in capitals because a marker's name is upper-cased before the fetch:
  // "<&NaMe>" finds NAME.
  pool.Set("NAME", "World");
  pool.Set("A", "1");
  pool.Set("B", "22");
  pool.Set("EMPTY", "");
  // The value looks like a marker itself and must come out unchanged, since a value is not scanned
  // again.
  pool.Set("NESTED", "<&name> stays");
  pool.Set("ZERO", std::string("ab\0cd", 5));
  // ROW.I and ROW.1 differ on purpose: "<&row.i>" must take the tail as written and not replace it
  // by the value of a variable I.
  pool.Set("ROW.I", "literal tail");
  pool.Set("ROW.1", "one");
  pool.Set("ROW.ABC", "mixed case tail");
  pool.Set("AMP", "&lt;<b>");
  pool.Set("QUOTES", "\"x' & <&v>");
  return pool;
}

struct SubstitutionCase {
  std::string line;
  std::string expected;
  // A closed marker costs one fetch whether or not it finds a value; "<&abc" without its ">" costs
  // none.
  int fetches;
};

class SubstitutionTest : public ::testing::TestWithParam<SubstitutionCase> {};

TEST_P(SubstitutionTest, ResolvesMarkersLeftToRight) {
  const SubstitutionCase& c = GetParam();
  FakePool pool = Variables();
  EXPECT_EQ(Substitute(pool, c.line), c.expected);
  EXPECT_EQ(pool.fetches, c.fetches) << "one pool call per marker";
  EXPECT_EQ(pool.outstanding, 0) << "every fetched value is released";
  EXPECT_TRUE(pool.sends.empty()) << "no variable is set, no message either";
}

// A marker runs from "<&" to the next ">", whatever lies between. In "<&abc <b>" the name is
// therefore "abc <b", which has no value and is written back as "&lt;&amp;ABC <B&gt;":
// upper-cased, with its own delimiters escaped but the inner "<" left alone. A colon right after
// "<&" asks for the value escaped: "&lt;<b>" becomes "&amp;lt;&lt;b&gt;". That colon is not part
// of the name fetched, but it is kept when the marker is written back.
INSTANTIATE_TEST_SUITE_P(
    Markers, SubstitutionTest,
    ::testing::Values(
        SubstitutionCase{"no markers at all", "no markers at all", 0},
        SubstitutionCase{"", "", 0},
        SubstitutionCase{"a < b", "a < b", 0},
        SubstitutionCase{"x<y", "x<y", 0},
        SubstitutionCase{"<&abc", "<&abc", 0},
        SubstitutionCase{"<&abc <b>", "&lt;&amp;ABC <B&gt;", 1},
        SubstitutionCase{"a > b <&name", "a > b <&name", 0},
        SubstitutionCase{"<", "<", 0},
        SubstitutionCase{"<&", "<&", 0},
        SubstitutionCase{"&>", "&>", 0},
        SubstitutionCase{"Hello <&name>!", "Hello World!", 1},
        SubstitutionCase{"Hello <&NaMe>!", "Hello World!", 1},
        SubstitutionCase{"<&nope>", "&lt;&amp;NOPE&gt;", 1},
        SubstitutionCase{"<&a<&b>", "&lt;&amp;A<&B&gt;", 1},
        SubstitutionCase{"<&>", "&lt;&amp;&gt;", 1},
        SubstitutionCase{"<& name >", "&lt;&amp; NAME &gt;", 1},
        SubstitutionCase{"<&nested>", "<&name> stays", 1},
        SubstitutionCase{"[<&zero>]", "[ab]", 1},
        SubstitutionCase{"[<&empty>]", "[]", 1},
        SubstitutionCase{"<&amp>", "&lt;<b>", 1},
        SubstitutionCase{"<&a>-<&b>-<&a>", "1-22-1", 3},
        SubstitutionCase{"<&a><&b>", "122", 2},
        SubstitutionCase{"<<&name>>", "<World>", 1},
        SubstitutionCase{"<&a>>", "1>", 1},
        SubstitutionCase{"<>&<&name>", "<>&World", 1},
        SubstitutionCase{"< &name>", "< &name>", 0},
        SubstitutionCase{"<&row.i>", "literal tail", 1},
        SubstitutionCase{"<&row.1>", "one", 1},
        SubstitutionCase{"<&Row.abc>", "mixed case tail", 1},
        SubstitutionCase{"<&row.2>", "&lt;&amp;ROW.2&gt;", 1},
        SubstitutionCase{"&lt;&amp;NAME&gt;", "&lt;&amp;NAME&gt;", 0},
        SubstitutionCase{"<&name> and <&nope> then <a href=x>", "World and &lt;&amp;NOPE&gt; then <a href=x>", 2},
        // "<&:name>": the same variable, escaped as HTML text.
        SubstitutionCase{"Hello <&:name>!", "Hello World!", 1},
        SubstitutionCase{"<&amp> <&:amp>", "&lt;<b> &amp;lt;&lt;b&gt;", 2},
        SubstitutionCase{"<a title=\"<&:quotes>\"><&quotes></a>",
                         "<a title=\"&quot;x&#39; &amp; &lt;&amp;v&gt;\">\"x' & <&v></a>", 2},
        SubstitutionCase{"[<&:zero>]", "[ab]", 1},
        SubstitutionCase{"[<&:empty>]", "[]", 1},
        SubstitutionCase{"<&:Row.abc>", "mixed case tail", 1},
        SubstitutionCase{"<&:nope>", "&lt;&amp;:NOPE&gt;", 1},
        SubstitutionCase{"<&:>", "&lt;&amp;:&gt;", 1},
        SubstitutionCase{"<&::name>", "&lt;&amp;::NAME&gt;", 1},
        SubstitutionCase{"<&: name>", "&lt;&amp;: NAME&gt;", 1},
        SubstitutionCase{"<&name:>", "&lt;&amp;NAME:&gt;", 1},
        SubstitutionCase{"<:&name>", "<:&name>", 0},
        SubstitutionCase{"<&:a<&b>", "&lt;&amp;:A<&B&gt;", 1}));

TEST(SubstituteVariables, AnEmptyLineWithoutABufferYieldsAnEmptyResult) {
  FakePool pool;
  Buffer out;
  ASSERT_TRUE(SubstituteVariables(pool, "", out));
  EXPECT_EQ(out.view(), "");
  EXPECT_GT(out.capacity(), 0u) << "even an empty first line gets room for its terminator";
  // The second call finds a buffer that already has room, the other path for an empty line.
  ASSERT_TRUE(SubstituteVariables(pool, "", out));
  EXPECT_EQ(out.view(), "");
}

// The lines get shorter on purpose: text left over from the previous line would show behind "x" or
// in the empty result.
TEST(SubstituteVariables, AReusedBufferIsEmptiedFirst) {
  FakePool pool = Variables();
  Buffer out;
  ASSERT_TRUE(SubstituteVariables(pool, "a long first line <&name>", out));
  ASSERT_TRUE(SubstituteVariables(pool, "x", out));
  EXPECT_EQ(out.view(), "x");
  ASSERT_TRUE(SubstituteVariables(pool, "", out));
  EXPECT_EQ(out.view(), "");
}

TEST(SubstituteVariables, AValueManyTimesTheLineDoublesTheBufferAsOftenAsNeeded) {
  FakePool pool;
  std::string big(100000, 'v');
  big[0] = '<';  // a value is not scanned
  pool.Set("BIG", big);
  Buffer out;
  ASSERT_TRUE(SubstituteVariables(pool, "[<&big>]", out));
  EXPECT_EQ(out.view(), "[" + big + "]");
  size_t capacity = out.capacity();
  // A power of two shares no bit with the number below it. The result needs 100002 bytes, so the
  // smallest capacity that passes is 131072, and 131072 & 131071 is 0.
  EXPECT_EQ(capacity & (capacity - 1), 0u) << "capacities are powers of two: growth by doubling";

  // The grown buffer serves the next lines without any allocation.
  long before = allocation_faults().count;
  ASSERT_TRUE(SubstituteVariables(pool, "short", out));
  EXPECT_EQ(out.view(), "short");
  EXPECT_EQ(out.capacity(), capacity);
  EXPECT_EQ(allocation_faults().count, before);
}

TEST(SubstituteVariables, AFreshBufferStartsAtTwiceTheLine) {
  FakePool pool;
  Buffer out;
  std::string line(1000, 'x');
  ASSERT_TRUE(SubstituteVariables(pool, line, out));
  // For 1000 characters the first capacity has to be at least 2000.
  EXPECT_GE(out.capacity(), 2 * line.size());
}

TEST(SubstituteVariables, ANameOfAnyLengthIsFetchedWhole) {
  FakePool pool;
  std::string tail(300, 'k');
  pool.Set("LONG." + std::string(300, 'K'), "found");
  // The marker's 300 small letters must match the 300 capitals in the pool, so the name is
  // upper-cased over its whole length.
  EXPECT_EQ(Substitute(pool, "<&long." + tail + ">"), "found");
  EXPECT_EQ(Substitute(pool, "<&gone." + tail + ">"), "&lt;&amp;GONE." + std::string(300, 'K') + "&gt;");
  EXPECT_EQ(pool.outstanding, 0);
}

// Names of every length, short and long, are fetched and written back alike.
TEST(SubstituteVariables, NamesOfEveryLengthAreTreatedAlike) {
  FakePool pool;
  // The prefixes add 4 and 6 characters: 252 makes a set name of 256 and 250 an unset name of 256.
  // Both kinds of name thus fall just below, on and just above that length.
  for (size_t length : {1, 250, 251, 252, 255, 256, 257, 258, 511, 4000}) {
    std::string tail(length, 'q');
    std::string upper(length, 'Q');
    pool.Set("SET." + upper, "v" + std::to_string(length));
    EXPECT_EQ(Substitute(pool, "[<&set." + tail + ">]"), "[v" + std::to_string(length) + "]") << length;
    EXPECT_EQ(Substitute(pool, "[<&unset." + tail + ">]"), "[&lt;&amp;UNSET." + upper + "&gt;]") << length;
  }
  EXPECT_EQ(pool.outstanding, 0);
}

TEST(SubstituteVariables, AFetchTheInterpreterCannotServeIsWrittenBack) {
  FakePool pool = Variables();
  // A failed fetch is treated like an unset variable: the marker is written back and the call
  // still succeeds, which Substitute checks.
  pool.fail_fetch = true;
  EXPECT_EQ(Substitute(pool, "Hello <&name>!"), "Hello &lt;&amp;NAME&gt;!");
}

// Every allocation of a substitution may fail: the call then reports it and
// leaves nothing held, fetched values included.
TEST(SubstituteVariables, RunningOutOfMemoryHoldsNothing) {
  FakePool pool = Variables();
  pool.Set("BIG", std::string(5000, 'b'));
  const std::string line = "a <&name> b <&big> c <&nope> " + std::string(200, 'd');
  const std::string expected = "a World b " + std::string(5000, 'b') + " c &lt;&amp;NOPE&gt; " + std::string(200, 'd');
  // Carries the call's result from the first lambda, which runs the substitution, to the second,
  // which judges it.
  bool done = false;
  SweepAllocations<Buffer>([&](Buffer& out) { done = SubstituteVariables(pool, line, out); },
                           [&](Buffer& out, const FaultRun& run) {
                             // A call may report failure just when an allocation was really made
                             // to fail; a refusal without one is an error of its own.
                             if (!done) {
                               EXPECT_TRUE(run.hit());
                               return;
                             }
                             EXPECT_EQ(out.view(), expected);
                             // A completed call is not accepted for the first allocation, so
                             // losing that one has to stop the substitution.
                             EXPECT_GT(run.nth(), 1);
                           },
                           Failing::kOnce);
}

// A line of many thousand markers, and lines built to defeat a naive scan,
// are handled in one pass.
TEST(SubstituteVariables, WorkGrowsWithTheLineNotItsSquare) {
  FakePool pool;
  pool.Set("V", "x");
  std::string line;
  for (int i = 0; i < 20000; ++i) line += "<&v>";
  EXPECT_EQ(Substitute(pool, line), std::string(20000, 'x'));
  EXPECT_EQ(pool.fetches, 20000);

  // No ">" closes these openings. Searching to the end of the line from each one would take 400000
  // searches over 400000 characters on average, some 160 billion steps.
  std::string opens;
  for (int i = 0; i < 400000; ++i) opens += "<&";
  EXPECT_EQ(Substitute(pool, opens), opens);
  // The ">" in front closes nothing, so it is not enough to know that the line holds one
  // somewhere.
  EXPECT_EQ(Substitute(pool, ">" + opens), ">" + opens);
  // Here the ">" is at the far end and no "<" is followed by "&", so the line must pass through
  // unchanged and without a search from each "<".
  std::string lts(1000000, '<');
  EXPECT_EQ(Substitute(pool, lts + ">"), lts + ">");
}

// The value the fake pool gives for a direct fetch: it refuses a name whose
// part before the first "." is empty or holds a blank, "<" or "&".
std::optional<std::string> Fetchable(const FakePool& pool, const std::string& name) {
  // The part after the first "." is not checked: "A.B C" is accepted with the head "A", while "A
  // B.C" is refused for the blank in its head.
  std::string head = name.substr(0, name.find('.'));
  if (head.empty() || head.find_first_of(" <&") != std::string::npos) return std::nullopt;
  return pool.Get(name);
}

// The rule written the plain way, to compare against on random lines.
std::string Reference(const FakePool& pool, const std::string& line) {
  // Knows nothing of the escaped form "<&:name>"; the random lines compared with it contain no
  // colon.
  std::string out;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t lt = line.find('<', pos);
    if (lt == std::string::npos) break;
    out += line.substr(pos, lt - pos);
    // Without "&" right after the "<", or without a later ">", just the "<" is copied and the scan
    // goes on behind it. For "<&a" that writes "<", and the tail "&a" is added after the loop.
    size_t gt = lt + 1 < line.size() && line[lt + 1] == '&' ? line.find('>', lt + 2) : std::string::npos;
    if (gt == std::string::npos) {
      out += '<';
      pos = lt + 1;
      continue;
    }
    // For "x<&ab>" lt is 1 and gt is 5, so two characters from position 3 give "ab".
    std::string name = line.substr(lt + 2, gt - lt - 2);
    for (char& c : name) c = UpperAscii(c);
    std::optional<std::string> value = Fetchable(pool, name);
    if (value)
      out += value->substr(0, value->find('\0'));
    else
      out += "&lt;&amp;" + name + "&gt;";
    // Continues in the line and not in the value, so a value such as "<&b>" is not resolved in
    // turn.
    pos = gt + 1;
  }
  // Adds what follows the last "<", since the loop breaks off when it finds no more of them.
  if (pos < line.size()) out += line.substr(pos);
  return out;
}

TEST(SubstituteVariables, AgreesWithThePlainRuleOnRandomLines) {
  FakePool pool;
  // The values are chosen to mislead: one is a marker, one holds a zero byte and gives just "z",
  // one is empty, and one is a ">" that could close an earlier opening.
  pool.Set("A", "<&b>");
  pool.Set("B", std::string("z\0z", 3));
  pool.Set("AB", "");
  pool.Set("A.B", ">");
  std::mt19937 random(20240601);
  const char alphabet[] = "<&>abAB. x";
  Buffer out;  // reused across lines, as a page uses it
  for (int round = 0; round < 20000; ++round) {
    std::string line(random() % 24, ' ');
    // The size less one leaves out the literal's terminating zero, so no zero byte gets into the
    // lines.
    for (char& c : line) c = alphabet[random() % (sizeof(alphabet) - 1)];
    ASSERT_TRUE(SubstituteVariables(pool, line, out));
    ASSERT_EQ(out.view(), Reference(pool, line)) << "line [" << line << "]";
  }
  EXPECT_EQ(pool.outstanding, 0);
}

}  // namespace
}  // namespace voq::output
