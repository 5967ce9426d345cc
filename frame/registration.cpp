/*
 * Walks kFunctionList to register or deregister each name with the interpreter; a name that fails
 * is left out of the count but does not stop the walk.
 */
#include <cstdio>

#include "frame/functions.h"
#include "frame/messages.h"

namespace voq {

void VoqLoad(Call& call, SiteConfig& site, Output& log) {
  Host& host = call.host;
  unsigned loaded = 0;
  for (const FunctionListEntry& f : kFunctionList) {
    unsigned long rc = host.registrar.RegisterFunction(f.name);
    if (rc == 0) {
      ++loaded;
      continue;
    }
    char line[128];
    int n = std::snprintf(line, sizeof line, "Return code %lu from RexxRegisterFunctionDll for %s().\n", rc, f.name);
    log.Write(std::string_view(line, static_cast<size_t>(n)));
    log.Flush();
  }

  // Its row adds nothing to kFunctionList, so it is registered separately and stays out of the
  // count.
  unsigned long rc = host.registrar.RegisterEnvironment("HTML");
  if (rc != 0) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "Return code %lu from RexxRegisterSubcomDll for HTML environment\n", rc);
    log.Write(std::string_view(line, static_cast<size_t>(n)));
    log.Flush();
  }

  LoadSiteConfigOnce(site, host.env, log);
  log.Flush();

  char count[24];
  // Message 3 carries code 0, so the result is 0 even after refusals; with 2 of 20 names refused,
  // only "18 functions were loaded." shows it.
  Report(call, kMsgLoaded, FormatDecimal(loaded, count));
}

void VoqDrop(Call& call) {
  Host& host = call.host;
  unsigned dropped = 0;
  for (const FunctionListEntry& f : kFunctionList)
    if (host.registrar.DeregisterFunction(f.name) == 0) ++dropped;
  // A failure here shows neither in the count nor in the result.
  host.registrar.DeregisterEnvironment("HTML");

  char count[24];
  SetMessage(host.pool, kMsgDropped, FormatDecimal(dropped, count));
  call.result.SetCode(0);  // whatever happened before
}

}  // namespace voq
