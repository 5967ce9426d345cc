#include <cstring>

#include "frame/buffer.h"
#include "frame/messages.h"
#include "frame/stem.h"
#include "output/fetch_cache.h"
#include "output/functions.h"
#include "output/page_cache.h"
#include "output/substitute.h"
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

 private:
  Host& host_;
  bool to_stem_;  // false: standard output
  StemElements elements_;
};

enum class Outcome { kDone, kNoMemory, kReadFailed };

Outcome PutLine(VariablePool& pool, std::string_view line, Buffer& substituted, LineSink& sink) {
  if (!SubstituteVariables(pool, line, substituted)) return Outcome::kNoMemory;
  sink.Put(substituted.view());
  return Outcome::kDone;
}

// Lines are read as zero-terminated text: a line ends at its first zero byte.
Outcome PutPage(VariablePool& pool, platform::PageFile& page, Buffer& substituted, LineSink& sink) {
  std::string_view line;
  while (page.ReadTextLine(&line)) {
    Outcome outcome = PutLine(pool, line, substituted, sink);
    if (outcome != Outcome::kDone) return outcome;
  }
  return page.failed() ? Outcome::kReadFailed : Outcome::kDone;
}

// Opens the page: the document root followed by the name as the program
// wrote it when such a file exists, so that pages whose names differ only in
// case are each found by their own name; else the name upper-cased, the
// package's own form; else the host's match regardless of case. On failure
// sets the message and the result; the message shows the package's form.
bool OpenPage(Call& call, const SiteConfig& site, std::string_view name, Buffer& path, PageCache* pages,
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
  bool opened = !LeavesDocumentRoot(name) &&
                (pages != nullptr ? pages->Open(path.view(), name_at, call.host.now(), page) : page.Open(path.view(), name_at));
  UpperInPlace(path.data() + name_at, name.size());  // from here on the path is for messages
  if (!opened) Report(call, kMsgOutCannotOpen, path.view());
  return opened;
}

}  // namespace

void VoqOut(Call& call, const SiteConfig& site, PageCache* pages) {
  // The source is required: an omitted one counts as no arguments at all.
  if (call.args.count() == 0 || call.args.omitted(0)) {
    Report(call, kMsgOutNoArguments);
    return;
  }
  // The source is read whole, however long, up to its first zero byte.
  std::string_view source = call.args.text_z(0);
  Buffer path;
  platform::PageFile page;
  if (NamesPageFile(source) && !OpenPage(call, site, source, path, pages, page)) return;

  StemName stem;
  bool to_stem = call.args.count() == 2;
  if (to_stem && !TakeStemArgument(call, 1, kStemRule, &stem)) return;  // an open page closes on return

  LineSink sink(call.host, to_stem ? stem.view() : std::string_view());
  Buffer substituted;
  // A page names its variables again and again; a single line seldom does.
  FetchCache values(call.host.pool);
  Outcome outcome = page.is_open() ? PutPage(values, page, substituted, sink)
                                   : PutLine(call.host.pool, source, substituted, sink);
  if (outcome == Outcome::kDone) sink.Finish();
  page.Close();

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
  }
  call.host.out.Flush();
}

}  // namespace voq::output
