// The interpreter's SAA interface as this package uses it, declared for the
// amd64 ABI, as Regina and ooRexx both offer it: lengths and return codes are unsigned
// long, flags and codes single bytes. Only rexx/ includes this header; the
// logic talks to the interfaces of frame/voqserv.h instead.
#pragma once

extern "C" {

struct RXSTRING {
  unsigned long strlength;
  char* strptr;  // null for an omitted argument
};

struct SHVBLOCK {
  SHVBLOCK* shvnext;
  RXSTRING shvname;
  RXSTRING shvvalue;
  unsigned long shvnamelen;
  unsigned long shvvaluelen;
  unsigned char shvcode;
  unsigned char shvret;
};

// Variable pool request codes (direct forms: names are used exactly as given).
enum : unsigned char { RXSHV_SET = 0, RXSHV_FETCH = 1, RXSHV_DROPV = 2 };

// Registration answers of the host interpreter.
enum : unsigned long {
  RXFUNC_OK = 0,
  RXFUNC_DEFINED = 10,   // the function name is already registered
  RXFUNC_ENTNOTFND = 50, // no entry point of that name
  RXSUBCOM_DUP = 10,     // ooRexx: the environment is already registered in this process
  RXSUBCOM_HELD = 30,    // Regina: the same
};

using RexxFunctionHandler = unsigned long(const char* name, unsigned long argc, RXSTRING* argv,
                                          const char* queue, RXSTRING* result);
using RexxSubcomHandler = unsigned long(RXSTRING* command, unsigned short* flags,
                                        RXSTRING* result);

// Supplied by the interpreter that loads the package; the library is not
// linked against it.
unsigned long RexxRegisterFunctionDll(const char* name, const char* module, const char* entry);
unsigned long RexxRegisterFunctionExe(const char* name, RexxFunctionHandler* entry);
unsigned long RexxDeregisterFunction(const char* name);
unsigned long RexxRegisterSubcomDll(const char* env, const char* module, const char* entry,
                                    unsigned char* user_area, unsigned long drop_authority);
unsigned long RexxRegisterSubcomExe(const char* env, RexxSubcomHandler* entry, unsigned char* user_area);
unsigned long RexxDeregisterSubcom(const char* env, const char* module);
unsigned long RexxVariablePool(SHVBLOCK* request);
void* RexxAllocateMemory(unsigned long size);
unsigned long RexxFreeMemory(void* block);

}  // extern "C"
