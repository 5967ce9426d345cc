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

// The embedding side, for a host program that runs REXX programs itself
// (Regina's forms; ooRexx declares RexxStart and the queue calls otherwise).
extern "C" {

// One system exit to install: its registered name and the exit code.
struct RXSYSEXIT {
  const char* sysexit_name;
  long sysexit_code;  // RXENDLST ends the list
};
enum : long { RXENDLST = 0 };

// When a queued line was added, as RexxPullQueue reports it.
struct REXXDATETIME {
  unsigned short hours, minutes, seconds, hundredths;
  unsigned short day, month, year, weekday;
  unsigned long microseconds, yearday;
  unsigned short valid;
};

// How a program is called, and the external data queue's flags and answers.
enum : long { RXCOMMAND = 0, RXSUBROUTINE = 1, RXFUNCTION = 2 };
enum : unsigned long {
  RXQUEUE_FIFO = 0,
  RXQUEUE_NOWAIT = 0,
  RXQUEUE_OK = 0,
  RXQUEUE_EMPTY = 8,
};

// Runs a program. With instore given, instore[0] is the source and
// instore[1] its tokenised image: empty on the first call, when the
// interpreter fills it (freed with RexxFreeMemory); a later call given the
// image runs it without reading or tokenising the source again. The result
// string, when the interpreter allocates it, is freed the same way.
unsigned long RexxStart(long argc, RXSTRING* argv, const char* name, RXSTRING* instore,
                        const char* environment, long call_type, RXSYSEXIT* exits,
                        short* return_code, RXSTRING* result);
// Takes the first line off a queue; the line's memory is the caller's, freed
// with RexxFreeMemory.
unsigned long RexxPullQueue(const char* queue, RXSTRING* line, REXXDATETIME* added,
                            unsigned long wait);
// Whether a function is registered: RXFUNC_OK when it is. Any call of the
// interface starts the interpreter's per-process state when it is not.
unsigned long RexxQueryFunction(const char* name);
// Regina: ends the interpreter's per-process state (its environments,
// queues, registrations, open streams); the next call of the interface
// starts it afresh, as in a new process.
int ReginaCleanup(void);

}  // extern "C"
