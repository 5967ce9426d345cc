// The package's names, written once. Every other list of them is made from
// this one: the names VOQLoad registers and VOQDrop removes
// (frame/functions.h), the functions the binding registers for them, the
// refusing ones among them (rexx/entry.cpp), and the library's export list,
// from which the build makes the linker's version script and against which a
// test checks the library's dynamic symbols (CMakeLists.txt and
// tests/check_exports.sh read the rows as text, so each stays on one line of
// this form).
//
// X(name, SYMBOL, ordinal, kind):
//   name     as VOQLoad registers it and its messages show it
//   SYMBOL   the exported entry point, or the refusing function's name: the
//            name in upper case
//   ordinal  its place in the export list, as it has always been; 0 for a
//            name the library does not export
//   kind     Function     registered by VOQLoad, exported
//            Refused      registered by VOQLoad with a function that fails
//                         every call as an incorrect one, so that a call can
//                         never be taken for anything else; not exported
//            Unregistered exported but never registered by VOQLoad: a
//                         program that wants it registers it itself with
//                         RxFuncAdd. That is how the package has always been.
//            Environment  the HTML command environment's handler, exported
//
// VOQEscape and VOQDecode are the package's extensions, after the original
// fourteen so that their ordinals stay as they were. VOQField, VOQAppend and
// VOQKeep, extensions too, take ordinals after the host entries'.
#pragma once

// clang-format off
#define VOQ_PACKAGE_NAMES(X)                        \
  X(VOQAssign,     VOQASSIGN,      1, Function)     \
  X(VOQCount,      VOQCOUNT,       2, Function)     \
  X(VOQDrop,       VOQDROP,        3, Function)     \
  X(VOQLoad,       VOQLOAD,        4, Function)     \
  X(VOQOut,        VOQOUT,         5, Function)     \
  X(VOQParse,      VOQPARSE,       6, Function)     \
  X(VOQQEnv,       VOQQENV,        7, Function)     \
  X(VOQQMethod,    VOQQMETHOD,     8, Function)     \
  X(VOQSendMail,   VOQSENDMAIL,    0, Refused)      \
  X(VOQSwapClose,  VOQSWAPCLOSE,   0, Refused)      \
  X(VOQSwapCreate, VOQSWAPCREATE,  9, Unregistered) \
  X(VOQSwapIn,     VOQSWAPIN,     10, Function)     \
  X(VOQSwapOpen,   VOQSWAPOPEN,    0, Refused)      \
  X(VOQSwapOut,    VOQSWAPOUT,    11, Function)     \
  X(VOQSwapPurge,  VOQSWAPPURGE,  12, Unregistered) \
  X(VOQUtils,      VOQUTILS,      13, Function)     \
  X(HTML,          HTML,          14, Environment)  \
  X(VOQEscape,     VOQESCAPE,     15, Function)     \
  X(VOQDecode,     VOQDECODE,     16, Function)     \
  X(VOQSession,    VOQSESSION,    17, Function)     \
  X(VOQField,      VOQFIELD,      22, Function)     \
  X(VOQAppend,     VOQAPPEND,     23, Function)     \
  X(VOQKeep,       VOQKEEP,       24, Function)

// Extension: the entries that a host which runs many requests in one process
// calls around each request (declared for hosts in include/voqserv/host.h).
// Exported, never registered with the interpreter. Their ordinals start at 20,
// apart from the functions'.
// H(symbol, ordinal)
#define VOQ_HOST_ENTRIES(H)         \
  H(voqserv_request_begin, 20)      \
  H(voqserv_request_end,   21)
// clang-format on
