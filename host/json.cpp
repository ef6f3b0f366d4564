// JSON writing and the Windows-1252 to UTF-8 conversion of driver texts.
#include "json.h"

#include <cstdio>

namespace dgi {

namespace {

// Windows-1252 0x80..0x9F; 0 where the code page leaves a byte undefined.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Writes one to three bytes, so c must be below 0x10000; the code page table and 0xFFFD stay
// within that. For example 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string* pOut, uint32_t c) {
  if (c < 0x80) {
    *pOut += static_cast<char>(c);
  } else if (c < 0x800) {
    *pOut += static_cast<char>(0xC0 | (c >> 6));
    *pOut += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *pOut += static_cast<char>(0xE0 | (c >> 12));
    *pOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *pOut += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The leading bits give the length: 110 means two bytes, 1110 three, 11110 four. A continuation
  // byte in first place gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the string is refused here, which also keeps the loop below
  // inside the string.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string Utf8FromCp1252(const std::string& s) {
  std::string sOut;
  sOut.reserve(s.size());
  for (unsigned char c : s) {
    uint32_t u = c;
    // Outside 0x80 to 0x9F the byte is already the Unicode code point. Within it, 0x80 becomes
    // 0x20AC and the undefined 0x81 becomes the replacement character 0xFFFD.
    if (c >= 0x80 && c < 0xA0) u = kCp1252High[c - 0x80] != 0 ? kCp1252High[c - 0x80] : 0xFFFD;
    AppendUtf8(&sOut, u);
  }
  return sOut;
}

std::string JsonQuote(const std::string& s) {
  std::string sOut = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Whatever the user typed, the line stays valid JSON.
      const size_t n = Utf8Length(s, i);
      // Just the one bad byte is replaced; scanning resumes at the next byte, so valid text after
      // it survives.
      if (n == 0) {
        sOut += "\ufffd";
      } else {
        sOut.append(s, i, n);
        // The loop's own increment adds the last step.
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '"': sOut += "\\\""; break;
      case '\\': sOut += "\\\\"; break;
      case '\n': sOut += "\\n"; break;
      case '\r': sOut += "\\r"; break;
      case '\t': sOut += "\\t"; break;
      default:
        if (c < 0x20) {
          char sBuf[8];
          std::snprintf(sBuf, sizeof sBuf, "\\u%04x", c);
          sOut += sBuf;
        } else {
          sOut += static_cast<char>(c);
        }
    }
  }
  return sOut + "\"";
}

// Leaves the object ending in a colon, so the caller has to append a value straight away.
void JsonObject::Key(const char* sKey) {
  if (!sBody_.empty()) sBody_ += ',';
  sBody_ += JsonQuote(sKey);
  sBody_ += ':';
}

JsonObject& JsonObject::Str(const char* sKey, const std::string& sUtf8) {
  Key(sKey);
  sBody_ += JsonQuote(sUtf8);
  return *this;
}

JsonObject& JsonObject::Int(const char* sKey, int64_t n) {
  Key(sKey);
  sBody_ += std::to_string(n);
  return *this;
}

JsonObject& JsonObject::Bool(const char* sKey, bool b) {
  Key(sKey);
  sBody_ += b ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(const char* sKey) {
  Key(sKey);
  sBody_ += "null";
  return *this;
}

JsonObject& JsonObject::Ints(const char* sKey, const std::vector<int>& xValues) {
  std::vector<std::string> x;
  for (int n : xValues) x.push_back(std::to_string(n));
  return Raw(sKey, JsonArray(x));
}

// The value goes in unchecked and unquoted; malformed text here breaks the whole line.
JsonObject& JsonObject::Raw(const char* sKey, const std::string& sJson) {
  Key(sKey);
  sBody_ += sJson;
  return *this;
}

JsonObject& JsonObject::Merge(const JsonObject& x) {
  // Returning before the comma keeps an empty object from leaving a dangling one. Keys present in
  // both objects are written twice.
  if (x.sBody_.empty()) return *this;
  if (!sBody_.empty()) sBody_ += ',';
  sBody_ += x.sBody_;
  return *this;
}

// The elements must already be JSON. An empty vector gives "[]".
std::string JsonArray(const std::vector<std::string>& xValues) {
  std::string s = "[";
  for (size_t i = 0; i < xValues.size(); ++i) {
    if (i) s += ',';
    s += xValues[i];
  }
  return s + "]";
}

}  // namespace dgi
