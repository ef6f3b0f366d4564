// Regular files: fopen, refusing what is not a plain file; a log file begun
// anew under its own FILE.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform.h"

namespace plat {

std::FILE* OpenRegularFile(const char* sPath, bool bWrite) {
  std::FILE* pFile = std::fopen(sPath, bWrite ? "w" : "r");
  if (pFile == nullptr) return nullptr;
  struct _stat st {};
  if (_fstat(_fileno(pFile), &st) != 0 || (st.st_mode & _S_IFREG) == 0) {
    std::fclose(pFile);
    return nullptr;
  }
  return pFile;
}

bool RollOverFile(std::FILE* pFile, const char* sPath, const char* sOldPath) {
  if (std::fflush(pFile) != 0) return false;
  const int nTarget = _fileno(pFile);
  // Windows renames no open file: the stream's descriptor is pointed at NUL
  // meanwhile, which closes the file.
  const int nNul = _open("NUL", _O_WRONLY | _O_TEXT);
  if (nNul < 0) return false;
  const bool bClosed = _dup2(nNul, nTarget) == 0;
  _close(nNul);
  if (!bClosed) return false;
  std::remove(sOldPath);
  bool bMoved = std::rename(sPath, sOldPath) == 0;
  // A new file (mode "w" is text mode); or, when another program keeps the
  // file from being renamed or no new one can be made, the same one again
  // (renamed back), written on at its end.
  int fd = bMoved ? _open(sPath, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE) : -1;
  if (fd < 0 && bMoved && std::rename(sOldPath, sPath) == 0) bMoved = false;
  if (fd < 0) fd = _open(sPath, _O_WRONLY | _O_APPEND | _O_TEXT);
  if (fd < 0) return false;
  const bool bSwapped = _dup2(fd, nTarget) == 0;
  _close(fd);
  std::fseek(pFile, 0, SEEK_END);
  return bMoved && bSwapped;
}

}  // namespace plat
