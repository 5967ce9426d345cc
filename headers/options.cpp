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
    if (text[start] == '"' || text[start] == '\'') {
      char quote = text[start++];
      end = text.find(quote, start);
    } else {
      end = text.find(' ', start);
    }
    // A later occurrence of the option replaces the value; an unclosed quote
    // or a last word runs to the end of the string.
    if (end == kNone) {
      options->value[row] = text.substr(start);
      return ParseOutcome();
    }
    options->value[row] = text.substr(start, end - start);
    pos = end + 1;
  }
}

}  // namespace voq::headers
