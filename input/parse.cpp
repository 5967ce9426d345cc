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

bool ReadBody(Call& call, RequestData* data) {
  const char* length_text = call.host.env.Get("CONTENT_LENGTH");
  if (length_text == nullptr) {
    Report(call, kMsgNoContentLength);  // its text says REQUEST_METHOD: kept
    return false;
  }
  // Converted as atoi converts it (which is strtol cut to an int) and kept as
  // a 16-bit count: "-1" is 65535, "65536" is 0 and "abc" is 0.
  auto length = static_cast<uint16_t>(std::strtol(length_text, nullptr, 10));
  if (length > kMaxFormData) {
    Report(call, kMsgDataTooLong, length_text);  // its text shows no length: kept
    return false;
  }
  size_t size = call.host.in.ReadLine(data->text, length);
  data->text[size] = '\0';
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

// One variable per distinct name, the values of its elements joined by line
// feeds, with one interpreter call. False when the merge buffer cannot be had.
bool SetFields(VariablePool& pool, std::string_view stem, FormItem* items, int count) {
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
  // The list goes first, so that where both layouts name the same variable
  // (a field named 0 or 1) the field's value remains.
  if (options.list) SetList(call.host.pool, stem.view(), items, count);
  if (options.fields && !SetFields(call.host.pool, stem.view(), items, count)) call.result.FailCall();
  ReleaseFormItems(items, count);
}

}  // namespace voq::input
