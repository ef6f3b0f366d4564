// Regular files opened without following links or blocking on FIFOs, and a
// log file begun anew under its own FILE.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace plat {

namespace {

constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A new, empty file under sPath, where a regular file (or nothing) stands:
// the old one is unlinked first, not truncated. Truncating a file that
// holds data makes some file systems (ext4) write all of it out when the
// file is closed, which is what a driver's stop would then wait for. -1
// when the name holds anything else, or the folder refuses.
int CreateAnew(const char* sPath) {
  struct stat st {};
  if (::lstat(sPath, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(sPath);
  return ::open(sPath, kWriteFlags | O_EXCL, 0666);
}

}  // namespace

std::FILE* OpenRegularFile(const char* sPath, bool bWrite) {
  int fd = bWrite ? CreateAnew(sPath) : -1;
  // Otherwise the file as it stands (a folder that lets it be written but
  // not unlinked, say); no O_TRUNC: it is emptied only once it is known to
  // be a regular one.
  if (fd < 0)
    fd = ::open(sPath, bWrite ? kWriteFlags : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (bWrite && st.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* pFile = ::fdopen(fd, bWrite ? "w" : "r");
  if (pFile == nullptr) ::close(fd);
  return pFile;
}

bool RollOverFile(std::FILE* pFile, const char* sPath, const char* sOldPath) {
  if (std::fflush(pFile) != 0) return false;
  // The old file before goes, so that the rename replaces nothing (a rename
  // over a file makes ext4 write the renamed one out at once).
  struct stat st {};
  if (::lstat(sOldPath, &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(sOldPath);
  if (::rename(sPath, sOldPath) != 0) return false;
  const int fd = CreateAnew(sPath);
  if (fd < 0) {
    // No new file: the file goes back under its name and is written on.
    ::rename(sOldPath, sPath);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int nTarget = ::fileno(pFile);
  const bool bSwapped = ::dup2(fd, nTarget) >= 0;
  ::close(fd);
  if (!bSwapped) return false;
  ::fcntl(nTarget, F_SETFD, FD_CLOEXEC);
  // The stream's idea of its position is the old file's.
  std::fseek(pFile, 0, SEEK_END);
  return true;
}

}  // namespace plat
