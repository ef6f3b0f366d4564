// Tramvel's memory of the layout.
//
// Order: locomotive list and registers; loco updates and function bytes;
// stop-all and restart-all; accessories; S88.
#include "dccpp_specific.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "dccpp_commands.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"

namespace dccpp {

// ---- locomotive list and registers ---------------------------------------------------

LocoParameters* pLocoList = nullptr;
LocoParameters* xLocoRegister[kNbRegisters] = {};

namespace {

// Records are made here and never freed while the library is loaded.
LocoParameters* NewLocoRecord() { return new (std::nothrow) LocoParameters(); }

}  // namespace

LocoParameters* (*pfnNewLocoRecord)() = &NewLocoRecord;

void DCPS_FreeLocoList() {
  // Records made by a maker put in place of ours (a test's) are its own.
  if (pfnNewLocoRecord == &NewLocoRecord) {
    while (LocoParameters* p = pLocoList) {
      pLocoList = p->pNext;
      delete p;
    }
  }
  pLocoList = nullptr;
  for (LocoParameters*& p : xLocoRegister) p = nullptr;
}

LocoParameters* DCPS_FindLoco(int32_t nAddress) {
  for (LocoParameters* p = pLocoList; p != nullptr && p->nLocoAddress <= nAddress; p = p->pNext)
    if (p->nLocoAddress == nAddress) return p;
  return nullptr;
}

int32_t DCPS_RequestRegisterIndex() {
  int32_t nCandidate = 0;
  for (int32_t i = 1; i < kNbRegisters; i++) {
    const LocoParameters* pHolder = xLocoRegister[i];
    const LocoParameters* pCandidate = xLocoRegister[nCandidate];
    const bool bHolderStopped = pHolder->nSpeed == 0;
    const bool bCandidateStopped = pCandidate->nSpeed == 0;
    // A stopped holder goes first, whatever the ticks; between alike ones
    // the older, the lower register on equal ticks.
    if (bHolderStopped != bCandidateStopped) {
      if (bHolderStopped) nCandidate = i;
    } else if (pHolder->lLastUseTick < pCandidate->lLastUseTick) {
      nCandidate = i;
    }
  }
  // The holder keeps everything but its register; nothing is sent for it.
  xLocoRegister[nCandidate]->nRegister = 0;
  xLocoRegister[nCandidate] = nullptr;
  return nCandidate;
}

int32_t DCPS_GetRegisterIndex() {
  for (int32_t i = 0; i < kNbRegisters; i++)
    if (xLocoRegister[i] == nullptr) return i;
  return DCPS_RequestRegisterIndex();
}

namespace {

void GiveRegister(LocoParameters* p, int32_t nIndex) {
  p->nRegister = nIndex + 1;
  xLocoRegister[nIndex] = p;
}

void InsertInAddressOrder(LocoParameters* p) {
  if (pLocoList == nullptr || pLocoList->nLocoAddress > p->nLocoAddress) {
    p->pNext = pLocoList;
    if (pLocoList != nullptr) pLocoList->pPrev = p;
    pLocoList = p;
    return;
  }
  LocoParameters* pAfter = pLocoList;
  while (pAfter->pNext != nullptr && pAfter->pNext->nLocoAddress <= p->nLocoAddress) pAfter = pAfter->pNext;
  p->pPrev = pAfter;
  p->pNext = pAfter->pNext;
  if (pAfter->pNext != nullptr) pAfter->pNext->pPrev = p;
  pAfter->pNext = p;
}

void ShowNoRecordBox() {
  plat::MessageBox(hMainWnd, "FATAL ERROR: COULD NOT CREATE LOCO STRUCT", "LOCO PARAMETERS",
                   plat::kMbOk | plat::kMbIconError);
}

// The loco's record, a newcomer taking a register; null (after the box)
// when none can be made.
LocoParameters* FindOrAddLoco(int32_t nAddress) {
  LocoParameters* p = DCPS_FindLoco(nAddress);
  if (p == nullptr) p = DCPS_AddLoco(nAddress);
  if (p == nullptr) ShowNoRecordBox();
  return p;
}

}  // namespace

LocoParameters* DCPS_AddLoco(int32_t nAddress) {
  // The record first: a record that cannot be made must not cost another
  // loco its register.
  LocoParameters* p = pfnNewLocoRecord();
  if (p == nullptr) return nullptr;
  const int32_t nIndex = DCPS_GetRegisterIndex();
  p->nLocoAddress = nAddress;
  InsertInAddressOrder(p);
  GiveRegister(p, nIndex);
  return p;
}

// ---- loco updates and function bytes ----------------------------------------------------

int32_t DCPS_UpdateLocoParameters(int32_t nAddress, int32_t nSpeed, int32_t nSpeedMode, int32_t nDirection,
                                  int32_t nFxValue, int32_t nFxMask) {
  LocoParameters* p = DCPS_FindLoco(nAddress);
  if (p != nullptr && p->nRegister == 0) GiveRegister(p, DCPS_GetRegisterIndex());
  if (p == nullptr) p = DCPS_AddLoco(nAddress);
  if (p == nullptr) {
    ShowNoRecordBox();
    return 0;
  }
  // While a general emergency stop is in force the mark stays: the restart
  // then gives the loco its newest speed.
  if (!xDccCtxt.bEmergencyStopInForce.load()) p->bEmergencyStopped = 0;
  p->nLocoAddress = nAddress;
  p->nSpeed = nSpeed;
  p->nSpeedMode = nSpeedMode;
  p->nLocoDirection = nDirection;
  p->nFunctions = (p->nFunctions & ~nFxMask) | (nFxValue & nFxMask);
  p->lLastUseTick = xDccCtxt.lTick.load();
  return p->nRegister;
}

int32_t DCPS_UpdateLocoFx(int32_t nAddress, int32_t nFxValue, int32_t nMask) {
  LocoParameters* p = FindOrAddLoco(nAddress);
  if (p == nullptr) return 0;
  p->nFunctions = (p->nFunctions & ~nMask) | nFxValue;
  return 1;
}

int32_t DCPS_SetFxByte(int32_t nBits, int32_t nMask) {
  switch (nMask) {
    case kMaskF0F4: return 0x80 + ((nBits >> 1) & 0x0F) + ((nBits & 0x01) << 4);
    case kMaskF5F8: return 0xB0 + ((nBits >> 5) & 0x0F);
    case kMaskF9F12: return 0xA0 + ((nBits >> 9) & 0x0F);
    default: return 0;
  }
}

// ---- stop-all and restart-all ----------------------------------------------------------------

namespace {

// The throttle command of one loco, on the driver's own account. The
// station knows two directions: the host's value is forward when not 0.
int32_t QueueThrottle(int32_t nRegister, const LocoParameters& loco, int32_t nSpeed) {
  const int32_t nDirection = loco.nLocoDirection != 0 ? 1 : 0;
  return DCPT_ScheduleSndMsg(nullptr, DCPT_SndMsg(SND_LOCO_SPEED_OPER, CMD_TYPE_LOCAL, core::kPriorityLoco,
                                                  {nRegister, loco.nLocoAddress, nSpeed, nDirection}));
}

}  // namespace

int32_t DCPS_EmergencyStopAllLocos() {
  int32_t bResult = 1;
  for (LocoParameters* p = pLocoList; p != nullptr && bResult; p = p->pNext) {
    p->bEmergencyStopped = 1;
    bResult = QueueThrottle(p->nRegister != 0 ? p->nRegister : 1, *p, -1);
  }
  return bResult;
}

int32_t DCPS_RestartAllLocos() {
  int32_t bResult = 1;
  for (LocoParameters* p = pLocoList; p != nullptr && bResult; p = p->pNext) {
    if (!p->bEmergencyStopped) continue;
    p->bEmergencyStopped = 0;
    if (p->nRegister == 0) GiveRegister(p, DCPS_GetRegisterIndex());
    bResult = QueueThrottle(p->nRegister, *p, p->nSpeed);
  }
  return bResult;
}

void DCPS_ForgetRegisters() {
  for (LocoParameters*& pHolder : xLocoRegister) {
    if (pHolder != nullptr) pHolder->nRegister = 0;
    pHolder = nullptr;
  }
}

// ---- accessories ------------------------------------------------------------------------

uint8_t xAccessoryState[kAccessoryTableSize] = {};

namespace {

constexpr uint8_t kStateNonZero = 0x01;
constexpr uint8_t kStateZero = 0x02;

bool InTable(int32_t nAddress) { return nAddress >= 0 && nAddress < kAccessoryTableSize; }

}  // namespace

int32_t DCPS_AccessoryDefined(int32_t nAddress) {
  return InTable(nAddress) && (xAccessoryState[nAddress] & (kStateNonZero | kStateZero)) != 0 ? 1 : 0;
}

void DCPS_SetAccessoryState(int32_t nAddress, int32_t nState) {
  if (!InTable(nAddress)) return;
  uint8_t& c = xAccessoryState[nAddress];
  c = static_cast<uint8_t>((c & ~(kStateNonZero | kStateZero)) | (nState != 0 ? kStateNonZero : kStateZero));
}

void DCPS_GetAccessoryInfo(DgiResponse* pResponse, int32_t nAddress) {
  pResponse->xEntry[0].sValue = InTable(nAddress) ? static_cast<int16_t>(xAccessoryState[nAddress] & 3) : 0;
}

// ---- S88 ------------------------------------------------------------------------------------

std::atomic<int32_t> nNbDetectors{32};
std::atomic<uint8_t> xS88State[kNbS88Groups] = {};
std::atomic<uint32_t> nS88NibbleChanges{0};

namespace {

// A word of the answer longer than this cannot be part of a valid one.
constexpr size_t kWordSize = 128;

int32_t Groups() {
  const int32_t n = nNbDetectors.load() / 4;
  return n < 0 ? 0 : n > kNbS88Groups ? kNbS88Groups : n;
}

// The next white-space-separated word from *pp into sWord; false when there
// is none or it does not fit.
bool NextWord(const char** pp, char (&sWord)[kWordSize]) {
  const char* p = *pp;
  while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) p++;
  size_t n = 0;
  while (p[n] != 0 && !std::isspace(static_cast<unsigned char>(p[n]))) n++;
  if (n == 0 || n >= kWordSize) return false;
  std::memcpy(sWord, p, n);
  sWord[n] = 0;
  *pp = p + n;
  return true;
}

}  // namespace

