// Traffic record shared by both drivers: a ring of raw bytes (both
// directions), a ring of frame entries, the dump file with its line formats
// and the message lines. Instantiated by each driver with its entry type and
// a traits type that formats one entry line:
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
// rings, counters and files are kept under one lock of their own; it is
// always the innermost lock and nothing is shown while it is held.
//
// Order of the file: data; recording; dumps; message lines; dump file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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

template <class T>
class TrafficFifo {
 public:
  using Entry = typename T::Entry;
  static constexpr int kEntryBytes = sizeof(Entry{}.cData);
  static constexpr bool kNestedFullDump = [] {
    if constexpr (requires { T::kNestedFullDump; })
      return T::kNestedFullDump;
    else
      return false;
  }();

  // ---- data (public for the diagnostics and the tests) ---------------------
  uint8_t cRcvFifo[kRcvFifoSize] = {};
  int32_t nRcvFifoWrPtr = 0;
  Entry xCmdFifo[kCmdFifoSize] = {};
  int32_t nCmdFifoWrPtr = 0;
  int32_t nTotalCmdNb = 0;
  int32_t nLastFlushCmdIndex = 0;
  int32_t nNbLines = 0;
  FILE* pDumpFile = nullptr;
  plat::Lock xFifoLock;

  // ---- recording ------------------------------------------------------------

  // Opens a new entry when bSent or bNewEntry is set, else continues the
  // newest one; onEntry(entry, bOpened) fills the driver's own fields.
  template <class OnEntry>
  void Record(const uint8_t* pBytes, int nCount, bool bSent, bool bNewEntry, OnEntry&& onEntry) {
    plat::LockGuard guard(xFifoLock);
    bool bOpen = bSent || bNewEntry;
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
    if (bNewEntry) nTotalCmdNb++;
    if (nTotalCmdNb - nLastFlushCmdIndex > kFlushEveryEntries - 1) {
      nLastFlushCmdIndex = nTotalCmdNb;
      DumpCmdFifoToFile(pDumpFile);
    }
  }

  Entry& Newest() { return xCmdFifo[nCmdFifoWrPtr]; }

  // ---- dumps ------------------------------------------------------------------

  // The whole byte ring, oldest first, 32 lines of 32 bytes.
  std::string RcvFifoText() {
    plat::LockGuard guard(xFifoLock);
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

  // The newest 256 bytes, oldest first, 16 lines of 16.
  void DumpDbgFifoToFile(FILE* pFile) {
    if (pFile == nullptr) return;
    plat::LockGuard guard(xFifoLock);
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
    std::fflush(pFile);
  }

  // The newest nEntries entry lines, oldest first.
  std::string CmdFifoText(int nEntries, bool bFull) {
    plat::LockGuard guard(xFifoLock);
    std::string s;
    char sLine[256];
    for (int i = 0; i < nEntries; i++) {
      int nIndex = (nCmdFifoWrPtr - nEntries + 1 + i + 2 * kCmdFifoSize) % kCmdFifoSize;
      T::FormatLine(xCmdFifo[nIndex], bFull, sLine, sizeof sLine);
      s += sLine;
    }
    return s;
  }

  void WriteCmdLines(FILE* pFile, int nEntries, bool bFull) {
    char sLine[256];
    for (int i = 0; i < nEntries; i++) {
      int nIndex = (nCmdFifoWrPtr - nEntries + 1 + i + 2 * kCmdFifoSize) % kCmdFifoSize;
      T::FormatLine(xCmdFifo[nIndex], bFull, sLine, sizeof sLine);
      std::fputs(sLine, pFile);
    }
  }

  // All 128 entries framed by the CMD DUMP lines.
  void DumpCmdFifoToFile(FILE* pFile) {
    if (pFile == nullptr) return;
    plat::LockGuard guard(xFifoLock);
    std::fputs(kCmdDumpOpen, pFile);
    if constexpr (kNestedFullDump) std::fputs(kCmdDumpPlainOpen, pFile);
    WriteCmdLines(pFile, kCmdFifoSize, true);
    if constexpr (kNestedFullDump) std::fputs(kCmdDumpClose, pFile);
    std::fputs(kCmdDumpClose, pFile);
    std::fflush(pFile);
  }

  // The on-demand dump written to a file: nEntries lines framed by the plain
  // or the ERROR opening line.
  void DumpCmdFifoLinesToFile(FILE* pFile, int nEntries, bool bError) {
    if (pFile == nullptr) return;
    plat::LockGuard guard(xFifoLock);
    std::fputs(bError ? kCmdDumpErrorOpen : kCmdDumpPlainOpen, pFile);
    WriteCmdLines(pFile, nEntries, false);
    std::fputs(kCmdDumpClose, pFile);
    std::fflush(pFile);
  }

  // ---- message lines --------------------------------------------------------

  void PrintMessageToFile(FILE* pFile, const char* sText) {
    if (pFile == nullptr) return;
    plat::LockGuard guard(xFifoLock);
    if (nNbLines >= kMaxMessageLines) return;
    std::fprintf(pFile, "time: %ld - %s\n", static_cast<long>(T::Tick()), sText);
    std::fflush(pFile);
    nNbLines++;
  }

  // ---- dump file ----------------------------------------------------------------

  bool OpenDumpFile(const char* sName) {
    plat::LockGuard guard(xFifoLock);
    CloseDumpFile();
    pDumpFile = std::fopen(sName, "w");
    return pDumpFile != nullptr;
  }

  void CloseDumpFile() {
    plat::LockGuard guard(xFifoLock);
    if (pDumpFile != nullptr) std::fclose(pDumpFile);
    pDumpFile = nullptr;
  }
};

// Appends "%02X " for each byte; returns the new end.
inline char* FormatHexBytes(char* pOut, const char* pEnd, const uint8_t* pBytes, int nCount) {
  for (int i = 0; i < nCount && pEnd - pOut > 3; i++) pOut += std::snprintf(pOut, 4, "%02X ", pBytes[i]);
  return pOut;
}

}  // namespace core
