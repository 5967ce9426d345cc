// The form decoding rules read the plainest way, for the fuzz targets to
// check the package against.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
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

// The bound on elements: a form of more than `most` is refused (message 55)
// before anything is decoded. Its elements are one more than its "&"s.
inline bool FormWithinFields(const std::string& input, size_t most) {
  size_t elements = 1;
  for (char c : input) elements += c == '&';
  return elements <= most;
}

inline std::string TrimBlanks(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The pairs of a cookie header: split at ";", blanks around a pair and its
// "=" trimmed, blank pairs none, names upper-cased (a to z), one pair of
// double quotes around a value removed.
inline std::vector<std::pair<std::string, std::string>> CookieModel(const std::string& header) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = TrimBlanks(header.substr(start, end - start));
    start = end + 1;
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string name = TrimBlanks(pair.substr(0, equals));
    std::string value = equals == std::string::npos ? "" : TrimBlanks(pair.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    pairs.emplace_back(name, value);
  }
  return pairs;
}

// The cookies' own bounds: a header longer than `max_bytes`, or of more
// pairs than `max_pairs`, is left out (message 57) and the form still read.
inline bool CookiesLeftOut(const std::string& header, size_t max_bytes, size_t max_pairs) {
  return header.size() > max_bytes || CookieModel(header).size() > max_pairs;
}

// Well-formed UTF-8 read by code points: each sequence decoded as its lead
// byte says, then refused when too short, overlong, a surrogate or above
// U+10FFFF.
inline bool WellFormedUtf8Model(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    unsigned long cp = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = cp << 6 | (next & 0x3F);
    }
    static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace voq::fuzz
