// A driver's dump file opened in the temporary folder for a test, and read
// back as the driver wrote it (every write of the driver is flushed).
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dgitest {

template <class Fifo>
class DumpFileTap {
 public:
  explicit DumpFileTap(Fifo& fifo) : fifo_(fifo) {
    static std::atomic<int> nNext{0};
    sPath_ = (std::filesystem::temp_directory_path() /
              ("dgi_dump_" + std::to_string(getpid()) + "_" + std::to_string(nNext++) + ".txt"))
                 .string();
    bOpen_ = fifo_.OpenDumpFile(sPath_.c_str());
  }
  ~DumpFileTap() {
    fifo_.CloseDumpFile();
    std::error_code ec;
    std::filesystem::remove(sPath_, ec);
  }
  DumpFileTap(const DumpFileTap&) = delete;
  DumpFileTap& operator=(const DumpFileTap&) = delete;

  bool Ok() const { return bOpen_; }
  const std::string& Path() const { return sPath_; }

  // Everything written so far.
  std::string All() const {
    std::ifstream in(sPath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The lines written since the last call, a message line's "time: N - "
  // taken off.
  std::vector<std::string> TakeLines() {
    const std::string s = All();
    std::vector<std::string> lines;
    std::istringstream in(s.substr(nTaken_ < s.size() ? nTaken_ : s.size()));
    nTaken_ = s.size();
    for (std::string sLine; std::getline(in, sLine);) {
      if (sLine.rfind("time: ", 0) == 0) {
        const size_t p = sLine.find(" - ");
        if (p != std::string::npos) sLine = sLine.substr(p + 3);
      }
      lines.push_back(sLine);
    }
    return lines;
  }

  // How many message lines with exactly this text were written.
  int CountMessages(const std::string& sText) const {
    const std::string s = All();
    const std::string sLine = " - " + sText + "\n";
    int n = 0;
    for (size_t p = s.find(sLine); p != std::string::npos; p = s.find(sLine, p + 1)) n++;
    return n;
  }

 private:
  Fifo& fifo_;
  std::string sPath_;
  bool bOpen_ = false;
  size_t nTaken_ = 0;
};

}  // namespace dgitest
