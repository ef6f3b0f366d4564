// Tramvel's debug trace: lines kept in memory as records and written out
// in order, in one write, by whoever flushes (dccpp_trace.h says who).
//
// A record is a head (kind, length, tick) and its data: a line's text or a
// traffic record's bytes. Two buffers take turns: the records are added to
// one under a short lock while the other is written out under the file's
// lock, so adding never waits for the disk. The host's looks add notes (a
// collection's numbers) to a ring of their own without any lock, each
// with the count of records added before it, which places it among them.
//
// Order: records and their lines; the trace; the operations.
#include "dccpp_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dccpp_util.h"
#include "log_file.h"
#include "platform.h"

namespace dccpp {

namespace {

// ---- records and their lines ------------------------------------------------------

// A line's text is cut there, as a formatted line always was.
constexpr size_t kDebugLineSize = 2048;
// A traffic record keeps no more of its bytes than its line can show.
constexpr int kMaxBytesKept = int(kDebugLineSize / 3);

enum class Kind : uint8_t { Text, Bytes };

struct Head {
  Kind eKind;
  uint16_t nLength;  // bytes of data after the head
  int32_t lTick;
  int32_t nCount;  // Bytes: the count recorded, also when fewer are kept
};

// Appends to a line, never past its end (the terminator always fits).
struct Line {
  char s[kDebugLineSize];
  size_t n = 0;

