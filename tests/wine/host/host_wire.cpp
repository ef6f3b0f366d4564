// Escaping and word splitting of the test host's line protocol.
#include "host_wire.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace wirehost {

namespace {

// Turns any text into printable characters that fit one protocol line, turns it back, and splits a
// command line into words and options. Escape and EscapeWord share EscapeText and differ in
// whether a space becomes \x20; Unescape undoes both. A command goes through Words, then Options,
// and IntOption reads numbers out of the resulting map.
std::string EscapeText(const std::string& s, bool bSpaces) {
  std::string out;
  for (const char c : s) {
    // Plain char may be signed: without this cast a byte such as 0xE4 would be negative and print
    // as FFFFFFE4.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u > 0x7E || (bSpaces && c == ' ')) {
      char sHex[8];
      std::snprintf(sHex, sizeof sHex, "\\x%02X", u);
      out += sHex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Escape(const std::string& s) { return EscapeText(s, false); }

std::string EscapeWord(const std::string& s) { return EscapeText(s, true); }

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 't') {
      // Needs two characters after the x; a shorter tail falls to the last branch, which drops the
      // backslash and keeps the x.
      out += '\t';
    } else if (c == 'x' && i + 2 < s.size()) {
      const std::string sHex = s.substr(i + 1, 2);
      out += static_cast<char>(std::strtoul(sHex.c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> Words(const std::string& sLine) {
  std::istringstream in(sLine);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

std::map<std::string, std::string> Options(const std::vector<std::string>& words, size_t nSkip) {
  std::map<std::string, std::string> opts;
  for (size_t i = nSkip; i < words.size(); i++) {
    const size_t nEq = words[i].find('=');
    if (nEq == std::string::npos) opts[words[i]] = "";
    else opts[words[i].substr(0, nEq)] = words[i].substr(nEq + 1);
  }
  return opts;
}

int32_t IntOption(const std::map<std::string, std::string>& opts, const std::string& sKey, int32_t nDefault) {
  const auto it = opts.find(sKey);
  if (it == opts.end() || it->second.empty()) return nDefault;
  char* pEnd = nullptr;
  // Base 0 accepts prefixes, so 0x10 gives 16 and 010 gives 8; trailing text as in 12ab gives the
  // default.
  const long n = std::strtol(it->second.c_str(), &pEnd, 0);
  return *pEnd == '\0' ? static_cast<int32_t>(n) : nDefault;
}

}  // namespace wirehost
