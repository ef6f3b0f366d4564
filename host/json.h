// A small JSON writer for dgi's one-object-per-line output. Strings are
// UTF-8; driver texts are Windows-1252 and go through Utf8FromCp1252 first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dgi {

std::string Utf8FromCp1252(const std::string& s);
std::string JsonQuote(const std::string& sUtf8);

class JsonObject {
 public:
  JsonObject& Str(const char* sKey, const std::string& sUtf8);
  JsonObject& Int(const char* sKey, int64_t n);
  JsonObject& Bool(const char* sKey, bool b);
  JsonObject& Null(const char* sKey);
  JsonObject& Ints(const char* sKey, const std::vector<int>& xValues);
  JsonObject& Raw(const char* sKey, const std::string& sJson);  // an already formed value
  // Appends the other object's members.
  JsonObject& Merge(const JsonObject& x);
  bool Empty() const { return sBody_.empty(); }
  std::string Text() const { return "{" + sBody_ + "}"; }

 private:
  void Key(const char* sKey);
  std::string sBody_;
};

// "[a,b]" from formed values.
std::string JsonArray(const std::vector<std::string>& xValues);

}  // namespace dgi