  void Put(const char* p, size_t nBytes) {
    if (nBytes > sizeof s - 1 - n) nBytes = sizeof s - 1 - n;
    std::memcpy(s + n, p, nBytes);
    n += nBytes;
  }
  void Format(const char* sFormat, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    va_list args;
    va_start(args, sFormat);
    const int k = std::vsnprintf(s + n, sizeof s - n, sFormat, args);
    va_end(args);
    if (k > 0) n += size_t(k) < sizeof s - n ? size_t(k) : sizeof s - 1 - n;
  }
};

// "%d bytes |%.*s| " when the first byte is "<" (the text up to a NUL, as
// printf takes it), else "%d bytes |" and "%02X " for each byte, then "|".
void BytesLine(int32_t nCount, const uint8_t* pBytes, int nKept, Line* pLine) {
  pLine->Format("%d bytes |", nCount);
  if (nKept > 0 && pBytes[0] == '<') {
    int n = 0;
    while (n < nKept && pBytes[n] != 0) n++;
    pLine->Put(reinterpret_cast<const char*>(pBytes), size_t(n));
    pLine->Put("| ", 2);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Three characters a byte, and room for "|" and the terminator.
  for (int i = 0; i < nKept && pLine->n + 5 <= sizeof pLine->s; i++) {
    const char sByte[3] = {kHex[pBytes[i] >> 4], kHex[pBytes[i] & 15], ' '};
    pLine->Put(sByte, 3);
  }
  pLine->Put("|", 1);
}

// The lines of a collection, each through emit(line).
template <class Emit>
void NoteLines(const CollectionNote& x, Emit&& emit) {
  Line line;
  auto lineOf = [&](int32_t nFlag, auto&& format) {
    if ((x.nFlags & nFlag) == 0) return;
    line.n = 0;
    format();
    emit(line);
  };
  const long lId = x.lCmdId;
  lineOf(kNoteCollected, [&] {
    line.Format("Get cmd %d (%ld) type %d, expected response %d completion %d", x.nSndCode, lId, x.nCmdType, x.nRcvCode,
                x.nCompletion);
  });
  lineOf(kNoteError, [&] { line.Format("Get cmd %d (%ld) expected response: ERROR", x.nSndCode, lId); });
  lineOf(kNoteMapped, [&] { line.Format("Get cmd %d (%ld) -> MapResponseToGeneric", x.nSndCode, lId); });
  lineOf(kNoteSkipped, [&] { line.Put("local: not forwarded", 20); });
  lineOf(kNoteForwarded, [&] { line.Put("standard: forwarded to main", 27); });
}

// ---- the trace ---------------------------------------------------------------------

class Trace {
 public:
  bool Open(const char* sName) {
    plat::LockGuard file(xFileLock_);
    bOpen_ = false;
    xFile_.Close();
    Drop();
    if (!xFile_.Open(sName)) return false;
    bOpen_ = true;
    return true;
  }

  void Close() {
    plat::LockGuard file(xFileLock_);
    bOpen_ = false;
    WriteOut();
    xFile_.Close();
    Drop();
  }

  bool IsOpen() const { return bOpen_.load(std::memory_order_acquire); }

  void SetLimit(int64_t nBytes) {
    plat::LockGuard file(xFileLock_);
    xFile_.SetLimit(nBytes);
  }

  // One record; a full buffer is written out by the one who adds, first.
  void Add(Kind eKind, int32_t nCount, const void* pData, size_t nData) {
    if (!IsOpen()) return;
    const Head h{eKind, static_cast<uint16_t>(nData), Tick(), nCount};
    const size_t nNeed = sizeof h + nData;
    for (;;) {
      {
        plat::LockGuard guard(xPendingLock_);
        const size_t nUsed = nUsed_.load(std::memory_order_relaxed);
        if (nUsed + nNeed <= kBufferBytes) {
          uint8_t* p = xBuffer_[nActive_] + nUsed;
          std::memcpy(p, &h, sizeof h);
          if (nData > 0) std::memcpy(p + sizeof h, pData, nData);
          nUsed_.store(nUsed + nNeed, std::memory_order_relaxed);
          nAdded_.store(nAdded_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
          return;
        }
      }
      Flush();
      if (!IsOpen()) return;
    }
  }

  // One note, from a look that holds the driver's lock (so one at a time):
  // no lock of its own, and no write unless the ring is full. It goes
  // after every record added before it.
  void AddNote(const CollectionNote& x) {
    if (!IsOpen()) return;
    const uint64_t nTail = nNoteTail_.load(std::memory_order_relaxed);
    if (nTail - nNoteHead_.load(std::memory_order_acquire) >= kNotes) {
      Flush();
      if (!IsOpen()) return;
    }
    xNotes_[nTail % kNotes] = {nAdded_.load(std::memory_order_acquire), Tick(), x};
    nNoteTail_.store(nTail + 1, std::memory_order_release);
  }

  void Flush() {
    // Nothing kept, nothing to lock. Whoever adds right now flushes later.
    if (nUsed_.load(std::memory_order_relaxed) == 0 &&
        nNoteTail_.load(std::memory_order_acquire) == nNoteHead_.load(std::memory_order_relaxed))
      return;
    plat::LockGuard file(xFileLock_);
    WriteOut();
  }

 private:
  // 64 KiB: dozens of exchanges. 512 notes: the looks of two send lists.
  static constexpr size_t kBufferBytes = 64 * 1024;
  static constexpr uint64_t kNotes = 512;
  static_assert(sizeof(Head) + kDebugLineSize <= kBufferBytes, "a record always fits an empty buffer");

  struct NoteSlot {
    uint64_t nAfter;  // records added before the note
    int32_t lTick;
    CollectionNote x;
  };

  static int32_t Tick() { return xDccCtxt.lTick.load(std::memory_order_relaxed); }

  // Under the file's lock: the buffer being filled changes places with the
  // other, whose records are formatted into the output with the notes
  // among them, and written.
  void WriteOut() {
    const uint8_t* pRecords;
    size_t nBytes;
    uint64_t nRecord, nEnd;  // the records' numbers: [nRecord, nEnd)
    {
      plat::LockGuard guard(xPendingLock_);
      pRecords = xBuffer_[nActive_];
      nBytes = nUsed_.load(std::memory_order_relaxed);
      nActive_ ^= 1;
      nUsed_.store(0, std::memory_order_relaxed);
      nRecord = nSwapped_;
      nEnd = nSwapped_ = nAdded_.load(std::memory_order_relaxed);
    }
    const uint64_t nNoteEnd = nNoteTail_.load(std::memory_order_acquire);
    uint64_t nNote = nNoteHead_.load(std::memory_order_relaxed);
    FILE* pFile = xFile_.File();
    nOut_ = 0;
    // The notes due before record n (all of them for n = nEnd): those
    // added after the records before it only.
    auto notesBefore = [&](uint64_t n) {
      for (; nNote != nNoteEnd && xNotes_[nNote % kNotes].nAfter <= n; nNote++) {
        const NoteSlot& slot = xNotes_[nNote % kNotes];
        if (pFile != nullptr) NoteLines(slot.x, [&](const Line& line) { Emit(pFile, slot.lTick, line.s, line.n); });
      }
    };
    for (size_t i = 0; i < nBytes; nRecord++) {
      notesBefore(nRecord);
      Head h;
      std::memcpy(&h, pRecords + i, sizeof h);
      const uint8_t* pData = pRecords + i + sizeof h;
      i += sizeof h + h.nLength;
      if (pFile == nullptr) continue;
      if (h.eKind == Kind::Text) {
        Emit(pFile, h.lTick, reinterpret_cast<const char*>(pData), h.nLength);
      } else {
        Line line;
        BytesLine(h.nCount, pData, h.nLength, &line);
        Emit(pFile, h.lTick, line.s, line.n);
      }
    }
    notesBefore(nEnd);
    nNoteHead_.store(nNote, std::memory_order_release);
    if (pFile == nullptr || nOut_ == 0) return;
    Out(pFile);
    std::fflush(pFile);
    xFile_.KeepBounded(nWritten_);
    nWritten_ = 0;
  }

  // "time %ld -> ", the text, "\r\n" into the output.
  void Emit(FILE* pFile, int32_t lTick, const char* sText, size_t nText) {
    char sTime[32];
    const int nTime = std::snprintf(sTime, sizeof sTime, "time %ld -> ", static_cast<long>(lTick));
    const size_t nLine = size_t(nTime) + nText + 2;
    if (nOut_ + nLine > sizeof cOut_) Out(pFile);
    std::memcpy(cOut_ + nOut_, sTime, size_t(nTime));
    std::memcpy(cOut_ + nOut_ + nTime, sText, nText);
    std::memcpy(cOut_ + nOut_ + nTime + nText, "\r\n", 2);
    nOut_ += nLine;
  }

  void Out(FILE* pFile) {
    if (nOut_ > 0) nWritten_ += int64_t(std::fwrite(cOut_, 1, nOut_, pFile));
    nOut_ = 0;
  }

  // Under the file's lock: what is kept goes.
  void Drop() {
    plat::LockGuard guard(xPendingLock_);
    nUsed_.store(0, std::memory_order_relaxed);
    nSwapped_ = nAdded_.load(std::memory_order_relaxed);
    nNoteHead_.store(nNoteTail_.load(std::memory_order_acquire), std::memory_order_release);
  }

  plat::Lock xFileLock_;     // the file, the output, the write-out, the notes' head
  plat::Lock xPendingLock_;  // the buffer being filled; innermost
  std::atomic<bool> bOpen_{false};
  std::atomic<size_t> nUsed_{0};
  // Records added since load (each takes a number), and the number of the
  // first one not yet swapped out.
  std::atomic<uint64_t> nAdded_{0};
  uint64_t nSwapped_ = 0;
  int nActive_ = 0;
  // Not initialised here: static, so zero from the start, and untouched
  // (not resident) until used.
  uint8_t xBuffer_[2][kBufferBytes];
  // The looks' notes: a ring with one writer at a time (the looks hold the
  // driver's lock) and one reader (the write-out).
  NoteSlot xNotes_[kNotes];
  std::atomic<uint64_t> nNoteHead_{0};
  std::atomic<uint64_t> nNoteTail_{0};
  // Larger than the stream's own buffer: a batch goes out in one write.
  char cOut_[64 * 1024];
  size_t nOut_ = 0;
  int64_t nWritten_ = 0;  // by this write-out
  core::LogFile xFile_;
};

Trace xTrace;

}  // namespace

// ---- the operations ---------------------------------------------------------------------

int32_t DCPU_OpenDebugFile() { return xTrace.Open("DBG_DCCpp.txt") ? 1 : 0; }

void DCPU_CloseDebugFile() { xTrace.Close(); }

bool DCPU_IsDebugFileOpen() { return xTrace.IsOpen(); }

void DCPU_SetDebugFileLimit(int64_t nBytes) { xTrace.SetLimit(nBytes); }

void DCPU_PrintDebugMessage(const char* sText) {
  if (!xTrace.IsOpen()) return;
  const size_t n = std::strlen(sText);
  xTrace.Add(Kind::Text, 0, sText, n < kDebugLineSize - 1 ? n : kDebugLineSize - 1);
}

void DCPU_PrintDebugFormat(const char* sFormat, ...) {
  if (!xTrace.IsOpen()) return;
  // On the stack: tracing a command must not allocate. The longest line (an
  // answer of 512 characters, or its bytes in hexadecimal) fits.
  char sText[kDebugLineSize];
  va_list args;
  va_start(args, sFormat);
  const int n = std::vsnprintf(sText, sizeof sText, sFormat, args);
  va_end(args);
  if (n < 0) return;
  xTrace.Add(Kind::Text, 0, sText, size_t(n) < sizeof sText ? size_t(n) : sizeof sText - 1);
}

void DCPU_PrintDebugBytes(const uint8_t* pBytes, int nCount) {
  if (!xTrace.IsOpen()) return;
  if (nCount < 0) nCount = 0;
  const int nKept = nCount < kMaxBytesKept ? nCount : kMaxBytesKept;
  xTrace.Add(Kind::Bytes, nCount, pBytes, size_t(nKept));
}

void DCPU_PrintDebugNote(const CollectionNote& xNote) {
  if (xNote.nFlags != 0) xTrace.AddNote(xNote);
}

void DCPU_FlushDebugTrace() { xTrace.Flush(); }

}  // namespace dccpp
