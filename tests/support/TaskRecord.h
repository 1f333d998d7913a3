// A task record set up by hand, for configuration A (the CMSIS-RTOS builds),
// which has no TSKcreate: the way the CMSIS-RTOS layer sets up its threads,
// but with a stack of its own filled and guarded as TSKcreate does, so that
// the stack guard and TSKstkChk apply. The task is created parked; resume it
// to start it. Shared by the host kernel tests and the benchmark images.
#ifndef TASK_RECORD_H
#define TASK_RECORD_H

#include "Tovrin.h"
#include "TovrinPort.h"

inline TaskDescr* TaskRecordInit(TaskDescr* t, const char* name, int prio, uint32_t* stack, int bytes,
                                 TaskFunc fn) {
  for (int w = 0; w < bytes / 4; ++w) stack[w] = OS_STACK_FILL;
  t->StackLow       = stack;
  t->StackHigh      = stack + bytes / 4 - 1;
  t->StackPtr       = OSstack(stack, bytes, fn);
  t->Prio           = prio;
  t->TaskName       = name;
  t->Priv.SemaName  = G_OSprivName;
  t->Priv.BlockList = t;
  t->BlockedOn      = &t->Priv;
  return t;
}

#endif
