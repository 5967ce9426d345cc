// The peers' public test corpora, read where they are kept beside the
// repository, fed to VOQParse through the fake host: every case must end
// without a crash and either agree with what the peer expects, as the
// package's documented rules read it (names upper-cased a to z, a file
// field's value its file name without a directory), or be one of the known
// differences below, each with the documented rule that explains it. A
// known difference that starts to agree fails too, so the table stays true.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/functions.h"
#include "input/multipart.h"
#include "tests/fakes/dir_names.h"
#include "tests/fakes/fake_host.h"
#include "tests/peers/peer_corpus.h"

namespace voq::input {
namespace {

using testing::Harness;
using testing::peers::Base64;
using testing::peers::Json;
using testing::peers::PeerDataDir;
using testing::peers::ReadJson;
using testing::peers::ReadWhole;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Declares dir in the test's own scope, so it cannot be wrapped in a block. GTEST_SKIP returns
// from the enclosing function, which is why this belongs at the top of a test body and not in a
// helper that returns a value.
#define PEER_DATA_OR_SKIP(dir)                                                  \
  const std::string dir = PeerDataDir();                                        \
  if (dir.empty()) GTEST_SKIP() << "no peers' corpora at " << VOQ_PEER_DATA

// Only the ASCII letters change, whatever the locale; bytes from 0x80 up pass untouched, so UTF-8
// names keep their bytes.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Order and duplicates stay as they are; two names that differ only in case become equal but
// remain two pairs.
Pairs UpperNames(Pairs pairs) {
  for (auto& p : pairs) p.first = Upper(p.first);
  return pairs;
}

// The file name as the package keeps it: whatever follows the last / or \.
std::string BaseName(const std::string& name) {
  // Both separators count, whichever comes last: "C:\dir/a.txt" gives "a.txt". A name that ends in
  // a separator gives an empty string.
  size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// A list element, NAME=value or NAME alone, as a pair.
std::pair<std::string, std::string> Element(const std::string& e) {
  // Only the first "=" cuts, so "a=b=c" is (a, b=c). "a" and "a=" both become (a, ""), so a
  // comparison of pairs cannot tell them apart.
  size_t eq = e.find('=');
  return eq == std::string::npos ? std::make_pair(e, std::string()) : std::make_pair(e.substr(0, eq), e.substr(eq + 1));
}

// A name the interpreter takes as a plain tail, with no list element's number.
bool PlainTail(const std::string& name) {
  // A leading digit is ruled out because a field named 1 would share its tail with the first list
  // element. The casts matter: the ctype functions are undefined for negative char values.
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Makes raw corpus bytes fit for a failure message. The backslash is escaped as well, so a literal
// "\x0d" in the input cannot be mistaken for a CR byte.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string Show(const Pairs& pairs) {
  std::string out = "[";
  for (const auto& p : pairs) out += " (" + Printable(p.first) + ", " + Printable(p.second) + ")";
  return out + " ]";
}

// The stem's list, STEM.1 to STEM.n, as pairs; and, for every plain name of
// it, its field STEM.NAME must hold its values joined by line feeds (the two
// layouts agree).
Pairs ListOf(const Harness& h, const std::string& stem) {
  Pairs pairs;
  // The tail 0 holds the number of elements. Without it the failure is recorded and the caller
  // gets an empty list, so the case is still judged.
  auto count = h.pool.Get(stem + "0");
  if (!count) {
    ADD_FAILURE() << stem << "0 is not set";
    return pairs;
  }
  // A gap in the numbering becomes an element named <unset> rather than a shorter list, so it
  // shows up in the comparison and in the printed detail.
  for (long i = 1, n = std::stol(*count); i <= n; ++i)
    pairs.push_back(Element(h.pool.Get(stem + std::to_string(i)).value_or("<unset>")));
  std::map<std::string, std::string> joined;
  // For a=1, b=2, a=3 this builds a: "1\n3" and b: "2". The count on the right is taken before
  // joined[...] on the left creates the entry (C++17 evaluates the right side of += first), so a
  // first value gets no line feed in front.
  for (const auto& p : pairs)
    if (PlainTail(p.first)) joined[p.first] += (joined.count(p.first) ? "\n" : "") + p.second;
  // An unset field fails here as well, since an empty optional never equals a string.
  for (const auto& [name, values] : joined) EXPECT_EQ(h.pool.Get(stem + name), values) << stem << name;
  return pairs;
}

// What a case came to, beside what the peer expects.
enum class Verdict { kAgree, kBothRefuse, kDiffers, kRefused, kAccepted };

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kAgree: return "agrees";
    case Verdict::kBothRefuse: return "refused by both";
    case Verdict::kDiffers: return "differs";
    case Verdict::kRefused: return "refused by the package alone";
    case Verdict::kAccepted: return "refused by the peer alone";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// One documented rule and the cases it explains.
struct Known {
  // The exact outcome the rule explains; a listed case that comes out another way still fails.
  Verdict verdict;
  const char* reason;
  // An id should stand under one rule of its corpus: Judge keeps the last entry that lists it.
  std::vector<std::string> ids;
};

// The known differences, by corpus and case. A case's id is its index in a
// JSON table, its file's name, or the id the corpus gives it.
// clang-format off
const std::map<std::string, std::vector<Known>> kKnown = {
  {"wpt", {
    {Verdict::kDiffers, "names are not URL-decoded (docs/input.md, Decoding)",
     {"#2", "#3", "#4", "#5", "#7", "#8", "#29", "#30"}},
    {Verdict::kDiffers, "a value's bytes are kept as decoded, never replaced by U+FFFD (only -U checks UTF-8)",
     {"#9"}},
    {Verdict::kDiffers, "every element is listed, empty ones too: an empty request is one empty element",
     {"#10", "#15", "#16", "#17", "#21", "#22"}},
  }},
  {"cpython", {
    {Verdict::kDiffers, "names are not URL-decoded (and bytes are kept, never replaced by U+FFFD)",
     {"#8", "#22", "#33", "#34", "#36", "#38"}},
    {Verdict::kDiffers, "every element is listed, empty ones too: an empty request is one empty element",
     {"#0", "#1", "#2", "#11", "#14", "#15", "#16", "#25"}},
  }},
  {"http-state", {
    {Verdict::kDiffers, "one pair of double quotes around a cookie value is removed (docs/input.md, Cookies)",
     {"charset0004", "chromium0002", "chromium0003", "chromium0006", "chromium0007", "chromium0016", "comma0002",
      "value0002", "value0003", "value0005"}},
  }},
  {"go", {
    {Verdict::kAccepted, "a Cookie header is read as browsers send it and never refused: no pair, a pair without "
     "'=' (an empty value), an empty name (listed, no field) and a '\\' in a value are kept",
     {"TestParseCookie#5", "TestParseCookie#6", "TestParseCookie#7", "TestParseCookie#8"}},
  }},
  {"python-multipart", {
    {Verdict::kRefused, "a boundary followed by other text on its line is refused (message 50), not taken as data",
     {"almost_match_boundary_without_CR", "almost_match_boundary_without_LF",
      "almost_match_boundary_without_final_hyphen"}},
    {Verdict::kRefused, "the body's boundary lines are --boundary, which the case's boundary (--boundary, so "
     "----boundary) does not match: no boundary line in the body (message 50)", {"single_field_blocks"}},
    {Verdict::kAccepted, "text before the first boundary line is a preamble, skipped; the body then holds no part, "
     "which is one empty element", {"bad_initial_boundary"}},
    {Verdict::kDiffers, "Content-Transfer-Encoding is not read: only Content-Disposition and Content-Type are",
     {"base64_encoding", "mixed_case_headers", "mixed_plain_and_base64_encoding", "quoted_printable_encoding"}},
    {Verdict::kDiffers, "a body without any part gives one empty element, as an empty urlencoded body does",
     {"empty_message"}},
  }},
  {"werkzeug", {
    {Verdict::kRefused, "line ends must be CRLF: a boundary line ended by LF or CR alone has text after it on its "
     "line (message 50)",
     {"ie7_full_path_request.http", "test_nonstandard_line_endings[LF]", "test_nonstandard_line_endings[CR]"}},
    {Verdict::kRefused, "no boundary parameter is refused (message 50)", {"test_missing_multipart_boundary"}},
    {Verdict::kRefused, "a body that ends before its closing boundary is refused (message 50)",
     {"test_premature_end_of_file"}},
    {Verdict::kRefused, "a folded header line (one without a colon) is refused (message 50); filename* is not read",
     {"test_file_rfc2231_filename_continuations"}},
    {Verdict::kDiffers, "a body without any part gives one empty element", {"test_empty_multipart"}},
  }},
  {"busboy", {
    {Verdict::kDiffers, "the peer's own limits and its option to skip files: the package's bounds are its settings, "
     "at their defaults here",
     {"Fields and files (limits)", "Fields and files (limits: 0 files)", "Fields and (ignored) files",
      "Fields limit", "Files limit"}},
    {Verdict::kDiffers, "a file's type is the part's Content-Type whole, parameters included",
     {"Text file with charset", "Lookbehind data should not stall file streams"}},
    {Verdict::kDiffers, "filename* is not read: a part with no filename parameter is a text field",
     {"Unicode filenames"}},
    {Verdict::kDiffers, "a body without any part gives one empty element", {"empty form"}},
    {Verdict::kRefused, "a part that is not form-data (an empty Content-Disposition) is refused (message 50)",
     {"Empty content-type and empty content-disposition"}},
    {Verdict::kRefused, "a part without a name (no Content-Disposition) is refused (message 50)",
     {"No Content-Disposition"}},
    {Verdict::kRefused, "a folded header line (one without a colon) is refused (message 50)",
     {"Folded header value", "Skip field parts if no listener", "Parts limit"}},
    {Verdict::kRefused, "a part's header lines are at most 4096 bytes (message 50)",
     {"Header size limit should be per part"}},
  }},
};
// clang-format on

// Counts of one corpus, and the judgement of each case against the table.
class Tally {
 public:
  // corpus_ must stay declared before known_: members are initialised in declaration order, and
  // the lookup reads corpus_ after the argument has been moved into it. A name that kKnown lacks
  // throws std::out_of_range.
  explicit Tally(std::string corpus) : corpus_(std::move(corpus)), known_(kKnown.at(corpus_)) {}
  // The check for stale ids waits until the test body ends, when the judged cases are all in
  // seen_. A test that leaves early on a failed ASSERT therefore also reports the listed cases it
  // never reached.
  ~Tally() {
    for (const Known& k : known_)
      for (const std::string& id : k.ids)
        if (!seen_.count(id)) ADD_FAILURE() << corpus_ << " has no case " << id << " of the known differences";
    // The total is the sum of the four counters. A case that failed as an undocumented difference
    // is in none of them, so it is missing from this line.
    std::printf("[ peers    ] %s: %d cases, %d agree, %d refused by both, %d differ as documented, %d refused by one side as documented\n",
                corpus_.c_str(), agree_ + both_ + differ_ + refused_, agree_, both_, differ_, refused_);
  }

  // Sets one case's outcome against the table. The id is noted first, so a case that fails below
  // is not reported a second time as absent when the tally ends.
  void Judge(const std::string& id, Verdict verdict, const std::string& detail) {
    seen_.insert(id);
    const Known* known = nullptr;
    for (const Known& k : known_)
      if (std::find(k.ids.begin(), k.ids.end(), id) != k.ids.end()) known = &k;
    // These two outcomes need no entry in the table, and must not have one. The case is counted
    // even when that expectation fails.
    if (verdict == Verdict::kAgree || verdict == Verdict::kBothRefuse) {
      EXPECT_EQ(known, nullptr) << corpus_ << " " << id << " is listed as a difference but " << VerdictName(verdict);
      ++(verdict == Verdict::kAgree ? agree_ : both_);
      return;
    }
    // A difference passes only with an entry that names this very verdict: a case listed as
    // kDiffers that is now refused fails here, with its detail printed.
    if (known == nullptr || known->verdict != verdict) {
      ADD_FAILURE() << corpus_ << " " << id << ": " << VerdictName(verdict) << ", not as the known differences say\n"
                    << detail;
      return;
    }
    // kRefused and kAccepted share one counter, printed as refused by one side.
    ++(verdict == Verdict::kDiffers ? differ_ : refused_);
  }

 private:
  std::string corpus_;
  const std::vector<Known>& known_;
  std::set<std::string> seen_;
  int agree_ = 0, both_ = 0, differ_ = 0, refused_ = 0;
};

// Two results count as a refusal. The callers expect "0" of anything else, so a third kind of
// result fails the test instead of passing for a refusal.
bool Refusal(const std::string& result) { return result == "8" || result == "12"; }

// ---------------------------------------------------------------------------
// URL-encoded forms, as the query string of a GET

// The package's list of a query string, or nullopt when it refuses it.
std::optional<Pairs> ParseQuery(const std::string& query, std::string* message) {
  // A new harness for each query, so that no variable set for one case is seen by the next.
  Harness h;
  h.env.vars["REQUEST_METHOD"] = "GET";
  h.env.vars["QUERY_STRING"] = query;
  std::string result = h.Run([](Call& c) { VoqParse(c, SiteConfig()); }, {"-F -K"});
  // Checked before the refusal is sorted out, so it must hold for refused and accepted forms
  // alike.
  EXPECT_EQ(h.pool.outstanding, 0);
  *message = h.Mtxt();
  if (Refusal(result)) {
    EXPECT_FALSE(h.pool.Has("VOQ.1")) << "a refused form sets no element";
    return std::nullopt;
  }
  EXPECT_EQ(result, "0") << Printable(query);
  return ListOf(h, "VOQ.");
}

// Only the peer's names are upper-cased here. The package's list is compared as it came, so the
// test also proves that the package does its own upper-casing.
void JudgeQuery(Tally& tally, const std::string& id, const std::string& query, const Pairs& peer) {
  std::string message;
  auto got = ParseQuery(query, &message);
  std::string detail = "input " + Printable(query) + "\n peer    " + Show(UpperNames(peer)) + "\n package " +
                       (got ? Show(*got) : "refused: " + message);
  // The peer has a list for each query, so a refusal can only be the package's alone; the verdicts
  // for a refusing peer do not arise.
  tally.Judge(id, !got ? Verdict::kRefused : *got == UpperNames(peer) ? Verdict::kAgree : Verdict::kDiffers, detail);
}

// Each entry is an array of name and value. latin1 is for tables that write raw bytes as text: it
// turns each code point back into the single byte it stands for.
Pairs PairsOf(const Json& list, bool latin1) {
  Pairs pairs;
  for (const Json& p : list.items)
    pairs.emplace_back(latin1 ? p[0].Latin1() : p[0].text, latin1 ? p[1].Latin1() : p[1].text);
  return pairs;
}

// The ids count from zero through the whole array, so an entry added or removed in the table
// shifts the ids after it and kKnown must follow.
TEST(PeerCorpora, WptUrlencodedParser) {
  PEER_DATA_OR_SKIP(dir);
  Json cases;
  ASSERT_TRUE(ReadJson(dir + "/wpt/urlencoded-parser-data.json", &cases));
  Tally tally("wpt");
  for (size_t i = 0; i < cases.size(); ++i)
    JudgeQuery(tally, "#" + std::to_string(i), cases[i]["input"].text, PairsOf(cases[i]["output"], false));
}

TEST(PeerCorpora, CpythonParseQsl) {
  PEER_DATA_OR_SKIP(dir);
  Json table;
  ASSERT_TRUE(ReadJson(dir + "/cpython/parse_qsl_test_cases.json", &table));
  Tally tally("cpython");
  const Json& cases = table["cases"];
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json& input = cases[i][0];
    // An input is either plain text or an object whose "bytes" member spells bytes as latin-1. The
    // expected pairs are written the same way as their input, so one flag decides both
    // conversions.
    bool bytes = input.kind == Json::kObject;
    JudgeQuery(tally, "#" + std::to_string(i), bytes ? input["bytes"].Latin1() : input.text,
               PairsOf(cases[i][1], bytes));
  }
}

// ---------------------------------------------------------------------------
// Cookies

Pairs ParseCookies(const std::string& header) {
  Harness h;
  h.env.vars["REQUEST_METHOD"] = "GET";
  // The query string is set but empty, so the header is the only input with content.
  h.env.vars["QUERY_STRING"] = "";
  h.env.vars["HTTP_COOKIE"] = header;
  // A Cookie header may not be refused, so anything but "0" fails at once. This is why the
  // function returns plain pairs, where ParseQuery returns an optional.
  EXPECT_EQ(h.Run([](Call& c) { VoqParse(c, SiteConfig()); }, {"-C"}), "0") << Printable(header);
  EXPECT_EQ(h.pool.outstanding, 0);
  return ListOf(h, "VOQ_COOKIE.");
}

// A peer without a value is one that refuses the header. As the package has to take every header,
// that case is kAccepted whatever the list holds.
void JudgeCookies(Tally& tally, const std::string& id, const std::string& header, const std::optional<Pairs>& peer) {
  Pairs got = ParseCookies(header);
  std::string detail = "header " + Printable(header) + "\n peer    " +
                       (peer ? Show(UpperNames(*peer)) : std::string("refuses")) + "\n package " + Show(got);
  tally.Judge(id, !peer ? Verdict::kAccepted : got == UpperNames(*peer) ? Verdict::kAgree : Verdict::kDiffers, detail);
}

TEST(PeerCorpora, HttpStateCookieLines) {
  PEER_DATA_OR_SKIP(dir);
  std::vector<std::string> names;
  // The suffix is nine characters long, and a file named only "-expected" has no case name and is
  // left out. What remains in front of the suffix is the case's id.
  for (const std::string& n : testing::DirNames(dir + "/http-state"))
    if (n.size() > 9 && n.compare(n.size() - 9, 9, "-expected") == 0) names.push_back(n.substr(0, n.size() - 9));
  // An empty folder fails here; without this the loop would have nothing to judge.
  ASSERT_FALSE(names.empty());
  Tally tally("http-state");
  for (const std::string& name : names) {
    std::string text;
    ASSERT_TRUE(ReadWhole(dir + "/http-state/" + name + "-expected", &text));
    // The Cookie line a browser sends for the jar: pairs joined by "; ",
    // each cut at its first "=". No line: the browser sends no cookie.
    std::string header;
    // Goes through the file line by line, with or without a final line feed. If several lines
    // start with "Cookie:", the last one counts.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The value starts at the first character after "Cookie:" that is not a blank; a line with
      // nothing but blanks there gives an empty header.
      if (line.compare(0, 7, "Cookie:") == 0) header = line.substr(line.find_first_not_of(' ', 7) == std::string::npos ? line.size() : line.find_first_not_of(' ', 7));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    Pairs peer;
    // "a=1; b" gives (a, 1) and (b, ""). The test is <=, so a header that ends in "; " still
    // yields its last, empty element; stepping to size() + 1 is what ends the loop. An empty
    // header yields no pair at all.
    for (size_t at = 0; !header.empty() && at <= header.size();) {
      size_t end = header.find("; ", at);
      peer.push_back(Element(header.substr(at, end == std::string::npos ? std::string::npos : end - at)));
      at = end == std::string::npos ? header.size() + 1 : end + 2;
    }
    JudgeCookies(tally, name, header, peer);
  }
}

TEST(PeerCorpora, GoReadCookies) {
  PEER_DATA_OR_SKIP(dir);
  Json table;
  ASSERT_TRUE(ReadJson(dir + "/go/cookie-cases.json", &table));
  Tally tally("go");
  // An "error" member means that the peer refuses the header; its cookies are then not read.
  for (const Json& c : table["cases"].items)
    JudgeCookies(tally, c["id"].text, c["header"].text,
                 c.Has("error") ? std::nullopt : std::optional<Pairs>(PairsOf(c["cookies"], false)));
}

// ---------------------------------------------------------------------------
// multipart/form-data, with an uploads directory

struct StoredFile {
  // The data is compared in full. The path on disk is left out, since a peer has no counterpart
  // for it; ParseMultipart checks paths itself.
  std::string field, name, type, data;
  bool operator==(const StoredFile& o) const {
    return field == o.field && name == o.name && type == o.type && data == o.data;
  }
};

// What a multipart body came to, or what the peer expects of it.
struct Form {
  bool refused = false;
  std::string message;
  Pairs fields;  // the text fields, in request order
  std::vector<StoredFile> files;
  bool operator==(const Form& o) const {
    // Two refusals are equal whatever their messages, and message is not compared at all.
    // Otherwise both lists must match in order.
    return refused == o.refused && (refused || (fields == o.fields && files == o.files));
  }
};

// A file is shown by its length and not its bytes, so two files that differ only in content look
// the same in a failure's detail.
std::string Show(const Form& f) {
  if (f.refused) return "refused " + f.message;
  std::string out = "fields " + Show(f.fields) + " files [";
  for (const StoredFile& s : f.files)
    out += " (" + Printable(s.field) + ", " + Printable(s.name) + ", " + Printable(s.type) + ", " +
           std::to_string(s.data.size()) + " bytes)";
  return out + " ]";
}

// Gives full paths, in the order DirNames has them. ParseMultipart compares the result with a
// sorted list, so the two orders have to agree.
std::vector<std::string> DirFiles(const std::string& path) {
  std::vector<std::string> names = testing::DirNames(path);
  for (std::string& name : names) name = path + "/" + name;
  return names;
}

// The peer's expectation as the package's rules read it: names upper-cased,
// a file's name without its directory.
Form AsPackageReads(Form peer) {
  // Only names change here: field values, file types and data stay as the corpus gives them.
  for (auto& f : peer.fields) f.first = Upper(f.first);
  for (auto& f : peer.files) f.field = Upper(f.field), f.name = BaseName(f.name);
  return peer;
}

Form ParseMultipart(const std::string& content_type, const std::string& body) {
  // mkdtemp writes the unique name into this array, so it cannot be a string literal. A directory
  // of its own for each case lets the checks below demand its exact contents.
  char pattern[] = "/tmp/voq-peers.XXXXXX";
  std::string dir = mkdtemp(pattern);
  SiteConfig site;
  // site points into dir's own storage, so dir must stay alive and unchanged until the parse is
  // over.
  site.upload_dir = dir.data();
  site.upload_dir_size = dir.size();
  site.max_form_data = size_t{1} << 20;  // the long text fields of the browser captures
  Harness h;
  h.env.vars["REQUEST_METHOD"] = "POST";
  h.env.vars["CONTENT_TYPE"] = content_type;
  // The real length of the body, also for bodies that are cut short on purpose: what is tested is
  // their boundary, not a wrong length.
  h.env.vars["CONTENT_LENGTH"] = std::to_string(body.size());
  h.in.data = body;
  std::string result = h.Run([&site](Call& c) { VoqParse(c, site); }, {"-F -K"});
  EXPECT_EQ(h.pool.outstanding, 0);
  Form form;
  form.message = h.Mtxt();
  if (Refusal(result)) {
    form.refused = true;
    // Nine characters are compared, so the text after the message number is free to change, but a
    // refusal with another number fails.
    EXPECT_EQ(h.Msgi().substr(0, 9), "VOQPAR050") << "a malformed body's message: " << form.message;
    EXPECT_FALSE(h.pool.Has("VOQ.1")) << "a refused form sets no element";
    // This comes before RemoveStoredFiles, so it shows that the parse itself left nothing behind.
    EXPECT_TRUE(DirFiles(dir).empty()) << "a refusal stores nothing";
  } else {
    EXPECT_EQ(result, "0") << form.message;
    Pairs list = ListOf(h, "VOQ.");
    // Every stored file is reachable through VOQ_FILE., and nothing else is
    // in the directory.
    long count = std::stol(h.pool.Get("VOQ_FILE.0").value_or("-1"));
    // An unset count reads as -1: it fails here and the loop below does not run.
    EXPECT_GE(count, 0);
    std::vector<std::string> paths;
    std::map<std::string, std::string> joined_paths;
    for (long i = 1; i <= count; ++i) {
      std::string at = "VOQ_FILE." + std::to_string(i) + ".";
      // An unset tail becomes <unset>, which then shows as a difference. The data is filled in
      // below from the file itself.
      StoredFile f{h.pool.Get(at + "FIELD").value_or("<unset>"), h.pool.Get(at + "NAME").value_or("<unset>"),
                   h.pool.Get(at + "TYPE").value_or("<unset>"), ""};
      std::string path = h.pool.Get(at + "FILE").value_or("<unset>");
      EXPECT_TRUE(ReadWhole(path, &f.data)) << path;
      // The size the package reports must match the bytes actually found on disk.
      EXPECT_EQ(h.pool.Get(at + "SIZE"), std::to_string(f.data.size()));
      // Builds what VOQ.NAME.FILE should hold: the paths of one field's files in request order,
      // joined by line feeds. As in ListOf, the count is taken before the entry is created.
      joined_paths[f.field] += (joined_paths.count(f.field) ? "\n" : "") + path;
      paths.push_back(path);
      form.files.push_back(f);
    }
    // The files were gathered in request order, which need not be the order of their paths.
    // Equality then rules out both a missing file and a stray one.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(DirFiles(dir), paths);
    // VOQ.NAME.FILE is the package's alone: it names the field's stored files.
    for (const auto& [name, value] : h.pool.WithPrefix("VOQ.")) {
      // "VOQ." and ".FILE" take nine characters, so VOQ.DOC.FILE, twelve long, gives substr(4, 3),
      // "DOC". A field with no stored file looks up an empty string, so a value set for it fails.
      if (name.size() > 9 && name.compare(name.size() - 5, 5, ".FILE") == 0) {
        EXPECT_EQ(value, joined_paths[name.substr(4, name.size() - 9)]) << name;
      }
    }
    // The list holds NAME=filename for each file, in order: the rest are
    // the text fields.
    size_t next = 0;
    // One pass with one index: each element is held against the next file not yet found. With one
    // file (DOC, x.txt), the list A=1, DOC=x.txt, B=2 leaves A and B as text fields and next at 1.
    for (const auto& e : list) {
      if (next < form.files.size() && e.first == form.files[next].field && e.second == form.files[next].name)
        ++next;
      else
        form.fields.push_back(e);
    }
    // A file missing from the list, or listed out of order, stops next short of the end.
    EXPECT_EQ(next, form.files.size()) << "every file is in the list";
  }
  // Runs after a refusal too, and has to come after the loop above, which reads the files' data.
  // The directory must be empty before rmdir, which removes no other kind.
  RemoveStoredFiles();
  EXPECT_TRUE(DirFiles(dir).empty()) << "the stored files are removed at the end";
  rmdir(dir.c_str());
  return form;
}

void JudgeMultipart(Tally& tally, const std::string& id, const std::string& content_type, const std::string& body,
                    const Form& peer_form) {
  // The package's rules are applied to the peer's side only; the package's own result is compared
  // as it came.
  Form peer = AsPackageReads(peer_form);
  Form got = ParseMultipart(content_type, body);
  // A multipart case can end in any of the five verdicts, since either side may refuse. The lists
  // are compared only when neither does.
  Verdict v = peer.refused ? (got.refused ? Verdict::kBothRefuse : Verdict::kAccepted)
                           : (got.refused ? Verdict::kRefused : got == peer ? Verdict::kAgree : Verdict::kDiffers);
  tally.Judge(id, v, "\n peer    " + Show(peer) + "\n package " + Show(got));
}

// A python-multipart expectation: the boundary, then an error or a list of
// parts with their name, type, file name, content type and base64 data.
bool ReadYamlExpectation(const std::string& text, std::string* boundary, Form* form) {
  // Not a YAML parser: it looks for the few keys it knows, line by line, and passes over other
  // lines.
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  // Takes what follows the first colon, without leading blanks and without one matching pair of
  // quotes: "boundary: 'ab'" gives ab. A later colon stays in the value, and a key with nothing
  // behind it gives an empty string.
  auto value = [](const std::string& line) {
    std::string v = line.substr(line.find(':') + 1);
    v.erase(0, v.find_first_not_of(' '));
    if (v.size() >= 2 && (v[0] == '\'' || v[0] == '"') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    return v;
  };
  // Keys that a part does not give stay empty.
  struct Entry {
    std::string name, type, file_name, content_type, data;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    std::string key = line.substr(indent);
    // A dash opens a new part and may share its line with the first key. Moving indent by two
    // makes it that key's own column: in "  - data:" the key stands at 4, and the data block below
    // is measured against that.
    if (key.compare(0, 2, "- ") == 0) entries.emplace_back(), key = key.substr(2), indent += 2;
    // Boundary and error are taken wherever they stand. The other keys count only once a part has
    // been opened.
    if (key.compare(0, 9, "boundary:") == 0) *boundary = value(key);
    else if (key.compare(0, 6, "error:") == 0) form->refused = true;
    else if (entries.empty()) continue;
    else if (key.compare(0, 5, "name:") == 0) entries.back().name = value(key);
    else if (key.compare(0, 5, "type:") == 0) entries.back().type = value(key);
    else if (key.compare(0, 10, "file_name:") == 0) entries.back().file_name = value(key);
    else if (key.compare(0, 13, "content_type:") == 0) entries.back().content_type = value(key);
    else if (key.compare(0, 5, "data:") == 0) {
      // Data in any other notation fails the whole read, so the test stops instead of comparing
      // against bytes it did not understand.
      if (value(key) != "!!binary |") return false;
      // The block is made of the following lines that are empty or indented deeper than the key;
      // the first line at the key's column or left of it ends it and is left for the outer loop.
      // The indentation may stay in, as Base64 passes over blanks.
      std::string b64;
      while (i + 1 < lines.size() && (lines[i + 1].empty() || lines[i + 1].find_first_not_of(' ') > indent)) b64 += lines[++i];
      entries.back().data = Base64(b64);
    }
  }
  // A file goes into both lists, because the package's list names files too; TextFieldsOnly takes
  // it out of the text fields again. A part of any other type is a text field.
  for (const Entry& e : entries) {
    if (e.type == "file")
      form->files.push_back({e.name, e.file_name, e.content_type, e.data}), form->fields.emplace_back(e.name, e.file_name);
    else
      form->fields.emplace_back(e.name, e.data);
  }
  return !boundary->empty();
}

// The list of a peer's form holds NAME=filename for each file, as the
// package's does; the parse takes those back out, so the peer's do too.
Form TextFieldsOnly(Form form) {
  // The same walk as at the end of ParseMultipart. It must run before AsPackageReads, which cuts
  // the directory off a file's name but not off the field's value: after that the two would no
  // longer match.
  Pairs text;
  size_t next = 0;
  for (const auto& f : form.fields) {
    if (next < form.files.size() && f.first == form.files[next].field && f.second == form.files[next].name) ++next;
    else text.push_back(f);
  }
  form.fields = text;
  return form;
}

TEST(PeerCorpora, PythonMultipartHttpCases) {
  PEER_DATA_OR_SKIP(dir);
  std::vector<std::string> names;
  for (const std::string& n : testing::DirNames(dir + "/python-multipart"))
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".yaml") == 0) names.push_back(n.substr(0, n.size() - 5));
  // A folder without a case must fail, not pass for having nothing to compare.
  ASSERT_FALSE(names.empty());
  Tally tally("python-multipart");
  for (const std::string& name : names) {
    std::string yaml, body, boundary;
    Form peer;
    ASSERT_TRUE(ReadWhole(dir + "/python-multipart/" + name + ".yaml", &yaml));
    // Each expectation needs a body of the same name beside it; a missing one ends the test.
    ASSERT_TRUE(ReadWhole(dir + "/python-multipart/" + name + ".http", &body));
    ASSERT_TRUE(ReadYamlExpectation(yaml, &boundary, &peer)) << name;
    JudgeMultipart(tally, name, "multipart/form-data; boundary=" + boundary, body, TextFieldsOnly(peer));
  }
}

// The one werkzeug body its test builds in Python: a text field of two runs
// of CR-filled lines, split where a reader's block of 65,536 bytes ends.
std::string ChunkSplitBody() {
  // Each line is 31 CRs and an LF, 32 bytes. The boundary line and headers take 64 bytes, 2045
  // lines take 65,440 and the run of y 31: 65,535 in all. The CR that follows is thus the last
  // byte of the first 65,536 and its LF the first of the next block. The CR before the closing
  // boundary ends the second block in the same way. Changing any length here loses both splits.
  auto lines = [](int n, const std::string& last) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(31, '\r') + "\n";
    return s + last;
  };
  return "--thirteenbytes\r\nContent-Disposition: form-data; name=tx3065\r\n\r\n" + lines(2045, std::string(31, 'y')) +
         "\r\n" + lines(2047, std::string(30, 'x')) + "\r\n--thirteenbytes--";
}

