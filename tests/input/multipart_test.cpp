/*
 * Feeds multipart bodies to the form reader and checks the variables, messages and stored files
 * that result. Field, File and Body build the text of a body, Post puts it behind a faked POST
 * request, and Parse runs VoqParse and returns its result; one test calls ReadMultipart directly
 * to control the size of the reads. UploadDir supplies a scratch directory, and the site settings
 * hold only a pointer to its path, so the directory has to outlive the call. The list of stored
 * files is reached without a handle, so it is shared between tests and must be emptied by each
 * user of it.
 */
#include "input/multipart.h"

#include <fcntl.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/functions.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "platform/upload_store.h"
#include "tests/fakes/dir_names.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fault_sweep.h"

namespace voq::input {
namespace {

using testing::Failing;
using testing::FaultRun;
using testing::Harness;
using testing::Op;
using testing::OpName;
using testing::SweepAllocations;
using testing::SweepFileOps;

// Body and Post both default to this boundary, so a body built with another one needs a matching
// content type passed to Post.
constexpr const char* kBoundary = "----formB0undary7MA4YWxk";

// One part of a body.
struct Part {
  std::string headers;  // the header lines, each ending in CRLF
  std::string content;
};

// The name goes between the quotes as it is, so a quote in it would end the parameter early. The
// header text ends in CRLF because Body adds only the blank line after it.
Part Field(const std::string& name, const std::string& value) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"\r\n", value};
}

// An empty `file_name` with empty `content` is what a browser sends for a file input where nothing
// was chosen. The tests rely on that being treated as an empty field and not as a file.
Part File(const std::string& name, const std::string& file_name, const std::string& content,
          const std::string& type = "application/octet-stream") {
  return {"Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file_name +
              "\"\r\nContent-Type: " + type + "\r\n",
          content};
}

std::string Body(const std::vector<Part>& parts, const std::string& boundary = kBoundary) {
  std::string body;
  // The CRLF after the content belongs to the next delimiter and not to the value, so a content
  // that itself ends in CRLF must keep those two bytes.
  for (const Part& p : parts) body += "--" + boundary + "\r\n" + p.headers + "\r\n" + p.content + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

// A scratch uploads directory, removed with everything in it.
struct UploadDir {
  UploadDir() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/voq-uploads.XXXXXX";
    path = mkdtemp(pattern);
  }
  ~UploadDir() {
    // Files the package still has on its list go first, which also empties that list for the next
    // test. The loop then takes what is left, such as a renamed file, because rmdir removes only
    // an empty directory.
    RemoveStoredFiles();
    for (const std::string& f : Files()) unlink((path + "/" + f).c_str());
    rmdir(path.c_str());
  }
  std::vector<std::string> Files() const { return testing::DirNames(path); }
  std::string path;
};

