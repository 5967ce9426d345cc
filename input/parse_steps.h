// The steps of VOQParse, one file for each thing it reads: the body
// (parse_body.cpp), the layouts it sets under a stem (parse_layouts.cpp),
// the cookies (parse_cookies.cpp); parse.cpp holds the call's own steps, its
// options, its marker and its stem, and the check of -U. Declarations for
// those files alone: nothing here is a package function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "frame/messages.h"
#include "frame/site_config.h"
#include "frame/var_batch.h"
#include "frame/voqserv.h"
#include "input/form_decode.h"
#include "input/multipart.h"
#include "platform/memory.h"

namespace voq::input::parse_steps {

inline constexpr size_t kLongestFieldName = 272;  // stem plus element name
inline constexpr std::string_view kCookieStem = "VOQ_COOKIE.";
// Extension: -Q's stem, the query string's fields whatever the method.
inline constexpr std::string_view kQueryStem = "VOQ_QUERY.";
inline constexpr std::string_view kBodyVariable = "VOQ_BODY";
// Extension: every stored file, whatever its field's name, under a stem that
// no form data can set (the form's own stem is the call's).
inline constexpr std::string_view kFileStem = "VOQ_FILE.";
// The most of an announced body that is read and thrown away after a refusal
// or a short read, so that the server sees the body taken and sends the
// program's reply (one server sends none for a request whose body a CGI
// program left unread); a body announced longer than this is left with the
// rest unread.
inline constexpr size_t kMostDiscarded = size_t{16} << 20;

// Two refusals keep messages whose texts speak of something else, because
// programs test for their ids and codes: a missing CONTENT_LENGTH is message
// 20, whose text names REQUEST_METHOD, and request data too long is message
// 21, whose text says that VOQUtils needs an argument. Kept on purpose: do not
// give them messages that read better.
inline constexpr Message kMsgNoContentLength = kMsgMethodMissing;
inline constexpr Message kMsgDataTooLong = kMsgUtilsNeedsArgument;

// Extension: the HTTP status that answers the call (input/http_status.h).
inline constexpr std::string_view kStatusVariable = "VOQ_HTTP";

// ---------------------------------------------------------------------------
// The call's messages (parse.cpp)

// The message that ends the call, as Report sets it, with VOQ_HTTP set to
// the status that answers it in the same interpreter call.
void Tell(Call& call, int message, int count, const std::string_view* const* inserts);
void Tell(Call& call, int message);
void Tell(Call& call, int message, std::string_view insert);

// VOQ_HTTP alone, where the message is another function's to set.
void SetStatus(Call& call, std::string_view status);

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
inline void PutInto(char* buffer, size_t capacity, size_t* size, std::string_view piece) {
  size_t room = capacity - *size;
  size_t n = piece.size() < room ? piece.size() : room;
  if (n == 0) return;  // an absent value's text has no data at all
  std::memcpy(buffer + *size, piece.data(), n);
  *size += n;
}

// ---------------------------------------------------------------------------
// The body (parse_body.cpp)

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

// The text bodies end in a few of the ends a multipart body can come to.
using BodyOutcome = MultipartOutcome;

// The form the request carries once its body is taken.
struct RequestForm {
  Scratch<kMaxFormData + 2> text;  // urlencoded: the data, the "&" that decoding appends, a zero byte
  bool from_query = false;         // the text is the query string's: nothing to publish
  MultipartForm multipart;         // kMultipart

  RequestForm() = default;
  RequestForm(const RequestForm&) = delete;
  RequestForm& operator=(const RequestForm&) = delete;
};

// Which body the request has, by its method, the options and CONTENT_TYPE.
BodyType KindOfBody(Environment& env, const Options& options, const char* method);
// VOQ_BODY = `body`, into the call's batch.
void SetBodyVariable(VarBatch& batch, std::string_view body);
// Takes the request's body, of whichever kind, into `form`: the one place
// that reads CONTENT_LENGTH and drains what a body leaves unread. False
// after a message that ends the call.
bool TakeBody(Call& call, const SiteConfig& site, const Options& options, const BodyType& type,
              RequestForm* form, VarBatch& batch);
// Refuses form data of more than `most` elements with message 55.
bool WithinFieldBound(Call& call, const char* data, size_t size, unsigned most);
// QUERY_STRING as the form's text; a GET needs one (`required`).
bool ReadQueryString(Call& call, size_t limit, bool required, RequestForm* form);
// Makes the request look like a GET to every later reader of the environment.
void Publish(Environment& env, RequestForm& form);

// ---------------------------------------------------------------------------
// The layouts (parse_layouts.cpp)

// What the layouts take besides the records.
struct LayoutExtras {
  const StoredFile* files = nullptr;  // one per record, or none
  bool file_stem = false;             // fill VOQ_FILE. (the form's calls, not the cookies')
  bool whole_values = false;          // values as long as valueLength says, zero bytes and all
};

// A record's value. A multipart value is taken as sent, zero bytes and all;
// a decoded urlencoded one ends at its first zero byte (form_decode.h).
inline std::string_view ValueText(const FormItem& item, bool whole) {
  if (item.value == nullptr) return std::string_view();
  return whole ? std::string_view(item.value, item.valueLength) : std::string_view(item.value);
}
// The layouts the options ask for, under the stem; `limit` bounds the size
// of the request data they come from.
void SetLayouts(Call& call, VarBatch& batch, const Options& options, std::string_view stem, FormItem* items,
                int count, size_t limit, const LayoutExtras& extras = LayoutExtras());

// ---------------------------------------------------------------------------
// The cookies (parse_cookies.cpp)

// The request's cookies as read; -U checks them beside the form.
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

// HTTP_COOKIE into `jar`; false after message 9.
bool ReadCookies(Call& call, const SiteConfig& site, CookieJar* jar);
// -C: the cookies into VOQ_COOKIE., or left out with a warning. False after
// a message that ends the call.
bool SetCookies(Call& call, VarBatch& batch, CookieJar& jar);

}  // namespace voq::input::parse_steps
