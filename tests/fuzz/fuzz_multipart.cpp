// The multipart/form-data reader over any boundary and body, read in pieces
// of any size, with the input ending early at any point, any one allocation
// failing and any one file operation failing. Whatever it is given: a stored
// form's files lie in the uploads directory under the package's own names,
// hold exactly the bytes and counts recorded, and keep within both bounds;
// the text fields keep within theirs, the parts and files within their
// counts; every value and file is the bytes sent before its delimiter,
// zero bytes and all; a refusal keeps no file and no memory; and a body cut
// into pieces gives what the whole body gives.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "input/multipart.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "platform/upload_store.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

using voq::input::MultipartForm;
using voq::input::MultipartLimits;
using voq::input::MultipartOutcome;

// Standard input in pieces of `piece` bytes, ending after `end` bytes.
class PieceInput final : public voq::platform::Input {
 public:
  PieceInput(const std::string& data, size_t piece, size_t end) : data_(data), piece_(piece), end_(end) {}
  size_t ReadLine(char* buffer, size_t max) override { return Read(buffer, max < 1 ? 0 : 1); }
  size_t Read(char* buffer, size_t max) override {
    size_t n = std::min({max, piece_, end_ - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t pos() const { return pos_; }

 private:
  const std::string& data_;
  size_t piece_, end_, pos_ = 0;
};

int failing_op = 0, ops_made = 0;
bool Fails() { return ++ops_made == failing_op; }
int Open(const char* p, int f, mode_t m) { return Fails() ? (errno = EIO, -1) : voq::platform::real_file_ops().open(p, f, m); }
long Read(int fd, void* b, size_t n) { return Fails() ? (errno = EIO, -1) : voq::platform::real_file_ops().read(fd, b, n); }
long Write(int fd, const void* b, size_t n) { return Fails() ? (errno = ENOSPC, -1) : voq::platform::real_file_ops().write(fd, b, n); }
int Close(int fd) {
  int r = voq::platform::real_file_ops().close(fd);
  return Fails() ? (errno = EIO, -1) : r;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A form as plain values: each field's name, value, and file bytes and type.
struct Field {
  std::string name, value, file, type;
  bool stored = false;
  bool operator==(const Field& o) const {
    return name == o.name && value == o.value && file == o.file && type == o.type && stored == o.stored;
  }
};

struct Run {
  MultipartOutcome outcome;
  std::vector<Field> fields;
  std::string left_out;
  size_t consumed;
};

Run Parse(const std::string& body, const std::string& boundary, size_t piece, size_t end,
          const MultipartLimits& limits, long fail_at, int fail_op) {
  const std::string dir = voq::fuzz::scratch_dir;  // watched even when files are not taken
  long before = voq::allocation_faults().outstanding;
  PieceInput in(body, piece, end);
  MultipartForm form;
  size_t consumed = 0;
  const char* detail = nullptr;
  failing_op = fail_op;
  ops_made = 0;
  voq::allocation_faults().Arm(fail_at);
  MultipartOutcome outcome = voq::input::ReadMultipart(in, body.size(), boundary, limits, &form, &consumed, &detail);
  voq::allocation_faults().Disarm();
  failing_op = 0;

  FUZZ_CHECK(consumed == in.pos());
  FUZZ_CHECK(consumed <= body.size());
  Run run{outcome, {}, "", consumed};
  if (outcome != MultipartOutcome::kStored) {
    FUZZ_CHECK(detail != nullptr);
    FUZZ_CHECK(form.count == 0 && form.items == nullptr && form.left_out_name == nullptr);
    FUZZ_CHECK(FilesIn(dir).empty());
    FUZZ_CHECK(voq::input::StoredFileCount() == 0);
    FUZZ_CHECK(voq::allocation_faults().outstanding == before);
    return run;
  }

  size_t text = 0;
  unsigned long long upload = 0;
  std::vector<std::string> paths;
  for (int i = 0; i < form.count; ++i) {
    const voq::input::FormItem& item = form.items[i];
    const voq::input::StoredFile& file = form.files[i];
    Field f;
    f.name.assign(item.name, item.nameLength);
    f.value.assign(item.value, item.valueLength);
    FUZZ_CHECK(item.value[item.valueLength] == '\0');
    for (char c : f.name) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
    FUZZ_CHECK(f.value.find_first_of("/\\") == std::string::npos || file.path == nullptr);
    text += f.name.size() + 1 + f.value.size();
    if (file.path != nullptr) {
      std::string path = file.path;
      // The package's own name, right in the directory.
      std::string own = dir + "/voq-upload-" + voq::platform::UploadHost() + "-" + std::to_string(getpid()) + "-";
      FUZZ_CHECK(path.compare(0, own.size(), own) == 0);
      FUZZ_CHECK(path.size() == own.size() + 32);
      FUZZ_CHECK(path.find_first_not_of("0123456789abcdef", own.size()) == std::string::npos);
      struct stat info;
      FUZZ_CHECK(lstat(file.path, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) == 0600);
      FUZZ_CHECK(static_cast<unsigned long long>(info.st_size) == file.size);
      f.stored = true;
      f.file = Contents(path);
      f.type = file.type != nullptr ? file.type : "";
      text += f.type.size();
      upload += file.size;
      paths.push_back(path);
    } else {
      FUZZ_CHECK(file.type == nullptr && file.size == 0);
    }
    run.fields.push_back(f);
  }
  if (form.left_out_name != nullptr) run.left_out = form.left_out_name;
  FUZZ_CHECK(limits.upload_dir.empty() ? paths.empty() : form.left_out_name == nullptr);
  FUZZ_CHECK(text <= limits.max_text);
  FUZZ_CHECK(upload <= limits.max_upload);
  FUZZ_CHECK(static_cast<size_t>(form.count) <= limits.max_fields);
  FUZZ_CHECK(paths.size() <= limits.max_files);
  // Nothing cut short: each text value, and each file's bytes, stand in the
  // body right before a delimiter.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  for (const Field& f : run.fields)
    FUZZ_CHECK(body.find((f.stored ? f.file : f.value) + delimiter) != std::string::npos);
  std::sort(paths.begin(), paths.end());
  FUZZ_CHECK(FilesIn(dir) == paths);  // nothing else, nothing outside
  FUZZ_CHECK(voq::input::StoredFileCount() == static_cast<int>(paths.size()));
  form.Release();
  voq::input::RemoveStoredFiles();
  FUZZ_CHECK(FilesIn(dir).empty());
  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  return run;
}

}  // namespace

// The input: four bytes of switches (the allocation that fails, the piece
// size, the file operation that fails, the bounds and the early end), the
// boundary up to the first 0xFF byte, and the body after it. The body's
// "\n" bytes become CRLF, so that the corpus can be written by hand.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  long fail_at = data[0] & 0x3F;
  size_t piece = 1 + (data[1] & 0x3F) * ((data[1] & 0x40) ? 997 : 1);
  int fail_op = data[2] & 0x1F;
  std::string rest(reinterpret_cast<const char*>(data + 4), size - 4);
  size_t cut = rest.find('\xff');
  std::string boundary = rest.substr(0, std::min<size_t>(cut, 80));
  std::string raw = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  std::string body;
  for (char c : raw) {
    if (c == '\n') body += '\r';
    body += c;
  }

  static const std::string dir = voq::fuzz::ScratchDir("multipart");
  // This host's mark in the names, read once before any file operation is
  // made to fail, as a long-lived process has it.
  static const char* const host = voq::platform::UploadHost();
  (void)host;
  MultipartLimits limits;
  limits.max_text = (data[3] & 1) ? 64 : 4096;
  limits.max_upload = (data[3] & 2) ? 100 : 1 << 20;
  limits.upload_dir = (data[3] & 4) ? std::string_view() : std::string_view(dir);
  limits.max_fields = (data[2] & 0x20) ? 3 : 2000;
  limits.max_files = (data[2] & 0x40) ? 1 : 100;
  size_t end = (data[3] & 8) ? body.size() * (data[3] >> 4) / 16 : body.size();

  voq::platform::FileOps real = voq::platform::file_ops();
  voq::platform::file_ops().open = Open;
  voq::platform::file_ops().read = Read;
  voq::platform::file_ops().write = Write;
  voq::platform::file_ops().close = Close;

  // The whole body in one piece, nothing failing: the reference.
  Run whole = Parse(body, boundary, body.size() + 1, body.size(), limits, 0, 0);
  // In pieces: the same.
  Run pieces = Parse(body, boundary, piece, body.size(), limits, 0, 0);
  FUZZ_CHECK(pieces.outcome == whole.outcome && pieces.fields == whole.fields && pieces.left_out == whole.left_out);
  // Ending early: the same when the reference read no further, refused
  // otherwise (or, after the closing boundary, the same).
  Run early = Parse(body, boundary, piece, end, limits, 0, 0);
  if (whole.consumed <= end) FUZZ_CHECK(early.outcome == whole.outcome && early.fields == whole.fields);
  else FUZZ_CHECK(early.outcome != MultipartOutcome::kStored || whole.outcome != MultipartOutcome::kStored ||
                  early.fields == whole.fields);
  // With a failure: refused with nothing kept, or the same.
  if (fail_at != 0 || fail_op != 0) {
    Run failed = Parse(body, boundary, piece, body.size(), limits, fail_at, fail_op);
    if (failed.outcome == MultipartOutcome::kStored) FUZZ_CHECK(failed.fields == whole.fields);
  }
  voq::platform::file_ops() = real;
  return 0;
}
