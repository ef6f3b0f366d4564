// Tramvel's memory of the layout: the locomotives driven and the station's
// 12 throttle registers they hold, the function-group bytes, the stop-all
// and restart-all walks, the accessory states, and the S88 detector groups
// with their change marks.
//
// Threads: the loco and accessory tables are used by the host's request
// calls only (one host thread at a time); the S88 tables are written by the
// interface thread and read by the host's collection under the driver's
// lock, the change mask with atomic read-modify-writes.
#pragma once

#include <atomic>
#include <cstdint>

#include "dgi_host.h"
#include "platform.h"

namespace dccpp {

// ---- locomotives and registers ----------------------------------------------------

constexpr int kNbRegisters = 12;

struct LocoParameters {
  int32_t nLocoAddress = 0;
  int32_t nSpeed = 0;
  int32_t nLocoDirection = 0;
  int32_t nFunctions = 0;  // bit 0 F0, bits 1-4 F1-F4, 5-8 F5-F8, 9-12 F9-F12
  int32_t bEmergencyStopped = 0;
  int32_t nSpeedMode = 0;
  int32_t nRegister = 0;  // 1..12, 0 = none
  int32_t lLastUseTick = 0;
  LocoParameters* pPrev = nullptr;
  LocoParameters* pNext = nullptr;
};

// The list in ascending address order, and who holds each register.
extern LocoParameters* pLocoList;
extern LocoParameters* xLocoRegister[kNbRegisters];

// Function-group masks of the three function requests.
constexpr int32_t kMaskF0F4 = 0x1F;
constexpr int32_t kMaskF5F8 = 0x1E0;
constexpr int32_t kMaskF9F12 = 0x1E00;

// Makes a zero-filled record (new); tests replace it to play an exhausted
// heap.
extern LocoParameters* (*pfnNewLocoRecord)();

// The unload: every record back to the heap, the registers free.
void DCPS_FreeLocoList();

LocoParameters* DCPS_FindLoco(int32_t nAddress);
// Inserted in address order with a register of its own; null when no
// record can be had.
LocoParameters* DCPS_AddLoco(int32_t nAddress);
// Index 0..11 of a free register, or of one taken from its holder.
int32_t DCPS_GetRegisterIndex();
int32_t DCPS_RequestRegisterIndex();
// The register (1..12) the loco holds after the update; 0 when no record
// could be had (the box was shown, nothing is recorded).
int32_t DCPS_UpdateLocoParameters(int32_t nAddress, int32_t nSpeed, int32_t nSpeedMode, int32_t nDirection,
                                  int32_t nFxValue, int32_t nFxMask);
// 1 when the loco's functions were recorded, 0 when no record could be had.
int32_t DCPS_UpdateLocoFx(int32_t nAddress, int32_t nFxValue, int32_t nMask);
// The NMRA function-group byte of the group nMask names.
int32_t DCPS_SetFxByte(int32_t nBits, int32_t nMask);
// One throttle command per known loco (local, priority 2): speed -1, or
// its last speed for the marked ones. False at the first refusal.
int32_t DCPS_EmergencyStopAllLocos();
int32_t DCPS_RestartAllLocos();

// ---- accessories ------------------------------------------------------------------------

// Accessory numbers the table holds; others are refused by the requests.
constexpr int32_t kFirstAccessory = 1;
constexpr int32_t kLastAccessory = 2047;
constexpr int kAccessoryTableSize = 2048;

extern uint8_t xAccessoryState[kAccessoryTableSize];

int32_t DCPS_AccessoryDefined(int32_t nAddress);
void DCPS_SetAccessoryState(int32_t nAddress, int32_t nState);
// sValue of the first entry: 0 never operated, 1 last state non-zero, 2 zero.
void DCPS_GetAccessoryInfo(DgiResponse* pResponse, int32_t nAddress);

// ---- S88 detectors ------------------------------------------------------------------------

constexpr int kMaxS88Modules = 16;
constexpr int kNbS88Groups = 32;  // of four detectors: 128 at most

// Detectors read: 8 per module; 32 at load, 0 turns S88 reading off.
extern std::atomic<int32_t> nNbDetectors;
extern std::atomic<uint8_t> xS88State[kNbS88Groups];
extern std::atomic<uint32_t> nS88NibbleChanges;

// A module count that fits the tables, taken as read (a long): cut to 32
// bits first, a huge number would pass as a small one.
constexpr bool DCPS_ValidModuleCount(long n) { return n >= 0 && n <= kMaxS88Modules; }

// Queue the set-up <Y modules 1> and the state request <Y> (local, priority 0).
int32_t DCPS_InitS88();
int32_t DCPS_S88UpdateRequest();
// Decodes "<y digits>" (shortened in place); 1 when well formed. Changed
// groups are stored and marked.
int32_t DCPS_ExtractS88State(char* sText);
int32_t DCPS_S88StateChanged();
// The state of the group (0..31) of a detector number, 0 outside the table.
uint8_t DCPS_S88GroupState(int32_t nGroup);
// Takes up to nMax marked groups, lowest first, clearing their marks;
// returns how many were taken.
int32_t DCPS_TakeS88Changes(int32_t* pnGroups, int32_t nMax);

// The window the driver's own commands name (the host's, saved at start).
extern plat::Window hMainWnd;

}  // namespace dccpp