int32_t DCPS_InitS88() {
  if (nNbDetectors.load() <= 0 && !DCPU_IsDccEx()) return 0;
  const int32_t nModules = nNbDetectors.load() / 8;
  return DCPT_ScheduleSndMsg(nullptr, DCPT_SndMsg(SND_S88_INIT, CMD_TYPE_LOCAL, core::kPriorityDefault, {nModules, 1}));
}

int32_t DCPS_S88UpdateRequest() {
  return DCPT_ScheduleSndMsg(nullptr, DCPT_SndMsg(SND_S88_STATE_REQUEST, CMD_TYPE_LOCAL, core::kPriorityDefault));
}

int32_t DCPS_ExtractS88State(char* sText) {
  int32_t bResult = 1;
  char* pEnd = std::strrchr(sText, '>');
  if (pEnd != nullptr) *pEnd = 0;
  else bResult = 0;

  char sOpening[kWordSize];
  char sDigits[kWordSize];
  const char* p = sText;
  if (!NextWord(&p, sOpening) || !NextWord(&p, sDigits)) {
    DCPU_PrintDebugFormat("DCPS_ExtractS88State err 1: %s", sText);
    return 0;
  }
  const int32_t nGroups = Groups();
  const int32_t nDigits = static_cast<int32_t>(std::strlen(sDigits));
  if (nDigits != nGroups) {
    DCPU_PrintDebugFormat("DCPS_ExtractS88State err 2: %d digits received, %d expected", nDigits, nGroups);
    return 0;
  }
  DCPU_PrintDebugMessage("DCPS_ExtractS88State OK");
  for (int32_t i = 0; i < nGroups && bResult; i++) {
    uint32_t nValue = 0;
    if (!DCPU_Ascii2Hexa(&sDigits[i], 1, &nValue)) {
      bResult = 0;
      break;
    }
    const uint8_t cOld = xS88State[i].load() & 0x0F;
    if (nValue != cOld) {
      DCPU_PrintDebugFormat("nibble #%d old value %02lX new value %02lX", i, static_cast<unsigned long>(cOld),
                            static_cast<unsigned long>(nValue));
      xS88State[i].store(static_cast<uint8_t>(nValue));
      nS88NibbleChanges.fetch_or(1u << i);
    }
  }
  return bResult;
}

