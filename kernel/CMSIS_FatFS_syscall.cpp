// The FAT library's operating-system hooks on the CMSIS-RTOS API.
//
// A volume's lock is a CMSIS-RTOS mutex made from the volume's static
// definition at every mount; the library waits for it at most 5000 ms
// before a call fails with FR_TIMEOUT. A mount that would replace the lock
// while a task holds it is refused (ff_del_syncobj), since making the mutex
// again from its definition would free it under its holder.
#include <cstdlib>

#include "Tovrin.h"
#include "cmsis_os.h"
#include "ff.h"

namespace {

constexpr uint32_t FS_LOCK_WAIT_MS = 5000;

osMutexDef(FatFSmtx1);

struct VolumeMutex {
  osMutexId           Id;   // NULL until the first mount
  const osMutexDef_t* Def;  // the volume's static definition
};

VolumeMutex g_MyMutex[_VOLUMES] = {{nullptr, osMutex(FatFSmtx1)}};

}  // namespace

#include "FatFS_syscall.inc"

extern "C" {

int ff_cre_syncobj(BYTE vol, _SYNC_t* sobj) {
  g_MyMutex[vol].Id = osMutexCreate(g_MyMutex[vol].Def);
  *sobj = g_MyMutex[vol].Id;
  return *sobj != nullptr ? 1 : 0;
}

int ff_req_grant(_SYNC_t sobj) {
  return osMutexWait(sobj, FS_LOCK_WAIT_MS) == osOK ? 1 : 0;
}

void ff_rel_grant(_SYNC_t sobj) {
  osMutexRelease(sobj);
}

}  // extern "C"
