// VOQQEnv: the CGI environment, as readable lines on standard output or as
// the variables of a stem.
#include <cstring>
#include <iterator>

#include "frame/messages.h"
#include "frame/stem.h"
#include "frame/var_batch.h"
#include "input/functions.h"

namespace voq::input {

namespace {

// The variables reported, in report order. Each view is a whole literal, so
// its data() is zero-terminated.
// clang-format off
constexpr std::string_view CgiVariableNames[] = {
  "QUERY_STRING",            //  1
  "CONTENT_TYPE",            //  2
  "CONTENT_LENGTH",          //  3
  "PATH_INFO",               //  4
  "PATH_TRANSLATED",         //  5
  "GATEWAY_INTERFACE",       //  6
  "REMOTE_ADDR",             //  7
  "REMOTE_HOST",             //  8
  "REMOTE_USER",             //  9
  "AUTH_TYPE",               // 10
  "REMOTE_IDENT",            // 11
  "REQUEST_METHOD",          // 12
  "SCRIPT_NAME",             // 13
  "SERVER_NAME",             // 14
  "SERVER_PORT",             // 15
  "SERVER_PROTOCOL",         // 16
  "SERVER_SOFTWARE",         // 17
  "HTTP_ACCEPT",             // 18
  "HTTP_USER_AGENT",         // 19
  "DOCUMENT_ROOT",           // 20
  "DOCUMENT_URI",            // 21
  "DOCUMENT_NAME",           // 22
  "DATE_LOCAL",              // 23
  "DATE_GMT",                // 24
  "LAST_MODIFIED",           // 25
  "PATH",                    // 26
  "POST",                    // 27
  "SERVER_ROOT",             // 28
  "QUERY_STRING_UNESCAPED",  // 29
};
// clang-format on
static_assert(std::size(CgiVariableNames) == 29);

constexpr size_t LongestName() {
  size_t longest = 0;
  for (std::string_view name : CgiVariableNames) longest = name.size() > longest ? name.size() : longest;
  return longest;
}

constexpr size_t kValueColumn = LongestName() + 2;  // the width W: every value starts just after it
static_assert(kValueColumn == 24);
constexpr size_t kLineBuffer = 16400;  // a line of at most 16399 characters and its line feed
constexpr std::string_view kUndefined = "<undefined>";
constexpr StemRule kStemRule = {15, "VOQ."};

// NAME=, blanks up to the value column, the value and a line feed, with one
// write. A line too long for the buffer is written whole all the same, in
// pieces: a report that hides part of a value would mislead.
void WriteReportLine(Output& out, std::string_view name, std::string_view value) {
  char line[kLineBuffer];
  size_t size = name.size();
  std::memcpy(line, name.data(), size);
  line[size++] = '=';
  while (size < kValueColumn) line[size++] = ' ';
  if (value.size() < kLineBuffer - size) {
    std::memcpy(line + size, value.data(), value.size());
    size += value.size();
    line[size++] = '\n';
    out.Write(std::string_view(line, size));
  } else {
    out.Write(std::string_view(line, size));
    out.Write(value);
    out.Write("\n");
  }
}

void WriteReport(Call& call) {
  for (std::string_view name : CgiVariableNames) {
    const char* value = call.host.env.Get(name.data());
    WriteReportLine(call.host.out, name, value != nullptr ? std::string_view(value) : kUndefined);
  }
  call.host.out.Flush();
}

// stem + NAME for every variable, the empty string for one that is not set,
// with one interpreter call.
void SetVariables(Call& call, std::string_view stem) {
  VarBatch batch;
  char name[StemName::kLongest + LongestName()];
  std::memcpy(name, stem.data(), stem.size());
  for (std::string_view variable : CgiVariableNames) {
    std::memcpy(name + stem.size(), variable.data(), variable.size());
    const char* value = call.host.env.Get(variable.data());
    batch.Append(std::string_view(name, stem.size() + variable.size()), value != nullptr ? value : "");
  }
  batch.Send(call.host.pool);
}

}  // namespace

void VoqQEnv(Call& call) {
  size_t count = call.args.count();
  if (count == 0) {
    WriteReport(call);
  } else {
    StemName stem;
    if (count == 1) {
      if (!TakeStemArgument(call, 0, kStemRule, &stem)) return;
    } else {
      // Two or more arguments: no argument is taken as the stem. The default
      // stem is filled without a drop, so no unchecked text becomes part of
      // a variable name and the marker of VOQParse stays where it is.
      stem.Assign(kStemRule.default_stem);
    }
    SetVariables(call, stem.view());
  }
  call.result.SetText("0");
  SetMessage(call.host.pool, kMsgOk);
}

}  // namespace voq::input
