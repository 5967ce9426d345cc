// Reading the peers' test corpora: a small JSON reader, base64, whole files.
// The corpora stay where they are kept beside the repository; nothing of them
// is copied into the project.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace voq::testing::peers {

// The corpora's folder, or "" when it is absent (the tests then skip).
inline std::string PeerDataDir() {
  // Both a missing path and a path that is not a directory give "", so a plain file at
  // VOQ_PEER_DATA skips the tests too.
  struct stat st;
  return stat(VOQ_PEER_DATA, &st) == 0 && S_ISDIR(st.st_mode) ? std::string(VOQ_PEER_DATA) : std::string();
}

// Binary mode keeps CR and LF as they are stored, which the multipart bodies depend on. *out is
// replaced only once the file has opened; an empty file is a success with an empty string.
inline bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// A JSON value. Strings are kept in UTF-8; Latin1() gives the bytes of a
// string the corpus wrote as latin-1 text (its code points below 256).
struct Json {
  // Tells which of the members below carries the value; the others keep their defaults. A
  // default-built Json is null.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // Kept in document order, duplicates included.
  std::vector<std::pair<std::string, Json>> members;

  // A linear search, so the first of two equal keys wins. The pointer holds until members changes.
  const Json* Find(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  bool Has(const std::string& key) const { return Find(key) != nullptr; }
  // A missing key gives one shared null value, so lookups can be chained: e["data"]["b64"].text is
  // just empty when "data" is absent.
  const Json& operator[](const std::string& key) const {
    static const Json none;
    const Json* j = Find(key);
    return j ? *j : none;
  }
  // Unlike the lookup by key, an index past the end throws std::out_of_range, and so does any
  // index into a value that is not an array.
  const Json& operator[](size_t i) const { return items.at(i); }
  // Anything but an array counts its members, which gives 0 for null, numbers and strings.
  size_t size() const { return kind == kArray ? items.size() : members.size(); }

  std::string Latin1() const {
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        bytes += static_cast<char>(c), ++i;
      } else {  // two-byte sequences only: latin-1 stays below U+0100
        // The lead byte gives the upper bits and the next byte the lower six: C3 A9 becomes (3 <<
        // 6) | 0x29, the single byte E9.
        bytes += static_cast<char>(((c & 0x1f) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
        i += 2;
      }
    }
    return bytes;
  }
};

// A recursive descent over one text. The helpers share the cursor pos_: each starts where the last
// one stopped and leaves it behind what it took, so one reader serves for one document.
class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}
  // Only blanks may follow the value. On false, *out may be partly filled.
  bool Read(Json* out) {
    bool ok = Value(out);
    Blanks();
    return ok && pos_ == s_.size();
  }

 private:
  void Blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }
  // A mismatch leaves the cursor alone, so Value can try the next word at the same place.
  bool Literal(const char* word) {
    std::string w(word);
    if (s_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }
  // Appends one code point in one to four bytes: U+20AC takes the third branch and gives E2 82 AC.
  static void Utf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xc0 | (cp >> 6)), *out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xe0 | (cp >> 12)), *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      *out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      *out += static_cast<char>(0xf0 | (cp >> 18)), *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), *out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  bool Hex4(uint32_t* cp) {
    if (pos_ + 4 > s_.size()) return false;
    *cp = static_cast<uint32_t>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
    pos_ += 4;
    return true;
  }
  // Expects the cursor on the opening quote and appends to *out, so callers pass an empty string.
  // Bytes outside escapes are copied unchanged, which keeps the corpus's UTF-8.
  bool String(std::string* out) {
    ++pos_;  // the opening quote
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xd800 && cp < 0xdc00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            uint32_t low;
            if (!Hex4(&low)) return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          Utf8(cp, out);
          break;
        }
        // The quote, the backslash and the slash stand for themselves.
        default: *out += e;
      }
    }
    if (pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  // The first character after the blanks picks the kind; arrays and objects call Value again for
  // what they hold.
  bool Value(Json* out) {
    Blanks();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '"') {
      out->kind = Json::kString;
      return String(&out->text);
    }
    if (c == '[' || c == '{') {
      bool object = c == '{';
      out->kind = object ? Json::kObject : Json::kArray;
      ++pos_;
      Blanks();
      // An empty container ends here, because the loop below demands an element before it looks
      // for the closing bracket.
      if (pos_ < s_.size() && s_[pos_] == (object ? '}' : ']')) return ++pos_, true;
      for (;;) {
        Blanks();
        if (object) {
          std::string key;
          if (pos_ >= s_.size() || s_[pos_] != '"' || !String(&key)) return false;
          Blanks();
          if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
          // The member is added first and filled in place. The reference stays good because the
          // nested call changes only that member's own lists.
          out->members.emplace_back(key, Json());
          if (!Value(&out->members.back().second)) return false;
        } else {
          out->items.emplace_back();
          if (!Value(&out->items.back())) return false;
        }
        Blanks();
        if (pos_ >= s_.size()) return false;
        char sep = s_[pos_++];
        if (sep == (object ? '}' : ']')) return true;
        if (sep != ',') return false;
      }
    }
    if (Literal("null")) return out->kind = Json::kNull, true;
    if (Literal("true")) return out->kind = Json::kBool, out->boolean = true, true;
    if (Literal("false")) return out->kind = Json::kBool, true;
    size_t used = 0;
    out->kind = Json::kNumber;
    // Only the next 32 characters are copied, not the whole rest of the text; used says how many
    // of them the number took.
    out->number = std::stod(s_.substr(pos_, 32), &used);
    pos_ += used;
    return used > 0;
  }

  // A reference, so the text must outlive the reader, as the local string in ReadJson does.
  const std::string& s_;
  size_t pos_ = 0;
};

// An unreadable file and malformed JSON both give false.
inline bool ReadJson(const std::string& path, Json* out) {
  std::string text;
  return ReadWhole(path, &text) && JsonReader(text).Read(out);
}

// Base64 as the corpora write it: blanks and line ends between the groups.
inline std::string Base64(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;  // padding, blanks, line ends
    // Each letter adds six bits, and a byte leaves once eight are there. "TQ==" gives 19 and 16:
    // twelve bits, whose upper eight are 0x4D, "M"; the four left over are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xff);
    }
  }
  return out;
}

}  // namespace voq::testing::peers
