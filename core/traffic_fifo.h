// Traffic record shared by both drivers: a ring of raw bytes (both
// directions), a ring of frame entries, the dump file with its line formats
// and the message lines. Instantiated by each driver with
// its entry type and a traits type that formats one entry line:
//
//   struct Traits {
//     using Entry = ...;                          // lTime, bSend, nNbBytes, cData
//     static int32_t Tick();                      // the driver tick
//     // One command-FIFO line, newline included; bFull: the variant of the
//     // periodic / stop dump (Ferlane adds its emulation suffix there).
//     static int FormatLine(const Entry&, bool bFull, char* pBuf, size_t nSize);
//     // Optional, default false: the full dump nests the on-demand framing
//     // (plain opening line, lines, closing line) inside the CMD DUMP frame.
//     static constexpr bool kNestedFullDump;
//   };
//
// The interface thread and, in emulation, a host thread both record, so the
// rings, counters and the dump file are kept under one lock of their own. It is
// private: every operation here takes it, and Locked() runs a caller's
// steps under it where several must not be split. It is always the
// innermost lock, and nothing is shown while it is held.
//
// The dump file is a log file (log_file.h): past its limit it is begun
// anew under the same stream, so a file handed out by DumpFile() stays good
// for the whole run.
//
// Order of the file: data; recording; dumps (box and file); message lines
// and dump-file writes; the file.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "log_file.h"
#include "platform.h"

namespace core {

constexpr int kRcvFifoSize = 1024;
constexpr int kCmdFifoSize = 128;
constexpr int kFlushEveryEntries = 120;
constexpr int kMaxMessageLines = 10000;
constexpr int kBoxCmdEntries = 32;

inline constexpr char kCmdDumpOpen[] = "\n=================CMD DUMP===================\n";
inline constexpr char kCmdDumpClose[] = "============================================\n";
inline constexpr char kCmdDumpPlainOpen[] = "\n============================================\n";
inline constexpr char kCmdDumpErrorOpen[] = "\n=====================ERROR==================\n";
static_assert(sizeof(kCmdDumpOpen) - 1 == 46 && sizeof(kCmdDumpClose) - 1 == 45);
static_assert(sizeof(kCmdDumpPlainOpen) - 1 == 46 && sizeof(kCmdDumpErrorOpen) - 1 == 46);
// Between the stop-time command dump and the statistics summary.
inline constexpr char kStopSeparator[] = "\n===============================================\n";
static_assert(sizeof(kStopSeparator) - 1 == 49, "a newline, 47 '=', a newline");

template <class T>
class TrafficFifo {
 public:
  using Entry = typename T::Entry;
  static constexpr int kEntryBytes = sizeof(Entry{}.cData);
  static constexpr bool kNestedFullDump = [] {
    if constexpr (requires { T::kNestedFullDump; }) return T::kNestedFullDump;
    else return false;
  }();

  // ---- data (public for the diagnostics and the tests) ---------------------
  uint8_t cRcvFifo[kRcvFifoSize] = {};
  int32_t nRcvFifoWrPtr = 0;
  Entry xCmdFifo[kCmdFifoSize] = {};
  int32_t nCmdFifoWrPtr = 0;
  int32_t nTotalCmdNb = 0;
  int32_t nLastFlushCmdIndex = 0;
  int32_t nNbLines = 0;

  // Runs fn() under the FIFO lock: steps on the rings that belong together
  // (an emulated frame recorded and flagged, a re-tag walking the ring).
  template <class Fn>
  decltype(auto) Locked(Fn&& fn) {
    plat::LockGuard guard(xFifoLock_);
    return fn();
  }

  // Back to the state at load (rings, indices, counters); the files stay.
  void Clear() {
    plat::LockGuard guard(xFifoLock_);
    std::memset(cRcvFifo, 0, sizeof cRcvFifo);
    for (Entry& e : xCmdFifo) e = Entry{};
    nRcvFifoWrPtr = nCmdFifoWrPtr = 0;
    nTotalCmdNb = nLastFlushCmdIndex = nNbLines = 0;
  }

  // ---- recording ------------------------------------------------------------

