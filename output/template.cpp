#include "output/template.h"

#include <cstring>

#include "frame/text.h"
#include "output/substitute.h"

namespace voq::output {

namespace {

using Kind = PageTemplate::Kind;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The sigil after "<&" that makes a marker a block's, and what it opens or
// closes.
Kind KindOf(char sigil) {
  switch (sigil) {
    case '*': return Kind::kLoop;
    case '+': return Kind::kIf;
    case '-': return Kind::kUnless;
    case '|': return Kind::kElse;
    case '/': return Kind::kEnd;
    default: return Kind::kText;
  }
}

// The block marker that `line` holds alone, blanks around it allowed: its
// kind and its name (after the sigil). kText for any other line. "<&|>" and
// "<&/>" take no name and the others need one: "<&/x>" or "<&*>" stay text
// and are written back escaped, as they always were.
Kind ReadBlockLine(std::string_view line, std::string_view* name) {
  size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (line.size() - at < 4 || line[at] != '<' || line[at + 1] != '&') return Kind::kText;
  Kind kind = KindOf(line[at + 2]);
  if (kind == Kind::kText) return kind;
  size_t close = line.find('>', at + 3);
  if (close == std::string_view::npos) return Kind::kText;
  for (size_t after = close + 1; after < line.size(); ++after)
    if (!IsBlank(line[after])) return Kind::kText;
  *name = line.substr(at + 3, close - at - 3);
  bool named = kind == Kind::kLoop || kind == Kind::kIf || kind == Kind::kUnless;
  return named == !name->empty() ? kind : Kind::kText;
}

constexpr uint32_t kNone = UINT32_MAX;

}  // namespace

bool IsBlockLine(std::string_view line) {
  std::string_view name;
  return ReadBlockLine(line, &name) != Kind::kText;
}

PageTemplate::Line PageTemplate::line(size_t i) const {
  Line l;
  std::memcpy(&l, lines_.view().data() + i * sizeof(Line), sizeof(Line));
  return l;
}

void PageTemplate::Set(size_t i, const Line& l) { std::memcpy(lines_.data() + i * sizeof(Line), &l, sizeof(Line)); }

bool PageTemplate::Push(const Line& l) {
  char* at = lines_.Extend(sizeof(Line));
  if (at == nullptr) return false;
  std::memcpy(at, &l, sizeof(Line));
  return true;
}

bool PageTemplate::Add(std::string_view line) {
  std::string_view name;
  Kind kind = ReadBlockLine(line, &name);
  std::string_view kept = kind == Kind::kText ? line : name;
  // "<&*ROW>" reads the same rows as "<&*ROW.>": a loop's stem ends in ".".
  bool dot = kind == Kind::kLoop && kept.back() != '.';
  if (text_.size() + kept.size() + 1 >= kNone || size() + 1 >= kNone) return false;
  Line l{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(kept.size() + dot), kNone, kNone, kind};
  if (!text_.Append(kept) || (dot && !text_.Append('.')) || !Push(l)) return false;
  // A block's name is read as a variable's: upper-cased once, here.
  if (kind != Kind::kText) {
    UpperInPlace(text_.data() + l.at, l.size);
    has_blocks_ = true;
  }
  return true;
}

TemplateFault PageTemplate::Close(size_t* line_number, std::string_view* what) {
  size_t open[kDeepest];
  size_t depth = 0;
  for (size_t i = 0; i < size(); ++i) {
    Line l = line(i);
    *line_number = i + 1;
    switch (l.kind) {
      case Kind::kText:
        break;
      case Kind::kLoop:
      case Kind::kIf:
      case Kind::kUnless:
        *what = text(l);
        if (depth == kDeepest) return TemplateFault::kTooDeep;
        open[depth++] = i;
        break;
      case Kind::kElse: {
        *what = "<&|>";
        Line block = depth != 0 ? line(open[depth - 1]) : Line{};
        // An "else" belongs to a "+" block, once.
        if (depth == 0 || block.kind != Kind::kIf || block.other != kNone) return TemplateFault::kStray;
        block.other = static_cast<uint32_t>(i);
        Set(open[depth - 1], block);
        break;
      }
      case Kind::kEnd: {
        *what = "<&/>";
        if (depth == 0) return TemplateFault::kStray;
        size_t at = open[--depth];
        Line block = line(at);
        block.end = static_cast<uint32_t>(i);
        if (block.other == kNone) {
          block.other = static_cast<uint32_t>(i);
        } else {
          Line otherwise = line(block.other);
          otherwise.end = static_cast<uint32_t>(i);
          Set(block.other, otherwise);
        }
        Set(at, block);
        break;
      }
    }
  }
  if (depth == 0) return TemplateFault::kNone;
  *line_number = open[depth - 1] + 1;
  *what = text(line(open[depth - 1]));
  return TemplateFault::kUnclosed;
}

namespace {

// The loops in force while a page renders: for each, the stem as the page
// names it and the row of its current pass ("ROW.3."), kept one after the
// other in one text.
class Loops final : public LoopScope {
 public:
  bool Resolve(std::string_view name, std::string_view* row, std::string_view* rest,
               unsigned long* pass) const override {
    for (size_t k = depth_; k-- > 0;) {
      const Frame& f = frames_[k];
      if (name.size() < f.stem.size() || name.substr(0, f.stem.size()) != f.stem) continue;
      *rest = name.substr(f.stem.size());
      // The stem alone, "<&row.>", reads the row's own value, ROW.3: what a
      // numbered list such as VOQParse's VOQ.1 to VOQ.n holds.
      *row = rows_.view().substr(f.row_at, f.row_size - (rest->empty() ? 1 : 0));
      *pass = f.pass;
      return true;
    }
    return false;
  }

