// VOQParse: the request's form input as REXX variables, once per program.
#include <cstdlib>
#include <cstring>

#include "frame/messages.h"
#include "frame/stem.h"
#include "frame/var_batch.h"
#include "input/form_decode.h"
#include "input/functions.h"
#include "platform/memory.h"

namespace voq::input {

namespace {

constexpr std::string_view kMarker = "VOQ.0";  // whatever stem the call uses
constexpr StemRule kStemRule = {15, "VOQ."};
constexpr size_t kLongestFieldName = 272;     // stem plus element name
constexpr size_t kElementText = kMaxFormData;  // NAME=value of one list element
constexpr size_t kMergeBuffer = kMaxFormData + 1;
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

struct Options {
  bool fields = false;   // -F: one variable per distinct name
  bool list = false;     // -K: the numbered list
  bool publish = false;  // -I: the body into the environment, as a GET would carry it
};

struct RequestData {
  char text[kMaxFormData + 2];  // the data, the "&" that decoding appends, a zero byte
  bool is_get = false;
};

// Appends what fits of `piece` to the `capacity` bytes at `buffer`.
void PutInto(char* buffer, size_t capacity, size_t* size, std::string_view piece) {
  size_t room = capacity - *size;
  size_t n = piece.size() < room ? piece.size() : room;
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
      default:
        Report(call, kMsgParseBadOption, letter);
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

// False when an earlier call left the marker (message 6); otherwise sets it.
bool SetMarker(Call& call) {
  VariablePool& pool = call.host.pool;
  FetchedValue found;
  if (pool.Fetch(kMarker, &found) == 0) {
    pool.Release(&found);
    Report(call, kMsgParseAlreadyCalled);
    return false;
  }
  VarRequest set;
  set.name = kMarker;
  set.value = "0";
  SendOne(pool, set);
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

bool ReadQueryString(Call& call, RequestData* data) {
  const char* query = call.host.env.Get("QUERY_STRING");
  if (query == nullptr) {
    Report(call, kMsgParseNoQueryString);  // its text says QUERY_CONTENTS, as programs know it
    return false;
  }
  size_t size = std::strlen(query);
  if (size > kMaxFormData) {
    // Refused the way an overlong body is: cut, it would lose fields without
    // a word, or end inside one. Message 21's text has no marker: the length
    // passed shows nowhere, as with an overlong body.
    char digits[24];
    Report(call, kMsgDataTooLong, FormatDecimal(static_cast<long long>(size), digits));
    return false;
  }
  std::memcpy(data->text, query, size);
  data->text[size] = '\0';
  return true;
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
    size_t n = in.ReadLine(scratch, count < sizeof scratch ? count : sizeof scratch);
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

bool ReadBody(Call& call, RequestData* data) {
  const char* length_text = call.host.env.Get("CONTENT_LENGTH");
  if (length_text == nullptr) {
    Report(call, kMsgNoContentLength);  // its text says REQUEST_METHOD: kept
    return false;
  }
  long long length = ReadLength(length_text);
  if (length < 0 || length > static_cast<long long>(kMaxFormData)) {
    DiscardRest(call.host.in, length, 0);
    Report(call, kMsgDataTooLong, length_text);  // its text shows no length: kept
    return false;
  }
  size_t size = call.host.in.ReadLine(data->text, static_cast<size_t>(length));
  data->text[size] = '\0';
  // The data ends after its first line feed; what follows it is dropped.
  DiscardRest(call.host.in, length, size);
  return true;
}

// The request data: the query string of a GET, the body otherwise.
bool ReadRequestData(Call& call, RequestData* data) {
  const char* method = call.host.env.Get("REQUEST_METHOD");
  if (method == nullptr) {
    Report(call, kMsgParseNoMethod);
    return false;
  }
  data->is_get = std::strcmp(method, "GET") == 0;  // "get" takes the body path
  return data->is_get ? ReadQueryString(call, data) : ReadBody(call, data);
}

// Makes the request look like a GET to every later reader of the
// environment. The environment keeps its own copies.
void Publish(Environment& env, const RequestData& data) {
  env.Put("QUERY_CONTENTS", data.text);
  env.Put("REQUEST_METHOD", "GET");
}

// NAME=value, or NAME alone when the value is empty, in `text`.
std::string_view ElementText(const FormItem& item, char* text) {
  size_t size = 0;
  PutInto(text, kElementText, &size, std::string_view(item.name, item.nameLength));
  if (item.valueLength != 0) {
    PutInto(text, kElementText, &size, "=");
    PutInto(text, kElementText, &size, item.value);
  }
  return std::string_view(text, size);
}

// stem.1 to stem.n and stem.0 = n, with one interpreter call.
void SetList(VariablePool& pool, std::string_view stem, const FormItem* items, int count) {
  StemElements list(stem);
  char text[kElementText];
  for (int i = 0; i < count; ++i) list.Add(ElementText(items[i], text));
  list.Send(pool);
}

bool SameName(const FormItem& a, const FormItem& b) {
  // Names of one length in a form often differ in their last character
  // ("q01", "q02"): looking at it first spares most comparisons.
  size_t n = a.nameLength;
  return n == b.nameLength && (n == 0 || (a.name[n - 1] == b.name[n - 1] && std::memcmp(a.name, b.name, n) == 0));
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

// One variable per distinct name, the values of its elements joined by line
// feeds, with one interpreter call. A name that the list set as one of its
// own `list_count` tails (0 without the list) is skipped. False when the
// merge buffer cannot be had.
bool SetFields(VariablePool& pool, std::string_view stem, FormItem* items, int count, int list_count) {
  // Every value is put in with its size, so the buffer's old contents never
  // show: it needs no zeroes.
  auto* merge = static_cast<char*>(AllocateUnfilled(kMergeBuffer));
  if (merge == nullptr) return false;
  VarBatch batch;
  char name[kLongestFieldName];
  for (int i = 0; i < count; ++i) {
    FormItem& item = items[i];
    if (item.merged) continue;
    // An empty name would make the request name the stem itself, which gives
    // every variable of the stem its value: such an element is kept in the
    // list alone.
    if (item.nameLength == 0) continue;
    // Too long a name is skipped rather than cut: a cut name could overwrite
    // another field.
    if (stem.size() + item.nameLength > kLongestFieldName) continue;
    // Where both layouts name one variable, the list wins: stem.0 is always
    // its count, so a request can never set the bound of a loop over it.
    if (list_count != 0 && IsListTail(std::string_view(item.name, item.nameLength), list_count)) continue;

    // The values of one name come from disjoint stretches of at most
    // kMaxFormData characters of data, each at least as long as what it
    // decodes to, so they always fit; PutInto guards it all the same.
    size_t size = 0;
    if (item.value != nullptr) PutInto(merge, kMergeBuffer, &size, item.value);
    for (int j = i + 1; j < count; ++j) {
      FormItem& later = items[j];
      if (later.merged || !SameName(item, later)) continue;
      PutInto(merge, kMergeBuffer, &size, "\n");
      if (later.value != nullptr) PutInto(merge, kMergeBuffer, &size, later.value);
      later.merged = 1;
    }
    item.merged = 1;

    std::memcpy(name, stem.data(), stem.size());
    std::memcpy(name + stem.size(), item.name, item.nameLength);
    batch.Append(std::string_view(name, stem.size() + item.nameLength), std::string_view(merge, size));
  }
  batch.Send(pool);
  Release(merge);
  return true;
}

}  // namespace

void VoqParse(Call& call) {
  Options options;
  if (!ReadOptions(call, &options) || !SetMarker(call)) return;
  StemName stem;
  if (!TakeStem(call, &stem)) return;
  RequestData data;
  if (!ReadRequestData(call, &data)) return;
  if (options.publish && !data.is_get) Publish(call.host.env, data);

  FormItem* items = nullptr;
  int count = DecodeFormData(data.text, &items);
  if (count < 0) {
    Report(call, kMsgShortOnMemory);
    return;
  }
  if (options.list) SetList(call.host.pool, stem.view(), items, count);
  if (options.fields && !SetFields(call.host.pool, stem.view(), items, count, options.list ? count : 0))
    call.result.FailCall();
  ReleaseFormItems(items, count);
}

}  // namespace voq::input
