/*
 * Pins the memory layout of the host structures: DgiResponse must have the same size in C as in
 * C++, and fixed offsets make a reordered, inserted or resized field fail.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "dgi_host.h"

extern "C" int dgi_host_header_c_words(void);

TEST(HostHeader, SameLayoutFromC) {
  EXPECT_EQ(dgi_host_header_c_words(), static_cast<int>(sizeof(DgiResponse) / sizeof(int32_t)));
}

TEST(HostHeader, SixtyFourBitLayoutKeepsOrderAndWidths) {
  // Pointer fields are pointer-sized; every other field keeps its width.
  EXPECT_EQ(offsetof(ServerParams, hComPort), sizeof(void*));
  EXPECT_EQ(offsetof(ServerParams, nComPort), 2 * sizeof(void*));
  // Measuring from nComPort leaves the pointer width out of the sum.
  EXPECT_EQ(offsetof(ServerParams, nInterfaceType) - offsetof(ServerParams, nComPort), 3 * 4u);
  EXPECT_EQ(offsetof(ServerParams, nReserved15) - offsetof(ServerParams, nComPort), 13 * 4u);
  EXPECT_EQ(offsetof(ServerParams, pHostFolder) % alignof(void*), 0u);
  EXPECT_EQ(offsetof(DgiRequest, nAddress) - sizeof(void*), 2 * 4u);
  EXPECT_EQ(sizeof(DgiEntry), 12u);
  EXPECT_EQ(offsetof(DgiResponse, xEntry), 44u);
}
