/*
 * Turns the package's variable requests and registrations into SAA calls on the interpreter. A
 * batch of requests becomes a linked chain of SHVBLOCKs, passed over in one call where memory
 * allows, and each block's return code is copied back into its request. Fetched values stay in the
 * interpreter's memory until they are released here. Registration looks up each function's address
 * by name and folds the "already there" codes into success.
 */
#include "rexx/interpreter.h"

#include "platform/memory.h"
#include "rexx/entry.h"
#include "rexx/saa.h"

namespace voq::rexx {

namespace {

// The block borrows the request's name and value without copying, so both must stay in place until
// the pool call returns.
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
    // Linking follows Fill, which clears shvnext: block i-1 is already filled, and the last block
    // keeps its null as the chain's end.
    if (i > 0) blocks[i - 1].shvnext = &blocks[i];
  }
  unsigned long rc = RexxVariablePool(blocks);
  for (size_t i = 0; i < count; ++i) requests[i].ret = blocks[i].shvret;
  return rc;
}

}  // namespace

unsigned long InterpreterPool::Send(VarRequest* requests, size_t count) {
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
  // For example, 150 requests go as slices of 64, 64 and 22; the codes are ORed, so a bit set by
  // one slice survives later successes.
  for (size_t done = 0; done < count; done += kOnStack) {
    SHVBLOCK slice[kOnStack];
    size_t n = count - done < kOnStack ? count - done : kOnStack;
    rc |= SendBlocks(slice, requests + done, n);
  }
  return rc;
}

unsigned long InterpreterPool::Fetch(std::string_view name, FetchedValue* out) {
  SHVBLOCK block;
  VarRequest request;
  request.name = name;
  request.code = VarCode::kFetch;
  Fill(block, request);  // a null value pointer: the interpreter allocates the value
  unsigned long rc = RexxVariablePool(&block);
  out->storage = block.shvvalue.strptr;
  out->data = block.shvvalue.strptr;
  out->size = block.shvvalue.strptr ? block.shvvalue.strlength : 0;
  // On failure the block is freed here and *out emptied, so the caller holds nothing to release.
  if (rc != 0 && out->storage != nullptr) {
    RexxFreeMemory(out->storage);
    *out = FetchedValue();
  }
  return rc;
}

void InterpreterPool::Release(FetchedValue* value) {
  if (value->storage != nullptr) RexxFreeMemory(value->storage);
  *value = FetchedValue();
}

unsigned long InterpreterRegistrar::RegisterFunction(const char* name) {
  RexxFunctionHandler* function = FunctionFor(name);
  // A name without a function is refused before the interpreter is asked.
  if (function == nullptr) return RXFUNC_ENTNOTFND;
  unsigned long rc = RexxRegisterFunctionExe(name, function);
  return rc == RXFUNC_DEFINED ? RXFUNC_OK : rc;
}

unsigned long InterpreterRegistrar::DeregisterFunction(const char* name) { return RexxDeregisterFunction(name); }

unsigned long InterpreterRegistrar::RegisterEnvironment(const char* env) {
  unsigned long rc = RexxRegisterSubcomExe(env, HtmlHandler(), nullptr);
  return rc == RXSUBCOM_DUP || rc == RXSUBCOM_HELD ? RXFUNC_OK : rc;
}

unsigned long InterpreterRegistrar::DeregisterEnvironment(const char* env) {
  return RexxDeregisterSubcom(env, nullptr);  // registered by address, so without a module
}

}  // namespace voq::rexx
