#include "input/multipart.h"

#include <cstring>

#include "frame/buffer.h"
#include "platform/memory.h"
#include "platform/upload_store.h"

namespace voq::input {

namespace {

// The body is read in blocks of this size; a part's header lines together
// may not be longer than kLongestHeaders (their line ends included).
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kLongestHeaders = 4096;
constexpr size_t kLongestBoundary = 70;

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

  const char* data() const { return buffer_ + start_; }
  size_t available() const { return end_ - start_; }
  void Skip(size_t n) { start_ += n; }
  size_t consumed() const { return consumed_; }

  // Reads more of the body behind what is held; false when the body has
  // ended (or the block is full).
  bool More() {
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
    if (n == 0) left_ = 0;  // the input ended early
    return n != 0;
  }

  // At least `n` characters held; false when the body ends first.
  bool Hold(size_t n) {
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
  MultipartOutcome Charge(size_t bytes) {
    if (bytes > limits_.max_text - text_used_) return MultipartOutcome::kTextTooLong;
    text_used_ += bytes;
    return MultipartOutcome::kStored;
  }
  MultipartOutcome AddField(const PartHeaders& part, std::string_view value, const char* path,
                            unsigned long long size);
  MultipartOutcome OpenFile(int* fd, const char** path);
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
    if (!body_.More()) return Fail(MultipartOutcome::kMalformed, missing);
  }
}

// After a delimiter: "--" closes the body; otherwise blanks, then a line end.
MultipartOutcome Parser::AfterDelimiter(bool* closed) {
  const char* missing = "no closing boundary";
  if (!body_.Hold(2)) return Fail(MultipartOutcome::kMalformed, missing);
  if (body_.data()[0] == '-' && body_.data()[1] == '-') {
    *closed = true;
    return MultipartOutcome::kStored;
  }
  for (size_t blanks = 0;; ++blanks) {
    if (!body_.Hold(2)) return Fail(MultipartOutcome::kMalformed, missing);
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
      if (!body_.More()) return Fail(MultipartOutcome::kMalformed, "no closing boundary");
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

MultipartOutcome Parser::AddField(const PartHeaders& part, std::string_view value, const char* path,
                                  unsigned long long size) {
  if (form_->count == form_->capacity) {
    int capacity = form_->capacity == 0 ? 16 : form_->capacity * 2;
    auto* items = static_cast<FormItem*>(Allocate(static_cast<size_t>(capacity) * sizeof(FormItem)));
    auto* files = static_cast<StoredFile*>(Allocate(static_cast<size_t>(capacity) * sizeof(StoredFile)));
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
  auto* block = static_cast<char*>(AllocateUnfilled(value.size() + 1 + name.size() + 1));
  char* type = nullptr;
  if (path != nullptr && !part.type.empty()) {
    type = static_cast<char*>(AllocateUnfilled(part.type.size() + 1));
    if (type != nullptr) std::memcpy(type, part.type.c_str(), part.type.size() + 1);
  }
  if (block == nullptr || (path != nullptr && !part.type.empty() && type == nullptr)) {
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

  FormItem& item = form_->items[form_->count];
  item.name = name_copy;
  item.nameLength = static_cast<uint32_t>(name.size());
  item.value = block;
  item.valueLength = static_cast<uint32_t>(value.size());
  item.merged = 0;
  form_->files[form_->count] = StoredFile{path, size, type};
  ++form_->count;
  return MultipartOutcome::kStored;
}

// A fresh file in the uploads directory; the first of a body sweeps the
// directory of the files of programs that were killed.
MultipartOutcome Parser::OpenFile(int* fd, const char** path) {
  switch (platform::CreateUpload(limits_.upload_dir, !swept_, fd, path)) {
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
    if ((o = Charge(part.name.size() + 1 + value.size())) != MultipartOutcome::kStored) return o;
    return AddField(part, value.view(), nullptr, 0);
  }

  // A file part: the field's value is the file's base name.
  bool stored = !limits_.upload_dir.empty();
  int fd = -1;
  const char* path = nullptr;
  unsigned long long size = 0;
  // A file input left empty sends no name and no bytes: no file. Any other
  // file part is one, counted the moment that is known, before a file is made.
  bool empty_choice = part.file_name.empty();
  if (!empty_choice && (o = CountFile()) != MultipartOutcome::kStored) return o;
  o = UpToDelimiter(
      [&](std::string_view text) {
        if (text.empty()) return MultipartOutcome::kStored;
        if (empty_choice) {
          empty_choice = false;
          MultipartOutcome counted = CountFile();
          if (counted != MultipartOutcome::kStored) return counted;
        }
        if (text.size() > limits_.max_upload - upload_used_) return MultipartOutcome::kUploadTooLong;
        upload_used_ += text.size();
        if (!stored) return MultipartOutcome::kStored;
        if (fd < 0) {
          MultipartOutcome opened = OpenFile(&fd, &path);
          if (opened != MultipartOutcome::kStored) return opened;
        }
        if (!platform::WriteUpload(fd, text.data(), text.size())) return MultipartOutcome::kCannotStore;
        size += text.size();
        return MultipartOutcome::kStored;
      },
      missing);
  if (o == MultipartOutcome::kStored && stored && !empty_choice && fd < 0) o = OpenFile(&fd, &path);  // no bytes
  if (fd >= 0 && !platform::CloseUpload(fd) && o == MultipartOutcome::kStored) o = MultipartOutcome::kCannotStore;
  if (o != MultipartOutcome::kStored) return o;
  if (empty_choice) {
    if ((o = Charge(part.name.size() + 1)) != MultipartOutcome::kStored) return o;
    return AddField(part, "", nullptr, 0);
  }
  if (!stored) {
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
