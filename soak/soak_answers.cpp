// The checks of what the answers say: against what the simulator held (its
// held log, on its own clock), or, for what a driver answers from its own
// memory, against what the host asked for.
//
// Order: helpers; the simulator's clock and held log; the host's requests;
// the check of one answer by what it carries (loco information, a CV, an
// accessory, a detector).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "soak.h"
#include "test_util.h"

namespace soak {

namespace {

// Beside half the round trip of "clock": what the two processes' stamps
// may be apart.
constexpr double kClockSlackMs = 20;

// The identification nibble of a loco information answer: speed steps,
// and bit 3 while another throttle has the loco.
struct StepsRow {
  const char* sSteps;
  int nId;
};
constexpr StepsRow kStepsIds[] = {
    {"14", 0},
    {"27", 1},
    {"28", 2},
    {"128", 4},
};

// "speed:-5,f:4133,steps:28,other:0" by key.
std::map<std::string, std::string> Fields(const std::string& s) {
  std::map<std::string, std::string> m;
  std::istringstream in(s);
  for (std::string item; std::getline(in, item, ',');) {
    const auto colon = item.find(':');
    if (colon != std::string::npos) m[item.substr(0, colon)] = item.substr(colon + 1);
  }
  return m;
}

long Number(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " | ") + x;
  return s.empty() ? "nothing" : s;
}

// The loco the held value says agrees with the entry of the answer.
bool SameLoco(const std::string& sHeld, const DgiEntry& e) {
  const auto f = Fields(sHeld);
  int nId = -1;
  for (const auto& row : kStepsIds) {
    if (f.count("steps") && f.at("steps") == row.sSteps) nId = row.nId;
  }
  if (nId < 0 || !f.count("speed") || !f.count("f") || !f.count("other")) return false;
  nId |= Number(f.at("other")) != 0 ? 8 : 0;
  const int nEntryId = (static_cast<uint16_t>(e.sValue4) >> 8) & 0x0F;
  return Number(f.at("speed")) == e.sValue && Number(f.at("f")) == (e.sValue2 & 0x1FFF) && nEntryId == nId;
}

}  // namespace

// ---------------------------------------------- the simulator's held log

bool AnswerChecks::SyncClock() {
  const int64_t nBefore = dgitest::NowMs();
  const std::string r = fAsk("clock");
  const int64_t nAfter = dgitest::NowMs();
  if (r.rfind("OK ", 0) != 0) return false;
  const double dSim = std::strtod(r.c_str() + 3, nullptr);
  dClockOffsetMs = dSim - static_cast<double>(nBefore + nAfter) / 2.0;
  dMarginMs = static_cast<double>(nAfter - nBefore) / 2.0 + kClockSlackMs;
  return true;
}

std::vector<std::string> AnswerChecks::Held(const std::string& sItem, int64_t nFromMs, int64_t nToMs) {
  char sLine[160];
  std::snprintf(sLine, sizeof sLine, "held %s %.1f %.1f", sItem.c_str(),
                static_cast<double>(nFromMs) + dClockOffsetMs - dMarginMs,
                static_cast<double>(nToMs) + dClockOffsetMs + dMarginMs);
  const std::string r = fAsk(sLine);
  std::vector<std::string> v;
  if (r.rfind("OK", 0) != 0) return v;
  std::istringstream in(r.substr(2));
  for (std::string x; in >> x;) v.push_back(x);
  return v;
}

std::string AnswerChecks::Wrong(const std::string& sWhat, const std::string& sHeld) {
  ++nWrong;
  return sWhat + "; the station held then: " + sHeld;
}

// -------------------------------------------------------- the host's requests

void AnswerChecks::Requested(size_t nRow, const DgiRequest& r, bool bAccepted) {
  // Tramvel keeps the state of an accessory it is told to switch, before it
  // queues the command: one refused for a full list may have left it too.
  if (kRequests[nRow].pFn != &DriverLib::SetAccessoryState || r.nValue2 == 0) return;
  const int nState = r.nValue != 0 ? 1 : 2;
  std::vector<int>& v = xAccessoryMemory[r.nAddress];
  if (v.empty()) v.push_back(0);
  if (bAccepted) v = {nState};
  else if (std::find(v.begin(), v.end(), nState) == v.end()) v.push_back(nState);
}

// ------------------------------------------------------------- one answer