std::string Contents(const std::string& path) {
  // A file that cannot be opened reads as "", just like an empty one, so a test that expects an
  // empty file has to prove separately that it exists.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard input that gives at most `piece` characters a read.
class PieceInput final : public Input {
 public:
  // Gives one character at a time whatever `piece` is, and none when there is no room.
  size_t ReadLine(char* buffer, size_t max) override { return Read(buffer, max < 1 ? 0 : 1); }
  size_t Read(char* buffer, size_t max) override {
    // The smallest of the caller's room, the piece size and what is left. At the end of the data
    // this is 0, and `pos` can never pass the end.
    size_t n = std::min({max, piece, data.size() - pos});
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return n;
  }
  std::string data;
  size_t pos = 0;
  // Must be at least 1: with 0 every read would return nothing, as if the input had ended.
  size_t piece = 1;
};

// A harness with a multipart POST and a site of its own.
struct Post : Harness {
  Post(const std::string& body, const std::string& type = std::string("multipart/form-data; boundary=") + kBoundary,
       std::string length = "") {
    env.vars["REQUEST_METHOD"] = "POST";
    env.vars["CONTENT_TYPE"] = type;
    // An empty `length` stands for the true size of the body.
    env.vars["CONTENT_LENGTH"] = length.empty() ? std::to_string(body.size()) : length;
    in.data = body;
  }
  std::string Parse(const std::vector<Arg>& args = {}) {
    return Run([this](Call& c) { VoqParse(c, site); }, args);
  }
  SiteConfig site;
};

TEST(Multipart, TextFieldsTakeTheLayoutsOfAnUrlencodedForm) {
  Post h(Body({Field("name", "Jane Doe"), Field("topic", "a"), Field("topic", "b\r\nc"), Field("empty", ""),
               Field("0", "999999999")}));
  EXPECT_EQ(h.Parse(), "0");
  // The numbered variables hold the parts in order as NAME=value, and the named ones join repeated
  // fields with a line feed, so the two TOPIC values become "a\nb\r\nc". The field called "0"
  // appears as VOQ.5 but does not overwrite VOQ.0, which stays the count, 5.
  EXPECT_EQ(h.pool.WithPrefix("VOQ."), (std::map<std::string, std::string>{{"VOQ.0", "5"},
                                                                         {"VOQ.1", "NAME=Jane Doe"},
                                                                         {"VOQ.2", "TOPIC=a"},
                                                                         {"VOQ.3", "TOPIC=b\r\nc"},
                                                                         {"VOQ.4", "EMPTY"},
                                                                         {"VOQ.5", "0=999999999"},
                                                                         {"VOQ.NAME", "Jane Doe"},
                                                                         {"VOQ.TOPIC", "a\nb\r\nc"},
                                                                         {"VOQ.EMPTY", ""}}));
  EXPECT_EQ(h.in.pos, h.in.data.size());
  EXPECT_FALSE(h.pool.Has("VOQ_MSGI"));
}

TEST(Multipart, TheBoundaryAndHeadersAreReadAsBrowsersAndPeersWriteThem) {
  struct {
    std::string type;
    std::string body;
  } cases[] = {
      {"multipart/form-data; boundary=\"quoted b\"", "--quoted b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--quoted b--"},
      {"Multipart/Form-Data;charset=utf-8;BOUNDARY=x", "preamble\r\n--x  \r\ncontent-type: text/plain\r\nCONTENT-DISPOSITION:form-data;name=\"a\"\r\n\r\n1\r\n--x--\r\nepilogue"},
      {"multipart/form-data; boundary=x", "--x\r\nX-Other: y\r\nContent-Disposition: form-data; filename=\"\"; name=\"a\"\r\n\r\n\r\n--x\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--x--"},
  };
  for (const auto& c : cases) {
    Post h(c.body, c.type);
    EXPECT_EQ(h.Parse(), "0") << c.type << ": " << h.Mtxt();
    // Only the first letter is compared, because the third case has an empty value and gives "A"
    // where the others give "A=1".
    EXPECT_EQ(h.pool.Get("VOQ.1").value_or("").substr(0, 1), "A") << c.type;
    // Holds for the second case too, where text follows the closing boundary: that epilogue is
    // read and dropped.
    EXPECT_EQ(h.in.pos, c.body.size());
  }
}

struct RefusalCase {
  std::string type;
  std::string body;
  std::string id;
  std::string text;
};

TEST(Multipart, AMalformedBodyIsRefusedWithNothingStored) {
  std::string b = kBoundary;
  // The field and the file come first, so a body cut short later shows that both are undone.
  // Dropping the last 4 characters removes "--" and CRLF, which leaves a boundary that does not
  // close the form.
  std::string good = Body({Field("a", "1"), File("f", "x.bin", "data")});
  // The boundary of 71 characters is one more than MIME allows, and it is reported like a missing
  // one. In the later cases a sound file precedes the bad part, so its removal is tested as well.
  RefusalCase cases[] = {
      {"multipart/form-data", good, "VOQPAR050E", "The multipart form data is malformed: no boundary."},
      {"multipart/form-data; boundary=\"\"", good, "VOQPAR050E", "The multipart form data is malformed: no boundary."},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), good, "VOQPAR050E",
       "The multipart form data is malformed: no boundary."},
      {"", good.substr(0, good.size() - 4), "VOQPAR050E", "The multipart form data is malformed: no closing boundary."},
      {"", good.substr(0, good.size() / 2), "VOQPAR050E", "The multipart form data is malformed: no closing boundary."},
      {"", "", "VOQPAR050E", "The multipart form data is malformed: no boundary line in the body."},
      {"", "--" + b + "\r\nContent-Disposition form-data; name=a\r\n\r\n1\r\n--" + b + "--", "VOQPAR050E",
       "The multipart form data is malformed: a header line without a colon."},
      {"", "--" + b + "\r\nContent-Disposition: form-data\r\n\r\n1\r\n--" + b + "--", "VOQPAR050E",
       "The multipart form data is malformed: a part without a name."},
      {"", "--" + b + "\r\nContent-Disposition: attachment; name=a\r\n\r\n1\r\n--" + b + "--", "VOQPAR050E",
       "The multipart form data is malformed: a part that is not form-data."},
      {"", "--" + b + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\n1\r\n--" + b + "--", "VOQPAR050E",
       "The multipart form data is malformed: a quote that is not closed."},
      {"", "--" + b + "x\r\n", "VOQPAR050E", "The multipart form data is malformed: text after a boundary on its line."},
      {"", "--" + b + "\r\nX: " + std::string(5000, 'h') + "\r\n\r\n--" + b + "--", "VOQPAR050E",
       "The multipart form data is malformed: part headers longer than 4096 bytes."},
      // What readers take differently (the first copy, or the last) is refused, so that a filter in
      // front and the program never read two forms; a file stored before goes too.
      {"multipart/form-data; boundary=" + b + "; boundary=other", good, "VOQPAR050E",
       "The multipart form data is malformed: a Content-Type with two boundary parameters."},
      {"", Body({File("f", "x.bin", "data"), {"Content-Disposition: form-data; name=a\r\nContent-Disposition: "
                                               "form-data; name=b\r\n", "1"}}),
       "VOQPAR050E", "The multipart form data is malformed: a part with two Content-Disposition headers."},
      {"", Body({{"Content-Disposition: form-data; name=a; name=\"upfile.file\"\r\n", "1"}}), "VOQPAR050E",
       "The multipart form data is malformed: a Content-Disposition with two name parameters."},
      {"", Body({{"Content-Disposition: form-data; name=f; filename=a.txt; FileName=\"b.txt\"\r\n", "1"}}),
       "VOQPAR050E", "The multipart form data is malformed: a Content-Disposition with two filename parameters."},
  };
  for (const RefusalCase& c : cases) {
    UploadDir dir;
    std::string type = c.type.empty() ? std::string("multipart/form-data; boundary=") + kBoundary : c.type;
    Post h(c.body, type);
    // The site keeps a pointer and a size, not a copy. `dir` is declared before `h`, so the path
    // is still there when `h` is destroyed.
    h.site.upload_dir = dir.path.data();
    h.site.upload_dir_size = dir.path.size();
    long before = allocation_faults().outstanding;
    EXPECT_EQ(h.Parse(), "8") << c.text;
    EXPECT_EQ(h.Msgi(), c.id);
    EXPECT_EQ(h.Mtxt(), c.text);
    EXPECT_EQ(h.pool.Get("VOQ.0"), "0") << "only the marker";
    EXPECT_FALSE(h.pool.Has("VOQ.A"));
    EXPECT_TRUE(dir.Files().empty()) << c.text;
    EXPECT_EQ(StoredFileCount(), 0);
    EXPECT_EQ(allocation_faults().outstanding, before);
    EXPECT_EQ(h.in.pos, h.in.data.size()) << "the body is read to its end";
  }
}

