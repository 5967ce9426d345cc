// VOQParse: the request body, of whichever kind, and the query string.
#include <cstring>

#include "frame/var_batch.h"
#include "input/parse_steps.h"
#include "platform/memory.h"

namespace voq::input::parse_steps {

namespace {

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

// -R: the body, whole and undecoded, into VOQ_BODY in the call's batch.
BodyOutcome StoreRawBody(Call& call, size_t length, size_t* consumed, VarBatch& batch) {
  auto* body = static_cast<char*>(AllocateUnfilled(length + 1));
  if (body == nullptr) return BodyOutcome::kNoMemory;
  *consumed = call.host.in.Read(body, length);
  SetBodyVariable(batch, std::string_view(body, *consumed));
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

// Refuses text longer than the limit with message 21. Refused, not cut: cut,
// it would lose fields without a word, or end inside one. Message 21's text
// has no marker, so the length passed shows nowhere.
bool WithinLimit(Call& call, size_t size, size_t limit) {
  if (size <= limit) return true;
  char digits[24];
  Tell(call, kMsgDataTooLong, FormatDecimal(static_cast<long long>(size), digits));
  return false;
}

}  // namespace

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

void SetBodyVariable(VarBatch& batch, std::string_view body) { batch.Append(kBodyVariable, body); }

// Takes the request's body, of whichever kind, into `form`: the one place
// that reads CONTENT_LENGTH, drains what a body leaves unread (whatever
// happened, so that the server sees the body taken) and reports the body's
// messages. A text body longer than the site's bound is refused unread,
// not cut: cut, it would lose fields without a word, or end inside one. A
// multipart body has bounds of its own, checked while it is read. False
// after a message that ends the call.
bool TakeBody(Call& call, const SiteConfig& site, const Options& options, const BodyType& type,
              RequestForm* form, VarBatch& batch) {
  if (type.kind == BodyKind::kNone) {
    if (options.raw) SetBodyVariable(batch, "");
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
    outcome = type.kind == BodyKind::kRaw ? StoreRawBody(call, length, &consumed, batch)
                                          : ReadFormBody(call.host.in, length, form, &consumed);
  }
  DiscardRest(call.host.in, announced, consumed);
  ReportBody(call, site, outcome, length_text, detail);
  if (outcome == BodyOutcome::kStored && form->multipart.left_out_name != nullptr)
    Tell(call, kMsgFileLeftOut, form->multipart.left_out_name);
  return outcome == BodyOutcome::kStored;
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

}  // namespace voq::input::parse_steps
