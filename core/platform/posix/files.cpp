// Regular files opened without following links or blocking on FIFOs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace plat {

std::FILE* OpenRegularFile(const char* sPath, bool bWrite) {
  // No O_TRUNC here: the file is emptied only once it is known to be a
  // regular one.
  const int nFlags = (bWrite ? O_WRONLY | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const int fd = ::open(sPath, nFlags, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (bWrite && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* pFile = ::fdopen(fd, bWrite ? "w" : "r");
  if (pFile == nullptr) ::close(fd);
  return pFile;
}

}  // namespace plat
