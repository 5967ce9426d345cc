// VOQParse: the request's form input as REXX variables, once per program.
#include <cstdlib>
#include <cstring>

#include "frame/buffer.h"
#include "frame/messages.h"
#include "frame/stem.h"
#include "frame/utf8.h"
#include "frame/var_batch.h"
#include "frame/site_config.h"
#include "input/cookies.h"
#include "input/form_decode.h"
#include "input/functions.h"
#include "input/http_status.h"
#include "input/multipart.h"
#include "input/name_groups.h"
#include "platform/memory.h"

namespace voq::input {

namespace {

constexpr std::string_view kMarker = "VOQ.0";  // whatever stem the call uses
constexpr StemRule kStemRule = {15, "VOQ."};
constexpr size_t kLongestFieldName = 272;  // stem plus element name
constexpr std::string_view kCookieStem = "VOQ_COOKIE.";
// Extension: -Q's stem, the query string's fields whatever the method.
constexpr std::string_view kQueryStem = "VOQ_QUERY.";
constexpr std::string_view kBodyVariable = "VOQ_BODY";
// Extension: every stored file, whatever its field's name, under a stem that
// no form data can set (the form's own stem is the call's).
constexpr std::string_view kFileStem = "VOQ_FILE.";
// The most of an announced body that is read and thrown away after a refusal
// or a short read, so that the server sees the body taken and sends the
// program's reply (one server sends none for a request whose body a CGI
// program left unread); a body announced longer than this is left with the
// rest unread.
constexpr size_t kMostDiscarded = size_t{16} << 20;

// Two refusals keep messages whose texts speak of something else, because
// programs test for their ids and codes: a missing CONTENT_LENGTH is message
// 20, whose text names REQUEST_METHOD, and request data too long is message
// 21, whose text says that VOQUtils needs an argument. Kept on purpose: do not
// give them messages that read better.
constexpr Message kMsgNoContentLength = kMsgMethodMissing;
constexpr Message kMsgDataTooLong = kMsgUtilsNeedsArgument;

// Extension: the HTTP status that answers the call (input/http_status.h).
constexpr std::string_view kStatusVariable = "VOQ_HTTP";

// The message that ends the call, as Report sets it, with VOQ_HTTP set to
// the status that answers it in the same interpreter call.
void Tell(Call& call, int message, int count, const std::string_view* const* inserts) {
  int status = HttpStatusOf(message);
  char digits[24];
  VarRequest http;
  http.name = kStatusVariable;
  http.value = FormatDecimal(status, digits);
  call.result.SetCode(SetMessage(call.host.pool, message, count, inserts, status != 0 ? &http : nullptr));
}
void Tell(Call& call, int message) { Tell(call, message, 0, nullptr); }
void Tell(Call& call, int message, std::string_view insert) {
  const std::string_view* inserts[] = {&insert};
  Tell(call, message, 1, inserts);
}

// VOQ_HTTP alone, where the message is another function's to set.
void SetStatus(Call& call, std::string_view status) {
  VarRequest http;
  http.name = kStatusVariable;
  http.value = status;
  SendOne(call.host.pool, http);
}

struct Options {
  bool fields = false;   // -F: one variable per distinct name
  bool list = false;     // -K: the numbered list
  bool publish = false;  // -I: the body into the environment, as a GET would carry it
  bool cookies = false;  // -C (extension): HTTP_COOKIE into VOQ_COOKIE.
  bool raw = false;      // -R (extension): the body whole into VOQ_BODY, the form from the query string
  bool utf8 = false;     // -U (extension): refuse what is not well-formed UTF-8
  bool query = false;    // -Q (extension): QUERY_STRING into VOQ_QUERY., whatever the method
};

// A block of `size` bytes: inside the object up to the default bound, on
// the heap beyond it, so that the usual request costs no allocation and a
// larger one only what the site allows.
template <size_t kHeld>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (data_ != held_) Release(data_);
  }
  // False when memory runs out.
  bool Reserve(size_t size) {
    if (size <= kHeld) return true;
    data_ = static_cast<char*>(AllocateUnfilled(size));
    if (data_ == nullptr) {
      data_ = held_;
      return false;
    }
    capacity_ = size;
    return true;
  }
  char* data() { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  char held_[kHeld];
  char* data_ = held_;
  size_t capacity_ = kHeld;
};

// Appends what fits of `piece` to the `capacity` bytes at `buffer`.
void PutInto(char* buffer, size_t capacity, size_t* size, std::string_view piece) {
  size_t room = capacity - *size;
  size_t n = piece.size() < room ? piece.size() : room;
  if (n == 0) return;  // an absent value's text has no data at all
  std::memcpy(buffer + *size, piece.data(), n);
  *size += n;
}

// The options of a call with one argument, read as a zero-terminated string;
// false after message 19.
bool ScanOptions(Call& call, Options* options) {
  std::string_view text = call.args.text_z(0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-') continue;
    std::string_view letter = text.substr(i + 1, 1);  // empty when the "-" comes last
    switch (letter.empty() ? '\0' : UpperAscii(letter[0])) {
      case 'F': options->fields = true; break;
      case 'K': options->list = true; break;
      case 'I': options->publish = true; break;
      case 'C': options->cookies = true; break;
      case 'R': options->raw = true; break;
      case 'U': options->utf8 = true; break;
      case 'Q': options->query = true; break;
      default:
        Tell(call, kMsgParseBadOption, letter);
        return false;
    }
    ++i;  // every option needs a "-" of its own: "-FK" is -F alone
  }
  return true;
}

// The options in force: those of argument 1 when it is the only one, both
// layouts otherwise; false after message 19.
bool ReadOptions(Call& call, Options* options) {
  if (call.args.count() == 1) return ScanOptions(call, options);
  options->fields = options->list = true;
  return true;
}

// False when an earlier call left the marker (message 6); otherwise sets it,
// and VOQ_HTTP to 200 in the same interpreter call: a refusal sets it again.
bool SetMarker(Call& call) {
  VariablePool& pool = call.host.pool;
  FetchedValue found;
  if (pool.Fetch(kMarker, &found) == 0) {
    pool.Release(&found);
    Tell(call, kMsgParseAlreadyCalled);
    return false;
  }
  VarRequest set[2];
  set[0].name = kMarker;
  set[0].value = "0";
  set[1].name = kStatusVariable;
  set[1].value = "200";
  pool.Send(set, 2);
  call.result.SetText("0");
  return true;
}

// The stem of the output variables, dropped first when argument 2 names it;
// false after message 40 or 41.
bool TakeStem(Call& call, StemName* stem) {
  // With three or more arguments no argument is taken as the stem: the
  // default one is used, undropped, as with none, so that no unchecked text
  // ever becomes part of a variable name.
  if (call.args.count() != 2) {
    stem->Assign(kStemRule.default_stem);
    return true;
  }
  return TakeStemArgument(call, 1, kStemRule, stem);
}

// CONTENT_LENGTH as a whole number: blanks and a sign in front of the digits
// as atoi allows them, reading up to the first character that is not a
// digit; no digit at all reads as 0. A negative number gives -1, and one too
// large for the type the largest it holds.
long long ReadLength(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long length = 0;
  constexpr long long kLargest = 0x7FFFFFFFFFFFFFFF;
  for (; *text >= '0' && *text <= '9'; ++text) {
    int digit = *text - '0';
    length = length > (kLargest - digit) / 10 ? kLargest : length * 10 + digit;
  }
  return negative && length != 0 ? -1 : length;
}

// Reads and drops `count` more characters of standard input, or fewer when
// the input ends first.
void Discard(Input& in, size_t count) {
  char scratch[4096];
  while (count > 0) {
    size_t n = in.Read(scratch, count < sizeof scratch ? count : sizeof scratch);  // line ends do not matter here
    if (n == 0) return;
    count -= n;
  }
}

// The rest of a body announced as `length` characters, of which `read` have
// been taken, read and thrown away.
void DiscardRest(Input& in, long long length, size_t read) {
  if (length <= 0) return;
  size_t announced = static_cast<unsigned long long>(length) < kMostDiscarded ? static_cast<size_t>(length)
                                                                               : kMostDiscarded;
  if (announced > read) Discard(in, announced - read);
}

// ---------------------------------------------------------------------------
// The body step: which body the request has, taken by one function

// How the request's body is read.
enum class BodyKind : uint8_t {
  kNone,        // a GET: no body; the form is the query string
  kUrlencoded,  // the form is the body (its first line)
  kRaw,         // -R: the body whole into VOQ_BODY; the form is the query string
  kMultipart,   // multipart/form-data: text fields and stored files
};

struct BodyType {
  BodyKind kind = BodyKind::kNone;
  std::string_view boundary;  // kMultipart
  const char* problem = nullptr;  // kMultipart: why the boundary cannot be used
};

BodyType KindOfBody(Environment& env, const Options& options, const char* method) {
  BodyType type;
  // "get" takes the body path. Extension: HEAD is read as GET: a server
  // announces no body for it (Apache sets no CONTENT_LENGTH), and a program
  // answers it as it answers a GET.
  if (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0) return type;
  if (options.raw) {
    type.kind = BodyKind::kRaw;
    return type;
  }
  const char* content_type = env.Get("CONTENT_TYPE");
  bool multipart = content_type != nullptr && MultipartBoundary(content_type, &type.boundary, &type.problem);
  type.kind = multipart ? BodyKind::kMultipart : BodyKind::kUrlencoded;
  return type;
}

// The text bodies end in a few of the ends a multipart body can come to.
using BodyOutcome = MultipartOutcome;

// The form the request carries once its body is taken.
struct RequestForm {
  Scratch<kMaxFormData + 2> text;  // urlencoded: the data, the "&" that decoding appends, a zero byte
  bool from_query = false;         // the text is the query string's: nothing to publish
  MultipartForm multipart;         // kMultipart
  char* raw = nullptr;             // kRaw under -U: the body, kept until the form has passed the check
  size_t raw_size = 0;

