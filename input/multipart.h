// Extension: multipart/form-data request bodies (forms with a file input),
// read from standard input in blocks, never held whole. Text fields become
// FormItem records as URL-encoded ones do; files are streamed into the
// uploads directory under names of the package's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/voqserv.h"
#include "input/form_decode.h"

namespace voq::input {

// The bounds of one body.
struct MultipartLimits {
  size_t max_text = 4096;                      // names and values of all fields, each part one more byte
  unsigned long long max_upload = 10ull << 20;  // the bytes of all files together
  std::string_view upload_dir;                 // empty: files are left out
  size_t max_fields = 2000;                    // parts of every kind
  size_t max_files = 100;                      // file parts but empty choices (no file name, no bytes)
};

// A stored file, for the field of the same index.
struct StoredFile {
  const char* path = nullptr;  // null: the field is text (or a file left out, or none chosen)
  unsigned long long size = 0;
  char* type = nullptr;  // the part's Content-Type, zero-terminated; null when it gave none
};

// The fields of a body. Each record's name and value live in one block of
// their own (the value first, zero-terminated, then the name); value is
// never null.
struct MultipartForm {
  FormItem* items = nullptr;
  StoredFile* files = nullptr;  // one per item
  int count = 0;
  int capacity = 0;
  char* left_out_name = nullptr;  // the first file field left out for want of an uploads directory
  size_t text_size = 0;           // what the fields count against their bound

  MultipartForm() = default;
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;
  ~MultipartForm() { Release(); }
  void Release();
};

enum class MultipartOutcome : uint8_t {
  kStored,
  kMalformed,      // detail says how
  kTextTooLong,    // the fields pass max_text
  kUploadTooLong,  // the files pass max_upload
  kCannotStore,    // the uploads directory cannot take a file
  kNoMemory,
  kTooManyFields,  // more parts than max_fields
  kTooManyFiles,   // more file parts than max_files
};

// The boundary parameter of a multipart/form-data CONTENT_TYPE (media type
// and parameter names of any case, the value quoted or not). False when the
// type is another; an empty *boundary then, or for a type without a usable
// boundary (none, two, or one longer than 70 characters), and *problem (when
// given) says which, as a static text.
bool MultipartBoundary(std::string_view content_type, std::string_view* boundary, const char** problem = nullptr);

// Reads a body of `length` characters with the given boundary from `in` and
// fills `form`. On any outcome but kStored nothing is kept: every file made
// is removed and `form` is empty. *consumed is the count of characters read.
// `detail` (for kMalformed) is a static text.
MultipartOutcome ReadMultipart(Input& in, size_t length, std::string_view boundary, const MultipartLimits& limits,
                               MultipartForm* form, size_t* consumed, const char** detail);

// The files stored in this process and not yet removed (platform/upload_store.h
// keeps them). The first file stored registers RemoveStoredFiles to run at
// exit; tests call it directly. A file the program renamed away is no longer
// there and is left alone.
void RemoveStoredFiles();
int StoredFileCount();

}  // namespace voq::input