  // Opens a new entry when bSent or bNewEntry is set, else continues the
  // newest one; onEntry(entry, bOpened) fills the driver's own fields. Every
  // entry opened counts towards the periodic dump, sent ones included.
  template <class OnEntry>
  void Record(const uint8_t* pBytes, int nCount, bool bSent, bool bNewEntry, OnEntry&& onEntry) {
    plat::LockGuard guard(xFifoLock_);
    const bool bOpen = bSent || bNewEntry;
    if (bOpen) {
      nCmdFifoWrPtr = (nCmdFifoWrPtr + 1) % kCmdFifoSize;
      Entry& e = xCmdFifo[nCmdFifoWrPtr];
      e = Entry{};
      e.lTime = T::Tick();
      e.bSend = bSent ? 1 : 0;
    }
    Entry& e = xCmdFifo[nCmdFifoWrPtr];
    onEntry(e, bOpen);
    for (int i = 0; i < nCount; i++) {
      nRcvFifoWrPtr = (nRcvFifoWrPtr + 1) % kRcvFifoSize;
      cRcvFifo[nRcvFifoWrPtr] = pBytes[i];
      // Bytes past the entry's capacity go to the byte ring only.
      if (e.nNbBytes >= 0 && e.nNbBytes < kEntryBytes) e.cData[e.nNbBytes++] = pBytes[i];
    }
    if (bOpen) nTotalCmdNb++;
    if (nTotalCmdNb - nLastFlushCmdIndex > kFlushEveryEntries - 1) {
      nLastFlushCmdIndex = nTotalCmdNb;
      DumpCmdFifoToFile(xDumpFile_.File());
    }
  }

  // The newest entry; call it inside Locked().
  Entry& Newest() { return xCmdFifo[nCmdFifoWrPtr]; }

  // ---- dumps --------------------------------------------------------------------

  // The whole byte ring, oldest first, 32 lines of 32 bytes.
  std::string RcvFifoText() {
    plat::LockGuard guard(xFifoLock_);
    std::string s;
    s.reserve(kRcvFifoSize * 3 + 32);
    char sByte[4];
    for (int i = 0; i < kRcvFifoSize; i++) {
      std::snprintf(sByte, sizeof sByte, "%02X ", cRcvFifo[(nRcvFifoWrPtr + 1 + i) % kRcvFifoSize]);
      s += sByte;
      if (i % 32 == 31) s += '\n';
    }
    return s;
  }

  // The newest nEntries entry lines, oldest first.
  std::string CmdFifoText(int nEntries, bool bFull) {
    plat::LockGuard guard(xFifoLock_);
    std::string s;
    char sLine[256];
    for (int i = 0; i < nEntries; i++) {
      T::FormatLine(xCmdFifo[EntryIndex(nEntries, i)], bFull, sLine, sizeof sLine);
      s += sLine;
    }
    return s;
  }

  // Message box "RCV FIFO DUMP" with the whole byte ring. The text is taken
  // first: the box is shown without the lock.
  void DumpDbgFifo(plat::Window hWnd) {
    plat::MessageBox(hWnd, RcvFifoText(), "RCV FIFO DUMP", plat::kMbOk | plat::kMbIconInformation);
  }

  // Without a file: message box "CMD FIFO DUMP" with the newest 32 entries.
  // With one: nFileEntries lines framed by the plain or the ERROR opening.
  void DumpCmdFifo(plat::Window hWnd, FILE* pFile, bool bError, int nFileEntries) {
    if (pFile == nullptr) {
      plat::MessageBox(hWnd, CmdFifoText(kBoxCmdEntries, false), "CMD FIFO DUMP",
                       plat::kMbOk | plat::kMbIconInformation);
      return;
    }
    plat::LockGuard guard(xFifoLock_);
    std::fputs(bError ? kCmdDumpErrorOpen : kCmdDumpPlainOpen, pFile);
    WriteCmdLines(pFile, nFileEntries, false);
    std::fputs(kCmdDumpClose, pFile);
    Flush(pFile);
  }

  // The newest 256 bytes, oldest first, 16 lines of 16.
  void DumpDbgFifoToFile(FILE* pFile) {
    if (pFile == nullptr) return;
    plat::LockGuard guard(xFifoLock_);
    std::fputs("\nRCV FIFO DUMP\n", pFile);
    char sLine[16 * 3 + 1];
    for (int nLine = 0; nLine < 16; nLine++) {
      char* pOut = sLine;
      for (int i = 0; i < 16; i++) {
        int nIndex = (nRcvFifoWrPtr - 255 + nLine * 16 + i + kRcvFifoSize) % kRcvFifoSize;
        pOut += std::snprintf(pOut, 4, "%02X ", cRcvFifo[nIndex]);
      }
      std::fprintf(pFile, "%s\n", sLine);
    }
    Flush(pFile);
  }

  // All 128 entries framed by the CMD DUMP lines.
  void DumpCmdFifoToFile(FILE* pFile) {
    if (pFile == nullptr) return;
    plat::LockGuard guard(xFifoLock_);
    std::fputs(kCmdDumpOpen, pFile);
    if constexpr (kNestedFullDump) std::fputs(kCmdDumpPlainOpen, pFile);
    WriteCmdLines(pFile, kCmdFifoSize, true);
    if constexpr (kNestedFullDump) std::fputs(kCmdDumpClose, pFile);
    std::fputs(kCmdDumpClose, pFile);
    Flush(pFile);
  }

  // ---- message lines and dump-file writes ---------------------------------------

