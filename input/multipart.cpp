// The body, as this parser reads it (RFC 2046 5.1.1, with the form-data
// parts of RFC 7578):
//
//   body          = preamble delimiter padding CRLF part
//                   *( delimiter padding CRLF part ) delimiter "--" epilogue
//   delimiter     = CRLF "--" boundary   ; the body reads as if a CRLF came
//                                        ; before it, so it may begin with one
//   boundary      = 1*70 characters      ; CONTENT_TYPE's, quoted or not
//   padding       = *( SP / HTAB )
//   part          = *( header CRLF ) CRLF octets
//                                        ; octets: anything without a delimiter
//   header        = name ":" value       ; blanks around both are no part of them
//
// Of a part's headers, Content-Disposition (required, once: "form-data",
// one name, at most one filename) and Content-Type (kept for a file) count;
// any other is read and has no effect. The preamble and the epilogue are
// skipped. Parameter values are tokens or quoted strings, a quoted one taken
// as it stands up to the next quote.
//
// Left out, on purpose: line ends other than CRLF; header lines folded onto
// the next (obsolete, and refused for want of a colon); RFC 2231 parameters
// (filename*=) and encoded words, which browsers do not send for forms;
// Content-Transfer-Encoding, which RFC 7578 deprecates: every part is taken
// as its octets; a nested multipart/mixed part, read as one field's value;
// more than 4096 bytes of headers in one part.
#include "input/multipart.h"

#include <cstring>

#include "frame/buffer.h"
#include "frame/text.h"
#include "platform/memory.h"
#include "platform/upload_store.h"

