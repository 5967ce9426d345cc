// Extension: blocks in page text. A block marker stands alone on its line
// (blanks around it allowed), and the line itself is never written:
//
//   <&*ROW.>  ...  <&/>          the lines for i = 1 to ROW.0, reading ROW.i.
//                                (<&row.x> is ROW.i.X, <&row.> ROW.i itself,
//                                <&row.#> is i)
//   <&+NAME>  ... [<&|> ...] <&/>  the first part when NAME is set and neither
//                                '' nor 0, else the part after <&|>
//   <&-NAME>  ...  <&/>          the lines when NAME is unset, '' or 0
//
// None of "* + - | /" can begin a REXX symbol, so before blocks existed each
// such marker was written back escaped: no page that worked reads otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/buffer.h"
#include "frame/voqserv.h"

namespace voq::output {

// What a page's block structure can be refused for, each with a message of
// its own.
enum class TemplateFault : uint8_t { kNone, kUnclosed, kStray, kTooDeep, kBadCount, kNoMemory };

// Whether `line` is a block marker line. Cheap for the lines that are not:
// most fail at their first character that is not a blank.
bool IsBlockLine(std::string_view line);

// A page as its blocks see it: its lines, in one text, with each block's
// opening line pointing at its end. A plain value (it refers to nothing
// outside itself), so that a parsed page may be kept and rendered again.
class PageTemplate {
 public:
  static constexpr size_t kDeepest = 16;  // blocks within blocks

  enum class Kind : uint8_t { kText, kLoop, kIf, kUnless, kElse, kEnd };
  struct Line {
    uint32_t at;    // the text's start (a block's name, upper-cased, for a marker)
    uint32_t size;
    uint32_t end;   // an opening line: the index of its <&/>; kElse: of its block's
    uint32_t other; // kIf: the index of its <&|>, or of its <&/> without one
    Kind kind;
  };

  // Adds the next line; false when memory runs out.
  bool Add(std::string_view line);
  // Pairs every block's lines. kNone, or the fault with the line it was
  // found at (1-based) and the marker's text in *what.
  TemplateFault Close(size_t* line_number, std::string_view* what);

  bool has_blocks() const { return has_blocks_; }
  size_t size() const { return lines_.size() / sizeof(Line); }
  Line line(size_t i) const;
  std::string_view text(const Line& l) const { return text_.view().substr(l.at, l.size); }

 private:
  bool Push(const Line& l);
  void Set(size_t i, const Line& l);

  Buffer text_;
  Buffer lines_;  // Line records, one after another
  bool has_blocks_ = false;
};

// Where rendered lines go.
class LineOutput {
 public:
  virtual bool Put(std::string_view line) = 0;  // false: memory ran out

 protected:
  ~LineOutput() = default;
};

// The outcome of rendering: the fault, and for kBadCount the count's name
// and text as the page read them (held in `detail`).
struct RenderFault {
  TemplateFault fault = TemplateFault::kNone;
  Buffer detail;  // the loop's ROW.0 name, as resolved
  Buffer value;   // its value, when it had one
  bool value_set = false;
};

// Writes the page's lines with their markers resolved, loops repeated and
// conditions chosen, to `sink`. A loop's count above `max_loop`, unset or no
// whole number stops it with kBadCount; what was put before stays put, so a
// caller that must write nothing on a fault gathers the lines first.
// From line `first` on (lines before it written already, outside any block).
TemplateFault RenderTemplate(VariablePool& pool, const PageTemplate& page, unsigned long max_loop,
                             LineOutput& sink, RenderFault* fault, size_t first = 0);

}  // namespace voq::output
