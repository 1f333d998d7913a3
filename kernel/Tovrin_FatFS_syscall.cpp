// The FAT library's operating-system hooks on the native kernel API.
//
// A volume's lock is a kernel mutex, made at the volume's first mount and
// kept for the whole run: later mounts take the same one, so remounting
// never makes another. The library waits for it at most _FS_TIMEOUT ticks
// (1000: 5 s at 200 ticks a second) before a call fails with FR_TIMEOUT.
#include <cstdlib>

#include "Tovrin.h"
#include "ff.h"

namespace {

SemaDescr* g_Parking[_VOLUMES];  // each volume's mutex, NULL until made
int        g_IsInitPark;         // g_Parking has been cleared once

}  // namespace

#include "FatFS_syscall.inc"

extern "C" {

int ff_cre_syncobj(BYTE vol, _SYNC_t* sobj) {
  if (!g_IsInitPark) {
    Tovrin(OPER_MTX_LOCK, G_OSmutex, -1);
    if (!g_IsInitPark) {
      g_Parking[0] = nullptr;
      g_IsInitPark = 1;
    }
    Tovrin(OPER_MTX_UNLOCK, G_OSmutex, 0);
  }
  // One task mounts in this system, so making the mutex needs no lock.
  if (g_Parking[vol] == nullptr) {
    g_Parking[vol] = SEM__open(G_OSnoName, 1);
  }
  *sobj = g_Parking[vol];
  return *sobj != nullptr ? 1 : 0;
}

int ff_req_grant(_SYNC_t sobj) {
  return Tovrin(OPER_MTX_LOCK, sobj, _FS_TIMEOUT) == 0 ? 1 : 0;
}

void ff_rel_grant(_SYNC_t sobj) {
  Tovrin(OPER_MTX_UNLOCK, sobj, 0);
}

}  // extern "C"