  void PrintMessageToFile(FILE* pFile, const char* sText) {
    if (pFile == nullptr) return;
    plat::LockGuard guard(xFifoLock_);
    if (nNbLines >= kMaxMessageLines) return;
    std::fprintf(pFile, "time: %ld - %s\n", static_cast<long>(T::Tick()), sText);
    Flush(pFile);
    nNbLines++;
  }

  // Free text into the dump file (reports, the first line), flushed at once;
  // not counted as a message line. Nothing while the file is not open.
  void WriteToDumpFile(const char* sFormat, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    plat::LockGuard guard(xFifoLock_);
    FILE* pFile = xDumpFile_.File();
    if (pFile == nullptr) return;
    va_list args;
    va_start(args, sFormat);
    std::vfprintf(pFile, sFormat, args);
    va_end(args);
    Flush(pFile);
  }

  // ---- the file ------------------------------------------------------------------------

  // The dump file (null while it is not open), for the operations above
  // that take a file; nothing outside writes to it directly.
  FILE* DumpFile() {
    plat::LockGuard guard(xFifoLock_);
    return xDumpFile_.File();
  }

  bool OpenDumpFile(const char* sName) {
    plat::LockGuard guard(xFifoLock_);
    return xDumpFile_.Open(sName);
  }
  void CloseDumpFile() {
    plat::LockGuard guard(xFifoLock_);
    xDumpFile_.Close();
  }
  // The size past which the dump file is begun anew (the tests make it small).
  void SetDumpFileLimit(int64_t nBytes) {
    plat::LockGuard guard(xFifoLock_);
    xDumpFile_.SetLimit(nBytes);
  }

  // The stop: the whole command FIFO, the separator and the summary, then
  // the file is closed. Nothing writes to it afterwards.
  void CloseDumpFileWithSummary(const std::string& sSummary) {
    plat::LockGuard guard(xFifoLock_);
    FILE* pFile = xDumpFile_.File();
    if (pFile == nullptr) return;
    DumpCmdFifoToFile(pFile);
    std::fputs(kStopSeparator, pFile);
    std::fputs(sSummary.c_str(), pFile);
    std::fflush(pFile);
    xDumpFile_.Close();
  }

 private:
  // Index of the i-th of the newest nEntries entries, oldest first.
  int EntryIndex(int nEntries, int i) const {
    return (nCmdFifoWrPtr - nEntries + 1 + i + 2 * kCmdFifoSize) % kCmdFifoSize;
  }

  void WriteCmdLines(FILE* pFile, int nEntries, bool bFull) {
    char sLine[256];
    for (int i = 0; i < nEntries; i++) {
      T::FormatLine(xCmdFifo[EntryIndex(nEntries, i)], bFull, sLine, sizeof sLine);
      std::fputs(sLine, pFile);
    }
  }

  // Every write to a file here ends with it: the file is flushed, and the
  // dump file kept to its size (after a whole block, never inside one).
  void Flush(FILE* pFile) {
    std::fflush(pFile);
    if (pFile == xDumpFile_.File()) xDumpFile_.KeepBounded();
  }

  LogFile xDumpFile_;
  plat::Lock xFifoLock_;
};

// Appends "%02X " for each byte; returns the new end.
inline char* FormatHexBytes(char* pOut, const char* pEnd, const uint8_t* pBytes, int nCount) {
  for (int i = 0; i < nCount && pEnd - pOut > 3; i++) pOut += std::snprintf(pOut, 4, "%02X ", pBytes[i]);
  return pOut;
}

}  // namespace core

// The FIFO dumps and message lines under a driver's own names
// (DCCU_DumpCmdFifo, DCPU_DumpCmdFifo ..., and P##DumpLine, a message line
// into the dump file), in the driver's namespace where
// its xFifo is known; nFileEntries: how many entries DumpCmdFifo writes to
// a file (the box always shows 32).
#define DGI_FIFO_OPERATIONS(P, nFileEntries)                                                                    \
  inline void P##DumpDbgFifo(plat::Window hWnd) { xFifo.DumpDbgFifo(hWnd); }                                    \
  inline void P##DumpDbgFifoToFile(FILE* pFile) { xFifo.DumpDbgFifoToFile(pFile); }                             \
  inline void P##DumpCmdFifo(plat::Window hWnd, FILE* pFile, int bError) {                                      \
    xFifo.DumpCmdFifo(hWnd, pFile, bError != 0, nFileEntries);                                                  \
  }                                                                                                             \
  inline void P##DumpCmdFifoToFile(FILE* pFile) { xFifo.DumpCmdFifoToFile(pFile); }                             \
  inline void P##PrintMessageToFile(FILE* pFile, const char* sText) { xFifo.PrintMessageToFile(pFile, sText); } \
  /* One message line into the dump file; nothing while it is not open. */                                      \
  inline void P##DumpLine(const char* sText) { xFifo.PrintMessageToFile(xFifo.DumpFile(), sText); }
