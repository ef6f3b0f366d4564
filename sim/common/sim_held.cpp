// What a station held, item by item: each change with the time it was made,
// and the values an item held over a span of time, for the control
// command "held" (a client checks an answer against what the station held
// while the request was on its way).
#include <algorithm>

#include "sim_common.h"

namespace simc {

void HeldLog::Set(const std::string& sItem, const std::string& sValue, double dNowMs) {
  std::deque<Change>& xChanges = xItems[sItem];
  if (!xChanges.empty() && xChanges.back().sValue == sValue) return;
  xChanges.push_back({dNowMs, sValue});
  // Old changes go, but for the one in force at the horizon.
  while (xChanges.size() > 1 && xChanges[1].dAtMs < dNowMs - kKeepMs) xChanges.pop_front();
}

std::vector<std::string> HeldLog::During(const std::string& sItem, double dFromMs, double dToMs) const {
  std::vector<std::string> xValues;
  const auto it = xItems.find(sItem);
  if (it == xItems.end()) return xValues;
  const std::deque<Change>& xChanges = it->second;
  // The value in force at dFromMs (the last change made by then), then
  // every change made up to dToMs.
  size_t i = 0;
  while (i + 1 < xChanges.size() && xChanges[i + 1].dAtMs <= dFromMs) ++i;
  for (; i < xChanges.size() && xChanges[i].dAtMs <= dToMs; ++i) {
    if (std::find(xValues.begin(), xValues.end(), xChanges[i].sValue) == xValues.end())
      xValues.push_back(xChanges[i].sValue);
  }
  return xValues;
}

}  // namespace simc
