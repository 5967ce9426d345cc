/*
 * Calls VoqOut and Html through a harness with fake variables and output, and checks what is
 * written, which message variables are set and what is left open or held. The VoqOut tests share a
 * fixture that makes a temporary document root and counts opens through the replaceable file
 * table; its teardown puts the table back and looks for open files and unreleased values. Sources
 * are either texts or page names, and lines go to standard output or into a stem. Output and
 * counters build up over the calls of one test, so tests with several calls compare running totals
 * or reset them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "output/functions.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "tests/fakes/choppy_reads.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fault_sweep.h"
#include "tests/fakes/open_descriptors.h"

namespace voq::output {
namespace {

using platform::file_ops;
using platform::real_file_ops;
using testing::Failing;
using testing::FaultRun;
using testing::Harness;
using testing::OpenDescriptors;
using testing::SweepAllocations;

int opens = 0;  // open() calls of the file table since SetUp

// A document root of its own for each test, given to VOQOut in the
// package's path form ("/tmp/voq-out-123456\").
class VoqOutTest : public ::testing::Test {
 protected:
  // The descriptor count is taken before a test opens any page, so teardown can compare against
  // it. site_ points into document_root_, which therefore has to stay unchanged for the whole
  // test.
  void SetUp() override {
    char pattern[] = "/tmp/voq-out-XXXXXX";
    root_ = mkdtemp(pattern);
    document_root_ = root_ + "\\";
    site_.document_root = document_root_.data();
    site_.document_root_size = document_root_.size();
    descriptors_ = OpenDescriptors();
    opens = 0;
    // The counter lives at namespace scope, so the lambda reaches it without a capture. The call
    // itself goes on to the real function.
    file_ops().open = [](const char* path, int flags, mode_t mode) {
      ++opens;
      return real_file_ops().open(path, flags, mode);
    };
  }
  // The file table and the allocation faults are global, so they are put back before anything
  // else. Tests that replace read or arm a fault rely on this and don't clean up themselves; a
  // leftover would disturb the next test.
  void TearDown() override {
    file_ops() = real_file_ops();
    allocation_faults().Disarm();
    EXPECT_EQ(OpenDescriptors(), descriptors_) << "every page file ends closed";
    EXPECT_EQ(h.pool.outstanding, 0) << "every fetched value is released";
    std::system(("rm -rf " + root_).c_str());
  }

  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before a call reads it. A directory in the name must already exist.
  void Page(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }

  // Gives back the result string of the call; the message is left in the harness's variables for
  // Message to read.
  std::string Out(const std::vector<Harness::Arg>& args) {
    return h.Run([this](Call& c) { VoqOut(c, site_); }, args);
  }

  // Joins identifier, return code and text, so that one comparison covers the three message
  // variables.
  std::string Message() const { return h.Msgi() + " " + h.Retc() + " " + h.Mtxt(); }

  Harness h;
  SiteConfig site_;
  std::string root_;
  std::string document_root_;
  int descriptors_ = 0;
};

constexpr const char* kOk = "VOQVOQ000I 0 OK!";

// The refusal comes before any output, so there isn't even a flush.
TEST_F(VoqOutTest, NoArgumentsIsRefused) {
  EXPECT_EQ(Out({}), "8");
  EXPECT_EQ(Message(), "VOQOUT004E 8 No arguments passed. At least one is required.");
  EXPECT_EQ(h.out.text(), "");
  EXPECT_EQ(h.out.flushes, 0);
}

// The source is checked before the stem: "=" alone doesn't create a count in the default stem.
TEST_F(VoqOutTest, AnOmittedSourceCountsAsNoArguments) {
  EXPECT_EQ(Out({std::nullopt, "="}), "8");
  EXPECT_EQ(h.Msgi(), "VOQOUT004E");
  EXPECT_FALSE(h.pool.Has("VOQ_OUT.0"));
}

TEST_F(VoqOutTest, ATextIsWrittenAsOneLineInItsOwnCase) {
  EXPECT_EQ(Out({"<B>Hello</B>"}), "0");
  EXPECT_EQ(h.out.text(), "<B>Hello</B>\n");
  EXPECT_EQ(Message(), kOk);
  EXPECT_EQ(h.out.flushes, 1);
  // Equal sizes show that nothing was left unflushed when the call ended.
  EXPECT_EQ(h.out.flushed, h.out.text().size());
}

// A marker whose variable is not set is written back escaped and with its name in capitals:
// <&nope> comes out as &lt;&amp;NOPE&gt;.
TEST_F(VoqOutTest, ATextHasItsMarkersResolved) {
  h.pool.Set("NAME", "World");
  EXPECT_EQ(Out({"Hello <&name>, <&nope>."}), "0");
  EXPECT_EQ(h.out.text(), "Hello World, &lt;&amp;NOPE&gt;.\n");
}

// An empty text is still an argument and gives one line end, whereas an omitted one is refused.
TEST_F(VoqOutTest, AnEmptyTextWritesAnEmptyLine) {
  EXPECT_EQ(Out({""}), "0");
  EXPECT_EQ(h.out.text(), "\n");
}

TEST_F(VoqOutTest, ATextIsReadUpToItsFirstZeroByte) {
  // The explicit length of 7 keeps the zero byte and the "def" after it in the argument; built
  // from the literal alone, the string would end at "abc".
  EXPECT_EQ(Out({std::string("abc\0def", 7)}), "0");
  EXPECT_EQ(h.out.text(), "abc\n");
}

// The cut at 4096 bytes applies to the lines of a page file, not to a text argument.
TEST_F(VoqOutTest, ATextLongerThan4096IsWrittenWhole) {
  std::string text(10000, 't');
  EXPECT_EQ(Out({text}), "0");
  EXPECT_EQ(h.out.text(), text + "\n");
}

// A source and whether it is to be taken for the name of a page file.
struct DecisionCase {
  std::string source;
  bool names_file;
};

class DecisionTest : public VoqOutTest, public ::testing::WithParamInterface<DecisionCase> {};

// None of the named pages exists, so choosing the file route shows itself as a failed open, and
// choosing the text route as the source written back with no open at all.
TEST_P(DecisionTest, AFileIsNamedByHtmFromTheLastDot) {
  const DecisionCase& c = GetParam();
  std::string result = Out({c.source});
  if (c.names_file) {
    EXPECT_EQ(result, "8");
    // The message shows the name in capitals, whatever case the program wrote.
    std::string upper = c.source;
    for (char& ch : upper) ch = UpperAscii(ch);
    EXPECT_EQ(Message(), "VOQOUT005E 8 Unable to open " + document_root_ + upper + ".");
    EXPECT_EQ(h.out.text(), "");
    EXPECT_EQ(h.out.flushes, 0);
  } else {
    EXPECT_EQ(result, "0");
    EXPECT_EQ(h.out.text(), c.source + "\n");
    EXPECT_EQ(opens, 0);
  }
}

// What counts is whether HTM, in any case, stands somewhere after the last dot. "version 1.2 HTML
// guide" is searched from "2 HTML guide" and names a file; "page.html.bak" is searched from "bak"
// and is a text.
INSTANTIATE_TEST_SUITE_P(Sources, DecisionTest,
                         ::testing::Values(DecisionCase{"index.htm", true},
                                           DecisionCase{"Index.Html", true},
                                           DecisionCase{"news.shtml", true},
                                           DecisionCase{"see page.html", true},
                                           DecisionCase{"version 1.2 HTML guide", true},
                                           DecisionCase{"a.b.xhtmlx", true},
                                           DecisionCase{"readme", false},
                                           DecisionCase{"index.txt", false},
                                           DecisionCase{"Hello.", false},
                                           DecisionCase{"page.html.bak", false},
                                           DecisionCase{"HTM without a dot", false},
                                           DecisionCase{"x.ht m", false}));

TEST_F(VoqOutTest, TheDefaultDocumentRootIsUsedAsItStands) {
  SiteConfig defaults;
  EXPECT_EQ(h.Run([&](Call& c) { VoqOut(c, defaults); }, {"page.htm"}), "8");
  EXPECT_EQ(h.Mtxt(), "Unable to open C:\\WWW\\HTML\\PAGE.HTM.");
}

TEST_F(VoqOutTest, APageIsFoundWhateverTheCaseOfItsName) {
  Page("index.html", "<p><&title></p>\n");
  h.pool.Set("TITLE", "Welcome");
  EXPECT_EQ(Out({"index.html"}), "0");
  EXPECT_EQ(Out({"INDEX.HTML"}), "0");
  EXPECT_EQ(Out({"Index.Html"}), "0");
  // The output isn't cleared between calls, so one line from each of the three is expected.
  EXPECT_EQ(h.out.text(), "<p>Welcome</p>\n<p>Welcome</p>\n<p>Welcome</p>\n");
  EXPECT_EQ(Message(), kOk);
}

// Pages whose names differ only in case: each name the program writes opens
// the page of exactly that name; a name that none has exactly opens the page
// named in capitals, and failing that, of the pages that match it regardless
// of case, the first in byte order (capitals before small letters), whatever
// order the directory lists them in.
TEST_F(VoqOutTest, ThePageNamedExactlyAsWrittenComesFirst) {
  // These three names can stand side by side only on a file system that tells case apart.
  Page("amb.html", "small\n");
  Page("Amb.html", "capital\n");
  Page("aMB.HTML", "mixed\n");
  // In byte order the pages are Amb.html, aMB.HTML, amb.html. AMB.HTML and amB.html match none of
  // them exactly, and no page is named wholly in capitals, so both get the first, "capital".
  const std::pair<const char*, const char*> cases[] = {
      {"amb.html", "small\n"}, {"Amb.html", "capital\n"}, {"aMB.HTML", "mixed\n"},
      {"AMB.HTML", "capital\n"}, {"amB.html", "capital\n"}};
  for (const auto& [name, text] : cases) {
    // Output piles up over the loop; the part after this position belongs to the coming call.
    size_t before = h.out.text().size();
    EXPECT_EQ(Out({name}), "0") << name;
    EXPECT_EQ(h.out.text().substr(before), text) << name;
  }
  // Directories follow the same order of choice as pages, one step of the path at a time.
  // "sub/PAGE.HTML" finds sub exactly and then prefers Page.html to page.html inside it;
  // "SUB\PAGE.HTML" goes to Sub. Either slash separates the steps.
  mkdir((root_ + "/Sub").c_str(), 0755);
  mkdir((root_ + "/sub").c_str(), 0755);
  std::ofstream(root_ + "/Sub/page.html") << "in Sub\n";
  std::ofstream(root_ + "/sub/page.html") << "in sub\n";
  std::ofstream(root_ + "/sub/Page.html") << "in sub, capital\n";
  const std::pair<const char*, const char*> nested[] = {
      {"sub\\page.html", "in sub\n"}, {"Sub/page.html", "in Sub\n"}, {"SUB\\PAGE.HTML", "in Sub\n"},
      {"sub/PAGE.HTML", "in sub, capital\n"}};
  for (const auto& [name, text] : nested) {
    size_t before = h.out.text().size();
    EXPECT_EQ(Out({name}), "0") << name;
    EXPECT_EQ(h.out.text().substr(before), text) << name;
  }
  Page("NEWS.HTML", "upper\n");
  Page("news.html", "lower\n");
  for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"news.html", "lower\n"}, {"News.html", "upper\n"}, {"NEWS.HTML", "upper\n"}}) {
    size_t before = h.out.text().size();
    EXPECT_EQ(Out({name}), "0") << name;
    EXPECT_EQ(h.out.text().substr(before), text) << name << ": the upper-cased name comes second";
  }
  // Ignoring case doesn't loosen the rest of the name: amb.htm doesn't find amb.html.
  EXPECT_EQ(Out({"amb.htm"}), "8");
  EXPECT_EQ(h.Mtxt(), "Unable to open " + document_root_ + "AMB.HTM.") << "the message keeps the package's form";
}

// A carriage return before the line end is dropped, empty lines are kept, and a last line without
// an end is given one. The page as a whole is flushed once.
TEST_F(VoqOutTest, PageLinesAreWrittenEachAsALine) {
  Page("page.html", "\nfirst <&a>\r\n\nlast line without an end <&b>");
  h.pool.Set("A", "1");
  h.pool.Set("B", "2");
  EXPECT_EQ(Out({"page.html"}), "0");
  EXPECT_EQ(h.out.text(), "\nfirst 1\n\nlast line without an end 2\n");
  EXPECT_EQ(h.out.flushes, 1);
  EXPECT_EQ(h.out.flushed, h.out.text().size());
}

// An empty page has no lines at all, unlike an empty text, which is one empty line.
TEST_F(VoqOutTest, AnEmptyPageWritesNothing) {
  Page("empty.html", "");
  EXPECT_EQ(Out({"empty.html"}), "0");
  EXPECT_EQ(h.out.text(), "");
  EXPECT_EQ(Message(), kOk);
}

// The 4094 letters and "<&" fill the first 4096 bytes, so the marker is cut in two. Each piece is
// substituted by itself and written as a line; neither half is a whole marker, so both stay as
// they are even though NAME is set.
TEST_F(VoqOutTest, ALongPageLineIsWrittenInPiecesAndASplitMarkerStays) {
  h.pool.Set("NAME", "x");
  std::string line = std::string(4094, 'a') + "<&name>" + std::string(100, 'b');
  Page("long.html", line + "\n");
  EXPECT_EQ(Out({"long.html"}), "0");
  EXPECT_EQ(h.out.text(), std::string(4094, 'a') + "<&\nname>" + std::string(100, 'b') + "\n");
}

// The zero byte ends its own line only: "cd" is lost, and reading goes on with "ef".
TEST_F(VoqOutTest, APageLineIsReadUpToItsFirstZeroByte) {
  Page("zero.html", std::string("ab\0cd\nef\n", 9));
  EXPECT_EQ(Out({"zero.html"}), "0");
  EXPECT_EQ(h.out.text(), "ab\nef\n");
}

TEST_F(VoqOutTest, TheDefaultStemTakesEveryLine) {
  Page("page.htm", "one\n<&v>\nthree\n");
  h.pool.Set("V", "two");
  // An element from an earlier, longer capture; without the drop it would remain beyond the new
  // count of 3.
  h.pool.Set("VOQ_OUT.7", "left over");
  EXPECT_EQ(Out({"page.htm", "="}), "0");
  EXPECT_EQ(h.pool.WithPrefix("VOQ_OUT."), (std::map<std::string, std::string>{
                                                {"VOQ_OUT.0", "3"},
                                                {"VOQ_OUT.1", "one"},
                                                {"VOQ_OUT.2", "two"},
                                                {"VOQ_OUT.3", "three"}}));
  EXPECT_EQ(h.out.text(), "");
  EXPECT_EQ(Message(), kOk);
  // The drop, every element with the count, and the message: three calls.
  ASSERT_EQ(h.pool.sends.size(), 3u);
  EXPECT_EQ(h.pool.sends[0].size(), 1u);
  EXPECT_EQ(h.pool.sends[0][0].code, VarCode::kDropStem);
  // Three lines and the count make four requests in the batch.
  EXPECT_EQ(h.pool.sends[1].size(), 4u);
  // Index 0 is the dropped stem and 1 to 3 are the lines, which leaves 4 for the count.
  EXPECT_EQ(h.pool.sent_names[4], "VOQ_OUT.0") << "the count comes last";
  // Standard output is flushed even when the lines went into a stem.
  EXPECT_EQ(h.out.flushes, 1);
}

// The stem may be given in small letters and without its dot; "page" fills PAGE. and drops what
// was there.
TEST_F(VoqOutTest, ANamedStemTakesTheText) {
  h.pool.Set("PAGE.5", "old");
  EXPECT_EQ(Out({"a <&nope> text", "page"}), "0");
  EXPECT_EQ(h.pool.WithPrefix("PAGE."), (std::map<std::string, std::string>{
                                             {"PAGE.0", "1"}, {"PAGE.1", "a &lt;&amp;NOPE&gt; text"}}));
}

// "<&name>" is the value as it is, "<&:name>" the value escaped as HTML
// text, in a page and in a text, to standard output and into a stem alike;
// a page that names one variable both ways fetches it once.
TEST_F(VoqOutTest, RawAndEscapedMarkersInOneLine) {
  h.pool.Set("V", "<b>x&y</b>");
  const std::string line = "<b>x&y</b> | &lt;b&gt;x&amp;y&lt;/b&gt; | &lt;&amp;:NOPE&gt;";
  Page("both.html", "<&v> | <&:v> | <&:nope>\n<&:v>\n");
  EXPECT_EQ(Out({"both.html"}), "0");
  EXPECT_EQ(h.out.text(), line + "\n&lt;b&gt;x&amp;y&lt;/b&gt;\n");
  // The page has four markers but two names. The unset one is remembered as well, and the raw and
  // escaped forms share one fetched value.
  EXPECT_EQ(h.pool.fetches, 2) << "V once, NOPE once";
  EXPECT_EQ(Out({"both.html", "page"}), "0");
  EXPECT_EQ(h.pool.Get("PAGE.1"), line);
  EXPECT_EQ(h.pool.Get("PAGE.2"), "&lt;b&gt;x&amp;y&lt;/b&gt;");
  EXPECT_EQ(Out({"<&v> | <&:v> | <&:nope>"}), "0");
  // The captured call in between added nothing here, so the text's line follows directly on the
  // two lines of the page.
  EXPECT_EQ(h.out.text(), line + "\n&lt;b&gt;x&amp;y&lt;/b&gt;\n" + line + "\n");
  EXPECT_EQ(Out({"<&v> | <&:v> | <&:nope>", "="}), "0");
  EXPECT_EQ(h.pool.Get("VOQ_OUT.1"), line);
  EXPECT_EQ(h.pool.Get("VOQ_OUT.0"), "1");
}

// A stem written with its dot works as well as one without, and the count is set even when there
// is no element to go with it.
TEST_F(VoqOutTest, AnEmptyPageLeavesTheStemDroppedWithCountZero) {
  Page("empty.html", "");
  h.pool.Set("LINES.1", "old");
  EXPECT_EQ(Out({"empty.html", "Lines."}), "0");
  EXPECT_EQ(h.pool.WithPrefix("LINES."), (std::map<std::string, std::string>{{"LINES.0", "0"}}));
}

// The second argument names a stem only when there are exactly two. With a third, it isn't even
// checked, so a name that would be invalid does no harm.
TEST_F(VoqOutTest, ThreeArgumentsWriteToStandardOutput) {
  EXPECT_EQ(Out({"text", "9 invalid", "x"}), "0");
  EXPECT_EQ(h.out.text(), "text\n");
  EXPECT_TRUE(h.pool.WithPrefix("VOQ_OUT.").empty());
}

TEST_F(VoqOutTest, AnInvalidStemWithAnExistingPageLeavesTheFileClosed) {
  Page("page.html", "line\n");
  h.pool.Set("A.1", "kept");
  EXPECT_EQ(Out({"page.html", "a.b"}), "8");
  EXPECT_EQ(Message(), "VOQVOQ041E 8 Invalid stem \"A.B\" specified");
  // The page is opened before the stem is checked, so this refusal has an open file to close.
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(h.out.text(), "");
  EXPECT_EQ(h.out.flushes, 0);
  EXPECT_EQ(h.pool.Get("A.1"), "kept") << "nothing is dropped";
  EXPECT_EQ(OpenDescriptors(), descriptors_);
}

// The refused name has 21 characters and the accepted one 16. The message for a name too long
// keeps the case it was written in, unlike the one for an invalid name.
TEST_F(VoqOutTest, AStemTooLongIsRefused) {
  EXPECT_EQ(Out({"text", "averyveryverylongstem"}), "8");
  EXPECT_EQ(h.Mtxt(), "Stem averyveryverylongstem too long.");
  EXPECT_EQ(Out({"text", "sixteen_chars_ok"}), "0");
  EXPECT_EQ(h.pool.Get("SIXTEEN_CHARS_OK.1"), "text");
}

// An omitted second argument still counts as one, so the call is refused for an empty stem and
// doesn't fall back to standard output.
TEST_F(VoqOutTest, AnOmittedStemIsInvalid) {
  EXPECT_EQ(Out({"text", std::nullopt}), "8");
  EXPECT_EQ(h.Mtxt(), "Invalid stem \"\" specified");
}

// Both arguments are bad here; the page is reported because it is tried first, and the stem keeps
// its old elements.
TEST_F(VoqOutTest, AMissingPageIsReportedBeforeTheStemIsChecked) {
  h.pool.Set("A.1", "kept");
  EXPECT_EQ(Out({"missing.html", "a.b"}), "8");
  EXPECT_EQ(h.Msgi(), "VOQOUT005E");
  EXPECT_EQ(h.pool.Get("A.1"), "kept");
}

// A step of two dots is refused wherever it stands and whichever slash surrounds it, even in
// "sub\..\page.html", which would end up inside the root again.
TEST_F(VoqOutTest, APageNameThatClimbsOutOfTheRootIsNeverOpened) {
  for (std::string name : {"..\\secret.html", "../secret.html", "sub/../../secret.html", "sub\\..\\page.html",
                           "..", "a/..\\b.htm"}) {
    // Names without HTM would be taken for texts; the suffix turns ".." into "../x.htm", so that
    // it goes the way of a page name.
    name += name.find("htm") == std::string::npos ? "/x.htm" : "";
    std::string upper = name;
    for (char& ch : upper) ch = UpperAscii(ch);
    EXPECT_EQ(Out({name}), "8") << name;
    EXPECT_EQ(h.Mtxt(), "Unable to open " + document_root_ + upper + ".");
  }
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(h.out.text(), "");
}

// Only a path step of exactly two dots climbs; three dots, or two dots within a longer name, are
// ordinary characters.
TEST_F(VoqOutTest, DotsThatAreNoParentStepAreNames) {
  mkdir((root_ + "/...").c_str(), 0755);
  Page(".../a..b.html", "found\n");
  EXPECT_EQ(Out({".../a..b.html"}), "0");
  EXPECT_EQ(h.out.text(), "found\n");
}

// A name of 5000 characters must come back uncut in the message, and forty levels of missing
// directories end in the same ordinary failure.
TEST_F(VoqOutTest, AVeryLongPageNameIsTriedAndReported) {
  std::string name = std::string(5000, 'n') + ".html";
  EXPECT_EQ(Out({name}), "8");
  EXPECT_EQ(h.Mtxt(), "Unable to open " + document_root_ + std::string(5000, 'N') + ".HTML.");
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "dir\\";
  EXPECT_EQ(Out({deep + "page.html"}), "8");
  EXPECT_EQ(h.Msgi(), "VOQOUT005E");
}

// The directory and the file name are each short enough for a file system, but together with the
// slash they make 306 characters even before the root is added.
TEST_F(VoqOutTest, APathLongerThan256CharactersIsOpened) {
  std::string dir = std::string(200, 'd');
  mkdir((root_ + "/" + dir).c_str(), 0755);
  Page(dir + "/" + std::string(100, 'p') + ".html", "deep\n");
  EXPECT_EQ(Out({dir + "\\" + std::string(100, 'p') + ".html"}), "0");
  EXPECT_EQ(h.out.text(), "deep\n");
}

// A count held in 16 bits would wrap and show 4464 for 70000 lines; element 65536 is the first
// that such a counter couldn't number.
TEST_F(VoqOutTest, AStemCountsPast65535Lines) {
  std::string page;
  for (int i = 1; i <= 70000; ++i) page += "l" + std::to_string(i) + "\n";
  Page("big.html", page);
  EXPECT_EQ(Out({"big.html", "="}), "0");
  EXPECT_EQ(h.pool.Get("VOQ_OUT.0"), "70000");
  EXPECT_EQ(h.pool.Get("VOQ_OUT.65536"), "l65536");
  EXPECT_EQ(h.pool.Get("VOQ_OUT.70000"), "l70000");
}

TEST_F(VoqOutTest, AReadErrorMidPageIsReportedAfterTheLinesBeforeIt) {
  Page("page.html", "first\nsecond\n");
  // The first read returns exactly the first line and the second one fails, so one whole line is
  // out before the error.
  voq::testing::read_piece = 6;  // "first\n"
  voq::testing::failing_read = 2;
  voq::testing::reads_made = 0;
  file_ops().read = voq::testing::ChoppyRead;
  EXPECT_EQ(Out({"page.html"}), "8");
  EXPECT_EQ(h.Mtxt(), "Unable to open " + document_root_ + "PAGE.HTML.");
  EXPECT_EQ(h.out.text(), "first\n");
  EXPECT_EQ(h.out.flushed, h.out.text().size());

  // The reads are counted across calls, so without this reset the second call would be past the
  // failing read and would succeed.
  voq::testing::reads_made = 0;
  EXPECT_EQ(Out({"page.html", "="}), "8");
  EXPECT_FALSE(h.pool.Has("VOQ_OUT.0")) << "a failed call leaves the stem empty";
}

// A template of thousands of lines renders with one fetch per variable it
// names, one batch for the stem and a handful of allocations, whatever its
// size.
TEST_F(VoqOutTest, ABigTemplateCostsOneFetchPerVariableAndOneBatch) {
  std::string page;
  for (int i = 0; i < 20000; ++i) page += i % 2 ? "<tr><td><&cell></td></tr>\n" : "<tr><td>plain</td></tr>\n";
  Page("table.html", page);
  h.pool.Set("CELL", "value");
  long before = allocation_faults().count;
  EXPECT_EQ(Out({"table.html", "="}), "0");
  EXPECT_EQ(h.pool.fetches, 1);
  EXPECT_EQ(h.pool.sends.size(), 3u);
  // The 20000 lines and the count travel in a single batch.
  EXPECT_EQ(h.pool.sends[1].size(), 20001u);
  EXPECT_EQ(h.pool.Get("VOQ_OUT.2"), "<tr><td>value</td></tr>");
  // The bound is far below the number of lines, so a change that allocates once per line fails
  // here.
  EXPECT_LT(allocation_faults().count - before, 100);

  // The counter is reset because the capture above already made its one fetch; the flushes are
  // not, hence the 2 below.
  h.pool.fetches = 0;
  EXPECT_EQ(Out({"table.html"}), "0");
  EXPECT_EQ(h.pool.fetches, 1);
  EXPECT_EQ(h.out.flushes, 2) << "one flush per call";
}

// Each call asks the interpreter afresh: a variable changed between two
// calls shows its new value, and one set meanwhile is no longer escaped.
TEST_F(VoqOutTest, EveryCallFetchesTheValuesOfItsOwnMoment) {
  Page("page.html", "<&v> <&w>\n<&v> <&w>\n");
  h.pool.Set("V", "1");
  EXPECT_EQ(Out({"page.html"}), "0");
  h.pool.Set("V", "2");
  h.pool.Set("W", "x");
  EXPECT_EQ(Out({"page.html"}), "0");
  EXPECT_EQ(h.out.text(), "1 &lt;&amp;W&gt;\n1 &lt;&amp;W&gt;\n2 x\n2 x\n");
  // Two names in two calls make four fetches, although the calls resolve eight markers between
  // them. Values are shared within a call and dropped at its end.
  EXPECT_EQ(h.pool.fetches, 4) << "each name once per call";
}

// Every allocation of a call may fail, with standard output or a stem: the
// call then ends with message 39 and result 12 and holds nothing, or it
// completes as usual (a stem element that memory runs out for is left out,
// as in every batch of the package).
TEST_F(VoqOutTest, RunningOutOfMemoryStopsTheCallAndHoldsNothing) {
  Page("page.html", "one <&v>\n" + std::string(300, 'x') + "\nthree <&big>\n");
  h.pool.Set("V", "1");
  h.pool.Set("BIG", std::string(3000, 'b'));
  // The harness is the test's own, so each run notes what it found.
  struct Run {
    // The flush count before the run, so that the check can ask for exactly one more.
    int flushes = 0;
    std::string result;
  };
  for (bool to_stem : {false, true}) {
    // Counts the runs that ended with message 39, separately for standard output and for the stem.
    int stopped = 0;
    SweepAllocations<Run>(
        [&](Run& run) {
          // Removes the count a previous run may have left, which would otherwise look like one
          // written by a stopped call.
          h.pool.vars.erase("VOQ_OUT.0");
          run.flushes = h.out.flushes;
          run.result = to_stem ? Out({"page.html", "="}) : Out({"page.html"});
        },
        [&](Run& run, const FaultRun& fault) {
          EXPECT_EQ(OpenDescriptors(), descriptors_);
          // One flush is due however the call ends, stopped or complete.
          EXPECT_EQ(h.out.flushes, run.flushes + 1);
          if (!fault.hit()) {  // the call needed fewer: it ran clean
            EXPECT_EQ(run.result, "0");
            EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
            if (to_stem) {
              EXPECT_EQ(h.pool.Get("VOQ_OUT.0"), "3");
            }
            // Without this, a sweep whose failures never stopped the call would pass while proving
            // nothing.
            EXPECT_GE(stopped, 3) << "the sweep reached the call's own allocations";
            return;
          }
          if (run.result == "0") return;  // the failure hit a stem element or the final message
          EXPECT_EQ(run.result, "12");
          ++stopped;
          EXPECT_EQ(Message(), "VOQVOQ039S 12 Unable to allocate memory");
          if (to_stem) {
            EXPECT_FALSE(h.pool.Has("VOQ_OUT.0"));
          }
        },
        Failing::kOnce);
  }
}

// The page doesn't exist, yet the result is 12 and not 8: memory gives out while the path is being
// made, before any open is tried. Teardown disarms the fault.
TEST_F(VoqOutTest, RunningOutOfMemoryForTheLongPathIsReported) {
  allocation_faults().Arm(1);
  EXPECT_EQ(Out({"page.html"}), "12");
  EXPECT_EQ(h.Msgi(), "VOQVOQ039S");
  EXPECT_EQ(opens, 0);
}

// --- The HTML command environment

std::string Command(Harness& h, const std::vector<Harness::Arg>& args) {
  // Html gets neither a site configuration nor a document root; it works from its argument alone.
  return h.Run([](Call& c) { Html(c); }, args);
}

TEST(Html, WritesTheCommandAsALineAndFlushes) {
  Harness h;
  EXPECT_EQ(Command(h, {"<h1>Title</h1>"}), "0");
  EXPECT_EQ(h.out.text(), "<h1>Title</h1>\n");
  EXPECT_EQ(h.out.flushes, 1);
  EXPECT_EQ(h.out.flushed, h.out.text().size());
  EXPECT_TRUE(h.pool.sends.empty()) << "no message variable is touched";
  EXPECT_EQ(h.pool.fetches, 0) << "no substitution";
}

// TITLE is set, so any substitution would show as "x" in the output.
TEST(Html, WritesMarkersLiterally) {
  Harness h;
  h.pool.Set("TITLE", "x");
  EXPECT_EQ(Command(h, {"<&TITLE>"}), "0");
  EXPECT_EQ(h.out.text(), "<&TITLE>\n");
}

// Where VoqOut refuses a missing source, Html treats a missing or omitted command as an empty one.
// Three calls give three line ends.
TEST(Html, AnEmptyOrMissingCommandWritesAnEmptyLine) {
  Harness h;
  EXPECT_EQ(Command(h, {""}), "0");
  EXPECT_EQ(Command(h, {}), "0");
  EXPECT_EQ(Command(h, {std::nullopt}), "0");
  EXPECT_EQ(h.out.text(), "\n\n\n");
}

// Five bytes are passed explicitly so that the zero byte is part of the command; "cd" after it is
// not written.
TEST(Html, TheCommandEndsAtItsFirstZeroByte) {
  Harness h;
  EXPECT_EQ(Command(h, {std::string("ab\0cd", 5)}), "0");
  EXPECT_EQ(h.out.text(), "ab\n");
}

}  // namespace
}  // namespace voq::output
