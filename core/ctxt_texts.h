// The statistics and status texts of a driver context (the boxes, and the
// summary the dump file ends with): the counters every driver keeps, in
// their order, with a driver's own counters put in after the commands sent
// and after the busy messages. Each line is its label, left-aligned in 39
// columns, then the value.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "cmd_ctxt.h"

namespace core {

// A driver's own counter in a text: its label (with the colon) and value.
struct CountRow {
  const char* sLabel;
  long nValue;
};

namespace detail {

inline void AppendLine(std::string& sText, const char* sLabel, const char* sValue) {
  char sLine[128];
  std::snprintf(sLine, sizeof sLine, "%-39s%s\n", sLabel, sValue);
  sText += sLine;
}

inline void AppendCount(std::string& sText, const char* sLabel, long nValue) {
  char sValue[24];
  std::snprintf(sValue, sizeof sValue, "%ld", nValue);
  AppendLine(sText, sLabel, sValue);
}

inline void AppendRows(std::string& sText, std::initializer_list<CountRow> xRows) {
  for (const CountRow& r : xRows) AppendCount(sText, r.sLabel, r.nValue);
}

inline void AppendMean(std::string& sText, double dMean) {
  char sValue[64];
  std::snprintf(sValue, sizeof sValue, "%lf", dMean);
  AppendLine(sText, "Mean execution time (ticks):", sValue);
}

}  // namespace detail

// The caller holds the context's lock, the one the interface thread
// changes the counters and lists under, so that the text (its own rows
// with it) is one moment of them.
template <class Ctxt>
std::string StatisticsText(const CtxtBlock<Ctxt>& d, std::initializer_list<CountRow> xAfterSent,
                           std::initializer_list<CountRow> xAfterBusy) {
  std::string s;
  detail::AppendCount(s, "Total Nb of commands sent:", long(d.lNbCmdSent));
  detail::AppendRows(s, xAfterSent);
  detail::AppendCount(s, "Total Nb of errors:", long(d.lNbErrors));
  detail::AppendCount(s, "Total Nb of messages reveived:", long(d.lNbMsgReceived));
  detail::AppendCount(s, "Total Nb of Cmd Busy Msg:", long(d.lNbBusyMsg.load()));
  detail::AppendRows(s, xAfterBusy);
  char sOverflows[80];
  std::snprintf(sOverflows, sizeof sOverflows, "%ld/%ld/%ld", long(d.lNbSndOverflows), long(d.lNbErrOverflows),
                long(d.lNbMsgOverflows));
  detail::AppendLine(s, "Total Nb of overflows:", sOverflows);
  detail::AppendMean(s, d.MeanExecTicks());
  detail::AppendCount(s, "Current Nb of active commands:", int(d.xSndList.nNbCtxt));
  detail::AppendCount(s, "Current Nb of pending commands:", int(d.xSndList.nNbPending));
  detail::AppendCount(s, "Current Nb of errors in error list:", int(d.xErrList.nNbCtxt));
  detail::AppendCount(s, "Current Nb of messages in msg list:", int(d.xMsgList.nNbCtxt));
  detail::AppendCount(s, "Current Nb of free CmdCtxt:", int(d.nNbFreeCtxt));
  return s;
}

template <class Ctxt>
std::string StatusText(const CtxtBlock<Ctxt>& d, std::initializer_list<CountRow> xAfterSent) {
  std::string s;
  detail::AppendCount(s, "Total Nb of commands sent:", long(d.lNbCmdSent));
  detail::AppendRows(s, xAfterSent);
  detail::AppendCount(s, "Total Nb of errors:", long(d.lNbErrors));
  detail::AppendCount(s, "Total Nb of overflows:", long(d.lNbSndOverflows));
  detail::AppendMean(s, d.MeanExecTicks());
  detail::AppendCount(s, "Current Nb of active commands:", int(d.xSndList.nNbCtxt));
  detail::AppendCount(s, "Current Nb of pending commands:", int(d.xSndList.nNbPending));
  detail::AppendCount(s, "Current Nb of free CmdCtxt:", int(d.nNbFreeCtxt));
  return s;
}

}  // namespace core