// -U: a text field's value, an uploaded file's name or its type that is not
// well-formed UTF-8 refuses the body with nothing set and no file kept; the
// file's bytes are its own business.
TEST(Multipart, OptionUChecksFieldsFileNamesAndTypes) {
  // The literals are split, as in "Ren\xe9" "e", because the "e" would otherwise be read as
  // another digit of the escape. A field with a bad value is reported by its name, but a bad name
  // cannot be repeated in a message, so that field is reported by its number.
  struct {
    std::vector<Part> parts;
    const char* where;  // message 60's insert; null: accepted
  } cases[] = {
      {{Field("name", "Ren\xc3\xa9" "e"), File("up", "caf\xc3\xa9.txt", "\xff\xfe binary")}, nullptr},
      {{Field("name", "Ren\xe9" "e"), File("up", "a.txt", "x")}, "field NAME"},
      {{Field("name", "x"), File("up", "caf\xe9.txt", "x")}, "field UP"},
      {{File("up", "a.txt", "x", "text/plain; charset=\xff")}, "field UP"},
      {{Field("n\xc0\xafm", "x")}, "the name of field 1"},
  };
  for (const auto& c : cases) {
    UploadDir dir;
    Post h(Body(c.parts));
    h.site.upload_dir = dir.path.data();
    h.site.upload_dir_size = dir.path.size();
    std::string result = h.Parse({"-U -F"});
    if (c.where == nullptr) {
      EXPECT_EQ(result, "0");
      EXPECT_EQ(h.pool.Get("VOQ_FILE.1.NAME"), "caf\xc3\xa9.txt");
      EXPECT_EQ(h.pool.Get("VOQ_HTTP"), "200");
      continue;
    }
    EXPECT_EQ(result, "8") << c.where;
    EXPECT_EQ(h.Mtxt(), std::string("The form data is not well-formed UTF-8: ") + c.where + ".");
    EXPECT_EQ(h.pool.Get("VOQ_HTTP"), "400");
    // A field stored before the bad one was found would raise this number, so the check covers
    // names the test does not list.
    EXPECT_EQ(h.pool.vars.size(), 5u) << c.where << ": the marker, VOQ_HTTP and the message alone";
    EXPECT_TRUE(dir.Files().empty()) << c.where;
    EXPECT_EQ(StoredFileCount(), 0);
    EXPECT_EQ(h.in.pos, h.in.data.size()) << "the body is read to its end";
  }
}

