// The form decoding rules read the plainest way, for the fuzz targets to
// check the package against.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace voq::fuzz {

struct FormElement {
  std::string name;    // upper-cased, not decoded
  std::string value;   // every decoded byte
  size_t encoded = 0;  // the characters after the "=" (0 without one)
};

// The elements of `input` (read up to its first zero byte by the caller). A
// "%" stands for a byte only with two hexadecimal digits after it, read here
// by the C library's own conversion.
inline std::vector<FormElement> FormModel(const std::string& input) {
  std::string data = input + "&";
  std::vector<FormElement> elements;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('&', start);
    size_t eq = data.find('=', start);
    FormElement e;
    size_t name_end = eq < end ? eq : end;
    for (size_t i = start; i < name_end; ++i)
      e.name += (data[i] >= 'a' && data[i] <= 'z') ? static_cast<char>(data[i] - 'a' + 'A') : data[i];
    if (eq < end) {
      e.encoded = end - eq - 1;
      for (size_t i = eq + 1; i < end;) {
        if (data[i] == '+') {
          e.value += ' ';
          i += 1;
        } else if (data[i] == '%' && i + 2 < end && std::isxdigit(static_cast<unsigned char>(data[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(data[i + 2]))) {
          e.value += static_cast<char>(std::strtol(data.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 3;
        } else {
          e.value += data[i];
          i += 1;
        }
      }
    }
    elements.push_back(e);
    start = end + 1;
  }
  return elements;
}

}  // namespace voq::fuzz
