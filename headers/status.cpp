#include "headers/status.h"

#include <cstring>
#include <string_view>

namespace voq::headers {

namespace {

bool BeginsWith(const char* text, std::string_view prefix) {
  return text != nullptr && std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// The program's file name, the part of SCRIPT_NAME after its last "/".
bool IsNphProgram(Environment& env) {
  const char* script = env.Get("SCRIPT_NAME");
  if (script == nullptr) return false;
  const char* slash = std::strrchr(script, '/');
  return BeginsWith(slash != nullptr ? slash + 1 : script, "nph-");
}

}  // namespace

StatusForm ChooseStatusForm(Environment& env) {
  if (const char* chosen = env.Get("VOQ_STATUS")) {
    if (SameWord(chosen, "LINE")) return StatusForm::kLine;
    if (SameWord(chosen, "CGI")) return StatusForm::kCgi;
  }
  if (IsNphProgram(env)) return StatusForm::kLine;
  const char* software = env.Get("SERVER_SOFTWARE");
  if (BeginsWith(software, "Apache") || BeginsWith(software, "nginx")) return StatusForm::kCgi;
  return StatusForm::kLine;
}

}  // namespace voq::headers