TEST(PeerCorpora, WerkzeugCapturesAndInlineBodies) {
  PEER_DATA_OR_SKIP(dir);
  Json table;
  ASSERT_TRUE(ReadJson(dir + "/werkzeug/inline-cases.json", &table));
  Tally tally("werkzeug");
  // The browser captures: two files and a text field named text.
  for (const Json& b : table["browser"].items) {
    // An entry holds the capture's folder, its boundary, its files and the value of the text
    // field, in that order.
    std::string body, text;
    ASSERT_TRUE(ReadWhole(dir + "/werkzeug/" + b[0].text + "/request.http", &body));
    Form peer;
    for (const Json& f : b[2].items) {
      // The corpus gives the file's name before the field's, while StoredFile starts with the
      // field, hence the swapped indexes.
      StoredFile s{f[1].text, f[0].text, f[2].text, ""};
      ASSERT_TRUE(ReadWhole(dir + "/werkzeug/" + b[0].text + "/" + f[3].text, &s.data));
      peer.files.push_back(s);
    }
    peer.fields.emplace_back("text", b[3].text);
    JudgeMultipart(tally, b[0].text, "multipart/form-data; boundary=" + b[1].text, body, peer);
  }
  {
    // Judged by hand and not through JudgeMultipart, which would also compare the data and type
    // that this entry does not give.
    const Json& ie7 = table["ie7"];
    std::string body;
    ASSERT_TRUE(ReadWhole(dir + "/werkzeug/" + ie7[0].text, &body));
    Form got = ParseMultipart("multipart/form-data; boundary=" + ie7[1].text, body);
    // Only the file's name is expected: the part's data is the capture's.
    bool agrees = !got.refused && got.files.size() == 1 && got.files[0].field == Upper(ie7[2].text) &&
                  got.files[0].name == ie7[3].text;
    // The folded name and field were compared above; a result with no file, or more than one, is a
    // difference.
    tally.Judge(ie7[0].text, agrees ? Verdict::kAgree : got.refused ? Verdict::kRefused : Verdict::kDiffers, Show(got));
  }
  for (const Json& c : table["cases"].items) {
    const std::string id = c["id"].text;
    const Json& want = c["expected"];
    // One body is built by ChunkSplitBody instead of being written in the table; the others are
    // bytes spelled as latin-1 text.
    std::string body = c.Has("body_python") ? ChunkSplitBody() : c["body"].Latin1();
    if (want.Has("checks")) {  // lengths and slices of one field's value
      Form got = ParseMultipart(c["content_type"].text, body);
      bool agrees = !got.refused;
      // A check is an array: its kind, the field's name, then its arguments. All of them must hold
      // for the case to agree.
      for (const Json& check : want["checks"].items) {
        // A field that is absent leaves this empty; of several with one name, the last counts.
        std::string value;
        for (const auto& f : got.fields)
          if (f.first == Upper(check[1].text)) value = f.second;
        const std::string& kind = check[0].text;
        if (kind == "len") {
          agrees = agrees && value.size() == static_cast<size_t>(check[2].number);
        } else if (kind == "last") {
          agrees = agrees && !value.empty() && value.substr(value.size() - 1) == check[2].text;
        } else if (kind == "slice") {
          // The end is exclusive, so a slice from 2 to 5 takes substr(2, 3). Testing agrees first
          // matters: after a refusal the value is empty, and a start beyond its end would make
          // substr throw.
          agrees = agrees && value.substr(static_cast<size_t>(check[2].number),
                                          static_cast<size_t>(check[3].number - check[2].number)) == check[4].text;
        }
      }
      tally.Judge(id, agrees ? Verdict::kAgree : got.refused ? Verdict::kRefused : Verdict::kDiffers, Show(got));
      continue;
    }
    Form peer;
    peer.refused = want.Has("error");
    // A case that expects an error may have no "form" or "files": the lookup then gives the shared
    // null value, whose items are empty.
    for (const Json& f : want["form"].items) peer.fields.emplace_back(f[0].Latin1(), f[1].Latin1());
    for (const Json& f : want["files"].items)
      peer.files.push_back({f[0].Latin1(), f[1].Latin1(), f[2].kind == Json::kNull ? "" : f[2].Latin1(), f[3].Latin1()});
    JudgeMultipart(tally, id, c["content_type"].text, body, peer);
  }
}