// More parts than VOQ_MAX_FIELDS, or more file parts than VOQ_MAX_FILES, are
// refused while reading: no file is made past the bound, none is kept.
TEST(Multipart, PartsAndFilesAreCountedAgainstTheirBounds) {
  struct CountCase {
    std::vector<Part> parts;
    unsigned max_fields, max_files;
    const char* result;
    const char* text;
  };
  // These three fix what counts as a file: a part with neither name nor content does not, while a
  // name alone or content alone does. An empty choice still counts as an element, which is why
  // three parts fail a bound of 2 fields in the last case.
  Part empty_choice = File("f", "", "");
  Part empty_file = File("f", "e.txt", "");
  Part unnamed_bytes = File("f", "", "x");
  CountCase cases[] = {
      {{Field("a", "1"), Field("b", "2"), Field("c", "3")}, 3, 1, "0", ""},
      {{Field("a", "1"), Field("b", "2"), Field("c", "3"), Field("d", "4")}, 3, 1, "8",
       "The form data has more than 3 elements."},
      {{File("f", "a", "1"), empty_file}, 10, 2, "0", ""},
      {{File("f", "a", "1"), empty_file, empty_file}, 10, 2, "8", "The form data has more than 2 files."},
      {{File("f", "a", "1"), unnamed_bytes}, 10, 1, "8", "The form data has more than 1 files."},
      {{File("f", "a", "1"), empty_choice, empty_choice, empty_choice}, 10, 1, "0", ""},  // no file chosen: no file
      {{File("f", "a", "1"), empty_choice, empty_choice}, 2, 100, "8", "The form data has more than 2 elements."},
  };
  for (const CountCase& c : cases) {
    UploadDir dir;
    Post h(Body(c.parts));
    h.site.upload_dir = dir.path.data();
    h.site.upload_dir_size = dir.path.size();
    h.site.max_fields = c.max_fields;
    h.site.max_files = c.max_files;
    EXPECT_EQ(h.Parse({"-K"}), c.result) << c.text;
    if (*c.text != '\0') {
      EXPECT_EQ(h.Mtxt(), c.text);
      EXPECT_TRUE(dir.Files().empty()) << c.text;
      EXPECT_EQ(StoredFileCount(), 0);
    } else {
      // The parts of an accepted body are all counted, empty file choices included.
      EXPECT_EQ(h.pool.Get("VOQ.0"), std::to_string(c.parts.size()));
    }
  }
  // Twenty thousand empty file parts make no more files than the bound allows, and then none.
  UploadDir dir;
  std::vector<Part> many(20000, empty_file);
  Post h(Body(many));
  h.site.upload_dir = dir.path.data();
  h.site.upload_dir_size = dir.path.size();
  int most = 0;
  platform::FileOps real = platform::file_ops();
  // Static because the lambda below captures nothing and can still use it. It keeps its value
  // between calls, so it is set to 0 before use.
  static int opened;
  opened = 0;
  platform::file_ops().open = [](const char* p, int f, mode_t m) {
    // Only opens that may create a file are counted, so opening an existing file for reading does
    // not disturb the number.
    if (f & O_CREAT) ++opened;
    return platform::real_file_ops().open(p, f, m);
  };
  EXPECT_EQ(h.Parse({"-F"}), "8");
  // The real operations go back before the checks, so that listing and removing the directory do
  // not depend on the counting version.
  platform::file_ops() = real;
  most = opened;
  EXPECT_EQ(h.Mtxt(), "The form data has more than 100 files.");
  // Exactly the bound: part 101 is refused before a file is made for it.
  EXPECT_EQ(most, 100);
  EXPECT_TRUE(dir.Files().empty());
}