  RequestForm() = default;
  RequestForm(const RequestForm&) = delete;
  RequestForm& operator=(const RequestForm&) = delete;
  ~RequestForm() {
    if (raw != nullptr) Release(raw);
  }
};

void SetBodyVariable(VariablePool& pool, std::string_view body) {
  VarRequest set;
  set.name = kBodyVariable;
  set.value = body;
  SendOne(pool, set);
}

// The form's text from a body of `length` characters. The data ends after
// its first line feed; what follows it is read and dropped all the same, so
// the body is read whole, in one piece, and cut.
BodyOutcome ReadFormBody(Input& in, size_t length, RequestForm* form, size_t* consumed) {
  if (!form->text.Reserve(length + 2)) return BodyOutcome::kNoMemory;
  char* text = form->text.data();
  size_t size = *consumed = in.Read(text, length);
  if (const void* line_feed = std::memchr(text, '\n', size)) size = static_cast<const char*>(line_feed) - text + 1;
  text[size] = '\0';
  return BodyOutcome::kStored;
}

// -R: the body, whole and undecoded, into VOQ_BODY; with `wait` (-U) kept in
// `form` instead, to be set once the form has passed the check.
BodyOutcome StoreRawBody(Call& call, size_t length, size_t* consumed, bool wait, RequestForm* form) {
  auto* body = static_cast<char*>(AllocateUnfilled(length + 1));
  if (body == nullptr) return BodyOutcome::kNoMemory;
  *consumed = call.host.in.Read(body, length);
  if (wait) {
    form->raw = body;
    form->raw_size = *consumed;
    return BodyOutcome::kStored;
  }
  SetBodyVariable(call.host.pool, std::string_view(body, *consumed));
  Release(body);
  return BodyOutcome::kStored;
}

BodyOutcome ReadMultipartBody(Call& call, const SiteConfig& site, const BodyType& type, size_t length,
                              RequestForm* form, size_t* consumed, const char** detail) {
  if (type.problem != nullptr) {
    *detail = type.problem;
    return BodyOutcome::kMalformed;
  }
  MultipartLimits limits;
  limits.max_text = site.max_form_data;
  limits.max_upload = site.max_upload;
  limits.upload_dir = site.UploadDir();
  limits.max_fields = site.max_fields;
  limits.max_files = site.max_files;
  return ReadMultipart(call.host.in, length, type.boundary, limits, &form->multipart, consumed, detail);
}

// The message of a body that could not be taken. Two refusals of a
// too-long body keep message 21 with CONTENT_LENGTH's text, which shows
// nowhere: its text has no marker.
void ReportBody(Call& call, const SiteConfig& site, BodyOutcome outcome, const char* length_text,
                const char* detail) {
  char digits[24];
  switch (outcome) {
    case BodyOutcome::kStored: return;
    case BodyOutcome::kMalformed: Tell(call, kMsgMultipartMalformed, detail); return;
    case BodyOutcome::kTextTooLong: Tell(call, kMsgDataTooLong, length_text); return;
    case BodyOutcome::kUploadTooLong:
      Tell(call, kMsgUploadTooLong, FormatDecimal(static_cast<long long>(site.max_upload), digits));
      return;
    case BodyOutcome::kCannotStore: Tell(call, kMsgUploadCannotStore, site.UploadDir()); return;
    case BodyOutcome::kNoMemory: Tell(call, kMsgShortOnMemory); return;
    case BodyOutcome::kTooManyFields:
      Tell(call, kMsgTooManyFields, FormatDecimal(static_cast<long long>(site.max_fields), digits));
      return;
    case BodyOutcome::kTooManyFiles:
      Tell(call, kMsgTooManyFiles, FormatDecimal(static_cast<long long>(site.max_files), digits));
      return;
  }
}

// Takes the request's body, of whichever kind, into `form`: the one place
// that reads CONTENT_LENGTH, drains what a body leaves unread (whatever
// happened, so that the server sees the body taken) and reports the body's
// messages. A text body longer than the site's bound is refused unread,
// not cut: cut, it would lose fields without a word, or end inside one. A
// multipart body has bounds of its own, checked while it is read. False
// after a message that ends the call.
bool TakeBody(Call& call, const SiteConfig& site, const Options& options, const BodyType& type,
              RequestForm* form) {
  if (type.kind == BodyKind::kNone) {
    if (options.raw && !options.utf8) SetBodyVariable(call.host.pool, "");
    return true;
  }
  const char* length_text = call.host.env.Get("CONTENT_LENGTH");
  if (length_text == nullptr) {
    Tell(call, kMsgNoContentLength);  // its text says REQUEST_METHOD: kept
    return false;
  }
  long long announced = ReadLength(length_text);
  auto length = static_cast<size_t>(announced);
  size_t consumed = 0;
  const char* detail = "";
  BodyOutcome outcome = BodyOutcome::kTextTooLong;
  if (announced < 0) {
    // refused as too long, whatever the kind
  } else if (type.kind == BodyKind::kMultipart) {
    outcome = ReadMultipartBody(call, site, type, length, form, &consumed, &detail);
  } else if (static_cast<unsigned long long>(announced) <= site.max_form_data) {
    outcome = type.kind == BodyKind::kRaw ? StoreRawBody(call, length, &consumed, options.utf8, form)
                                          : ReadFormBody(call.host.in, length, form, &consumed);
  }
  DiscardRest(call.host.in, announced, consumed);
  ReportBody(call, site, outcome, length_text, detail);
  if (outcome == BodyOutcome::kStored && form->multipart.left_out_name != nullptr)
    Tell(call, kMsgFileLeftOut, form->multipart.left_out_name);
  return outcome == BodyOutcome::kStored;
}

// ---------------------------------------------------------------------------
// The form's text

// Refuses text longer than the limit with message 21. Refused, not cut: cut,
// it would lose fields without a word, or end inside one. Message 21's text
// has no marker, so the length passed shows nowhere.
bool WithinLimit(Call& call, size_t size, size_t limit) {
  if (size <= limit) return true;
  char digits[24];
  Tell(call, kMsgDataTooLong, FormatDecimal(static_cast<long long>(size), digits));
  return false;
}

// Refuses form data of more than `most` elements with message 55, before
// anything is decoded: the interpreter's cost for a request grows with its
// number of variables, faster than in step for some names.
bool WithinFieldBound(Call& call, const char* data, size_t size, unsigned most) {
  if (CountFormElements(data, size) <= most) return true;
  char digits[24];
  Tell(call, kMsgTooManyFields, FormatDecimal(static_cast<long long>(most), digits));
  return false;
}

// QUERY_STRING as the form's text; a GET needs one (`required`), a raw
// body's request may have none.
bool ReadQueryString(Call& call, size_t limit, bool required, RequestForm* form) {
  const char* query = call.host.env.Get("QUERY_STRING");
  if (query == nullptr && !required) query = "";
  if (query == nullptr) {
    Tell(call, kMsgParseNoQueryString);  // its text says QUERY_CONTENTS, as programs know it
    return false;
  }
  size_t size = std::strlen(query);
  if (!WithinLimit(call, size, limit)) return false;  // as an overlong body is
  if (!form->text.Reserve(size + 2)) {
    Tell(call, kMsgShortOnMemory);
    return false;
  }
  std::memcpy(form->text.data(), query, size);
  form->text.data()[size] = '\0';
  form->from_query = true;
  return true;
}

// Makes the request look like a GET to every later reader of the
// environment. The environment keeps its own copies.
void Publish(Environment& env, RequestForm& form) {
  env.Put("QUERY_CONTENTS", form.text.data());
  env.Put("REQUEST_METHOD", "GET");
}

// What the layouts take besides the records.
struct LayoutExtras {
  const StoredFile* files = nullptr;  // one per record, or none
  bool file_stem = false;             // fill VOQ_FILE. (the form's calls, not the cookies')
  bool whole_values = false;          // values as long as valueLength says, zero bytes and all
};

// A record's value. A multipart value is taken as sent, zero bytes and all;
// a decoded urlencoded one ends at its first zero byte (form_decode.h).
std::string_view ValueText(const FormItem& item, bool whole) {
  if (item.value == nullptr) return std::string_view();
  return whole ? std::string_view(item.value, item.valueLength) : std::string_view(item.value);
}

// NAME=value, or NAME alone when the value is empty, in `text`.
std::string_view ElementText(const FormItem& item, char* text, size_t capacity, bool whole) {
  size_t size = 0;
  PutInto(text, capacity, &size, std::string_view(item.name, item.nameLength));
  if (item.valueLength != 0) {
    PutInto(text, capacity, &size, "=");
    PutInto(text, capacity, &size, ValueText(item, whole));
  }
  return std::string_view(text, size);
}

void AddFileStem(VarBatch& batch, const FormItem* items, const StoredFile* files, int count, bool whole);

// stem.1 to stem.n and stem.0 = n, with one interpreter call. An element
// is never longer than the request data it came from, so `limit` bytes (the
// data's size) hold each one.
void SetList(VariablePool& pool, std::string_view stem, const FormItem* items, int count, size_t limit,
             bool whole = false, const LayoutExtras* file_list = nullptr) {
  StemElements list(stem);
  Scratch<kMaxFormData + 2> text;
  bool room = text.Reserve(limit + 2);
  for (int i = 0; i < count; ++i) {
    if (room) list.Add(ElementText(items[i], text.data(), text.capacity(), whole));
    else list.LeaveOut();
  }
  if (file_list != nullptr) AddFileStem(list.batch(), items, file_list->files, count, whole);
  list.Send(pool);
}

// True when `name` is how the list writes one of its tails, 0 (the count) to
// `list_count`: the decimal number without a sign or a leading zero.
bool IsListTail(std::string_view name, int list_count) {
  if (name.empty() || name.size() > 10 || (name[0] == '0' && name.size() > 1)) return false;
  long long n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n <= list_count;
}

bool HasPeriod(const FormItem& item) { return std::memchr(item.name, '.', item.nameLength) != nullptr; }

// VOQ_FILE., dropped and filled: VOQ_FILE.0 the count of stored files, and
// for each i .FIELD, .NAME, .FILE, .SIZE and .TYPE. Appended after the
// fields, so that even a form read under this stem cannot set its elements.
void AddFileStem(VarBatch& batch, const FormItem* items, const StoredFile* files, int count, bool whole) {
  batch.AppendDropStem(kFileStem);
  static constexpr std::string_view kTails[] = {".FIELD", ".NAME", ".FILE", ".SIZE", ".TYPE"};
  long stored = 0;
  char name[kFileStem.size() + 24 + 8];
  std::memcpy(name, kFileStem.data(), kFileStem.size());
  for (int i = 0; files != nullptr && i < count; ++i) {
    if (files[i].path == nullptr) continue;
    char digits[24];
    std::string_view number = FormatDecimal(++stored, digits);
    char size_digits[24];
    std::string_view parts[5] = {std::string_view(items[i].name, items[i].nameLength), ValueText(items[i], whole),
                                 files[i].path,
                                 FormatDecimal(static_cast<long long>(files[i].size), size_digits),
                                 files[i].type != nullptr ? files[i].type : ""};
    std::memcpy(name + kFileStem.size(), number.data(), number.size());
    for (int k = 0; k < 5; ++k) {
      std::memcpy(name + kFileStem.size() + number.size(), kTails[k].data(), kTails[k].size());
      batch.Append(std::string_view(name, kFileStem.size() + number.size() + kTails[k].size()), parts[k]);
    }
  }
  char digits[24];
  std::memcpy(name + kFileStem.size(), "0", 1);
  batch.Append(std::string_view(name, kFileStem.size() + 1), FormatDecimal(stored, digits));
}

// stem.NAME.FILE, .SIZE and .TYPE of the stored files whose name has no
// period, those of one name joined by line feeds in request order. The files
// of one name are found along the chain of its name in `groups`, so that
// joining them takes one pass whatever their number; `taken` marks the files
// already joined with an earlier one. False when memory runs out.
bool AddFileFields(VarBatch& batch, std::string_view stem, const FormItem* items, const StoredFile* files,
                   int count, const NameGroups& groups) {
  int stored = 0;
  for (int i = 0; i < count; ++i) stored += files[i].path != nullptr;
  if (stored == 0) return true;
  auto* taken = static_cast<bool*>(Allocate(static_cast<size_t>(count) * sizeof(bool)));
  if (taken == nullptr) return false;
  static constexpr std::string_view kTails[] = {".FILE", ".SIZE", ".TYPE"};
  bool memory = true;
  for (int head = 0; head < count && memory; ++head) {
    if (files[head].path == nullptr || taken[head] || HasPeriod(items[head])) continue;
    Buffer joined[3];
    for (int j = head; j >= 0 && memory; j = groups.Next(j)) {
      if (files[j].path == nullptr) continue;
      taken[j] = true;
      char digits[24];
      std::string_view parts[3] = {files[j].path, FormatDecimal(static_cast<long long>(files[j].size), digits),
                                   files[j].type != nullptr ? files[j].type : ""};
      for (int t = 0; t < 3; ++t)
        if ((j != head && !joined[t].Append('\n')) || !joined[t].Append(parts[t])) memory = false;
    }
    if (!memory) break;
    for (int t = 0; t < 3; ++t) {
      if (stem.size() + items[head].nameLength + kTails[t].size() > kLongestFieldName) continue;
      char name[kLongestFieldName];
      std::memcpy(name, stem.data(), stem.size());
      std::memcpy(name + stem.size(), items[head].name, items[head].nameLength);
      std::memcpy(name + stem.size() + items[head].nameLength, kTails[t].data(), kTails[t].size());
      batch.Append(std::string_view(name, stem.size() + items[head].nameLength + kTails[t].size()),
                   joined[t].view());
    }
  }
  Release(taken);
  return memory;
}

// Whether the -F layout gives the element a variable of its own under `stem`.
bool HasOwnVariable(const FormItem& item, std::string_view stem, int list_count) {
  // An empty name would make the request name the stem itself, which gives
  // every variable of the stem its value: such an element is kept in the
  // list alone.
  if (item.nameLength == 0) return false;
  // Too long a name is skipped rather than cut: a cut name could overwrite
  // another field.
  if (stem.size() + item.nameLength > kLongestFieldName) return false;
  // Where both layouts name one variable, the list wins: stem.0 is always
  // its count, so a request can never set the bound of a loop over it.
  if (list_count != 0 && IsListTail(std::string_view(item.name, item.nameLength), list_count)) return false;
  // A name with a period would set a compound variable below another
  // field's (UPFILE.FILE under UPFILE), where the package puts what it
  // stored: such an element is kept in the list alone.
  return !HasPeriod(item);
}

// The values of record `first` and of every later one of its name, joined by
// line feeds into `merge`, the later ones marked as taken; returns the size.
size_t JoinValues(FormItem* items, int first, const NameGroups& groups, char* merge, size_t merge_size, bool whole) {
  // The values of one name come from disjoint stretches of the data, each
  // at least as long as what it decodes to, so they always fit; PutInto
  // guards it all the same.
  size_t size = 0;
  PutInto(merge, merge_size, &size, ValueText(items[first], whole));
  for (int j = groups.Next(first); j >= 0; j = groups.Next(j)) {
    PutInto(merge, merge_size, &size, "\n");
    PutInto(merge, merge_size, &size, ValueText(items[j], whole));
    items[j].merged = 1;
  }
  items[first].merged = 1;
  return size;
}

// One variable per distinct name, the values of its elements joined by line
// feeds, with one interpreter call; with `files`, the stored files' own
// variables in the same call. A name that the list set as one of its own
// `list_count` tails (0 without the list) is skipped. The values of one name
// and their line feeds are never longer than the request data, so `limit`
// bytes (the data's size) hold them. False when memory for them cannot be had.
bool SetFields(VariablePool& pool, std::string_view stem, FormItem* items, int count, int list_count, size_t limit,
               const LayoutExtras& extras = LayoutExtras()) {
  // Every value is put in with its size, so the buffer's old contents never
  // show: it needs no zeroes.
  size_t merge_size = limit + 1;
  auto* merge = static_cast<char*>(AllocateUnfilled(merge_size));
  if (merge == nullptr) return false;
  NameGroups groups;
  if (!groups.Build(items, count)) {
    Release(merge);
    return false;
  }
  VarBatch batch;
  char name[kLongestFieldName];
  for (int i = 0; i < count; ++i) {
    FormItem& item = items[i];
    if (item.merged || !HasOwnVariable(item, stem, list_count)) continue;
    size_t size = JoinValues(items, i, groups, merge, merge_size, extras.whole_values);
    std::memcpy(name, stem.data(), stem.size());
    std::memcpy(name + stem.size(), item.name, item.nameLength);
    batch.Append(std::string_view(name, stem.size() + item.nameLength), std::string_view(merge, size));
  }
  Release(merge);
  if (extras.files != nullptr && !AddFileFields(batch, stem, items, extras.files, count, groups)) return false;
  if (extras.file_stem) AddFileStem(batch, items, extras.files, count, extras.whole_values);
  batch.Send(pool);
  return true;
}

// The layouts the options ask for, under the stem; `limit` bounds the size
// of the request data they come from.
void SetLayouts(Call& call, const Options& options, std::string_view stem, FormItem* items, int count,
                size_t limit, const LayoutExtras& extras = LayoutExtras()) {
  // VOQ_FILE. goes with the fields' call, or the list's when there are no fields.
  bool list_files = extras.file_stem && !options.fields;
  if (options.list)
    SetList(call.host.pool, stem, items, count, limit, extras.whole_values, list_files ? &extras : nullptr);
  if (options.fields && !SetFields(call.host.pool, stem, items, count, options.list ? count : 0, limit, extras)) {
    SetStatus(call, "500");
    call.result.FailCall();
  }
}

// A Cookie header over its bounds: VOQ_COOKIE. dropped, VOQ_COOKIE.0 = 0,
// and message 57 (a warning) saying which bound, `bound` followed by `unit`.
// The form is read all the same: a visitor carrying many cookies for the
// host must still be able to send one.
void LeaveOutCookies(Call& call, unsigned long long bound, std::string_view unit) {
  DropStem(call.host.pool, kCookieStem);
  VarRequest set;
  set.name = "VOQ_COOKIE.0";
  set.value = "0";
  SendOne(call.host.pool, set);
  char digits[24];
  char insert[48];
  size_t size = 0;
  PutInto(insert, sizeof insert, &size, FormatDecimal(static_cast<long long>(bound), digits));
  PutInto(insert, sizeof insert, &size, unit);
  Tell(call, kMsgCookiesLeftOut, std::string_view(insert, size));
}


// The request's cookies, read and not yet set: under -U they are set only
// once the form too has passed the check, so that a refused call sets none.
struct CookieJar {
  Scratch<kMaxFormData + 2> text;
  FormItem* items = nullptr;
  int count = -1;                // -1 until decoded
  size_t size = 0;               // the header's
  unsigned long long bound = 0;  // left out: the bound the header passes
  std::string_view unit;         // left out: the bound's unit; empty when the cookies are kept

