// Start options to dialog steps, and the steps run on a host UI dialog.
#include "startup.h"

#include <iterator>

#include "json.h"

namespace dgi {

namespace {

// Ferlane's start dialog (20500).
constexpr int32_t kXpnBaudList = 20522;
constexpr int32_t kXpnAddressCheck = 20527;
constexpr int32_t kXpnAddressList = 20525;
constexpr int32_t kXpnZ21Check = 20540;

struct InterfaceRow {
  const char* sName;
  int nType;         // ServerParams.nInterfaceType
  int32_t nRadioId;  // its button
};

// Both InterfaceType and DialogPlan read this table, so a new interface needs just one row here
// plus its name in InterfaceNames. The button ids do not follow the type numbers: type 1 is button
// 20515 while type 4 is 20512.
constexpr InterfaceRow kInterfaces[] = {
    {"auto", 0, 20511},    {"li-100", 1, 20515}, {"li-100f", 2, 20514},
    {"li-101f", 3, 20513}, {"li-usb", 4, 20512}, {"genli", 5, 20516},
};

// Tramvel's start dialog (60500).
constexpr int32_t kDccS88Field = 60526;

constexpr int kS88Max = 16;

// The buffer starts zeroed, so a control that yields no text reads as "". The bytes stay in the
// dialog's own encoding; callers convert them with Utf8FromCp1252 for messages.
std::string Read(DgiHostDialog* d, int32_t nId) {
  char sBuf[256] = {};
  d->GetText(d, nId, sBuf, sizeof sBuf);
  return sBuf;
}

std::string Entry(DgiHostDialog* d, int32_t nId, int32_t n) {
  char sBuf[256] = {};
  d->GetListEntry(d, nId, n, sBuf, sizeof sBuf);
  return sBuf;
}

std::string EntriesOf(DgiHostDialog* d, int32_t nId) {
  std::string s;
  for (int32_t i = 0; i < d->GetListCount(d, nId); ++i) s += (i ? ", " : "") + Utf8FromCp1252(Entry(d, nId, i));
  return s.empty() ? "nothing" : s;
}

std::string What(const os::DialogStep& s) { return s.sWhat.empty() ? "control " + std::to_string(s.nId) : s.sWhat; }

std::string Refused(const os::DialogStep& s, int32_t nResult) {
  switch (nResult) {
    case DGI_UI_HIDDEN: return "the start dialog does not offer the " + What(s) + " here (its control is hidden)";
    case DGI_UI_NO_CONTROL: return "the start dialog has no " + What(s);
    case DGI_UI_ENDED: return "the start dialog ended early";
  }
  return "the start dialog refused the " + What(s) + " (" + std::to_string(nResult) + ")";
}

// One step; "" or what went wrong.
std::string Step(DgiHostDialog* d, const os::DialogStep& s) {
  int32_t r = DGI_UI_OK;
  switch (s.eKind) {
    case os::DialogStep::Radio:
    case os::DialogStep::Press: r = d->Click(d, s.nId); break;
    case os::DialogStep::Check:
    case os::DialogStep::Uncheck: {
      const int32_t nWant = s.eKind == os::DialogStep::Check ? 1 : 0;
      // Needed because a box already in the wanted state gets no click, and a hidden control would
      // then pass as set.
      if (!d->IsVisible(d, s.nId)) return Refused(s, DGI_UI_HIDDEN);
      // A click flips the box, so it is sent just when the state differs; an unconditional click
      // would clear a box that is already ticked.
      if (d->IsChecked(d, s.nId) != nWant) r = d->Click(d, s.nId);
      break;
    }
    case os::DialogStep::SelectText: {
      int32_t nFound = -1;
      // Stops at the first entry equal to the whole text: "9600" does not match "9600 baud".
      for (int32_t i = 0; i < d->GetListCount(d, s.nId) && nFound < 0; ++i)
        if (Entry(d, s.nId, i) == s.sText) nFound = i;
      if (nFound < 0)
        return "the start dialog offers no " + What(s) + " " + s.sText + " here (it offers: " + EntriesOf(d, s.nId) +
               ")";
      r = d->SelectEntry(d, s.nId, nFound);
      break;
    }
    case os::DialogStep::SelectIndex:
      // Indexes count from 0, so address 31 needs a list of at least 32 entries. Negative values
      // are not caught here; CheckStartOptions turns them away earlier.
      if (s.nIndex >= d->GetListCount(d, s.nId))
        return "the start dialog offers no " + What(s) + " " + std::to_string(s.nIndex);
      r = d->SelectEntry(d, s.nId, s.nIndex);
      break;
    case os::DialogStep::Type:
      r = d->TypeText(d, s.nId, s.sText.c_str());
      // Reads the field back, since a field may accept the call yet keep other text: "16" kept as
      // "1" becomes an error. A dialog that has already ended is not read.
      if (r >= 0 && !d->IsEnded(d) && Read(d, s.nId) != s.sText)
        return "the start dialog did not take " + s.sText + " as " + What(s) + " (it kept " +
               Utf8FromCp1252(Read(d, s.nId)) + ")";
      break;
  }
  return r < 0 ? Refused(s, r) : std::string();
}

}  // namespace

// The match is exact and case-sensitive: "li-usb" gives 4, "LI-USB" gives -1.
int InterfaceType(const std::string& sName) {
  for (const InterfaceRow& r : kInterfaces)
    if (sName == r.sName) return r.nType;
  return -1;
}

const char* InterfaceNames() { return "auto, li-usb, li-101f, li-100f, li-100, genli"; }

std::string CheckStartOptions(const Profile& p, const StartOptions& o) {
  // The optionals are tested for presence, not value, so an explicit "auto" (0) or address 0 still
  // counts as an option asked for.
  const bool bXpnOption = o.nInterface || o.nBaud || o.nXpnAddress || o.bZ21;
  if (bXpnOption && !p.bInterfaceChoices)
    return "--interface, --baud, --xpn-address and --z21 are choices of Ferlane's start dialog; this driver has none";
  if (o.bEmulate && !p.bEmulation) return "--emulate: only Ferlane has an emulation mode";
  if (o.nS88Modules && !p.bS88Choice) return "--s88 is a choice of Tramvel's start dialog; this driver has none";
  if (o.nS88Modules && (*o.nS88Modules < 0 || *o.nS88Modules > kS88Max))
    return "--s88 takes 0 to " + std::to_string(kS88Max) + " modules";
  if (o.nXpnAddress && (*o.nXpnAddress < 0 || *o.nXpnAddress > 31))
    return "--xpn-address takes 1 to 31, or 0 to keep the interface's address";
  return {};
}

std::vector<os::DialogStep> DialogPlan(const Profile& p, const StartOptions& o) {
  std::vector<os::DialogStep> x;
  if (o.nInterface) {
    for (const InterfaceRow& r : kInterfaces)
      if (r.nType == *o.nInterface) x.push_back({os::DialogStep::Radio, r.nRadioId, "", 0, "interface type"});
  }
  if (o.nBaud) x.push_back({os::DialogStep::SelectText, kXpnBaudList, std::to_string(*o.nBaud), 0, "baud rate"});
  if (o.nXpnAddress) {
    // The box is ticked before an entry is picked, and also for address 0, which selects the
    // list's first entry.
    x.push_back({os::DialogStep::Check, kXpnAddressCheck, "", 0, "XpressNet address setting"});
    x.push_back({os::DialogStep::SelectIndex, kXpnAddressList, "", *o.nXpnAddress, "XpressNet address"});
  }
  if (o.bZ21) x.push_back({os::DialogStep::Check, kXpnZ21Check, "", 0, "Z21 setting"});
  if (o.nS88Modules)
    x.push_back({os::DialogStep::Type, kDccS88Field, std::to_string(*o.nS88Modules), 0, "number of S88 modules"});
  // With no confirm id the plan ends without a Press, and RunDialogPlan falls back to Enter.
  if (p.nConfirmId != 0) x.push_back({os::DialogStep::Press, p.nConfirmId, "", 0, "OK button"});
  return x;
}

// Expects a fresh outcome: sError is written on failure but not cleared at the start.
void RunDialogPlan(DgiHostDialog* d, const std::vector<os::DialogStep>& xSteps, int32_t nCancelId,
                   DialogOutcome* pOut) {
  pOut->bShown = true;
  bool bPressed = false;
  for (const os::DialogStep& s : xSteps) {
    if (d->IsEnded(d)) break;
    const std::string sErr = Step(d, s);
    if (!sErr.empty()) {
      pOut->sError = sErr;
      // Cancel is enough only if the click is accepted and the dialog has really ended; otherwise,
      // or with no cancel id, Close ends it.
      if (nCancelId != 0 && d->Click(d, nCancelId) >= 0 && d->IsEnded(d)) break;
      d->Close(d);
      break;
    }
    bPressed = bPressed || s.eKind == os::DialogStep::Press;
  }
  // A driver dgi does not know: Enter, as the default host UI would.
  if (!bPressed && pOut->sError.empty() && !d->IsEnded(d)) d->PressEnter(d);
  // A dialog still open, or one ended with a result of 0 or less, counts as not confirmed.
  pOut->bConfirmed = d->IsEnded(d) && d->GetResult(d) > 0;
}

}  // namespace dgi
