// A page file of any content, read in pieces of any size and with any read
// failing: the lines are exactly the file's lines without their line ends,
// a longer line comes in pieces of 4096 characters, and a read failure ends
// the lines early, is told, and never invents one. The file is closed.
// The same bytes held in memory give the same lines, and so do the text
// lines' spans that a page kept across requests is handed out from.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/page_file.h"
#include "tests/fakes/choppy_reads.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

using voq::testing::ChoppyRead;
using voq::testing::failing_read;
using voq::testing::read_piece;
using voq::testing::reads_made;
using voq::platform::file_ops;
using voq::platform::PageFile;
using voq::platform::real_file_ops;

constexpr size_t kLongest = PageFile::kLongestLine;

const std::string& Path() {
  static const std::string path = std::string(voq::fuzz::ScratchDir("page")) + "/PAGE.HTML";
  return path;
}

// The lines of a text file: each ends at a line feed, which goes with a
// carriage return right before it; a line too long comes in pieces, and a
// line feed right after a whole piece ends that piece.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string::npos ? text.size() : lf;
    size_t content = end > start && lf != std::string::npos && text[end - 1] == '\r' ? end - 1 : end;
    if (content == start) lines.emplace_back();
    for (size_t at = start; at < content; at += kLongest)
      lines.push_back(text.substr(at, std::min(kLongest, content - at)));
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

int FreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Two bytes of switches: the read piece size (0: whole reads; up to 127
  // bytes, or a multiple of 128 up to 16384) and the read that fails, and
  // whether the file is the rest four times over (long lines, several
  // blocks); then the file.
  read_piece = data[0] < 128 ? data[0] : (data[0] - 127) * 128;
  failing_read = data[1] & 15;
  reads_made = 0;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  if (data[1] & 16) text = text + text + text + text;

  int fd = open(Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FUZZ_CHECK(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<long>(text.size()));
  close(fd);
  int descriptor = FreeDescriptor();

  file_ops().read = ChoppyRead;
  std::vector<std::string> got;
  bool failed;
  {
    PageFile page;
    FUZZ_CHECK(page.Open(Path()));
    std::string_view line;
    while (page.ReadLine(&line)) {
      FUZZ_CHECK(line.size() <= kLongest);
      got.emplace_back(line);
    }
    failed = page.failed();
    FUZZ_CHECK(!page.ReadLine(&line));
  }
  file_ops().read = real_file_ops().read;

  std::vector<std::string> lines = Lines(text);
  FUZZ_CHECK(failed == (failing_read != 0 && reads_made >= failing_read));
  if (failed) {
    // The lines before the failure, each whole: a line that the failure cut
    // short is not handed out.
    FUZZ_CHECK(got.size() <= lines.size());
    for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == lines[i]);
  } else {
    FUZZ_CHECK(got == lines);
  }
  FUZZ_CHECK(FreeDescriptor() == descriptor);

  PageFile held;
  std::string_view line;
  std::vector<std::string> from_memory;
  held.OpenText(text);
  while (held.ReadLine(&line)) from_memory.emplace_back(line);
  FUZZ_CHECK(from_memory == lines);
  std::vector<std::string> text_lines;
  std::vector<voq::platform::LineSpan> spans;
  held.OpenText(text);
  while (held.ReadTextLine(&line)) {
    FUZZ_CHECK(line.find('\0') == std::string_view::npos);
    text_lines.emplace_back(line);
    spans.push_back({static_cast<uint32_t>(line.data() - text.data()), static_cast<uint32_t>(line.size())});
  }
  FUZZ_CHECK(text_lines.size() == lines.size());
  for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(text_lines[i] == lines[i].substr(0, lines[i].find('\0')));
  held.OpenText(text, spans.data(), spans.size());
  for (const std::string& expected : text_lines) FUZZ_CHECK(held.ReadTextLine(&line) && line == expected);
  FUZZ_CHECK(!held.ReadTextLine(&line));
  // Held whole and read again from the first, as a page with blocks is:
  // from its spans, and from its file.
  FUZZ_CHECK(held.HoldWhole());
  held.Rewind();
  for (const std::string& expected : text_lines) FUZZ_CHECK(held.ReadTextLine(&line) && line == expected);
  FUZZ_CHECK(!held.ReadTextLine(&line));
  held.Close();
  FUZZ_CHECK(held.Open(Path()) && held.HoldWhole());
  if (held.ReadTextLine(&line)) held.Rewind();
  for (const std::string& expected : text_lines) FUZZ_CHECK(held.ReadTextLine(&line) && line == expected);
  FUZZ_CHECK(!held.ReadTextLine(&line) && !held.failed());
  return 0;
}
