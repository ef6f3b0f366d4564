// Regular files: fopen, refusing what is not a plain file.
#include <sys/stat.h>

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

}  // namespace plat
