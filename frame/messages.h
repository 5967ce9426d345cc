// The message table and SetMessage: every outcome a function reports reaches
// the program through VOQ_MSGI, VOQ_RETC and VOQ_MTXT.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/voqserv.h"

namespace voq {

struct MessageEntry {
  uint16_t code;
  std::string_view id;    // ten characters
  std::string_view text;  // may hold the markers &1 to &9
};

// Indices of the messages the package sets, named for the functions' code.
enum Message : int {
  kMsgOk = 0,
  kMsgDropped = 2,
  kMsgLoaded = 3,
  kMsgOutNoArguments = 4,
  kMsgOutCannotOpen = 5,
  kMsgParseAlreadyCalled = 6,
  kMsgParseNoQueryString = 7,
  kMsgParseNoMethod = 8,
  kMsgShortOnMemory = 9,
  kMsgSwapCannotOpen = 11,
  kMsgArgumentCount = 17,  // "&1 requires &2 argument(s).", written for the swap functions; VOQEscape uses it
  kMsgParseBadOption = 19,
  kMsgMethodMissing = 20,
  kMsgUtilsNeedsArgument = 21,
  kMsgUtilsBadOption = 22,
  kMsgUtilsReasonWithoutStatus = 25,
  kMsgUtilsNotNumeric = 26,
  kMsgUtilsNoQualifier = 27,
  kMsgSystemError = 28,
  kMsgCountCannotRead = 31,
  kMsgCountNameRequired = 32,
  kMsgCountArgumentTooLong = 33,
  kMsgCountBadArgument = 34,
  kMsgSecondArgumentInvalid = 34,  // VOQEscape's unknown kind: its text fits any function
  kMsgCountExists = 35,
  kMsgCountAllInUse = 36,
  kMsgCountMissing = 37,
  kMsgCountSaveFailed = 38,
  kMsgNoMemory = 39,
  kMsgStemTooLong = 40,
  kMsgStemInvalid = 41,
  kMsgAssignNeedsTwo = 42,
  kMsgAssignBadName = 43,
  kMsgMultipartMalformed = 50,
  kMsgFileLeftOut = 51,
  kMsgUploadTooLong = 52,
  kMsgUploadCannotStore = 53,
  kMsgConfigBadBound = 54,
  kMsgTooManyFields = 55,
  kMsgTooManyFiles = 56,
  kMsgCookiesLeftOut = 57,
  kMsgConfigBadCount = 58,
  kMsgEscapeZeroByte = 59,
  kMsgNotUtf8 = 60,
  kMsgBlockUnclosed = 61,
  kMsgBlockStray = 62,
  kMsgBlockTooDeep = 63,
  kMsgLoopBadCount = 64,
  kMsgUtilsBadUnit = 65,
  kMsgAppendFailed = 66,
  kMsgKeepFailed = 67,
  kMsgUtilsBadRedirect = 68,
  kMsgSessionNotOpen = 69,
  kMsgSessionUnreachable = 70,
  kMsgSessionTooLarge = 71,
  kMsgSessionNotSaved = 72,
  kMsgSessionAfterHeader = 73,
  kMsgSessionBadAction = 74,
  kMsgConfigNotOneOf = 75,
  kMsgSessionTokenMismatch = 76,
  kMsgConfigInvalid = 77,       // a diagnostic line of the settings only
  kMsgCountStoreKept = 78,
  kMsgCountStoreUnreachable = 79,
  kMsgCountStoreTimedOut = 80,
  kMsgCountStoreLost = 81,      // a line on standard error only, at the end of a request
};

// The ids, codes and texts are kept letter for letter as programs know them,
// slips included: 7 names QUERY_CONTENTS though QUERY_STRING is read, 22 says
// VOQUTIL, 28 holds a "%d" and no marker, VOQParse uses 20 and 21 where their
// texts speak of something else (see input/parse.cpp), and VOQLoad prints 30
// with a spelling of its own (see frame/site_config.cpp). Do not mend them.
// clang-format off
inline constexpr MessageEntry kMessages[] = {
  { 0, "VOQVOQ000I", "OK!" },
  { 8, "VOQVOQ001E", "Error" },
  { 0, "VOQDRF002I", "&1 functions were dropped." },
  { 0, "VOQLDF003I", "&1 functions were loaded." },
  { 8, "VOQOUT004E", "No arguments passed. At least one is required." },
  { 8, "VOQOUT005E", "Unable to open &1." },
  { 4, "VOQPAR006W", "VOQParse has already been called from this CGI application. Request is ignored." },
  {12, "VOQPAR007S", "Request method is GET but the QUERY_CONTENTS environment variable does not exist!" },
  {12, "VOQPAR008S", "The REQUEST_METHOD environment variable does not exist." },
  {12, "VOQVOQ009S", "Short on memory." },
  { 4, "VOQPAR010W", "There are no input elements." },
  {12, "VOQSAV011S", "Unable to open the &1 file." },
  {12, "VOQSWP012S", "Unable to create the Semaphore for the Swapping functions, return code is &1." },
  {12, "VOQSWP013S", "Unable to open/request use of the Swap semaphore." },
  {12, "VOQSWP014S", "Unable to release use of the Swap semaphore." },
  { 8, "VOQSWP015E", "VOQSwapOpen has not been issued." },
  { 4, "VOQSWP016I", "Swap functions closed." },
  { 8, "VOQSWP017E", "&1 requires &2 argument(s)." },
  { 8, "VOQSWP018E", "Id &1 not found." },
  { 8, "VOQPAR019E", "Option -&1 not supported." },
  { 8, "VOQQME020E", "REQUEST_METHOD Environment variable not available." },
  { 8, "VOQUTI021E", "VOQUtils requires at least one argument." },
  { 8, "VOQUTI022E", "&1 is not a valid VOQUTIL argument." },
  { 8, "VOQUTI023E", "The last argument should have had a value." },
  {12, "VOQUTI024S", "Environment variable &1 is not available." },
  { 8, "VOQUTI025E", "The \"Reason\" argument can only be used when the \"Status\" argument is supplied." },
  { 8, "VOQUTI026E", "Expires argument &1 should be numeric." },
  { 8, "VOQUTI027E", "Found a value \"&1\" without a qualifier (hours, minutes, ...)" },
  {12, "VOQINF028S", "System error. Message %d does not exist" },
  { 8, "VOQOUT029E", "Stem too long." },
  { 8, "VOQCFG030E", "Environment variable &1 does not exist." },
  {12, "VOQCNT031S", "Unable to read &1 file" },
  { 8, "VOQCNT032E", "Counter name is required" },
  { 8, "VOQCNT033E", "Second argument too long" },
  { 8, "VOQCNT034E", "The second argument \"&1\" is invalid" },
  { 8, "VOQCNT035E", "Counter &1 already exists." },
  { 8, "VOQCNT036E", "All counters are in use." },
  { 8, "VOQCNT037E", "Counter &1 does not exist." },
  { 4, "VOQCNT038W", "I/O error while saving the Counters file" },
  {12, "VOQVOQ039S", "Unable to allocate memory" },
  { 8, "VOQVOQ040E", "Stem &1 too long." },
  { 8, "VOQVOQ041E", "Invalid stem \"&1\" specified" },
  { 8, "VOQASS042E", "VOQAssign requires two arguments." },
  { 8, "VOQASS043E", "&1 is not a valid variable name." },
};
// clang-format on

inline constexpr uint16_t kHighestMessage = 43;

// Extension: messages of the package's own, from index 50 on. The indices
// in between stay outside both tables (44 is the one that programs know as
// the system error of VOQAssign).
inline constexpr uint16_t kFirstExtensionMessage = 50;
inline constexpr MessageEntry kExtensionMessages[] = {
  { 8, "VOQPAR050E", "The multipart form data is malformed: &1." },
  { 4, "VOQPAR051W", "File field &1 was left out: VOQ_UPLOAD_DIR is not set." },
  { 8, "VOQPAR052E", "The uploaded files are longer than &1 bytes." },
  {12, "VOQPAR053S", "Unable to store an uploaded file in &1." },
  { 8, "VOQCFG054E", "Environment variable &1 is not a number of bytes up to &2." },
  { 8, "VOQPAR055E", "The form data has more than &1 elements." },
  { 8, "VOQPAR056E", "The form data has more than &1 files." },
  { 4, "VOQPAR057W", "The cookies were left out: the Cookie header has more than &1." },
  { 8, "VOQCFG058E", "Environment variable &1 is not a whole number up to &2." },
  { 8, "VOQESC059E", "A value for the option string cannot hold '00'x." },
  { 8, "VOQPAR060E", "The form data is not well-formed UTF-8: &1." },
  { 8, "VOQOUT061E", "The block &1 opened in line &2 is not closed." },
  { 8, "VOQOUT062E", "&1 in line &2 closes no block." },
  { 8, "VOQOUT063E", "The block &1 in line &2 lies deeper than &3 blocks." },
  { 8, "VOQOUT064E", "The loop count &1 is &2, not a whole number from 0 to &3." },
  { 8, "VOQUTI065E", "Expires unit &1 is not one of years, months, days, hours, minutes, seconds." },
  { 8, "VOQFIL066E", "Unable to append to &1: &2." },
  { 8, "VOQFIL067E", "Unable to keep file &1: &2." },
  { 8, "VOQUTI068E", "The redirect URL cannot hold a line end or '00'x." },
  { 8, "VOQSES069E", "No session is open: VOQSession('Open') comes first." },
  {12, "VOQSES070S", "The session store &1 cannot be reached." },
  { 8, "VOQSES071E", "The session would hold more than &1 bytes." },
  { 4, "VOQSES072W", "The session could not be saved in &1." },
  { 4, "VOQSES073W", "The header block has been written: &1 changes nothing now." },
  { 8, "VOQSES074E", "\"&1\" is not an action of VOQSession." },
  { 8, "VOQCFG075E", "Environment variable &1 is not &2." },
  { 8, "VOQSES076E", "The token does not match the session's." },
  { 8, "VOQCFG077E", "Environment variable &1 is invalid: &2." },
  { 4, "VOQCNT078W", "The counter store &1 cannot be reached (&2): the addition is kept." },
  {12, "VOQCNT079S", "Unable to reach the counter store &1 (&2)." },
  { 4, "VOQCNT080W", "The counter store &1 did not answer in time: the change may have been made." },
  { 4, "VOQCNT081W", "Counter additions were lost: the counter store &1 cannot be reached (&2)." },
};
inline constexpr uint16_t kHighestExtensionMessage =
    kFirstExtensionMessage + sizeof(kExtensionMessages) / sizeof(kExtensionMessages[0]) - 1;

// Whether either table holds message `index`.
constexpr bool HasMessage(int index) {
  return (index >= 0 && index <= kHighestMessage) ||
         (index >= kFirstExtensionMessage && index <= kHighestExtensionMessage);
}

// The entry of message `index`, in either table; null for an index neither
// holds.
constexpr const MessageEntry* FindMessage(int index) {
  if (!HasMessage(index)) return nullptr;
  return index <= kHighestMessage ? &kMessages[index] : &kExtensionMessages[index - kFirstExtensionMessage];
}

// Sets the three message variables from message `index`, filling its marker
// &n with inserts[n - 1] (a null entry, or n > count, leaves the marker as it
// stands). Inserts are read up to their first zero byte. Returns the entry's
// return code, or 0 for an index outside the table (then message 28 is set).
// With `also` (its name upper-case already), that variable is set too, in
// the same interpreter call.
int SetMessage(VariablePool& pool, int index, int count, const std::string_view* const* inserts,
               const VarRequest* also = nullptr);

inline int SetMessage(VariablePool& pool, int index) { return SetMessage(pool, index, 0, nullptr); }

inline int SetMessage(VariablePool& pool, int index, std::string_view insert) {
  const std::string_view* inserts[] = {&insert};
  return SetMessage(pool, index, 1, inserts);
}

// Sets a message and makes its return code the call's result string.
inline int Report(Call& call, int index) {
  int code = SetMessage(call.host.pool, index);
  call.result.SetCode(code);
  return code;
}
inline int Report(Call& call, int index, std::string_view insert) {
  int code = SetMessage(call.host.pool, index, insert);
  call.result.SetCode(code);
  return code;
}

}  // namespace voq