int32_t DCPS_S88StateChanged() { return nS88NibbleChanges.load() != 0 ? 1 : 0; }

int32_t DCPS_SetSensor(int32_t nId, int32_t bActive) {
  if (nId < 1 || nId > kMaxSensorId) {
    xDccCtxt.lNbSensorsIgnored++;
    DCPU_PrintDebugFormat("sensor %d ignored: no detector input of that number", nId);
    return 0;
  }
  const int32_t nGroup = (nId - 1) / 4;
  const uint8_t cBit = static_cast<uint8_t>(1u << ((nId - 1) % 4));
  const uint8_t cOld = xS88State[nGroup].load() & 0x0F;
  const uint8_t cNew = static_cast<uint8_t>(bActive ? cOld | cBit : cOld & ~cBit);
  if (cNew != cOld) {
    DCPU_PrintDebugFormat("nibble #%d old value %02lX new value %02lX", nGroup, static_cast<unsigned long>(cOld),
                          static_cast<unsigned long>(cNew));
    xS88State[nGroup].store(cNew);
    nS88NibbleChanges.fetch_or(1u << nGroup);
  }
  return 1;
}

uint8_t DCPS_S88GroupState(int32_t nGroup) {
  return nGroup >= 0 && nGroup < kNbS88Groups ? static_cast<uint8_t>(xS88State[nGroup].load() & 0x0F) : 0;
}

int32_t DCPS_TakeS88Changes(int32_t* pnGroups, int32_t nMax) {
  int32_t n = 0;
  for (int32_t g = 0; g < kNbS88Groups && n < nMax; g++) {
    const uint32_t nBit = 1u << g;
    if ((nS88NibbleChanges.fetch_and(~nBit) & nBit) != 0) pnGroups[n++] = g;
  }
  return n;
}

}  // namespace dccpp
