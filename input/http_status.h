// Extension: the HTTP status that answers a VOQParse call, by the message it
// ends with, for VOQ_HTTP, so that a program answers a refusal with the one
// line that sends it instead of a table of its own.
#pragma once

#include "frame/messages.h"

namespace voq::input {

// 200 for a request that was read (a message of code 0 or 4); 400 for a
// body that is malformed or not UTF-8 under -U; 411 for a body without a
// CONTENT_LENGTH; 413 for a request over one of the site's bounds; 500 for
// the rest, which the visitor cannot mend: an upload that cannot be stored,
// memory, a program's own mistake (an option, a stem) and an environment
// that is not a CGI request's. 0 for message 6, which leaves VOQ_HTTP as the
// first call set it.
constexpr int HttpStatusOf(int message) {
  switch (message) {
    case kMsgParseAlreadyCalled: return 0;
    case kMsgMultipartMalformed:
    case kMsgNotUtf8: return 400;
    case kMsgMethodMissing: return 411;  // VOQParse's message for a missing CONTENT_LENGTH
    case kMsgUtilsNeedsArgument:         // VOQParse's message for request data too long
    case kMsgUploadTooLong:
    case kMsgTooManyFields:
    case kMsgTooManyFiles: return 413;
    default: break;
  }
  const MessageEntry* entry = FindMessage(message);
  return entry != nullptr && entry->code <= 4 ? 200 : 500;
}

}  // namespace voq::input
