// The whole storage stack over the CMSIS-RTOS API and hooks (configuration
// A, as the CMSIS-RTOS web demonstrations with their pages on the card).
#include "StackScenarios.h"
#include "ctest.h"

namespace {

const StackApi kCmsis = {
    [](void (*body)()) { CTother(body); },
    [](int ticks) { osDelay(5u * uint32_t(ticks)); },
};

TEST(Cmsis, TwoTasksShareTheVolume) {
  CTrun([] { StackTwoTasks(kCmsis); });
}

TEST(Cmsis, CardRemovedMidWrite) {
  CTrun([] { StackCardRemovedMidWrite(kCmsis); });
}

TEST(Cmsis, RemountWhileInUse) {
  CTrun([] { StackRemountWhileInUse(kCmsis); });
}

}  // namespace
