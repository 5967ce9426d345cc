#include <cstring>

#include "frame/buffer.h"
#include "frame/messages.h"
#include "frame/stem.h"
#include "output/fetch_cache.h"
#include "output/functions.h"
#include "output/substitute.h"
#include "output/template.h"
#include "platform/page_file.h"

namespace voq::output {

namespace {

constexpr StemRule kStemRule = {16, "VOQ_OUT."};

// A source names a page file when it has a "." and the part from its last
// "." holds "HTM" in any case: "index.htm", "news.shtml", "version 1.2 HTML".
bool NamesPageFile(std::string_view source) {
  size_t dot = source.rfind('.');
  if (dot == std::string_view::npos) return false;
  for (size_t i = dot + 1; i + 3 <= source.size(); ++i)
    if (SameWord(source.substr(i, 3), "HTM")) return true;
  return false;
}

// Page names often come from request data: one with a ".." component,
// between "\" or "/" separators, would reach files outside the document root.
bool LeavesDocumentRoot(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Where the substituted lines go: standard output, or the elements of a stem
// gathered in one batch and sent at the end.
class LineSink {
 public:
  LineSink(Host& host, std::string_view stem) : host_(host), to_stem_(!stem.empty()), elements_(stem) {}

  void Put(std::string_view line) {
    if (to_stem_)
      elements_.Add(line);
    else
      host_.out.WriteLine(line);
  }

  // Sets every element of the stem and stem.0 with one interpreter call.
  void Finish() {
    if (to_stem_) elements_.Send(host_.pool);
  }

  // Takes back every line put since standard output's `mark`: false when
  // some of them have left the process.
  bool TakeBack(size_t mark) {
    if (!to_stem_) return host_.out.TakeBack(mark);
    elements_.Clear();
    return true;
  }

 private:
  Host& host_;
  bool to_stem_;  // false: standard output
  StemElements elements_;
};

enum class Outcome { kDone, kNoMemory, kReadFailed, kRefused };

Outcome PutLine(VariablePool& pool, std::string_view line, Buffer& substituted, LineSink& sink) {
  if (!SubstituteVariables(pool, line, substituted)) return Outcome::kNoMemory;
  sink.Put(substituted.view());
  return Outcome::kDone;
}

// Lines are read as zero-terminated text: a line ends at its first zero byte.
// A page is written line by line as it always was, up to a line that holds
// a block's marker alone: then *blocks is set, that line is not put, and
// *put counts the lines that were. The substitution tells of such a marker
// when it writes one back, so a page without blocks pays nothing for them.
Outcome PutPage(VariablePool& pool, platform::PageFile& page, Buffer& substituted, LineSink& sink, bool* blocks,
                size_t* put) {
  std::string_view line;
  while (page.ReadTextLine(&line)) {
    bool marker = false;
    if (!SubstituteVariables(pool, line, substituted, nullptr, &marker)) return Outcome::kNoMemory;
    if (marker && IsBlockLine(line)) {
      *blocks = true;
      return Outcome::kDone;
    }
    sink.Put(substituted.view());
    ++*put;
  }
  return page.failed() ? Outcome::kReadFailed : Outcome::kDone;
}

// A page with blocks writes nothing when it is refused: its lines are held
// until the last one is rendered (a stem's elements are held in their batch
// anyway).
class HeldLines final : public LineOutput {
 public:
  HeldLines(LineSink& sink, bool to_stem) : sink_(sink), to_stem_(to_stem) {}
  bool Put(std::string_view line) override {
    if (to_stem_) {
      sink_.Put(line);
      return true;
    }
    return held_.Append(line) && held_.Append('\n');
  }
  void Release(Output& out) {
    if (!to_stem_) out.Write(held_.view());
  }

 private:
  LineSink& sink_;
  bool to_stem_;
  Buffer held_;
};

// The marker as the page wrote it (its name upper-cased), for a message.
bool MarkerText(PageTemplate::Kind kind, std::string_view name, Buffer& out) {
  static constexpr char kSigils[] = " *+-|/";  // by Kind
  return out.Append("<&") && out.Append(kSigils[static_cast<int>(kind)]) && out.Append(name) && out.Append('>');
}

// Sets the message of a page refused for its blocks.
void ReportBlockFault(Call& call, TemplateFault fault, const PageTemplate& page, size_t line_number,
                      std::string_view what, const RenderFault& render, unsigned long max_loop) {
  char line_digits[24], bound_digits[24];
  std::string_view line_text = FormatDecimal(static_cast<long long>(line_number), line_digits);
  Buffer marker, count;
  switch (fault) {
    case TemplateFault::kUnclosed:
    case TemplateFault::kTooDeep: {
      PageTemplate::Line l = page.line(line_number - 1);
      if (!MarkerText(l.kind, what, marker)) break;
      std::string_view deepest = FormatDecimal(PageTemplate::kDeepest, bound_digits);
      std::string_view m = marker.view();
      const std::string_view* inserts[] = {&m, &line_text, &deepest};
      int index = fault == TemplateFault::kUnclosed ? kMsgBlockUnclosed : kMsgBlockTooDeep;
      call.result.SetCode(SetMessage(call.host.pool, index, 3, inserts));
      return;
    }
    case TemplateFault::kStray: {
      const std::string_view* inserts[] = {&what, &line_text};
      call.result.SetCode(SetMessage(call.host.pool, kMsgBlockStray, 2, inserts));
      return;
    }
    case TemplateFault::kBadCount: {
      std::string_view name = render.detail.view();
      if (!count.Append('"') || !count.Append(render.value.view()) || !count.Append('"')) break;
      std::string_view value = render.value_set ? count.view() : std::string_view("not set");
      std::string_view bound = FormatDecimal(static_cast<long long>(max_loop), bound_digits);
      const std::string_view* inserts[] = {&name, &value, &bound};
      call.result.SetCode(SetMessage(call.host.pool, kMsgLoopBadCount, 3, inserts));
      return;
    }
    case TemplateFault::kNone:
    case TemplateFault::kNoMemory:
      break;
  }
  Report(call, kMsgNoMemory);
}

// Writes a page that has blocks: refused whole, or rendered whole, from
// line `first` on.
Outcome PutBlocks(Call& call, VariablePool& pool, PageTemplate& page, unsigned long max_loop, LineSink& sink,
                  bool to_stem, size_t first = 0) {
  size_t line_number = 0;
  std::string_view what;
  RenderFault render;
  TemplateFault fault = page.Close(&line_number, &what);
  HeldLines held(sink, to_stem);
  if (fault == TemplateFault::kNone) fault = RenderTemplate(pool, page, max_loop, held, &render, first);
  if (fault == TemplateFault::kNoMemory) return Outcome::kNoMemory;
  if (fault != TemplateFault::kNone) {
    ReportBlockFault(call, fault, page, line_number, what, render, max_loop);
    return Outcome::kRefused;
  }
  held.Release(call.host.out);
  return Outcome::kDone;
}

// A page with blocks is parsed whole before a line is written, since a
// block's fault anywhere refuses the page.
Outcome ReadPage(platform::PageFile& page, PageTemplate& lines) {
  std::string_view line;
  while (page.ReadTextLine(&line))
    if (!lines.Add(line)) return Outcome::kNoMemory;
  return page.failed() ? Outcome::kReadFailed : Outcome::kDone;
}

// A text of several lines may hold blocks too: a page the program made.
bool SplitText(std::string_view text, PageTemplate& lines) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return lines.Add(text.substr(start));
    if (!lines.Add(text.substr(start, end - start))) return false;
    start = end + 1;
  }
}

bool TextHasBlocks(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (IsBlockLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
      return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Opens the page: the document root followed by the name as the program
// wrote it when such a file exists, so that pages whose names differ only in
// case are each found by their own name; else the name upper-cased, the
// package's own form; else the host's match regardless of case. On failure
// sets the message and the result; the message shows the package's form.
bool OpenPage(Call& call, const SiteConfig& site, std::string_view name, Buffer& path,
              platform::PageFile& page) {
  if (!path.Append(site.DocumentRoot()) || !path.Reserve(name.size())) {
    Report(call, kMsgNoMemory);
    call.host.out.Flush();
    return false;
  }
  size_t name_at = path.size();
  path.AppendReserved(name);
  // Any length is tried: a path too long for the host simply cannot be
  // opened, and message 5 shows it as built.
  bool opened = !LeavesDocumentRoot(name) && page.Open(path.view(), name_at);
  UpperInPlace(path.data() + name_at, name.size());  // from here on the path is for messages
  if (!opened) Report(call, kMsgOutCannotOpen, path.view());
  return opened;
}

}  // namespace

void VoqOut(Call& call, const SiteConfig& site) {
  // The source is required: an omitted one counts as no arguments at all.
  if (call.args.count() == 0 || call.args.omitted(0)) {
    Report(call, kMsgOutNoArguments);
    return;
  }
  // The source is read whole, however long, up to its first zero byte.
  std::string_view source = call.args.text_z(0);
  Buffer path;
  platform::PageFile page;
  if (NamesPageFile(source) && !OpenPage(call, site, source, path, page)) return;

  StemName stem;
  bool to_stem = call.args.count() == 2;
  if (to_stem && !TakeStemArgument(call, 1, kStemRule, &stem)) return;  // an open page closes on return

  LineSink sink(call.host, to_stem ? stem.view() : std::string_view());
  Buffer substituted;
  // A page names its variables again and again; a single line seldom does.
  FetchCache values(call.host.pool);
  PageTemplate lines;
  Outcome outcome;
  if (page.is_open()) {
    // The whole page is held first (most pages fit the file's one block) and
    // written as it always was, line by line. At its first block line the
    // lines written so far are taken back, and the page is read again whole
    // into its blocks' form and rendered, or refused with nothing written.
    // Lines that have left the process already (more than standard output
    // holds: 32 KB before the first block) stay written, and the rest
    // follows them.
    size_t mark = call.host.out.Mark();
    bool blocks = false;
    size_t put = 0;
    outcome = page.HoldWhole() ? PutPage(values, page, substituted, sink, &blocks, &put) : Outcome::kNoMemory;
    if (blocks) {
      size_t first = sink.TakeBack(mark) ? 0 : put;
      page.Rewind();
      if ((outcome = ReadPage(page, lines)) == Outcome::kDone)
        outcome = PutBlocks(call, values, lines, site.max_loop, sink, to_stem, first);
    }
  } else if (TextHasBlocks(source)) {
    outcome = SplitText(source, lines) ? PutBlocks(call, values, lines, site.max_loop, sink, to_stem)
                                       : Outcome::kNoMemory;
  } else {
    outcome = PutLine(call.host.pool, source, substituted, sink);
  }
  if (outcome == Outcome::kDone) sink.Finish();

  // Running out of memory while substituting stops the call: what was written
  // stays written, a stem stays empty. A read error mid-page is reported like a page that cannot
  // be opened, after the lines read before it.
  switch (outcome) {
    case Outcome::kDone:
      Report(call, kMsgOk);
      break;
    case Outcome::kNoMemory:
      Report(call, kMsgNoMemory);
      break;
    case Outcome::kReadFailed:
      Report(call, kMsgOutCannotOpen, path.view());
      break;
    case Outcome::kRefused:  // its message is set
      break;
  }
  call.host.out.Flush();
}

}  // namespace voq::output