  bool empty() const { return depth_ == 0; }

  // The name a block's marker reads: its row within the loops in force.
  bool NameOf(std::string_view name, Buffer& out) const {
    std::string_view row, rest;
    unsigned long pass;
    out.Clear();
    if (!Resolve(name, &row, &rest, &pass)) return out.Append(name);
    return out.Append(row) && out.Append(rest);
  }

  // Enters a loop over `stem` (the page's name) whose rows are `base` i ".".
  bool Enter(std::string_view stem, std::string_view base) {
    Frame& f = frames_[depth_];
    f.stem = stem;
    f.row_at = rows_.size();
    f.base_size = base.size();
    if (!rows_.Append(base)) return false;
    ++depth_;
    return true;
  }
  bool Pass(unsigned long i) {
    Frame& f = frames_[depth_ - 1];
    char digits[24];
    rows_.Truncate(f.row_at + f.base_size);
    if (!rows_.Append(FormatDecimal(static_cast<long long>(i), digits)) || !rows_.Append('.')) return false;
    f.row_size = rows_.size() - f.row_at;
    f.pass = i;
    return true;
  }
  void Leave() { rows_.Truncate(frames_[--depth_].row_at); }

 private:
  struct Frame {
    std::string_view stem;
    size_t row_at = 0;
    size_t base_size = 0;
    size_t row_size = 0;
    unsigned long pass = 0;
  };
  Frame frames_[PageTemplate::kDeepest];
  size_t depth_ = 0;
  Buffer rows_;
};

// Blanks around a count are allowed, as REXX writes none but a program may.
bool ReadCount(std::string_view text, unsigned long largest, unsigned long* out) {
  size_t a = 0, b = text.size();
  while (a < b && IsBlank(text[a])) ++a;
  while (b > a && IsBlank(text[b - 1])) --b;
  if (a == b) return false;
  unsigned long n = 0;
  for (size_t i = a; i < b; ++i) {
    char c = text[i];
    if (c < '0' || c > '9' || n > (largest - static_cast<unsigned long>(c - '0')) / 10) return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  *out = n;
  return true;
}

class Renderer {
 public:
  Renderer(VariablePool& pool, const PageTemplate& page, unsigned long max_loop, LineOutput& sink,
           RenderFault* fault)
      : pool_(pool), page_(page), max_loop_(max_loop), sink_(sink), fault_(fault) {}

  TemplateFault Lines(size_t first, size_t last) {
    for (size_t i = first; i < last;) {
      PageTemplate::Line l = page_.line(i);
      TemplateFault f = TemplateFault::kNone;
      switch (l.kind) {
        case Kind::kText:
          f = Text(page_.text(l));
          ++i;
          break;
        case Kind::kLoop:
          f = Loop(l, i);
          i = l.end + 1;
          break;
        case Kind::kIf:
        case Kind::kUnless:
          f = Condition(l, i);
          i = l.end + 1;
          break;
        case Kind::kElse:
        case Kind::kEnd:  // Close() has paired them: a range never starts at one
          ++i;
          break;
      }
      if (f != TemplateFault::kNone) return f;
    }
    return TemplateFault::kNone;
  }

 private:
  TemplateFault Text(std::string_view text) {
    if (!SubstituteVariables(pool_, text, line_, loops_.empty() ? nullptr : &loops_) || !sink_.Put(line_.view()))
      return TemplateFault::kNoMemory;
    return TemplateFault::kNone;
  }

  // Set, and neither '' nor 0.
  TemplateFault Holds(std::string_view name, bool* holds) {
    if (!loops_.NameOf(name, name_)) return TemplateFault::kNoMemory;
    FetchedValue value;
    *holds = false;
    if (pool_.Fetch(name_.view(), &value) != 0) return TemplateFault::kNone;
    std::string_view text = UpToNul(std::string_view(value.data, value.size));
    *holds = !text.empty() && text != "0";
    pool_.Release(&value);
    return TemplateFault::kNone;
  }

  TemplateFault Condition(const PageTemplate::Line& l, size_t at) {
    bool holds = false;
    TemplateFault f = Holds(page_.text(l), &holds);
    if (f != TemplateFault::kNone) return f;
    if (l.kind == Kind::kUnless) return holds ? TemplateFault::kNone : Lines(at + 1, l.end);
    if (holds) return Lines(at + 1, l.other);
    return l.other == l.end ? TemplateFault::kNone : Lines(l.other + 1, l.end);
  }

  // The count ROW.0 of the loop's row stem, read once before the first pass.
  TemplateFault Count(unsigned long* count) {
    if (!name_.Append('0')) return TemplateFault::kNoMemory;
    FetchedValue value;
    bool set = pool_.Fetch(name_.view(), &value) == 0;
    std::string_view text = set ? UpToNul(std::string_view(value.data, value.size)) : std::string_view();
    bool whole = set && ReadCount(text, max_loop_, count);
    if (!whole) {
      fault_->detail.Clear();
      fault_->value.Clear();
      fault_->value_set = set;
      if (!fault_->detail.Append(name_.view()) || (set && !fault_->value.Append(text))) {
        if (set) pool_.Release(&value);
        return TemplateFault::kNoMemory;
      }
    }
    if (set) pool_.Release(&value);
    name_.Truncate(name_.size() - 1);
    return whole ? TemplateFault::kNone : TemplateFault::kBadCount;
  }

  TemplateFault Loop(const PageTemplate::Line& l, size_t at) {
    std::string_view stem = page_.text(l);  // ends in "." (see Add)
    if (!loops_.NameOf(stem, name_)) return TemplateFault::kNoMemory;
    unsigned long count = 0;
    TemplateFault f = Count(&count);
    if (f != TemplateFault::kNone) return f;
    if (!loops_.Enter(stem, name_.view())) return TemplateFault::kNoMemory;
    for (unsigned long i = 1; i <= count && f == TemplateFault::kNone; ++i)
      f = loops_.Pass(i) ? Lines(at + 1, l.end) : TemplateFault::kNoMemory;
    loops_.Leave();
    return f;
  }

  VariablePool& pool_;
  const PageTemplate& page_;
  unsigned long max_loop_;
  LineOutput& sink_;
  RenderFault* fault_;
  Loops loops_;
  Buffer line_;  // one substituted line at a time
  Buffer name_;  // a block's resolved name
};

}  // namespace

TemplateFault RenderTemplate(VariablePool& pool, const PageTemplate& page, unsigned long max_loop,
                             LineOutput& sink, RenderFault* fault, size_t first) {
  Renderer renderer(pool, page, max_loop, sink, fault);
  return renderer.Lines(first, page.size());
}

}  // namespace voq::output
