// CMSIS-RTOS (version 1) over the Tovrin kernel, configuration A.
//
// Every object lives in a static definition made with the definition macros;
// the kernel record inside it is the object, and an id points at that record,
// so the kernel's own functions accept ids directly. The word just before the
// record is a magic word that tells a created object from anything else.
#ifndef CMSIS_OS_H
#define CMSIS_OS_H

#include <stdint.h>

#include "Tovrin.h"

extern "C" {

// Magic words of the mutex definition.
constexpr uint32_t OS_MTX_MAGIC_NEW  = 0x9E4A853C; // never created
constexpr uint32_t OS_MTX_MAGIC_MADE = 0x9E4A853B; // created

struct osMutexDef_t {
  const char* MtxName;
  uint32_t    MtxMagic;
  SemaDescr   MtxSema;
};

typedef SemaDescr* osMutexId;

#define osMutexDef(name) osMutexDef_t os_mutex_def_##name = {#name, OS_MTX_MAGIC_NEW, {}}
#define osMutex(name)    (&os_mutex_def_##name)

osMutexId osMutexCreate(const osMutexDef_t* mutex_def);

// The kernel mutex, made by OSstart.
extern osMutexDef_t os_mutex_def_G_OSmutex;

} // extern "C"

#endif