namespace voq::input {

namespace {

// The body is read in blocks of this size; a part's header lines together
// may not be longer than kLongestHeaders (their line ends included).
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kLongestHeaders = 4096;
constexpr size_t kLongestBoundary = 70;
constexpr const char* kNoClosingBoundary = "no closing boundary";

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
  bool has_disposition = false;
};

// A file part's bytes as they are stored.
struct FileBeingStored {
  int fd = -1;
  const char* path = nullptr;
  unsigned long long size = 0;
};

// A zero-terminated copy of `text` in a block of its own; null when memory
// runs out.
char* CopyText(std::string_view text) {
  auto* copy = static_cast<char*>(AllocateUnfilled(text.size() + 1));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Room for one more record in `form`; false when memory runs out.
bool GrowForm(MultipartForm* form) {
  if (form->count < form->capacity) return true;
  int capacity = form->capacity == 0 ? 16 : form->capacity * 2;
  auto* items = static_cast<FormItem*>(Allocate(static_cast<size_t>(capacity) * sizeof(FormItem)));
  auto* files = static_cast<StoredFile*>(Allocate(static_cast<size_t>(capacity) * sizeof(StoredFile)));
  if (items == nullptr || files == nullptr) {
    voq::Release(items);
    voq::Release(files);
    return false;
  }
  if (form->count != 0) {
    std::memcpy(items, form->items, static_cast<size_t>(form->count) * sizeof(FormItem));
    std::memcpy(files, form->files, static_cast<size_t>(form->count) * sizeof(StoredFile));
  }
  voq::Release(form->items);
  voq::Release(form->files);
  form->items = items;
  form->files = files;
  form->capacity = capacity;
  return true;
}

class Parser {
 public:
  Parser(BodyReader& body, std::string_view delimiter, const MultipartLimits& limits, MultipartForm* form)
      : body_(body), delimiter_(delimiter), limits_(limits), form_(form) {}

  MultipartOutcome Run(const char** detail);

 private:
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
  MultipartOutcome ReadTextPart(const PartHeaders& part);
  MultipartOutcome ReadFilePart(const PartHeaders& part);
  MultipartOutcome TakeFileBytes(std::string_view text, FileBeingStored* file, bool* empty_choice);
  MultipartOutcome LeaveOutFile(const PartHeaders& part);
  // The one place where the fields' text is counted against its bound.
  MultipartOutcome Charge(size_t bytes) {
    if (bytes > limits_.max_text - text_used_) return MultipartOutcome::kTextTooLong;
    text_used_ += bytes;
    return MultipartOutcome::kStored;
  }
  MultipartOutcome AddField(const PartHeaders& part, std::string_view value, const FileBeingStored* file);
  MultipartOutcome OpenFile(FileBeingStored* file);
  // One more part, or one more file, within its bound.
  MultipartOutcome CountPart() {
    return ++parts_ > limits_.max_fields ? MultipartOutcome::kTooManyFields : MultipartOutcome::kStored;
  }
  MultipartOutcome CountFile() {
    return ++files_ > limits_.max_files ? MultipartOutcome::kTooManyFiles : MultipartOutcome::kStored;
  }

  BodyReader& body_;
  std::string_view delimiter_;
  const MultipartLimits& limits_;
  MultipartForm* form_;
  const char* detail_ = "";
  size_t text_used_ = 0;
  unsigned long long upload_used_ = 0;
  size_t parts_ = 0;
  size_t files_ = 0;
  bool swept_ = false;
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
  if (!body_.Hold(2)) return Fail(MultipartOutcome::kMalformed, kNoClosingBoundary);
  if (body_.data()[0] == '-' && body_.data()[1] == '-') {
    *closed = true;
    return MultipartOutcome::kStored;
  }
  for (size_t blanks = 0;; ++blanks) {
    if (!body_.Hold(2)) return Fail(MultipartOutcome::kMalformed, kNoClosingBoundary);
    char c = body_.data()[0];
    if (c == '\r' && body_.data()[1] == '\n') break;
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
    part->type.Clear();
    if (!part->type.Append(value)) return MultipartOutcome::kNoMemory;
    return MultipartOutcome::kStored;
  }
  if (!SameWord(name, "Content-Disposition")) return MultipartOutcome::kStored;  // others say nothing to a form
  // Readers differ on which of two copies counts (the first, the last), so a
  // filter in front could pass what the program then reads otherwise: a
  // second copy, of the header or of a parameter, is refused.
  if (part->has_disposition) return Fail(MultipartOutcome::kMalformed, "a part with two Content-Disposition headers");
  part->has_disposition = true;
  size_t end = value.find(';');
  if (!SameWord(Trim(value.substr(0, end)), "form-data"))
    return Fail(MultipartOutcome::kMalformed, "a part that is not form-data");
  bool memory = true;
  const char* twice = nullptr;
  bool closed = ForEachParameter(value, [&](std::string_view key, std::string_view text) {
    if (SameWord(key, "name")) {
      if (part->has_name) twice = "a Content-Disposition with two name parameters";
      memory = memory && part->name.Append(text);
      part->has_name = true;
    } else if (SameWord(key, "filename")) {
      if (part->is_file) twice = "a Content-Disposition with two filename parameters";
      size_t slash = text.find_last_of("/\\");
      if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
      memory = memory && part->file_name.Append(text);
      part->is_file = true;
    }
  });
  if (!memory) return MultipartOutcome::kNoMemory;
  if (!closed) return Fail(MultipartOutcome::kMalformed, "a quote that is not closed");
  if (twice != nullptr) return Fail(MultipartOutcome::kMalformed, twice);
  return MultipartOutcome::kStored;
}

MultipartOutcome Parser::ReadHeaders(PartHeaders* part) {
  size_t used = 0;
  while (true) {
    const char* line_end = nullptr;
    while (true) {
      size_t look = body_.available();
      if (look > kLongestHeaders - used) look = kLongestHeaders - used;
      line_end = static_cast<const char*>(memmem(body_.data(), look, "\r\n", 2));
      if (line_end != nullptr) break;
      if (body_.available() >= kLongestHeaders - used)
        return Fail(MultipartOutcome::kMalformed, "part headers longer than 4096 bytes");
      if (!body_.More()) return Fail(MultipartOutcome::kMalformed, kNoClosingBoundary);
    }
    size_t n = static_cast<size_t>(line_end - body_.data());
    used += n + 2;
    if (n == 0) {
      body_.Skip(2);
      break;
    }
    MultipartOutcome o = TakeHeader(std::string_view(body_.data(), n), part);
    if (o != MultipartOutcome::kStored) return o;
    body_.Skip(n + 2);
  }
  if (!part->has_name) return Fail(MultipartOutcome::kMalformed, "a part without a name");
  return CountPart();
}

// A record for the part: its value, then its name upper-cased, in one block;
// for a stored file, where it lies and a copy of its Content-Type.
MultipartOutcome Parser::AddField(const PartHeaders& part, std::string_view value, const FileBeingStored* file) {
  if (!GrowForm(form_)) return MultipartOutcome::kNoMemory;
  std::string_view name = part.name.view();
  auto* block = static_cast<char*>(AllocateUnfilled(value.size() + 1 + name.size() + 1));
  bool typed = file != nullptr && !part.type.empty();
  char* type = typed ? CopyText(part.type.view()) : nullptr;
  if (block == nullptr || (typed && type == nullptr)) {
    voq::Release(block);
    voq::Release(type);
    return MultipartOutcome::kNoMemory;
  }
  if (!value.empty()) std::memcpy(block, value.data(), value.size());
  block[value.size()] = '\0';
  char* name_copy = block + value.size() + 1;
  if (!name.empty()) std::memcpy(name_copy, name.data(), name.size());
  name_copy[name.size()] = '\0';
  UpperInPlace(name_copy, name.size());

  form_->items[form_->count] = FormItem{name_copy, block, static_cast<uint32_t>(name.size()),
                                        static_cast<uint32_t>(value.size()), 0};
  form_->files[form_->count] = file != nullptr ? StoredFile{file->path, file->size, type} : StoredFile{};
  ++form_->count;
  return MultipartOutcome::kStored;
}

// A fresh file in the uploads directory; the first of a body sweeps the
// directory of the files of programs that were killed.
MultipartOutcome Parser::OpenFile(FileBeingStored* file) {
  switch (platform::CreateUpload(limits_.upload_dir, !swept_, &file->fd, &file->path)) {
    case platform::UploadOpen::kOpened: swept_ = true; return MultipartOutcome::kStored;
    case platform::UploadOpen::kNoMemory: return MultipartOutcome::kNoMemory;
    case platform::UploadOpen::kCannotStore: break;
  }
  return MultipartOutcome::kCannotStore;
}

MultipartOutcome Parser::ReadPart() {
  PartHeaders part;
  MultipartOutcome o = ReadHeaders(&part);
  if (o != MultipartOutcome::kStored) return o;
  return part.is_file ? ReadFilePart(part) : ReadTextPart(part);
}

// A text field: its value charged as it comes, so that it never grows past
// what the earlier fields left.
MultipartOutcome Parser::ReadTextPart(const PartHeaders& part) {
  Buffer value;
  MultipartOutcome o = UpToDelimiter(
      [&](std::string_view text) {
        MultipartOutcome charged = Charge(text.size());
        if (charged != MultipartOutcome::kStored) return charged;
        return value.Append(text) ? MultipartOutcome::kStored : MultipartOutcome::kNoMemory;
      },
      kNoClosingBoundary);
  if (o == MultipartOutcome::kStored) o = Charge(part.name.size() + 1);
  return o == MultipartOutcome::kStored ? AddField(part, value.view(), nullptr) : o;
}

// A file part: its bytes into a stored file, or only counted when there is
// no uploads directory. The field's value is the file's base name.
MultipartOutcome Parser::ReadFilePart(const PartHeaders& part) {
  // A file input left empty sends no name and no bytes: no file. Any other
  // file part is one, counted the moment that is known, before a file is made.
  bool empty_choice = part.file_name.empty();
  MultipartOutcome o = empty_choice ? MultipartOutcome::kStored : CountFile();
  if (o != MultipartOutcome::kStored) return o;
  FileBeingStored file;
  o = UpToDelimiter([&](std::string_view text) { return TakeFileBytes(text, &file, &empty_choice); },
                    kNoClosingBoundary);
  bool stored = !limits_.upload_dir.empty();
  if (o == MultipartOutcome::kStored && stored && !empty_choice && file.fd < 0) o = OpenFile(&file);  // no bytes
  if (file.fd >= 0 && !platform::CloseUpload(file.fd) && o == MultipartOutcome::kStored)
    o = MultipartOutcome::kCannotStore;
  if (o != MultipartOutcome::kStored) return o;
  if (empty_choice) {
    o = Charge(part.name.size() + 1);
    return o == MultipartOutcome::kStored ? AddField(part, "", nullptr) : o;
  }
  if (!stored) return LeaveOutFile(part);
  o = Charge(part.name.size() + 1 + part.file_name.size() + part.type.size());
  return o == MultipartOutcome::kStored ? AddField(part, part.file_name.view(), &file) : o;
}

// One stretch of a file part's bytes, within the bound of all files.
MultipartOutcome Parser::TakeFileBytes(std::string_view text, FileBeingStored* file, bool* empty_choice) {
  if (text.empty()) return MultipartOutcome::kStored;
  if (*empty_choice) {  // no name, yet bytes: a file after all
    *empty_choice = false;
    MultipartOutcome counted = CountFile();
    if (counted != MultipartOutcome::kStored) return counted;
  }
  if (text.size() > limits_.max_upload - upload_used_) return MultipartOutcome::kUploadTooLong;
  upload_used_ += text.size();
  if (limits_.upload_dir.empty()) return MultipartOutcome::kStored;
  if (file->fd < 0) {
    MultipartOutcome opened = OpenFile(file);
    if (opened != MultipartOutcome::kStored) return opened;
  }
  if (!platform::WriteUpload(file->fd, text.data(), text.size())) return MultipartOutcome::kCannotStore;
  file->size += text.size();
  return MultipartOutcome::kStored;
}

// A file without an uploads directory: no field, the first such name kept
// for the warning, and one byte charged, so that parts stay bounded.
MultipartOutcome Parser::LeaveOutFile(const PartHeaders& part) {
  if (form_->left_out_name == nullptr) {
    form_->left_out_name = CopyText(part.name.view());
    if (form_->left_out_name == nullptr) return MultipartOutcome::kNoMemory;
    UpperInPlace(form_->left_out_name, part.name.size());
  }
  return Charge(1);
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

bool MultipartBoundary(std::string_view content_type, std::string_view* boundary, const char** problem) {
  *boundary = std::string_view();
  size_t end = content_type.find(';');
  if (!SameWord(Trim(content_type.substr(0, end)), "multipart/form-data")) return false;
  int seen = 0;
  ForEachParameter(content_type, [&](std::string_view name, std::string_view value) {
    if (SameWord(name, "boundary") && seen++ == 0) *boundary = value;
  });
  // Two boundaries split the body two ways, as readers differ on which
  // counts: neither is taken.
  const char* why = seen == 0 ? "no boundary"
                    : seen > 1 ? "a Content-Type with two boundary parameters"
                    : boundary->empty() || boundary->size() > kLongestBoundary ? "no boundary" : nullptr;
  if (why != nullptr) *boundary = std::string_view();
  if (problem != nullptr) *problem = why;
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

  const void* mark = platform::UploadMark();
  BodyReader body(in, length, buffer);
  Parser parser(body, std::string_view(delimiter, 4 + boundary.size()), limits, form);
  MultipartOutcome o = parser.Run(detail);
  *consumed = body.consumed();
  voq::Release(buffer);
  if (o != MultipartOutcome::kStored) {
    platform::RemoveUploadsSince(mark);
    form->Release();
  }
  return o;
}

void RemoveStoredFiles() { platform::RemoveUploads(); }

int StoredFileCount() { return platform::UploadCount(); }

}  // namespace voq::input