TEST(PeerCorpora, BusboyMultipartTypes) {
  PEER_DATA_OR_SKIP(dir);
  Json cases;
  ASSERT_TRUE(ReadJson(dir + "/busboy/test-types-multipart.json", &cases));
  Tally tally("busboy");
  for (const Json& c : cases.items) {
    Form peer;
    for (const Json& e : c["expected"].items) {
      // Such an entry becomes a field named after the limit in angle brackets, so the case comes
      // out as a difference, for the table to explain, unless the body really has a field of that
      // name.
      if (e.kind == Json::kString) {  // a limit of busboy's options was reached
        peer.fields.emplace_back("<" + e.text + ">", "");
        continue;
      }
      // One error among the entries makes the whole form refused; fields and files listed beside
      // it are then ignored by the comparison.
      if (e.Has("error")) peer.refused = true;
      if (e["type"].text == "field") peer.fields.emplace_back(e["name"].text, e["val"].text);
      if (e["type"].text == "file")
        peer.files.push_back({e["name"].text, e["info"]["filename"].text, e["info"]["mimeType"].text,
                              Base64(e["data"]["b64"].text)});
    }
    // The description serves as the id, so rewording it in the corpus calls for the same change in
    // kKnown.
    JudgeMultipart(tally, c["what"].text, "multipart/form-data; boundary=" + c["boundary"].text,
                   Base64(c["source_b64"].text), peer);
  }
}

}  // namespace
}  // namespace voq::input
