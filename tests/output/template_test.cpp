/*
 * Runs VoqOut over pages with loop, choice and else blocks and compares the lines, the result and
 * the message with a table of cases. One parameterized test sends a case's page through three
 * routes: a file in a temporary document root, a text argument, and a file captured in a stem. The
 * three runs share one harness, so the output is cleared between them while the variables stay
 * set. The tests after it pin down the message wording, a loop of a thousand rows, failing
 * allocations and a page too big to be written before its last block is known.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "output/functions.h"
#include "output/template.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"

namespace voq::output {
namespace {

using testing::Harness;

using Vars = std::vector<std::pair<std::string, std::string>>;

// The rows most pages loop over: three entries, the second with a name
// that must be escaped and no comment.
const Vars kRows = {{"ROW.0", "3"},        {"ROW.1.NAME", "Ann"}, {"ROW.1.NOTE", "hi"},
                    {"ROW.2.NAME", "<b>"}, {"ROW.3.NAME", "Cy"},  {"ROW.3.NOTE", "0"}};

// The page text must end in a line end, because the test cuts its last character off for the run
// as a text. It must also have no HTM after its last dot, or that run would take the text for a
// file name.
struct Case {
  const char* what;
  Vars vars;
  const char* page;
  const char* result;
  const char* out;  // standard output; the message is VOQVOQ000I for result "0"
  const char* msgi = "VOQVOQ000I";
};

// clang-format off
const Case kCases[] = {
  {"a page without blocks is written as before", {{"V", "x"}},
   "<&v>\n<&*> <&/x> <&|y>\n", "0", "x\n&lt;&amp;*&gt; &lt;&amp;/X&gt; &lt;&amp;|Y&gt;\n"},
  {"an empty loop writes nothing of its lines", {{"ROW.0", "0"}},
   "a\n<&*row.>\n<&row.x>\n<&/>\nb\n", "0", "a\nb\n"},
  {"one pass", {{"ROW.0", "1"}, {"ROW.1.X", "v"}},
   "<&*ROW.>\n[<&row.#>:<&row.x>]\n<&/>\n", "0", "[1:v]\n"},
  {"many passes, escaped and plain, an unset row value with its tail", kRows,
   "  <&*row.>  \n<&row.#> <&:row.name> <&row.name> <&:row.note>\n\t<&/>\n", "0",
   "1 Ann Ann hi\n2 &lt;b&gt; <b> &lt;&amp;:ROW.2.NOTE&gt;\n3 Cy Cy 0\n"},
  {"a loop named without its dot reads the same rows", {{"ROW.0", "2"}, {"ROW.1.X", "a"}, {"ROW.2.X", "b"}},
   "<&*row>\n<&row.x>\n<&/>\n", "0", "a\nb\n"},
  {"the stem alone reads the row itself, as a numbered list holds it", {{"VOQ.0", "2"}, {"VOQ.1", "A=1"}, {"VOQ.2", "B"}},
   "<&*voq.>\n<&:voq.>;<&+voq.>set<&/>\n<&/>\n", "0", "A=1;&lt;&amp;+VOQ.&gt;set&lt;&amp;/&gt;\nB;&lt;&amp;+VOQ.&gt;set&lt;&amp;/&gt;\n"},
  {"another stem's marker inside a loop", {{"ROW.0", "2"}, {"TITLE", "T"}, {"ROWS", "r"}},
   "<&*row.>\n<&title> <&rows> <&row.#>\n<&/>\n", "0", "T r 1\nT r 2\n"},
  {"nested loops read the outer row", {{"ROW.0", "2"}, {"ROW.1.NAME", "a"}, {"ROW.2.NAME", "b"},
   {"ROW.1.CELL.0", "2"}, {"ROW.1.CELL.1.V", "x"}, {"ROW.1.CELL.2.V", "y"}, {"ROW.2.CELL.0", "0"}},
   "<&*row.>\n<&row.name>\n<&*row.cell.>\n<&row.#>.<&row.cell.#>=<&row.cell.v>\n<&/>\n<&/>\n", "0",
   "a\n1.1=x\n1.2=y\nb\n"},
  {"+ with | chooses by the row", kRows,
   "<&*row.>\n<&+row.note>\n<&row.name>: <&row.note>\n<&|>\n<&row.name>: none\n<&/>\n<&/>\n", "0",
   "Ann: hi\n<b>: none\nCy: none\n"},
  {"+ alone and - alone", {{"A", "1"}, {"B", ""}},
   "<&+a>\nA\n<&/>\n<&+b>\nB\n<&/>\n<&-b>\nnot B\n<&/>\n<&-c>\nnot C\n<&/>\n<&-a>\nnot A\n<&/>\n", "0",
   "A\nnot B\nnot C\n"},
  {"a marker beside other text is no block's", {{"A", "1"}},
   "x <&+a>\n", "0", "x &lt;&amp;+A&gt;\n"},
  {"an unclosed block writes nothing", {{"ROW.0", "1"}},
   "before\n<&*row.>\nx\n", "8", "", "VOQOUT061E"},
  {"a stray end writes nothing", {},
   "before\n<&/>\n", "8", "", "VOQOUT062E"},
  {"an else outside a + block is stray", {{"A", "1"}},
   "<&-a>\n<&|>\n<&/>\n", "8", "", "VOQOUT062E"},
  {"seventeen blocks deep", {{"A", "1"}},
   "<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n<&+a>\n"
   "<&+a>\n<&+a>\n<&+a>\nx\n<&/>\n<&/>\n<&/>\n<&/>\n<&/>\n<&/>\n<&/>\n<&/>\n<&/>\n<&/>\n<&/>\n<&/>\n"
   "<&/>\n<&/>\n<&/>\n<&/>\n<&/>\n", "8", "", "VOQOUT063E"},
  {"a count that is not set", {},
   "a\n<&*row.>\n<&/>\n", "8", "", "VOQOUT064E"},
  {"a count that is no whole number", {{"ROW.0", "1.5"}},
   "<&*row.>\n<&/>\n", "8", "", "VOQOUT064E"},
  {"a count above the bound", {{"ROW.0", "11"}},
   "<&*row.>\n<&/>\n", "8", "", "VOQOUT064E"},
  {"a nested count that is bad refuses the page whole", {{"ROW.0", "1"}, {"ROW.1.C.0", "x"}},
   "<&*row.>\nline\n<&*row.c.>\n<&/>\n<&/>\n", "8", "", "VOQOUT064E"},
};
// clang-format on

class TemplateTest : public ::testing::TestWithParam<Case> {
 protected:
  // The configuration holds a bare pointer into document_root_, so that string is a member and
  // must not change while site_ is in use. Its closing backslash matters: the page name is joined
  // straight onto it.
  void SetUp() override {
    char pattern[] = "/tmp/voq-tpl-XXXXXX";
    root_ = mkdtemp(pattern);
    document_root_ = root_ + "\\";
    site_.document_root = document_root_.data();
    site_.document_root_size = document_root_.size();
    // With a bound of 10 the table's count of 11 is the first value refused, while the accepted
    // cases loop three times at most.
    site_.max_loop = 10;
  }
  // Values fetched in all three runs of a case must have been released by now, in the refused
  // pages too.
  void TearDown() override {
    EXPECT_EQ(h.pool.outstanding, 0);
    std::system(("rm -rf " + root_).c_str());
  }
  // No page cache is passed, so the file is read for this call alone.
  std::string Out(const std::vector<Harness::Arg>& args) {
    return h.Run([this](Call& c) { VoqOut(c, site_); }, args);
  }
  Harness h;
  SiteConfig site_;
  std::string root_, document_root_;
};

// Each case as a page file, as a generated page (one text of several
// lines) and captured in a stem: the same lines, the same message.
TEST_P(TemplateTest, PageTextAndStemAlike) {
  // The harness belongs to the fixture, which is built anew for each case, so variables of one
  // case can't be seen by the next.
  const Case& c = GetParam();
  for (const auto& [name, value] : c.vars) h.pool.Set(name, value);
  std::ofstream(root_ + "/p.html", std::ios::binary) << c.page;
  EXPECT_EQ(Out({"p.html"}), c.result) << c.what;
  EXPECT_EQ(h.out.text(), c.out) << c.what;
  EXPECT_EQ(h.Msgi(), c.msgi) << c.what << ": " << h.Mtxt();

  std::string text = c.page;
  text.pop_back();  // the text's last line has no line end
  h.out.Clear();
  EXPECT_EQ(Out({text}), c.result) << c.what;
  EXPECT_EQ(h.Msgi(), c.msgi) << c.what;
  if (std::string(c.out).find('\n') != std::string::npos || std::string(c.out).empty()) {
    EXPECT_EQ(h.out.text(), c.out) << c.what;
  }

  // Clearing here makes the next check of standard output speak for the captured run alone.
  h.out.Clear();
  EXPECT_EQ(Out({"p.html", "lines"}), c.result) << c.what;
  EXPECT_EQ(h.out.text(), "");
  std::string joined;
  auto stem = h.pool.WithPrefix("LINES.");
  // The count is looked up without the index operator, which would add LINES.0 to the map and
  // spoil the check for an empty stem below. A refused page has no count, so n stays 0 and the
  // joined text is empty.
  long n = stem.count("LINES.0") ? std::stol(stem["LINES.0"]) : 0;
  // Stem elements carry no line ends, so one is added to each: LINES.1 holding "[1:v]" becomes
  // "[1:v]\n", as the file run writes it.
  for (long i = 1; i <= n; ++i) joined += stem["LINES." + std::to_string(i)] + "\n";
  EXPECT_EQ(joined, c.out) << c.what;
  if (std::string(c.result) != "0") {
    EXPECT_TRUE(stem.empty()) << c.what << ": a refused page fills nothing";
  }
}

// A row added to kCases becomes a test of its own, with its own root and harness.
INSTANTIATE_TEST_SUITE_P(Blocks, TemplateTest, ::testing::ValuesIn(kCases));

TEST(TemplateMessages, EachFaultNamesItsMarkerAndLine) {
  Harness h;
  SiteConfig site;
  // The bound is quoted in the loop count messages, so the expected texts below change with it.
  site.max_loop = 100000;
  auto out = [&](const std::string& text) { return h.Run([&](Call& c) { VoqOut(c, site); }, {text}); };
  EXPECT_EQ(out("a\n<&*row.>\nb"), "8");
  EXPECT_EQ(h.Mtxt(), "The block <&*ROW.> opened in line 2 is not closed.");
  EXPECT_EQ(out("a\n<&/>"), "8");
  EXPECT_EQ(h.Mtxt(), "<&/> in line 2 closes no block.");
  std::string deep;
  for (int i = 0; i < 17; ++i) deep += "<&-x>\n";
  EXPECT_EQ(out(deep), "8");
  EXPECT_EQ(h.Mtxt(), "The block <&-X> in line 17 lies deeper than 16 blocks.");
  EXPECT_EQ(out("<&*row.>\n<&/>"), "8");
  EXPECT_EQ(h.Mtxt(), "The loop count ROW.0 is not set, not a whole number from 0 to 100000.");
  // A count that is set but bad is quoted in the message; the unset one above is named without a
  // value.
  h.pool.Set("ROW.0", "-1");
  EXPECT_EQ(out("<&*row.>\n<&/>"), "8");
  EXPECT_EQ(h.Mtxt(), "The loop count ROW.0 is \"-1\", not a whole number from 0 to 100000.");
  EXPECT_EQ(h.out.text(), "");
}

// A program's previous loop leaves nothing for the next: each call begins
// with no loop in force.
TEST(TemplateMessages, ALoopOfManyRowsFetchesEachValueOnce) {
  Harness h;
  SiteConfig site;
  h.pool.Set("R.0", "1000");
  for (int i = 1; i <= 1000; ++i) h.pool.Set("R." + std::to_string(i) + ".V", std::to_string(i));
  EXPECT_EQ(h.Run([&](Call& c) { VoqOut(c, site); }, {"<&*r.>\n<&r.v>\n<&/>"}), "0");
  // The numbers 1 to 1000 take 9 + 180 + 2700 + 4 = 2893 digits, and a line end for each row makes
  // 3893.
  EXPECT_EQ(h.out.text().size(), 3893u);
  EXPECT_EQ(h.pool.outstanding, 0);
}

// Running out of memory anywhere in a page with blocks holds nothing back.
TEST(TemplateMessages, ExhaustedMemoryHoldsNothing) {
  // Each pass fails one later allocation in a fresh harness. The result isn't checked, since it
  // depends on which allocation failed; what must hold at any point is that no fetched value stays
  // held.
  for (long nth = 1; nth < 60; ++nth) {
    Harness h;
    SiteConfig site;
    for (const auto& [name, value] : kRows) h.pool.Set(name, value);
    allocation_faults().Arm(nth);
    h.Run([&](Call& c) { VoqOut(c, site); }, {"<&*row.>\n<&+row.note>\n<&:row.name>\n<&/>\n<&/>"});
    allocation_faults().Disarm();
    EXPECT_EQ(h.pool.outstanding, 0) << nth;
  }
}

}  // namespace
}  // namespace voq::output

namespace voq::output {
namespace {

// A page larger than the file's block, its block at the very end: held
// whole before a line is written, and refused whole when its count is bad.
TEST(TemplatePages, ABigPageWithABlockAtItsEndIsHeldWhole) {
  // The plain lines come to about 74,000 bytes, and the refusal can be discovered only after the
  // last of them.
  char pattern[] = "/tmp/voq-tplbig-XXXXXX";
  std::string root = mkdtemp(pattern);
  std::string document_root = root + "\\";
  SiteConfig site;
  site.document_root = document_root.data();
  site.document_root_size = document_root.size();
  std::string page, expected;
  for (int i = 0; i < 5000; ++i) {
    page += "line " + std::to_string(i) + " <&v>\n";
    expected += "line " + std::to_string(i) + " x\n";
  }
  page += "<&*r.>\n<&r.#>\n<&/>\n";
  std::ofstream(root + "/big.html", std::ios::binary) << page;
  Harness h;
  h.pool.Set("V", "x");
  h.pool.Set("R.0", "2");
  EXPECT_EQ(h.Run([&](Call& c) { VoqOut(c, site); }, {"big.html"}), "0");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts of 5000 lines.
  EXPECT_TRUE(h.out.text() == expected + "1\n2\n");
  h.out.Clear();
  // A lone minus sign is no whole number, so the same page is now refused at its loop.
  h.pool.Set("R.0", "-");
  EXPECT_EQ(h.Run([&](Call& c) { VoqOut(c, site); }, {"big.html"}), "8");
  EXPECT_TRUE(h.out.text().empty()) << "nothing of the 5000 lines before the loop";
  EXPECT_EQ(h.pool.outstanding, 0);
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
}  // namespace voq::output