// A zero byte in a text part is kept, in both layouts and in VOQ_FILE.NAME.
TEST(Multipart, ZeroBytesInValuesAreKept) {
  UploadDir dir;
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and hold just "a".
  std::string nul("a\0b", 3);
  Post h(Body({Field("t", nul), File("f", "x" + std::string(1, '\0') + "y", "z")}));
  h.site.upload_dir = dir.path.data();
  h.site.upload_dir_size = dir.path.size();
  EXPECT_EQ(h.Parse(), "0");
  EXPECT_EQ(h.pool.Get("VOQ.T"), nul);
  EXPECT_EQ(h.pool.Get("VOQ.1"), "T=" + nul);
  EXPECT_EQ(h.pool.Get("VOQ_FILE.1.NAME"), std::string("x\0y", 3));
}

// A field whose name has a period sets no variable, so that a form cannot
// forge what the package sets for a stored file; every stored file, whatever
// its field's name, is listed in VOQ_FILE.
TEST(Multipart, StoredFilesAreListedAndCannotBeForged) {
  UploadDir dir;
  Post h(Body({Field("title", "t"), Field("upfile.file", "/etc/passwd"), Field("upfile.size", "80"),
               File("upfile", "a.txt", "AAA", "text/plain"), File("batch-1", "b.bin", "BB"),
               File("upfile", "c.txt", "C", "text/x"), File("none", "", "")}));
  h.site.upload_dir = dir.path.data();
  h.site.upload_dir_size = dir.path.size();
  // The second argument replaces the VOQ. stem for the named variables, as the Q. checks below
  // show, while the file list stays under VOQ_FILE.
  EXPECT_EQ(h.Parse({"-F", "Q."}), "0");
  auto files = h.pool.WithPrefix("VOQ_FILE.");
  // One count and five variables, FIELD, NAME, SIZE, TYPE and FILE, for each of three files: 1 + 3
  // * 5. The empty choice `none` is not listed.
  ASSERT_EQ(files.size(), 16u);
  EXPECT_EQ(files["VOQ_FILE.0"], "3");
  const char* want[3][4] = {{"UPFILE", "a.txt", "3", "text/plain"}, {"BATCH-1", "b.bin", "2", "application/octet-stream"},
                            {"UPFILE", "c.txt", "1", "text/x"}};
  std::string paths[3];
  for (int i = 0; i < 3; ++i) {
    std::string at = "VOQ_FILE." + std::to_string(i + 1);
    EXPECT_EQ(files[at + ".FIELD"], want[i][0]);
    EXPECT_EQ(files[at + ".NAME"], want[i][1]);
    EXPECT_EQ(files[at + ".SIZE"], want[i][2]);
    EXPECT_EQ(files[at + ".TYPE"], want[i][3]);
    paths[i] = files[at + ".FILE"];
    EXPECT_EQ(Contents(paths[i]).size(), std::stoul(want[i][2]));
  }
  // Both UPFILE uploads are joined in order, skipping the second path, which belongs to BATCH-1.
  // The value "/etc/passwd" sent as the text field upfile.file does not appear.
  EXPECT_EQ(h.pool.Get("Q.UPFILE.FILE"), paths[0] + "\n" + paths[2]) << "the package's, not the form's";
  EXPECT_EQ(h.pool.Get("Q.UPFILE.SIZE"), "3\n1");
  EXPECT_FALSE(h.pool.Has("Q.UPFILE.FILE.FILE"));
  EXPECT_EQ(h.pool.Get("Q.TITLE"), "t");
}