std::string AnswerChecks::Check(size_t nRow, const DgiResponse& r, int64_t nQueuedMs, int64_t nNowMs) {
  const CheckedRow* pRow = nullptr;
  for (size_t i = 0; i < xProfile.nChecked; ++i) {
    if (xProfile.pChecked[i].pFn == kRequests[nRow].pFn) pRow = &xProfile.pChecked[i];
  }
  if (pRow == nullptr || r.nCompletion != DGI_COMP_OK_RD) return {};
  const DgiEntry& e = r.xEntry[0];
  const int32_t nAsked = r.xCmdTag[3];
  const std::string sRequest =
      std::string(kRequests[nRow].sName) + " #" + std::to_string(r.xCmdTag[1]) + " about " + std::to_string(nAsked);
  char sSays[160];
  if (r.nRcvCode != pRow->nRcvCode) {
    ++nWrong;
    return sRequest + " answered with receive code " + std::to_string(r.nRcvCode) + ", not " +
           std::to_string(pRow->nRcvCode);
  }
  switch (r.nRcvCode) {
    case RCV_NORMAL_LOCO_INFO: {
      ++xChecked["loco information"];
      const auto held = Held("loco:" + std::to_string(nAsked), nQueuedMs, nNowMs);
      for (const auto& h : held) {
        if (SameLoco(h, e)) return {};
      }
      std::snprintf(sSays, sizeof sSays, " says speed %d, functions 0x%04X, identification %d", e.sValue,
                    e.sValue2 & 0x1FFF, (static_cast<uint16_t>(e.sValue4) >> 8) & 0x0F);
      return Wrong(sRequest + sSays, Join(held));
    }
    case RCV_SRVC_MODE_RESP_DIRECT_CV: {
      ++xChecked["CV"];
      // The station names CV 256 by 0.
      const int32_t nCv = e.nAddress == 0 ? 256 : e.nAddress;
      // A read names its CV; a service-mode result is of whichever came last.
      if (nAsked != 0 && nCv != nAsked) {
        ++nWrong;
        return sRequest + " answered about CV " + std::to_string(nCv);
      }
      const auto held = Held("cv:" + std::to_string(nCv), nQueuedMs, nNowMs);
      if (Has(held, std::to_string(e.sValue))) return {};
      std::snprintf(sSays, sizeof sSays, " says CV %d holds %d", nCv, e.sValue);
      return Wrong(sRequest + sSays, Join(held));
    }
    case RCV_ACCESSORY_INFO: {
      if (pRow->eSource == Source::HostRequests) {
        ++xChecked["accessory (the driver's memory)"];
        const auto it = xAccessoryMemory.find(nAsked);
        const std::vector<int> v = it == xAccessoryMemory.end() ? std::vector<int>{0} : it->second;
        if (std::find(v.begin(), v.end(), e.sValue) != v.end()) return {};
        std::string sSet;
        for (int x : v) sSet += (sSet.empty() ? "" : " | ") + std::to_string(x);
        ++nWrong;
        return sRequest + " says state " + std::to_string(e.sValue) + "; the host's requests left " + sSet;
      }
      if (nAsked < 1 || nAsked > 256) return {};
      ++xChecked["accessory"];
      const auto held = Held("turnout:" + std::to_string(nAsked), nQueuedMs, nNowMs);
      if (e.nAddress == (nAsked - 1) / 2 * 2 && Has(held, std::to_string(e.sValue))) return {};
      std::snprintf(sSays, sizeof sSays, " says turnouts from %d, state %d", e.nAddress, e.sValue);
      return Wrong(sRequest + sSays, Join(held));
    }
    case RCV_DETECTOR_INFO: {
      ++xChecked["detector"];
      const int32_t nFirst = (nAsked - 1) / 4 * 4 + 1;
      std::string sHeld;
      bool bRight = e.nAddress + 1 == nFirst;
      for (int i = 0; i < 4; ++i) {
        const auto held = Held("input:" + std::to_string(nFirst + i), nQueuedMs, nNowMs);
        bRight = bRight && Has(held, std::to_string((e.sValue >> i) & 1));
        sHeld += (i ? ", input " : "input ") + std::to_string(nFirst + i) + " " + Join(held);
      }
      if (bRight) return {};
      std::snprintf(sSays, sizeof sSays, " says inputs from %d, state 0x%X", e.nAddress + 1, e.sValue & 0x0F);
      return Wrong(sRequest + sSays, sHeld);
    }
    default: return {};
  }
}

}  // namespace soak
