// The test host's line protocol: one command a line on stdin, one reply
// block on stdout. A block is zero or more detail lines ("box ...",
// "obs ...", "msg ...", "val ...") and a closing line that starts with
// "ok" or "err". Texts travel escaped so that a block stays line-based:
// backslash, \n, \r, \t and \xHH for every other byte outside 0x20-0x7E.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wirehost {

std::string Escape(const std::string& s);
// Escape with the spaces too (\x20): the text is one word of a line.
std::string EscapeWord(const std::string& s);
std::string Unescape(const std::string& s);

// "req SetSpeed addr=3 value=2" -> words {"req", "SetSpeed", "addr=3", "value=2"}.
std::vector<std::string> Words(const std::string& sLine);

// key=value words after the first nSkip words; a key without '=' maps to "".
std::map<std::string, std::string> Options(const std::vector<std::string>& words, size_t nSkip);

// The integer of a key, or the fallback when the key is absent or not a number.
int32_t IntOption(const std::map<std::string, std::string>& opts, const std::string& sKey, int32_t nDefault);

}  // namespace wirehost