TEST(Multipart, FilesAreStoredUnderFreshNamesWithTheirVariables) {
  UploadDir dir;
  std::string binary;
  // 7919 is odd, so any 2048 rounds in a row produce each of the 256 byte values eight times. Zero
  // bytes, CR and LF are therefore all in the data, and it is long enough to need many buffers of
  // ordinary size.
  for (unsigned i = 0; i < 300000; ++i) binary += static_cast<char>((i * 7919u) >> 3);
  binary += "\r\n--" + std::string(kBoundary).substr(0, 10);  // a delimiter's beginning inside the data
  Post h(Body({Field("title", "Holiday"), File("photo", "C:\\Users\\me\\..\\a b.jpg", binary, "image/jpeg"),
               File("photo", "/etc/passwd", ""), File("none", "", "")}));
  h.site.upload_dir = dir.path.data();
  h.site.upload_dir_size = dir.path.size();
  EXPECT_EQ(h.Parse(), "0") << h.Mtxt();
  // Only what follows the last slash or backslash of the sent name is kept, so "/etc/passwd"
  // becomes "passwd". The SIZE, TYPE and FILE lists below use the same order, so the entries at
  // one position describe one file.
  EXPECT_EQ(h.pool.Get("VOQ.PHOTO"), "a b.jpg\npasswd");
  EXPECT_EQ(h.pool.Get("VOQ.2"), "PHOTO=a b.jpg");
  EXPECT_EQ(h.pool.Get("VOQ.3"), "PHOTO=passwd");
  EXPECT_EQ(h.pool.Get("VOQ.4"), "NONE") << "a file input left empty is an empty field";
  EXPECT_EQ(h.pool.Get("VOQ.PHOTO.SIZE"), std::to_string(binary.size()) + "\n0");
  EXPECT_EQ(h.pool.Get("VOQ.PHOTO.TYPE"), "image/jpeg\napplication/octet-stream");
  EXPECT_FALSE(h.pool.Has("VOQ.NONE.FILE"));
  EXPECT_FALSE(h.pool.Has("VOQ.TITLE.FILE"));
  std::string paths = h.pool.Get("VOQ.PHOTO.FILE").value_or("");
  size_t lf = paths.find('\n');
  ASSERT_NE(lf, std::string::npos);
  std::string first = paths.substr(0, lf), second = paths.substr(lf + 1);
  for (const std::string& path : {first, second}) {
    // The stored name is made from the host, the process number and 32 lower-case hexadecimal
    // digits. Nothing from the name the client sent goes into it.
    std::string own = dir.path + "/voq-upload-" + platform::UploadHost() + "-" + std::to_string(getpid()) + "-";
    EXPECT_EQ(path.substr(0, own.size()), own);
    EXPECT_EQ(path.size(), own.size() + 32);
    EXPECT_EQ(path.find_first_not_of("0123456789abcdef", own.size()), std::string::npos);
    struct stat info;
    // Proves that the file exists, which the comparison of the empty second file with "" further
    // down could not.
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(Contents(first), binary);
  EXPECT_EQ(Contents(second), "");
  EXPECT_EQ(dir.Files().size(), 2u);
  EXPECT_EQ(StoredFileCount(), 2);
  // A file moved away is left alone; the others go when the process ends.
  ASSERT_EQ(rename(first.c_str(), (dir.path + "/kept").c_str()), 0);
  RemoveStoredFiles();
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"kept"});
  EXPECT_EQ(StoredFileCount(), 0);
}

// The site has no uploads directory here. Result 4 is a warning: the text field is still set and
// counted, while both DOC parts are left out of the count and the variables.
TEST(Multipart, WithoutAnUploadsDirectoryAFilePartIsLeftOutAndSaidSo) {
  Post h(Body({Field("title", "x"), File("doc", "a.txt", "text"), File("doc", "b.txt", "more")}));
  EXPECT_EQ(h.Parse(), "4");
  EXPECT_EQ(h.Msgi(), "VOQPAR051W");
  EXPECT_EQ(h.Mtxt(), "File field DOC was left out: VOQ_UPLOAD_DIR is not set.");
  EXPECT_EQ(h.pool.Get("VOQ.0"), "1");
  EXPECT_EQ(h.pool.Get("VOQ.TITLE"), "x");
  EXPECT_FALSE(h.pool.Has("VOQ.DOC"));
  EXPECT_EQ(StoredFileCount(), 0);
}

