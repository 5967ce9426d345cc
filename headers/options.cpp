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

// One step of the scan: the option at or after `pos`, its row and value,
// and where the scan goes on. Options are read in order, one at a time, by
// the parser and again by HeaderValues.
struct Step {
  enum Kind { kOption, kEnd, kUnknown, kMissingValue };
  Kind kind = kEnd;
  size_t dash = 0;
  size_t row = kHeaderOptionCount;
  std::string_view value;
  size_t next = kNone;  // kNone: the string ends with this option
};

Step ScanOption(std::string_view text, size_t pos) {
  Step step;
  if (pos == kNone) return step;
  size_t dash = text.find('-', pos);
  if (dash == kNone) return step;
  step.dash = dash;
  step.row = SelectRow(text.substr(dash + 1));
  if (step.row == kHeaderOptionCount) {
    step.kind = Step::kUnknown;
    return step;
  }
  step.kind = Step::kOption;
  if (!kHeaderOptions[step.row].takes_value) {
    // A flag needs no blank after it: "-NOEL-NODATE" is two options.
    step.next = dash + 1;
    return step;
  }

  // Only the blank separates; a tab belongs to the word it is in.
  size_t blank = text.find(' ', dash + 1);
  size_t start = blank == kNone ? kNone : text.find_first_not_of(' ', blank);
  if (start == kNone) {
    step.kind = Step::kMissingValue;
    return step;
  }
  size_t end;
  if (text[start] == '"' || text[start] == '\'') {
    char quote = text[start++];
    end = text.find(quote, start);
  } else {
    end = text.find(' ', start);
  }
  // An unclosed quote or a last word runs to the end of the string.
  if (end == kNone) {
    step.value = text.substr(start);
    return step;
  }
  step.value = text.substr(start, end - start);
  step.next = end + 1;
  return step;
}

}  // namespace

ParseOutcome ParseHeaderOptions(std::string_view text, HeaderOptions* options) {
  options->text = text;
  size_t pos = 0;
  for (;;) {
    Step step = ScanOption(text, pos);
    switch (step.kind) {
      case Step::kEnd: return ParseOutcome();
      case Step::kUnknown: return UnknownOption(text.substr(step.dash + 1));
      case Step::kMissingValue: return MissingValue();
      case Step::kOption: break;
    }
    options->present[step.row] = true;
    // A later occurrence of an option replaces its value; HEADER's are all
    // kept, and read again in order when the block is written.
    options->value[step.row] = step.value;
    if (step.row == kHeader && options->header_count++ == 0) options->first_header = step.dash;
    pos = step.next;
  }
}

bool HeaderValues::Next(std::string_view* value) {
  while (left_ > 0) {
    Step step = ScanOption(text_, pos_);
    if (step.kind != Step::kOption) return false;  // never so after a whole parse
    pos_ = step.next;
    if (step.row == kHeader) {
      --left_;
      *value = step.value;
      return true;
    }
  }
  return false;
}

}  // namespace voq::headers
