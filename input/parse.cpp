// VOQParse: the request's form input as REXX variables, once per program.
// The call's own steps: its options, its marker, its stem, the check of -U,
// and the order of the steps that read the body, set the layouts and the
// cookies (input/parse_steps.h).
#include <cstring>

#include "frame/buffer.h"
#include "frame/messages.h"
#include "frame/stem.h"
#include "frame/utf8.h"
#include "frame/var_batch.h"
#include "frame/site_config.h"
#include "input/form_decode.h"
#include "input/functions.h"
#include "input/http_status.h"
#include "input/multipart.h"
#include "input/parse_steps.h"

namespace voq::input {

namespace parse_steps {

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

}  // namespace parse_steps

namespace {

using namespace parse_steps;

constexpr std::string_view kMarker = "VOQ.0";  // whatever stem the call uses
constexpr StemRule kStemRule = {15, "VOQ."};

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

// What the form's layouts need besides their records: the call's batch, the
// cookies to check beside the form (under -U), and for -I the form's text as
// it came, which goes into the environment only once the check has passed
// (the environment is no variable the batch could take back).
struct Pending {
  VarBatch* batch = nullptr;
  const CookieJar* cookies = nullptr;
  const char* published = nullptr;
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
// then -I's environment, which waits for it. False after a message that ends
// the call (whose refusal takes back what the batch holds).
bool BeforeLayouts(Call& call, const Options& options, const FormItem* items, int count, bool whole,
                   const StoredFile* files, const Pending& pending) {
  if (options.utf8) {
    Buffer where;
    const CookieJar* jar = pending.cookies;
    if (FindNotUtf8("field", items, count, whole, files, &where) ||
        (jar != nullptr && jar->unit.empty() && FindNotUtf8("cookie", jar->items, jar->count, false, nullptr, &where))) {
      if (files != nullptr) RemoveStoredFiles();  // nothing of the request is kept
      Tell(call, kMsgNotUtf8, where.view());
      return false;
    }
  }
  if (pending.published != nullptr) {
    call.host.env.Put("QUERY_CONTENTS", pending.published);
    call.host.env.Put("REQUEST_METHOD", "GET");
  }
  return true;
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
    SetLayouts(call, *pending.batch, options, stem, none, 1, 0, extras);
    return;
  }
  extras.files = form.files;
  SetLayouts(call, *pending.batch, options, stem, form.items, form.count, form.text_size, extras);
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
    SetLayouts(call, *pending.batch, options, stem, items, count, size);
  ReleaseFormItems(items, count);
}

// -Q: the query string's fields into VOQ_QUERY., dropped first, in both
// layouts, as -C sets the cookies' under VOQ_COOKIE.; a query string over the
// site's bounds is refused as a GET's would be. Called once the form is
// read: its refusal takes the form back too.
void SetQueryFields(Call& call, const SiteConfig& site, const Options& options, VarBatch& batch) {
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
    batch.AppendDropStem(kQueryStem);
    Options both;
    both.list = both.fields = true;
    SetLayouts(call, batch, both, kQueryStem, items, count, size);
  }
  ReleaseFormItems(items, count);
}

// Whether the call has come through with its form: no message, or a
// warning's.
bool FormWasTaken(const Call& call) {
  std::string_view code = call.result.text();
  return call.result.status() == 0 && (code == "0" || code == "4");
}

// Whether a message has refused the call (result 8 or 12).
bool Refused(const Call& call) {
  std::string_view code = call.result.text();
  return code == "8" || code == "12";
}

// The request read into the call's batch, step by step. `*mark` is where a
// refusal takes the batch back to: under -U its start, so that a refused
// call sets nothing; otherwise after the cookies and VOQ_BODY, which were
// always set whatever became of the form.
void ReadRequest(Call& call, const SiteConfig& site, const Options& options, std::string_view stem,
                 VarBatch& batch, size_t* mark) {
  CookieJar cookies;
  Pending pending;
  pending.batch = &batch;
  if (options.cookies) {
    if (!ReadCookies(call, site, &cookies) || !SetCookies(call, batch, cookies)) return;
    if (options.utf8) pending.cookies = &cookies;
  }
  if (!options.utf8) *mark = batch.Mark();

  const char* method = call.host.env.Get("REQUEST_METHOD");
  if (method == nullptr) {
    Tell(call, kMsgParseNoMethod);
    return;
  }
  BodyType body = KindOfBody(call.host.env, options, method);
  RequestForm form;
  if (!TakeBody(call, site, options, body, &form, batch)) return;
  if (!options.utf8) *mark = batch.Mark();
  if (body.kind == BodyKind::kMultipart) SetMultipartLayouts(call, options, stem, form.multipart, pending);
  else SetUrlencodedLayouts(call, site, options, stem, body.kind, &form, pending);
  if (options.query && FormWasTaken(call)) SetQueryFields(call, site, options, batch);
}

}  // namespace

// Every variable the request gives goes into one batch, sent with one
// interpreter call at the end; a refusal on the way takes the batch back to
// its mark instead of each step waiting for the checks after it.
void VoqParse(Call& call, const SiteConfig& site) {
  Options options;
  if (!ReadOptions(call, &options) || !SetMarker(call)) return;
  StemName stem;
  if (!TakeStem(call, &stem)) {
    SetStatus(call, "500");  // the stem's message is set by the frame
    return;
  }
  VarBatch batch;
  size_t mark = batch.Mark();
  ReadRequest(call, site, options, stem.view(), batch, &mark);
  if (Refused(call)) batch.RollBack(mark);
  batch.Send(call.host.pool);
}

}  // namespace voq::input