TEST(Multipart, TheBoundsRefuseTheBodyAndKeepNothing) {
  std::string mb(1 << 20, 'z');
  // Pairs of cases stand on either side of a bound. The upload bound is on the sum of the files:
  // two of 600 bytes pass at 1200 and fail at 1199. File bytes do not count as text, since those
  // 1200 pass with a text bound of 100, and a body without files passes with an upload bound of 0.
  struct {
    std::vector<Part> parts;
    size_t max_text;
    unsigned long long max_upload;
    std::string result, id;
  } cases[] = {
      {{Field("title", "short"), File("f", "big.bin", mb)}, 600000, 4000000, "0", ""},
      {{Field("title", "short"), File("f", "big.bin", mb)}, 600000, (1 << 20) - 1, "8", "VOQPAR052E"},
      {{File("f", "a", mb.substr(0, 600)), File("g", "b", mb.substr(0, 600))}, 100, 1199, "8", "VOQPAR052E"},
      {{File("f", "a", mb.substr(0, 600)), File("g", "b", mb.substr(0, 600))}, 100, 1200, "0", ""},
      {{Field("a", std::string(4094, 'v'))}, 4096, 0, "0", ""},  // "A=" and the value: 4096
      {{Field("a", std::string(4095, 'v'))}, 4096, 0, "8", "VOQUTI021E"},
      {{Field("a", "1"), Field("b", "2")}, 6, 0, "0", ""},  // as "a=1&b=2" less its last "&"
      {{Field("a", "1"), Field("b", "2")}, 5, 0, "8", "VOQUTI021E"},
      {{Field("a", mb)}, 600000, 4000000, "8", "VOQUTI021E"},
  };
  for (const auto& c : cases) {
    UploadDir dir;
    Post h(Body(c.parts));
    h.site.max_form_data = c.max_text;
    h.site.max_upload = c.max_upload;
    h.site.upload_dir = dir.path.data();
    h.site.upload_dir_size = dir.path.size();
    EXPECT_EQ(h.Parse(), c.result) << c.max_text << " " << c.max_upload;
    if (c.result == "0") {
      EXPECT_FALSE(h.pool.Has("VOQ_MSGI"));
      continue;
    }
    EXPECT_EQ(h.Msgi(), c.id);
    if (c.id == "VOQPAR052E") {
      EXPECT_EQ(h.Mtxt(), "The uploaded files are longer than " + std::to_string(c.max_upload) + " bytes.");
    }
    EXPECT_TRUE(dir.Files().empty());
    EXPECT_EQ(h.pool.Get("VOQ.0"), "0");
    EXPECT_EQ(h.in.pos, h.in.data.size());
  }
}

TEST(Multipart, ADirectoryThatCannotTakeAFileIsReported) {
  Post h(Body({File("f", "a", "x")}));
  // A named string and not a literal passed in place, because the site only points at these
  // characters during the call.
  std::string missing = "/nonexistent/voq-uploads";
  h.site.upload_dir = missing.data();
  h.site.upload_dir_size = missing.size();
  EXPECT_EQ(h.Parse(), "12");
  EXPECT_EQ(h.Mtxt(), "Unable to store an uploaded file in /nonexistent/voq-uploads.");
}

TEST(Multipart, ABodyInPiecesOfAnySizeGivesTheSameFields) {
  UploadDir dir;
  // The values 0 to 250 repeat with a period of 251, which shares no factor with a power of two,
  // so bytes lost or doubled at a buffer's edge would shift the pattern and show.
  std::string content;
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i % 251);
  // The first value ends like the start of a delimiter. The last one is the whole boundary text,
  // but the CRLF before it is the blank line that ends the headers, so it must be taken as data.
  std::string body = Body({Field("a", "1\r\n-"), File("f", "x", content), Field("b", "--" + std::string(kBoundary))});
  // Reads of one character split every delimiter and header at every place, while 100000 is more
  // than the whole body and leaves the reader's own buffer as the limit.
  for (size_t piece : {1, 2, 3, 7, 64, 73, 74, 75, 4096, 100000}) {
    Harness h;
    PieceInput in;
    in.data = body;
    in.piece = piece;
    MultipartLimits limits;
    limits.upload_dir = dir.path;
    MultipartForm form;
    size_t consumed = 0;
    const char* detail = nullptr;
    ASSERT_EQ(ReadMultipart(in, body.size(), kBoundary, limits, &form, &consumed, &detail), MultipartOutcome::kStored)
        << piece << " " << detail;
    EXPECT_LE(consumed, body.size()) << "the line end after the closing boundary is the caller's to drop";
    EXPECT_GE(consumed, body.size() - 2);
    ASSERT_EQ(form.count, 3);
    EXPECT_EQ(std::string(form.items[0].value), "1\r\n-");
    EXPECT_EQ(std::string(form.items[2].value), "--" + std::string(kBoundary));
    // `files` runs parallel to `items`, so the file sent as the second part is at index 1 in both.
    EXPECT_EQ(form.files[1].size, content.size());
    EXPECT_EQ(Contents(form.files[1].path), content) << piece;
    form.Release();
    RemoveStoredFiles();
  }
}

