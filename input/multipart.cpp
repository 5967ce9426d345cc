/*
 * Splits a multipart/form-data body into fields and stored files, reading it through one 64 KB
 * block. ReadMultipart builds the delimiter from the boundary that MultipartBoundary found and
 * runs a Parser over a BodyReader; the parser alternates between the rest of a delimiter's line
 * and the part up to the next delimiter. Text values gather in memory and become FormItem records,
 * while file bytes are written out as they arrive. Stored files sit in a process-wide list that
 * outlives the forms: a failed body takes back its own files, the others stay until
 * RemoveStoredFiles or exit.
 */
#include "input/multipart.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "frame/buffer.h"
#include "platform/exit_hook.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

namespace voq::input {

namespace {

using platform::file_ops;

// The body is read in blocks of this size; a part's header lines together
// may not be longer than kLongestHeaders (their line ends included).
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kLongestHeaders = 4096;
// RFC 2046 allows a boundary of at most 70 characters; with "\r\n--" before it a delimiter has at
// most 74, which sizes the array in ReadMultipart.
constexpr size_t kLongestBoundary = 70;
constexpr std::string_view kUploadPrefix = "voq-upload-";

// ---------------------------------------------------------------------------
// Files stored in this process, newest first, removed at exit.

struct Upload {
  Upload* next;
  char path[1];  // zero-terminated, as long as the block allows
};

Upload* uploads = nullptr;  // constant-initialised, as is the flag
// Holds what RunAtExit returned, so a registration that failed is tried again with the next file.
bool removal_registered = false;

void RemoveAtExit() { RemoveStoredFiles(); }

// Removes the files stored after `mark` (the list's head when they began).
void RemoveNewerThan(Upload* mark) {
  // A null `mark` empties the list. Any other mark must still be on it, or the walk removes every
  // file.
  while (uploads != nullptr && uploads != mark) {
    Upload* u = uploads;
    // The head moves on before the release, because `next` lies in the block that is released.
    uploads = u->next;
    file_ops().unlink(u->path);
    voq::Release(u);
  }
}

// ---------------------------------------------------------------------------
// Text helpers

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only A to Z, on both sides, so "content-type" equals "Content-Type" whatever the locale.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the same characters and lives no longer than they do.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The parameters after a media type or disposition type: `; name=value`
// pairs, a value a token or a quoted string (taken as it stands up to the
// closing quote, as browsers send file names with backslashes unescaped).
// Calls `take(name, value)` for each; false when a quote is not closed.
template <typename Take>
bool ForEachParameter(std::string_view text, Take take) {
  while (true) {
    size_t semicolon = text.find(';');
    // The text up to the first ";" is the type itself and is never handed to `take`. The same
    // search drops whatever stands between a closing quote and the next ";".
    if (semicolon == std::string_view::npos) return true;
    text.remove_prefix(semicolon + 1);
    size_t equals = text.find('=');
    size_t next = text.find(';');
    // A piece without "=" before the next ";" is skipped: in "form-data; x; name=a" the piece "x"
    // is passed over and "name" is still found.
    if (equals == std::string_view::npos || (next != std::string_view::npos && next < equals)) continue;
    std::string_view name = Trim(text.substr(0, equals));
    text.remove_prefix(equals + 1);
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    std::string_view value;
    if (!text.empty() && text.front() == '"') {
      size_t close = text.find('"', 1);
      if (close == std::string_view::npos) return false;
      // A ";" inside quotes belongs to the value: name="a;b" gives a;b, since the search for the
      // next ";" resumes only behind the closing quote.
      value = text.substr(1, close - 1);
      text.remove_prefix(close + 1);
    } else {
      size_t end = text.find(';');
      value = Trim(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    take(name, value);
  }
}

// ---------------------------------------------------------------------------
// The body, in blocks

class BodyReader {
 public:
  BodyReader(Input& in, size_t length, char* buffer) : in_(in), left_(length), buffer_(buffer) {
    // The body reads as if a line end came before it, so that its first
    // boundary is found as every later one is.
    buffer_[0] = '\r';
    buffer_[1] = '\n';
    end_ = 2;
  }

  // Valid only until the next More(), which may move the held characters to the front of the
  // block.
  const char* data() const { return buffer_ + start_; }
  size_t available() const { return end_ - start_; }
  // `n` must not exceed available(); nothing here checks it.
  void Skip(size_t n) { start_ += n; }
  // Counts only what came from the input, without the two characters the constructor puts in
  // front.
  size_t consumed() const { return consumed_; }

  // Reads more of the body behind what is held; false when the body has
  // ended (or the block is full).
  bool More() {
    // Moving the rest to the front makes room for a full read. With 4 characters left at the end
    // of the block, the next read can bring 65532.
    if (start_ != 0) {
      std::memmove(buffer_, buffer_ + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    size_t room = kBlock - end_;
    if (room > left_) room = left_;
    if (room == 0) return false;
    size_t n = in_.Read(buffer_ + end_, room);
    end_ += n;
    left_ -= n;
    consumed_ += n;
    // With nothing left to read, later calls return false without asking the input again.
    if (n == 0) left_ = 0;  // the input ended early
    return n != 0;
  }

  // At least `n` characters held; false when the body ends first.
  bool Hold(size_t n) {
    // `n` must be well below kBlock, for a full block also makes More() return false.
    while (available() < n)
      if (!More()) return false;
    return true;
  }

 private:
  Input& in_;
  size_t left_;
  char* buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t consumed_ = 0;
};

// What one part holds, from its headers.
struct PartHeaders {
  Buffer name;
  Buffer file_name;  // the base name: what follows the last "/" or "\"
  Buffer type;
  bool has_name = false;
  bool is_file = false;
};

class Parser {
 public:
  Parser(BodyReader& body, std::string_view delimiter, const MultipartLimits& limits, MultipartForm* form)
      : body_(body), delimiter_(delimiter), limits_(limits), form_(form) {}

  MultipartOutcome Run(const char** detail);

 private:
  // Only this sets the detail text. Outcomes returned directly, such as kNoMemory or kTextTooLong,
  // leave it empty.
  MultipartOutcome Fail(MultipartOutcome outcome, const char* detail) {
    detail_ = detail;
    return outcome;
  }
  // Moves past the next delimiter, handing what comes before it to `sink`
  // (a function of the text, returning an outcome; kStored to go on).
  template <typename Sink>
  MultipartOutcome UpToDelimiter(Sink sink, const char* missing);
  MultipartOutcome AfterDelimiter(bool* closed);
  MultipartOutcome ReadHeaders(PartHeaders* part);
  MultipartOutcome TakeHeader(std::string_view line, PartHeaders* part);
  MultipartOutcome ReadPart();
  MultipartOutcome Charge(size_t bytes) {
    // text_used_ never exceeds max_text, so the subtraction cannot wrap, whereas a sum could
    // overflow. With a limit of 100 and 95 used, 5 bytes pass and 6 do not.
    if (bytes > limits_.max_text - text_used_) return MultipartOutcome::kTextTooLong;
    text_used_ += bytes;
    return MultipartOutcome::kStored;
  }
  MultipartOutcome AddField(const PartHeaders& part, std::string_view value, const char* path,
                            unsigned long long size);
  MultipartOutcome OpenFile(int* fd, const char** path);

  BodyReader& body_;
  // A view of the array in ReadMultipart, which must outlive the parser.
  std::string_view delimiter_;
  const MultipartLimits& limits_;
  MultipartForm* form_;
  const char* detail_ = "";
  size_t text_used_ = 0;
  // Summed over all file parts of the body, so max_upload bounds them together and not one by one.
  unsigned long long upload_used_ = 0;
};

template <typename Sink>
MultipartOutcome Parser::UpToDelimiter(Sink sink, const char* missing) {
  // With the delimiter "\r\n--b" (5 characters) and 100 held without a match, 96 go to the sink
  // and 4 stay, since the next read may complete a delimiter that began in them. The sink thus
  // gets a part in pieces, and the last piece may be empty.
  size_t keep = delimiter_.size() - 1;  // a delimiter may begin in the last characters held
  while (true) {
    const char* found = static_cast<const char*>(
        memmem(body_.data(), body_.available(), delimiter_.data(), delimiter_.size()));
    if (found != nullptr) {
      size_t n = static_cast<size_t>(found - body_.data());
      MultipartOutcome o = sink(std::string_view(body_.data(), n));
      if (o != MultipartOutcome::kStored) return o;
      body_.Skip(n + delimiter_.size());
      return MultipartOutcome::kStored;
    }
    if (body_.available() > keep) {
      size_t n = body_.available() - keep;
      MultipartOutcome o = sink(std::string_view(body_.data(), n));
      if (o != MultipartOutcome::kStored) return o;
      body_.Skip(n);
    }
    // At most `keep` characters are held here, so the block has room and false can only mean that
    // the body has ended.
    if (!body_.More()) return Fail(MultipartOutcome::kMalformed, missing);
  }
}

// After a delimiter: "--" closes the body; otherwise blanks, then a line end.
MultipartOutcome Parser::AfterDelimiter(bool* closed) {
  const char* missing = "no closing boundary";
  if (!body_.Hold(2)) return Fail(MultipartOutcome::kMalformed, missing);
  // Whatever follows the closing "--" is neither read on purpose nor checked.
  if (body_.data()[0] == '-' && body_.data()[1] == '-') {
    *closed = true;
    return MultipartOutcome::kStored;
  }
  for (size_t blanks = 0;; ++blanks) {
    // Asked again for each blank, because "\r\n" may be split between two reads.
    if (!body_.Hold(2)) return Fail(MultipartOutcome::kMalformed, missing);
    char c = body_.data()[0];
    if (c == '\r' && body_.data()[1] == '\n') break;
    // The bound on blanks keeps a long run of padding from being read to the end of the body. A
    // line that merely begins with the boundary, such as "--bX" for the boundary "b", fails here
    // too.
    if (!IsBlank(c) || blanks > kLongestHeaders)
      return Fail(MultipartOutcome::kMalformed, "text after a boundary on its line");
    body_.Skip(1);
  }
  body_.Skip(2);
  *closed = false;
  return MultipartOutcome::kStored;
}

MultipartOutcome Parser::TakeHeader(std::string_view line, PartHeaders* part) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Fail(MultipartOutcome::kMalformed, "a header line without a colon");
  std::string_view name = Trim(line.substr(0, colon));
  std::string_view value = Trim(line.substr(colon + 1));
  if (SameWord(name, "Content-Type")) {
    // Cleared first, so that a repeated header replaces the earlier value and is not joined to it;
    // the name and file name below do the same.
    part->type.Clear();
    if (!part->type.Append(value)) return MultipartOutcome::kNoMemory;
    return MultipartOutcome::kStored;
  }
  if (!SameWord(name, "Content-Disposition")) return MultipartOutcome::kStored;  // others say nothing to a form
  size_t end = value.find(';');
  if (!SameWord(Trim(value.substr(0, end)), "form-data"))
    return Fail(MultipartOutcome::kMalformed, "a part that is not form-data");
  // Once an Append has failed this stays false, so a later parameter that succeeds cannot hide the
  // failure.
  bool memory = true;
  bool closed = ForEachParameter(value, [&](std::string_view key, std::string_view text) {
    if (SameWord(key, "name")) {
      part->name.Clear();
      memory = memory && part->name.Append(text);
      part->has_name = true;
    } else if (SameWord(key, "filename")) {
      // "C:\dir\a.txt" becomes "a.txt", and a name that ends in a slash becomes empty.
      size_t slash = text.find_last_of("/\\");
      if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
      part->file_name.Clear();
      memory = memory && part->file_name.Append(text);
      // The parameter alone makes this a file part, even when its name is empty; ReadPart then
      // tells an empty choice from a nameless file by its bytes.
      part->is_file = true;
    }
  });
  if (!memory) return MultipartOutcome::kNoMemory;
  if (!closed) return Fail(MultipartOutcome::kMalformed, "a quote that is not closed");
  return MultipartOutcome::kStored;
}

MultipartOutcome Parser::ReadHeaders(PartHeaders* part) {
  size_t used = 0;
  while (true) {
    const char* line_end = nullptr;
    while (true) {
      size_t look = body_.available();
      // The search is cut to what the headers may still use. After 4000 bytes only 96 are looked
      // at, and a line end must lie wholly within them.
      if (look > kLongestHeaders - used) look = kLongestHeaders - used;
      line_end = static_cast<const char*>(memmem(body_.data(), look, "\r\n", 2));
      if (line_end != nullptr) break;
      // Tested before reading on, so an endless header line fails after 4096 bytes and does not
      // fill the block.
      if (body_.available() >= kLongestHeaders - used)
        return Fail(MultipartOutcome::kMalformed, "part headers longer than 4096 bytes");
      if (!body_.More()) return Fail(MultipartOutcome::kMalformed, "no closing boundary");
    }
    size_t n = static_cast<size_t>(line_end - body_.data());
    used += n + 2;
    // The empty line ends the headers. Only its own line end is skipped, so a part without content
    // must still bring the "\r\n" that begins the next delimiter.
    if (n == 0) {
      body_.Skip(2);
      break;
    }
    MultipartOutcome o = TakeHeader(std::string_view(body_.data(), n), part);
    if (o != MultipartOutcome::kStored) return o;
    body_.Skip(n + 2);
  }
  // An empty name="" passes, since the parameter was there; only a part without the parameter is
  // refused.
  if (!part->has_name) return Fail(MultipartOutcome::kMalformed, "a part without a name");
  return MultipartOutcome::kStored;
}

MultipartOutcome Parser::AddField(const PartHeaders& part, std::string_view value, const char* path,
                                  unsigned long long size) {
  // One record is kept free for the zero record at the end: a capacity of 16 holds 15 fields, and
  // the sixteenth doubles it to 32.
  if (form_->count + 1 >= form_->capacity) {
    int capacity = form_->capacity == 0 ? 16 : form_->capacity * 2;
    auto* items = static_cast<FormItem*>(Allocate(static_cast<size_t>(capacity) * sizeof(FormItem)));
    auto* files = static_cast<StoredFile*>(Allocate(static_cast<size_t>(capacity) * sizeof(StoredFile)));
    // Either array may have been allocated, so both are released. The form still owns its old
    // arrays, which ReadMultipart releases when it sees the failure.
    if (items == nullptr || files == nullptr) {
      voq::Release(items);
      voq::Release(files);
      return MultipartOutcome::kNoMemory;
    }
    if (form_->count != 0) {
      std::memcpy(items, form_->items, static_cast<size_t>(form_->count) * sizeof(FormItem));
      std::memcpy(files, form_->files, static_cast<size_t>(form_->count) * sizeof(StoredFile));
    }
    voq::Release(form_->items);
    voq::Release(form_->files);
    form_->items = items;
    form_->files = files;
    form_->capacity = capacity;
  }
  std::string_view name = part.name.view();
  // Value and name share one block with the value first, so releasing item.value frees the name
  // too. This is why item.value is set even when the value is empty.
  auto* block = static_cast<char*>(AllocateUnfilled(value.size() + 1 + name.size() + 1));
  char* type = nullptr;
  // A type is kept only with a stored file; for a text field it stays null.
  if (path != nullptr && !part.type.empty()) {
    type = static_cast<char*>(AllocateUnfilled(part.type.size() + 1));
    if (type != nullptr) std::memcpy(type, part.type.c_str(), part.type.size() + 1);
  }
  if (block == nullptr || (path != nullptr && !part.type.empty() && type == nullptr)) {
    voq::Release(block);
    voq::Release(type);
    return MultipartOutcome::kNoMemory;
  }
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!value.empty()) std::memcpy(block, value.data(), value.size());
  block[value.size()] = '\0';
  char* name_copy = block + value.size() + 1;
  if (!name.empty()) std::memcpy(name_copy, name.data(), name.size());
  name_copy[name.size()] = '\0';
  UpperInPlace(name_copy, name.size());

  FormItem& item = form_->items[form_->count];
  item.name = name_copy;
  item.nameLength = static_cast<uint32_t>(name.size());
  item.value = block;
  item.valueLength = static_cast<uint32_t>(value.size());
  item.merged = 0;
  // The form owns `type`, but `path` points into the uploads list and becomes invalid when the
  // file is removed.
  form_->files[form_->count] = StoredFile{path, size, type};
  ++form_->count;
  form_->items[form_->count] = FormItem{};
  return MultipartOutcome::kStored;
}

// A fresh file in the uploads directory, under a name made of 128 random
// bits, created exclusively (never through a link) and readable by the
// process's user alone.
MultipartOutcome Parser::OpenFile(int* fd, const char** path) {
  unsigned char random[16];
  int source = file_ops().open("/dev/urandom", O_RDONLY | O_CLOEXEC, 0);
  if (source < 0) return MultipartOutcome::kCannotStore;
  long got = file_ops().read(source, random, sizeof random);
  // Closed before the count is checked, so that a short read leaves no descriptor open.
  file_ops().close(source);
  if (got != static_cast<long>(sizeof random)) return MultipartOutcome::kCannotStore;

  std::string_view dir = limits_.upload_dir;
  bool slash = !dir.empty() && dir.back() == '/';
  // For the directory "/tmp" this is 4 + 1 + 11 + 32 = 48 characters; the zero byte has its place
  // in Upload::path[1].
  size_t size = dir.size() + 1 + kUploadPrefix.size() + 2 * sizeof random;
  auto* u = static_cast<Upload*>(Allocate(sizeof(Upload) + size));
  if (u == nullptr) return MultipartOutcome::kNoMemory;
  char* p = u->path;
  std::memcpy(p, dir.data(), dir.size());
  p += dir.size();
  if (!slash) *p++ = '/';
  std::memcpy(p, kUploadPrefix.data(), kUploadPrefix.size());
  p += kUploadPrefix.size();
  // Each byte gives two hexadecimal digits, the high half first: 163 becomes "a3".
  for (unsigned char byte : random) {
    *p++ = "0123456789abcdef"[byte >> 4];
    *p++ = "0123456789abcdef"[byte & 15];
  }
  *p = '\0';
  *fd = file_ops().open(u->path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The entry is not on the list yet. Were it linked before the open, a name that already existed
  // would be unlinked later although this process did not create that file.
  if (*fd < 0) {
    voq::Release(u);
    return MultipartOutcome::kCannotStore;
  }
  // Registered the moment it exists, so that no path leads to a file left.
  u->next = uploads;
  uploads = u;
  if (!removal_registered) removal_registered = platform::RunAtExit(RemoveAtExit);
  *path = u->path;
  return MultipartOutcome::kStored;
}

MultipartOutcome Parser::ReadPart() {
  PartHeaders part;
  MultipartOutcome o = ReadHeaders(&part);
  if (o != MultipartOutcome::kStored) return o;
  const char* missing = "no closing boundary";

  if (!part.is_file) {
    Buffer value;
    o = UpToDelimiter(
        [&](std::string_view text) {
          // Bounded by what the earlier fields left, so a value never grows past it.
          if (text.size() > limits_.max_text - text_used_ - value.size()) return MultipartOutcome::kTextTooLong;
          return value.Append(text) ? MultipartOutcome::kStored : MultipartOutcome::kNoMemory;
        },
        missing);
    if (o != MultipartOutcome::kStored) return o;
    // The sink checks the value alone; name and separator are added here. A field "a" with the
    // value "xy" costs 1 + 1 + 2 = 4 bytes.
    if ((o = Charge(part.name.size() + 1 + value.size())) != MultipartOutcome::kStored) return o;
    return AddField(part, value.view(), nullptr, 0);
  }

  // A file part: the field's value is the file's base name.
  bool stored = !limits_.upload_dir.empty();
  int fd = -1;
  const char* path = nullptr;
  unsigned long long size = 0;
  bool empty_choice = part.file_name.empty();  // a file input left empty sends no name and no bytes
  o = UpToDelimiter(
      [&](std::string_view text) {
        if (text.empty()) return MultipartOutcome::kStored;
        empty_choice = false;
        // Checked before the file is opened, so a first piece over the limit creates no file. The
        // bytes count even when no directory is set and they are dropped.
        if (text.size() > limits_.max_upload - upload_used_) return MultipartOutcome::kUploadTooLong;
        upload_used_ += text.size();
        if (!stored) return MultipartOutcome::kStored;
        // Opened at the first byte, since only then is it certain that the part is no empty
        // choice.
        if (fd < 0) {
          MultipartOutcome opened = OpenFile(&fd, &path);
          if (opened != MultipartOutcome::kStored) return opened;
        }
        // A write may take only a part: when 4 of 10 bytes are taken, the next round offers the
        // other 6. A result of 0 counts as a failure, which also keeps the loop from running
        // forever.
        for (size_t done = 0; done < text.size();) {
          long n = file_ops().write(fd, text.data() + done, text.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return MultipartOutcome::kCannotStore;
          done += static_cast<size_t>(n);
        }
        size += text.size();
        return MultipartOutcome::kStored;
      },
      missing);
  // A file that was named but has no bytes is stored too, as an empty file.
  if (o == MultipartOutcome::kStored && stored && !empty_choice && fd < 0) o = OpenFile(&fd, &path);  // no bytes
  // The descriptor is closed whatever the outcome. A failing close can report a write that did not
  // succeed, so it turns success into kCannotStore but never replaces an earlier failure.
  if (fd >= 0 && file_ops().close(fd) != 0 && o == MultipartOutcome::kStored) o = MultipartOutcome::kCannotStore;
  if (o != MultipartOutcome::kStored) return o;
  // Comes before the test of `stored`, so an input left empty becomes an ordinary empty field with
  // or without an uploads directory.
  if (empty_choice) {
    if ((o = Charge(part.name.size() + 1)) != MultipartOutcome::kStored) return o;
    return AddField(part, "", nullptr, 0);
  }
  if (!stored) {
    // Only the first part left out is remembered by name; none of them becomes a field.
    if (form_->left_out_name == nullptr) {
      form_->left_out_name = static_cast<char*>(AllocateUnfilled(part.name.size() + 1));
      if (form_->left_out_name == nullptr) return MultipartOutcome::kNoMemory;
      std::memcpy(form_->left_out_name, part.name.c_str(), part.name.size() + 1);
      UpperInPlace(form_->left_out_name, part.name.size());
    }
    return Charge(1);  // even a part left out counts, so that parts stay bounded
  }
  if ((o = Charge(part.name.size() + 1 + part.file_name.size() + part.type.size())) != MultipartOutcome::kStored)
    return o;
  return AddField(part, part.file_name.view(), path, size);
}

MultipartOutcome Parser::Run(const char** detail) {
  // Whatever comes before the first boundary is no part of the form.
  MultipartOutcome o =
      UpToDelimiter([](std::string_view) { return MultipartOutcome::kStored; }, "no boundary line in the body");
  // Each ReadPart that succeeds stops just behind a delimiter, where AfterDelimiter has to begin.
  // A closing "--" leaves the loop with `o` still kStored.
  while (o == MultipartOutcome::kStored) {
    bool closed = false;
    if ((o = AfterDelimiter(&closed)) != MultipartOutcome::kStored || closed) break;
    o = ReadPart();
  }
  *detail = detail_;
  form_->text_size = text_used_;
  return o;
}

}  // namespace

// Leaves the stored files and their list entries alone. The pointers and counts are reset, so the
// form can be filled again.
void MultipartForm::Release() {
  for (int i = 0; i < count; ++i) {
    voq::Release(items[i].value);
    voq::Release(files[i].type);
  }
  voq::Release(items);
  voq::Release(files);
  voq::Release(left_out_name);
  items = nullptr;
  files = nullptr;
  left_out_name = nullptr;
  count = capacity = 0;
  text_size = 0;
}

// True says only that the type is multipart/form-data. `boundary` is then a view into
// `content_type`, or empty when it is absent or longer than 70 characters, which ReadMultipart
// answers with kMalformed.
bool MultipartBoundary(std::string_view content_type, std::string_view* boundary) {
  *boundary = std::string_view();
  size_t end = content_type.find(';');
  if (!SameWord(Trim(content_type.substr(0, end)), "multipart/form-data")) return false;
  ForEachParameter(content_type, [&](std::string_view name, std::string_view value) {
    // The first boundary that is not empty wins, and later ones are ignored.
    if (SameWord(name, "boundary") && boundary->empty()) *boundary = value;
  });
  if (boundary->size() > kLongestBoundary) *boundary = std::string_view();
  return true;
}

MultipartOutcome ReadMultipart(Input& in, size_t length, std::string_view boundary, const MultipartLimits& limits,
                               MultipartForm* form, size_t* consumed, const char** detail) {
  *detail = "";
  *consumed = 0;
  auto* buffer = static_cast<char*>(AllocateUnfilled(kBlock));
  char delimiter[4 + kLongestBoundary];
  if (buffer == nullptr || boundary.empty() || boundary.size() > kLongestBoundary) {
    voq::Release(buffer);
    if (buffer == nullptr) return MultipartOutcome::kNoMemory;
    *detail = "no boundary";
    return MultipartOutcome::kMalformed;
  }
  std::memcpy(delimiter, "\r\n--", 4);
  std::memcpy(delimiter + 4, boundary.data(), boundary.size());

  // Taken before any part is read, so a failure removes this body's files and keeps those of
  // earlier calls.
  Upload* mark = uploads;
  BodyReader body(in, length, buffer);
  Parser parser(body, std::string_view(delimiter, 4 + boundary.size()), limits, form);
  MultipartOutcome o = parser.Run(detail);
  *consumed = body.consumed();
  // The block can go before the form is used, since AddField copied every name, value and type out
  // of it.
  voq::Release(buffer);
  if (o != MultipartOutcome::kStored) {
    RemoveNewerThan(mark);
    form->Release();
  }
  return o;
}

// Also ends the life of every StoredFile path that a form still holds.
void RemoveStoredFiles() { RemoveNewerThan(nullptr); }

// Counts the list entries, that is, the files of all forms so far that have not been removed
// again.
int StoredFileCount() {
  int n = 0;
  for (Upload* u = uploads; u != nullptr; u = u->next) ++n;
  return n;
}

}  // namespace voq::input