  CookieJar() = default;
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;
  ~CookieJar() {
    if (count >= 0) ReleaseFormItems(items, count);
  }
};

// HTTP_COOKIE into `jar`; a header longer than the site's bound for it, or
// with more pairs than a form may have elements, is to be left out. False
// after message 9.
bool ReadCookies(Call& call, const SiteConfig& site, CookieJar* jar) {
  const char* header = call.host.env.Get("HTTP_COOKIE");
  if (header == nullptr) header = "";
  jar->size = std::strlen(header);
  if (jar->size > site.max_cookie_data) {
    jar->bound = site.max_cookie_data;
    jar->unit = " bytes";
    return true;
  }
  if (!jar->text.Reserve(jar->size + 2)) {
    Tell(call, kMsgShortOnMemory);
    return false;
  }
  std::memcpy(jar->text.data(), header, jar->size + 1);
  FormItem* items = nullptr;
  int count = DecodeCookies(jar->text.data(), &items);
  if (count < 0) {
    Tell(call, kMsgShortOnMemory);
    return false;
  }
  jar->items = items;
  jar->count = count;
  // Counted as the list counts them, blank pairs aside: the header's bytes
  // already bound the decoding's own cost.
  if (static_cast<unsigned>(count) > site.max_fields) {
    jar->bound = site.max_fields;
    jar->unit = " pairs";
  }
  return true;
}

// -C: the cookies read into VOQ_COOKIE., dropped first, in both layouts, or
// left out with a warning. False after a message that ends the call.
bool SetCookies(Call& call, CookieJar& jar) {
  if (!jar.unit.empty()) {
    LeaveOutCookies(call, jar.bound, jar.unit);
    return true;
  }
  DropStem(call.host.pool, kCookieStem);
  Options both;
  both.list = both.fields = true;
  SetLayouts(call, both, kCookieStem, jar.items, jar.count, jar.size);
  return call.result.status() == 0;  // out of memory for the fields: the call fails here
}

// What the form's layouts need besides their records: the cookies still to
// set (under -U), and for -I the form's text as it came.
struct Pending {
  CookieJar* cookies = nullptr;
  const char* published = nullptr;
  bool raw = false;  // -R: VOQ_BODY, from `body`
  std::string_view body;
};

// The first of `count` records whose name or value, or stored file's type,
// is not well-formed UTF-8, into `where` as message 60's insert ("field
// NAME", or "the name of field 3" for a name that is itself ill-formed:
// the message must stay well-formed text). False when every one is.
bool FindNotUtf8(std::string_view kind, const FormItem* items, int count, bool whole, const StoredFile* files,
                 Buffer* where) {
  for (int i = 0; i < count; ++i) {
    const FormItem& item = items[i];
    std::string_view value = ValueText(item, whole);
    const char* type = files != nullptr ? files[i].type : nullptr;
    bool name_ok = IsWellFormedUtf8(item.name, item.nameLength);
    if (name_ok && IsWellFormedUtf8(value.data(), value.size()) &&
        (type == nullptr || IsWellFormedUtf8(type, std::strlen(type))))
      continue;
    char digits[24];
    bool written = name_ok ? where->Append(kind) && where->Append(' ') &&
                                 where->Append(std::string_view(item.name, item.nameLength))
                           : where->Append("the name of ") && where->Append(kind) && where->Append(' ') &&
                                 where->Append(FormatDecimal(i + 1, digits));
    if (!written) where->Clear();
    return true;
  }
  return false;
}

// The step before the form's layouts are set: under -U, the refusal (message
// 60) of a request with any name or value that is not well-formed UTF-8,
// the cookies' included (VOQ_BODY is -R's body as sent, whatever it holds);
// then the cookies, VOQ_BODY and -I's environment that wait for it. False after a message that ends the call.
bool BeforeLayouts(Call& call, const Options& options, const FormItem* items, int count, bool whole,
                   const StoredFile* files, const Pending& pending) {
  if (options.utf8) {
    Buffer where;
    CookieJar* jar = pending.cookies;
    if (FindNotUtf8("field", items, count, whole, files, &where) ||
        (jar != nullptr && jar->unit.empty() && FindNotUtf8("cookie", jar->items, jar->count, false, nullptr, &where))) {
      if (files != nullptr) RemoveStoredFiles();  // nothing of the request is kept
      Tell(call, kMsgNotUtf8, where.view());
      return false;
    }
  }
  if (pending.raw) SetBodyVariable(call.host.pool, pending.body);
  if (pending.published != nullptr) {
    call.host.env.Put("QUERY_CONTENTS", pending.published);
    call.host.env.Put("REQUEST_METHOD", "GET");
  }
  return pending.cookies == nullptr || SetCookies(call, *pending.cookies);
}

// The fields of a multipart body as the form's, the stored files beside them.
void SetMultipartLayouts(Call& call, const Options& options, std::string_view stem, const MultipartForm& form,
                         const Pending& pending) {
  LayoutExtras extras;
  extras.file_stem = true;
  extras.whole_values = true;
  if (!BeforeLayouts(call, options, form.items, form.count, true, form.files, pending)) return;
  if (form.count == 0) {
    // A body without parts reads as an empty urlencoded one: one empty element.
    char empty[2] = "";
    FormItem none[1] = {};
    none[0].name = empty;
    SetLayouts(call, options, stem, none, 1, 0, extras);
    return;
  }
  extras.files = form.files;
  SetLayouts(call, options, stem, form.items, form.count, form.text_size, extras);
}

// The urlencoded form, from the body taken or from the query string.
void SetUrlencodedLayouts(Call& call, const SiteConfig& site, const Options& options, std::string_view stem,
                          BodyKind kind, RequestForm* form, Pending pending) {
  if (kind != BodyKind::kUrlencoded && !ReadQueryString(call, site.max_form_data, kind == BodyKind::kNone, form))
    return;
  size_t size = std::strlen(form->text.data());
  if (!WithinFieldBound(call, form->text.data(), size, site.max_fields)) return;
  // The text is decoded in place: published before, or, when a refusal
  // may still come, kept aside until the check has passed.
  Buffer kept;
  if (options.publish && !form->from_query) {
    if (!options.utf8) {
      Publish(call.host.env, *form);
    } else if (!kept.Append(std::string_view(form->text.data(), size)) || !kept.Append('\0')) {
      Tell(call, kMsgShortOnMemory);
      return;
    } else {
      pending.published = kept.view().data();
    }
  }

  FormItem* items = nullptr;
  int count = DecodeFormData(form->text.data(), &items);
  if (count < 0) {
    Tell(call, kMsgShortOnMemory);
    return;
  }
  // VOQ_FILE. is left alone here: no file can come with such a form, and the
  // interpreter's first element of a new stem costs 2% of a typical request.
  if (BeforeLayouts(call, options, items, count, false, nullptr, pending))
    SetLayouts(call, options, stem, items, count, size);
  ReleaseFormItems(items, count);
}

// -Q: the query string's fields into VOQ_QUERY., dropped first, in both
// layouts, as -C sets the cookies' under VOQ_COOKIE.; a query string over the
// site's bounds is refused as a GET's would be. Called once the form is set,
// so that a refused request sets none.
void SetQueryFields(Call& call, const SiteConfig& site, const Options& options) {
  RequestForm form;
  if (!ReadQueryString(call, site.max_form_data, false, &form)) return;
  size_t size = std::strlen(form.text.data());
  if (!WithinFieldBound(call, form.text.data(), size, site.max_fields)) return;
  FormItem* items = nullptr;
  int count = DecodeFormData(form.text.data(), &items);
  if (count < 0) {
    Tell(call, kMsgShortOnMemory);
    return;
  }
  Buffer where;
  if (options.utf8 && FindNotUtf8("query field", items, count, false, nullptr, &where)) {
    Tell(call, kMsgNotUtf8, where.view());
  } else {
    DropStem(call.host.pool, kQueryStem);
    Options both;
    both.list = both.fields = true;
    SetLayouts(call, both, kQueryStem, items, count, size);
  }
  ReleaseFormItems(items, count);
}

// Whether the call has come through with its form: no message, or a
// warning's.
bool FormWasTaken(const Call& call) {
  std::string_view code = call.result.text();
  return call.result.status() == 0 && (code == "0" || code == "4");
}

}  // namespace