// A multipart POST whose files go to `dir`.
struct UploadPost : Post {
  UploadPost(const std::string& body, const std::string& dir) : Post(body), dir_(dir) {
    // Points into this object's own copy of the path, which exists only after the base is built,
    // so it is set in the body. Copying or moving an UploadPost would leave the pointer aimed at
    // the old object.
    site.upload_dir = dir_.data();
    site.upload_dir_size = dir_.size();
  }
  // One directory serves a whole sweep, so the files of a finished run must go before a later run
  // checks that the directory is empty.
  ~UploadPost() { RemoveStoredFiles(); }
  std::string dir_;
};

TEST(Multipart, ExhaustedMemoryKeepsNothing) {
  UploadDir dir;
  // The file stands between two fields, so an allocation can fail before it, while it is being
  // written or after it is complete.
  std::string body = Body({Field("a", "1"), File("f", "x.bin", std::string(200000, 'q')), Field("b", "2")});
  bool failed = false;
  SweepAllocations<UploadPost>(
      [](UploadPost& h) { h.Parse(); },
      [&](UploadPost& h, const FaultRun& run) {
        std::string result(h.result.text());
        if (!run.hit()) {
          EXPECT_EQ(result, "0");
          EXPECT_EQ(h.pool.Get("VOQ.F.SIZE"), "200000");
          return;
        }
        // The reader's own memory fails the call; memory for the variables
        // leaves some out or fails the call as the urlencoded form does.
        if (result == "12") {
          // Records that some fault did make the call fail. Without this the checks in this branch
          // might never run and the test would still pass.
          failed = true;
          EXPECT_TRUE(dir.Files().empty());
          EXPECT_EQ(StoredFileCount(), 0);
          EXPECT_FALSE(h.pool.Has("VOQ.A"));
        }
        EXPECT_EQ(h.in.pos, h.in.data.size()) << "the body is read to its end";
      },
      Failing::kOnceAndFromThenOn, body, dir.path);
  EXPECT_TRUE(failed);
}

TEST(Multipart, FailingFileOperationsKeepNothing) {
  UploadDir dir;
  // With two files, a failure on the second has to remove the first one too, although that was
  // already complete.
  std::string body = Body({Field("a", "1"), File("f", "x.bin", std::string(200000, 'q')), File("g", "y", "z")});
  for (Op op : {Op::kOpen, Op::kRead, Op::kWrite, Op::kShortWrite, Op::kClose}) {
    bool refused = false;
    SweepFileOps<UploadPost>(
        op, [](UploadPost& h) { h.Parse(); },
        [&](UploadPost& h, const FaultRun& run) {
          std::string result(h.result.text());
          // A failing close of the random source harms nothing: the call
          // still succeeds.
          if (!run.hit() || result == "0") {
            EXPECT_EQ(result, "0");
            std::string path = h.pool.Get("VOQ.F.FILE").value_or("");
            // Also checked when an operation failed and the call still succeeded, so a success may
            // never hide a file that is cut short.
            EXPECT_EQ(Contents(path), std::string(200000, 'q'));
            return;
          }
          refused = true;
          EXPECT_EQ(result, "12");
          EXPECT_EQ(h.Msgi(), "VOQPAR053S");
          EXPECT_TRUE(dir.Files().empty());
          EXPECT_FALSE(h.pool.Has("VOQ.A"));
        },
        body, dir.path);
    // Set afresh for each operation, so each of the five must have caused at least one refusal.
    EXPECT_TRUE(refused) << OpName(op);
  }
}

}  // namespace
}  // namespace voq::input
