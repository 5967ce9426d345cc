#include "rexx/regina_host.h"

#include <cstring>

#include "frame/functions.h"
#include "platform/memory.h"
#include "rexx/saa.h"

namespace voq::rexx {

namespace {

void Fill(SHVBLOCK& block, const VarRequest& request) {
  block.shvnext = nullptr;
  block.shvname.strptr = const_cast<char*>(request.name.data());
  block.shvname.strlength = request.name.size();
  block.shvnamelen = request.name.size();
  block.shvvalue.strptr = const_cast<char*>(request.value.data());
  block.shvvalue.strlength = request.value.size();
  block.shvvaluelen = request.value.size();
  block.shvcode = static_cast<unsigned char>(request.code);
  block.shvret = 0;
}

unsigned long SendBlocks(SHVBLOCK* blocks, VarRequest* requests, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Fill(blocks[i], requests[i]);
    if (i > 0) blocks[i - 1].shvnext = &blocks[i];
  }
  unsigned long rc = RexxVariablePool(blocks);
  for (size_t i = 0; i < count; ++i) requests[i].ret = blocks[i].shvret;
  return rc;
}

// Which of the names without an entry point this process has registered.
unsigned phantom_registered = 0;

int PhantomIndex(const char* name) {
  for (size_t i = 0; i < kFunctionCount; ++i)
    if (!kFunctionList[i].has_entry_point && std::strcmp(kFunctionList[i].name, name) == 0)
      return static_cast<int>(i);
  return -1;
}

// The library exports its entry points under upper-case names. The
// interpreter looks an entry point up first by exactly the name it is given
// and only then tries other cases, and every miss is a failed search of the
// library's symbols; handed the exported name, it finds it at once.
class ExportedName {
 public:
  explicit ExportedName(const char* name) {
    size_t n = 0;
    for (; name[n] != '\0' && n < sizeof text_ - 1; ++n) text_[n] = UpperAscii(name[n]);
    text_[n] = '\0';
    if (name[n] != '\0') whole_ = name;  // too long to be one of ours: as it was given
  }
  const char* c_str() const { return whole_ != nullptr ? whole_ : text_; }

 private:
  char text_[64];
  const char* whole_ = nullptr;
};

}  // namespace

unsigned long ReginaPool::Send(VarRequest* requests, size_t count) {
  constexpr size_t kOnStack = 64;  // a form's fields and a page's stem lines go beyond
  if (count <= kOnStack) {
    SHVBLOCK blocks[kOnStack];
    return SendBlocks(blocks, requests, count);
  }
  auto* blocks = static_cast<SHVBLOCK*>(AllocateUnfilled(count * sizeof(SHVBLOCK)));  // every field is filled
  if (blocks != nullptr) {
    unsigned long rc = SendBlocks(blocks, requests, count);
    voq::Release(blocks);
    return rc;
  }
  // Short of memory: still every request, in slices.
  unsigned long rc = 0;
  for (size_t done = 0; done < count; done += kOnStack) {
    SHVBLOCK slice[kOnStack];
    size_t n = count - done < kOnStack ? count - done : kOnStack;
    rc |= SendBlocks(slice, requests + done, n);
  }
  return rc;
}

unsigned long ReginaPool::Fetch(std::string_view name, FetchedValue* out) {
  SHVBLOCK block;
  VarRequest request;
  request.name = name;
  request.code = VarCode::kFetch;
  Fill(block, request);  // a null value pointer: the interpreter allocates the value
  unsigned long rc = RexxVariablePool(&block);
  out->storage = block.shvvalue.strptr;
  out->data = block.shvvalue.strptr;
  out->size = block.shvvalue.strptr ? block.shvvalue.strlength : 0;
  if (rc != 0 && out->storage != nullptr) {
    RexxFreeMemory(out->storage);
    *out = FetchedValue();
  }
  return rc;
}

void ReginaPool::Release(FetchedValue* value) {
  if (value->storage != nullptr) RexxFreeMemory(value->storage);
  *value = FetchedValue();
}

unsigned long ReginaRegistrar::RegisterFunction(const char* name, const char* module, const char* entry) {
  ExportedName exported(entry);
  unsigned long rc = RexxRegisterFunctionDll(name, module, exported.c_str());
  if (rc == RXFUNC_DEFINED) return RXFUNC_OK;
  int phantom = PhantomIndex(name);
  if (rc == RXFUNC_ENTNOTFND && phantom >= 0) {
    phantom_registered |= 1u << phantom;
    return RXFUNC_OK;
  }
  return rc;
}

unsigned long ReginaRegistrar::DeregisterFunction(const char* name) {
  int phantom = PhantomIndex(name);
  if (phantom < 0) return RexxDeregisterFunction(name);
  unsigned bit = 1u << phantom;
  if ((phantom_registered & bit) == 0) return RexxDeregisterFunction(name);
  phantom_registered &= ~bit;
  return RXFUNC_OK;
}

unsigned long ReginaRegistrar::RegisterEnvironment(const char* env, const char* module, const char* entry) {
  ExportedName exported(entry);
  unsigned long rc = RexxRegisterSubcomDll(env, module, exported.c_str(), nullptr, 1);
  return rc == RXSUBCOM_HELD ? RXFUNC_OK : rc;
}

unsigned long ReginaRegistrar::DeregisterEnvironment(const char* env, const char* module) {
  return RexxDeregisterSubcom(env, module);
}

}  // namespace voq::rexx
