// Tramvel's debug trace: the debug file "DBG_DCCpp.txt" and its lines
// "time %ld -> %s\r\n".
//
// A line is kept in memory as it comes (its text, or the few numbers it is
// made of) and written out later, in order, by the one who flushes: the
// interface thread, before it takes its next command, so the lines of one
// exchange reach the file in one write, never under the driver's lock and
// never mixed with the next exchange's. What the host's look for its
// answers traces is noted as numbers under the driver's lock and formatted
// by that flush, so the look pays for no formatting and no write. The file
// is a log file (log_file.h): past its limit it is begun anew, the last one
// kept as "DBG_DCCpp.old.txt".
#pragma once

#include <cstdint>

namespace dccpp {

// Made anew in the current folder; 1 when opened. Lines kept from before
// are dropped.
int32_t DCPU_OpenDebugFile();
// What is kept is written out, then the file is closed.
void DCPU_CloseDebugFile();
bool DCPU_IsDebugFileOpen();
// The size past which the debug file is begun anew (the tests make it small).
void DCPU_SetDebugFileLimit(int64_t nBytes);

// One debug line "time %ld -> %s\r\n" with the tick of now; nothing while
// the debug file is closed.
void DCPU_PrintDebugMessage(const char* sText);
// The same with a printf-style text, formatted only while the file is open.
void DCPU_PrintDebugFormat(const char* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The line of a traffic record: "%d bytes |%s| " with the bytes as text
// when the first is "<", else "%d bytes |" and each byte as "%02X ", "|".
void DCPU_PrintDebugBytes(const uint8_t* pBytes, int nCount);

// The lines of one answer's collection by the host, in this order, each
// when its flag is set:
//   kNoteCollected  "Get cmd %d (%ld) type %d, expected response %d completion %d"
//   kNoteError      "Get cmd %d (%ld) expected response: ERROR"
//   kNoteMapped     "Get cmd %d (%ld) -> MapResponseToGeneric"
//   kNoteSkipped    "local: not forwarded"
//   kNoteForwarded  "standard: forwarded to main"
enum : int32_t {
  kNoteCollected = 1,
  kNoteError = 2,
  kNoteMapped = 4,
  kNoteSkipped = 8,
  kNoteForwarded = 16,
};
struct CollectionNote {
  int32_t nFlags = 0;
  int32_t nSndCode = 0;
  int32_t lCmdId = 0;
  int32_t nCmdType = 0;
  int32_t nRcvCode = 0;
  int32_t nCompletion = 0;
};
// Kept as it is (no lock taken, no formatting), formatted when written out,
// after every line traced before it; nothing for no flag. Called by one
// thread at a time: the host's looks, which hold the driver's lock.
void DCPU_PrintDebugNote(const CollectionNote& xNote);

// Everything kept goes to the file now, in one write.
void DCPU_FlushDebugTrace();

}  // namespace dccpp
