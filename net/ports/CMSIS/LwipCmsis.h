// The records of the CMSIS-RTOS lwIP layer (sys_arch.cpp), which its handles
// point at: the slot of one object definition and an lwIP thread's record.
#ifndef LWIP_CMSIS_H
#define LWIP_CMSIS_H

#include "cmsis_os.h"
#include "lwip/sys.h"

// A slot of one object definition.
struct MyObjSlot {
  void*       SlotId;  // the object made from SlotDef; NULL: slot free
  const void* SlotDef; // its definition, fixed
};

// What an lwIP thread runs, filled by sys_thread_new.
struct MyThread {
  lwip_thread_fn ThreadFct;
  void*          ThreadArg;
  const char*    ThreadName; // lwIP's name, the task's name once it runs
};

extern "C" {
extern osMutexId G_LWIPmutex;     // protection lock, also of the slot tables
extern MyThread  G_MyThread[];    // one record per thread made
extern ThreadSlot os_sngltrd_LWIPthread[]; // the threads' slots, in the same order
}

#endif