void VoqParse(Call& call, const SiteConfig& site) {
  Options options;
  if (!ReadOptions(call, &options) || !SetMarker(call)) return;
  StemName stem;
  if (!TakeStem(call, &stem)) {
    SetStatus(call, "500");  // the stem's message is set by the frame
    return;
  }
  // Under -U the cookies wait for the form's check; otherwise they are set
  // first, whatever becomes of the form.
  CookieJar cookies;
  Pending pending;
  if (options.cookies) {
    if (!ReadCookies(call, site, &cookies)) return;
    if (options.utf8) pending.cookies = &cookies;
    else if (!SetCookies(call, cookies)) return;
  }

  const char* method = call.host.env.Get("REQUEST_METHOD");
  if (method == nullptr) {
    Tell(call, kMsgParseNoMethod);
    return;
  }
  BodyType body = KindOfBody(call.host.env, options, method);
  RequestForm form;
  if (!TakeBody(call, site, options, body, &form)) return;
  if (options.raw && options.utf8) {
    pending.raw = true;
    if (form.raw != nullptr) pending.body = std::string_view(form.raw, form.raw_size);
  }
  if (body.kind == BodyKind::kMultipart) SetMultipartLayouts(call, options, stem.view(), form.multipart, pending);
  else SetUrlencodedLayouts(call, site, options, stem.view(), body.kind, &form, pending);
  if (options.query && FormWasTaken(call)) SetQueryFields(call, site, options);
}

}  // namespace voq::input
