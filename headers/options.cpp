#include "headers/options.h"

#include "frame/voqserv.h"

namespace voq::headers {

namespace {

constexpr size_t kNone = std::string_view::npos;

// The first row whose abbreviation the upper-cased text begins with. Only the
// abbreviation's length is compared, so LOCATION selects LENGTH, while EX,
// shorter than both EXP and EXT, selects nothing.
size_t SelectRow(std::string_view after_dash) {
  for (size_t row = 0; row < kHeaderOptionCount; ++row) {
    std::string_view abbreviation = kHeaderOptions[row].abbreviation;
    if (after_dash.size() < abbreviation.size()) continue;
    size_t i = 0;
    while (i < abbreviation.size() && UpperAscii(after_dash[i]) == abbreviation[i]) ++i;
    if (i == abbreviation.size()) return row;
  }
  return kHeaderOptionCount;
}

ParseOutcome UnknownOption(std::string_view after_dash) {
  ParseOutcome outcome;
  outcome.status = ParseOutcome::kUnknownOption;
  outcome.word[outcome.word_size++] = '-';
  if (!after_dash.empty()) outcome.word[outcome.word_size++] = UpperAscii(after_dash[0]);
  return outcome;
}

ParseOutcome MissingValue() {
  ParseOutcome outcome;
  outcome.status = ParseOutcome::kMissingValue;
  return outcome;
}

ParseOutcome NoMemory() {
  ParseOutcome outcome;
  outcome.status = ParseOutcome::kNoMemory;
  return outcome;
}

// The quote that closes a quoted value begun at `start`: the next `quote`
// that is not one of a pair, for two quotes of the kind that opened the
// value stand for one, as in a REXX string. kNone when it is never closed.
size_t ClosingQuote(std::string_view text, size_t start, char quote, bool* doubled) {
  size_t at = text.find(quote, start);
  while (at != kNone && at + 1 < text.size() && text[at + 1] == quote) {
    *doubled = true;
    at = text.find(quote, at + 2);
  }
  return at;
}

// The value with each pair of quotes made one, kept in `options`.
bool Undouble(std::string_view value, char quote, std::string_view whole, HeaderOptions* options,
              std::string_view* out) {
  Buffer& store = options->undoubled;
  if (store.capacity() == 0 && !store.Reserve(whole.size())) return false;
  size_t begin = store.size();
  for (size_t i = 0; i < value.size();) {
    size_t pair = value.find(quote, i);
    if (pair == kNone) pair = value.size() - 1;
    store.AppendReserved(value.substr(i, pair + 1 - i));
    i = pair + 2;  // past the second of the pair
  }
  *out = std::string_view(store.data() + begin, store.size() - begin);
  return true;
}

}  // namespace

ParseOutcome ParseHeaderOptions(std::string_view text, HeaderOptions* options) {
  size_t pos = 0;
  for (;;) {
    size_t dash = text.find('-', pos);
    if (dash == kNone) return ParseOutcome();
    std::string_view after_dash = text.substr(dash + 1);
    size_t row = SelectRow(after_dash);
    if (row == kHeaderOptionCount) return UnknownOption(after_dash);
    options->present[row] = true;
    if (!kHeaderOptions[row].takes_value) {
      // A flag needs no blank after it: "-NOEL-NODATE" is two options.
      pos = dash + 1;
      continue;
    }

    // Only the blank separates; a tab belongs to the word it is in.
    size_t blank = text.find(' ', dash + 1);
    size_t start = blank == kNone ? kNone : text.find_first_not_of(' ', blank);
    if (start == kNone) return MissingValue();
    size_t end;
    char quote = 0;
    bool doubled = false;
    if (text[start] == '"' || text[start] == '\'') {
      quote = text[start++];
      end = ClosingQuote(text, start, quote, &doubled);
    } else {
      end = text.find(' ', start);
    }
    // A later occurrence of the option replaces the value; an unclosed quote
    // or a last word runs to the end of the string.
    std::string_view value = end == kNone ? text.substr(start) : text.substr(start, end - start);
    if (doubled && !Undouble(value, quote, text, options, &value)) return NoMemory();
    options->value[row] = value;
    if (end == kNone) return ParseOutcome();
    pos = end + 1;
  }
}

}  // namespace voq::headers
