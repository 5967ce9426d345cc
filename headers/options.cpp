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
    if (StartsWithWord(after_dash, abbreviation)) return row;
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

// The length of a value once each of its pairs of quotes is made one: every
// quote in it is one of a pair.
size_t UndoubledSize(std::string_view value, char quote) {
  size_t quotes = 0;
  for (char c : value) quotes += c == quote;
  return value.size() - quotes / 2;
}

// Appends the value with each pair of quotes made one to `store`, which has
// the room, and returns it.
std::string_view Undouble(std::string_view value, char quote, Buffer& store) {
  size_t begin = store.size();
  for (size_t i = 0; i < value.size();) {
    size_t pair = value.find(quote, i);
    if (pair == kNone) pair = value.size() - 1;
    store.AppendReserved(value.substr(i, pair + 1 - i));
    i = pair + 2;  // past the second of the pair
  }
  return std::string_view(store.data() + begin, store.size() - begin);
}

// One step of the scan: the option at or after `pos`, its row and values,
// and where the scan goes on. Options are read in order, one at a time, by
// the parser and again by RepeatedValues.
struct Step {
  enum Kind { kOption, kEnd, kUnknown, kMissingValue };
  Kind kind = kEnd;
  size_t dash = 0;
  size_t row = kHeaderOptionCount;
  size_t count = 0;                      // values read
  std::string_view values[kMostValues];  // as they stand in the string
  char quotes[kMostValues] = {};         // the quote a doubled value's pairs are of
  bool doubled[kMostValues] = {};        // the value holds its quote doubled
  size_t next = kNone;                   // kNone: the string ends with this option
};

// Reads the value that begins at or after the blank at `from` into the
// step's next place, and sets where the scan goes on. False when no value
// follows.
bool ReadValue(std::string_view text, size_t from, Step& step) {
  // Only the blank separates; a tab belongs to the word it is in.
  size_t blank = text.find(' ', from);
  size_t start = blank == kNone ? kNone : text.find_first_not_of(' ', blank);
  if (start == kNone) return false;
  size_t i = step.count++;
  size_t end;
  if (text[start] == '"' || text[start] == '\'') {
    step.quotes[i] = text[start++];
    end = ClosingQuote(text, start, step.quotes[i], &step.doubled[i]);
  } else {
    end = text.find(' ', start);
  }
  // An unclosed quote or a last word runs to the end of the string.
  if (end == kNone) {
    step.values[i] = text.substr(start);
    step.next = kNone;
    return true;
  }
  step.values[i] = text.substr(start, end - start);
  step.next = end + 1;
  return true;
}

// COOKIE's attributes: a value more, when one follows before the next
// option.
bool AttributesFollow(std::string_view text, const Step& step) {
  if (step.next == kNone) return false;
  size_t at = text.find_first_not_of(' ', step.next);
  return at != kNone && text[at] != '-';
}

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
  if (!ReadValue(text, dash + 1, step)) {
    step.kind = Step::kMissingValue;
    return step;
  }
  if (step.row == kCookie) {
    // The name read, the value must follow, to the end of the string if
    // need be; then the attributes, when given.
    if (step.next == kNone || !ReadValue(text, step.next - 1, step)) {
      step.kind = Step::kMissingValue;
      return step;
    }
    if (AttributesFollow(text, step)) ReadValue(text, step.next - 1, step);
  }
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
    if (step.row == kHeader && options->header_count++ == 0) {
      options->first_header = step.dash;
      options->first_header_undoubled = options->undoubled.size();
    }
    if (step.row == kCookie && options->cookie_count++ == 0) {
      options->first_cookie = step.dash;
      options->first_cookie_undoubled = options->undoubled.size();
    }
    // A later occurrence of an option replaces its value; HEADER's and
    // COOKIE's are all kept, and read again in order when the block is
    // written.
    for (size_t i = 0; i < step.count; ++i) {
      std::string_view value = step.values[i];
      if (step.doubled[i]) {
        // The store is reserved once, at the string's length, which its
        // values can never exceed together: none of them ever moves.
        if (options->undoubled.capacity() == 0 && !options->undoubled.Reserve(text.size())) return NoMemory();
        value = Undouble(step.values[i], step.quotes[i], options->undoubled);
      }
      if (i == 0) options->value[step.row] = value;
    }
    pos = step.next;
  }
}

RepeatedValues::RepeatedValues(const HeaderOptions& options, size_t row)
    : row_(row),
      text_(options.text),
      pos_(row == kCookie ? options.first_cookie : options.first_header),
      left_(row == kCookie ? options.cookie_count : options.header_count),
      undoubled_(options.undoubled.view()),
      undoubled_pos_(row == kCookie ? options.first_cookie_undoubled : options.first_header_undoubled) {}

bool RepeatedValues::Next(std::string_view (&values)[kMostValues], size_t* count) {
  while (left_ > 0) {
    Step step = ScanOption(text_, pos_);
    if (step.kind != Step::kOption) return false;  // never so after a whole parse
    pos_ = step.next;
    // A value with doubled quotes was kept undoubled, after the ones before
    // it, when the string was parsed.
    for (size_t i = 0; i < step.count; ++i) {
      values[i] = step.values[i];
      if (step.doubled[i]) {
        size_t size = UndoubledSize(step.values[i], step.quotes[i]);
        values[i] = undoubled_.substr(undoubled_pos_, size);
        undoubled_pos_ += size;
      }
    }
    if (step.row == row_) {
      --left_;
      *count = step.count;
      return true;
    }
  }
  return false;
}

}  // namespace voq::headers
