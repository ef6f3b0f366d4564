// The start dialogs' control ids as a host sees them in the dialog
// resources: Ferlane's 20500 and Tramvel's 60500.
#pragma once

namespace dgitest {

namespace xpn_dlg {
constexpr int kResource = 20500;
constexpr int kTypeGroup = 20510;
constexpr int kTypeAuto = 20511;
constexpr int kTypeLiUsb = 20512;
constexpr int kTypeLi101F = 20513;
constexpr int kTypeLi100F = 20514;
constexpr int kTypeLi100 = 20515;
constexpr int kTypeGenli = 20516;
constexpr int kComList = 20520;
constexpr int kComLabel = 20521;
constexpr int kBaudList = 20522;
constexpr int kBaudLabel = 20523;
constexpr int kAddressList = 20525;
constexpr int kSetAddress = 20527;
constexpr int kZ21 = 20540;
constexpr int kOk = 200;
constexpr int kCancel = 201;
}  // namespace xpn_dlg

namespace dccpp_dlg {
constexpr int kResource = 60500;
constexpr int kComList = 60520;
constexpr int kComLabel = 60521;
constexpr int kModulesLabel = 60525;
constexpr int kModules = 60526;
constexpr int kOk = 60600;
constexpr int kQuit = 60601;
}  // namespace dccpp_dlg

}  // namespace dgitest
