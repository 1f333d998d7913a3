// A card put in the slot before main by TOVRIN_SIM_SDCARD, of the kind
// TOVRIN_SIM_SDCARD_KIND names: run with both set (CMakeLists.txt).
#include <cstdlib>

#include "SimBoard.h"
#include "SimSdCard.h"
#include "ff.h"
#include "ktest.h"

namespace {

TEST_F(Kernel, CardFromTheEnvironment) {
  ASSERT_NE(getenv("TOVRIN_SIM_SDCARD"), nullptr);
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
  DWORD freeClusters = 0;
  FATFS* where = nullptr;
  EXPECT_EQ(f_getfree("0:", &freeClusters, &where), FR_OK);
  EXPECT_GT(freeClusters, 0u);
  EXPECT_EQ(SIMsdCard().Profile.Kind, SIM_SD_V1) << "TOVRIN_SIM_SDCARD_KIND";
  EXPECT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
}

}  // namespace
