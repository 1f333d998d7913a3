// CMSIS-RTOS layer over the kernel: object creation.
#include "cmsis_os.h"

#include <string.h>

extern "C" osMutexId osMutexCreate(const osMutexDef_t* mutex_def) {
  if (mutex_def == nullptr) return nullptr;
  osMutexDef_t* d = const_cast<osMutexDef_t*>(mutex_def);
  if (d->MtxMagic == OS_MTX_MAGIC_MADE) {
    if (d->MtxSema.BlockList) return nullptr; // a task still waits on it
  } else if (d->MtxMagic == OS_MTX_MAGIC_NEW) {
    d->MtxMagic = OS_MTX_MAGIC_MADE;
  } else {
    return nullptr;
  }
  memset(&d->MtxSema, 0, sizeof d->MtxSema);
  d->MtxSema.Count    = 1;
  d->MtxSema.SemaName = d->MtxName;
  return &d->MtxSema;
}
