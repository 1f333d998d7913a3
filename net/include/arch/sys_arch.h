// lwIP's operating-system port types, for both kernel APIs.
//
// Each handle is one pointer, NULL when it holds nothing; lwIP's validity
// test is a test for NULL and invalidation stores NULL. What a handle points
// at depends on the kernel API of the build (OS_CMSIS_RTOS):
//
//   handle       native (net/ports/Tovrin)     CMSIS-RTOS (net/ports/CMSIS)
//   sys_mbox_t   kernel mailbox (MboxDescr)    slot of a message queue (MyObjSlot)
//   sys_sem_t    kernel semaphore (SemaDescr)  slot of a semaphore (MyObjSlot)
//   sys_mutex_t  kernel mutex (SemaDescr)      slot of a mutex (MyObjSlot)
//   sys_thread_t kernel task (TaskDescr)       thread record (MyThread)
//
// The protection level of SYS_ARCH_PROTECT is a signed 32-bit integer that
// both layers always give as 0: the protection is a recursive mutex, not an
// interrupt mask.
//
// This header is read by lwIP's C sources: plain C only.
#ifndef LWIP_ARCH_SYS_ARCH_H
#define LWIP_ARCH_SYS_ARCH_H

#include <stddef.h>
#include <stdint.h>

#if defined(OS_CMSIS_RTOS)
typedef struct MyObjSlot* sys_mbox_t;
typedef struct MyObjSlot* sys_sem_t;
typedef struct MyObjSlot* sys_mutex_t;
typedef struct MyThread*  sys_thread_t;
#else
typedef struct MboxDescr* sys_mbox_t;
typedef struct SemaDescr* sys_sem_t;
typedef struct SemaDescr* sys_mutex_t;
typedef struct TaskDescr* sys_thread_t;
#endif

typedef int32_t sys_prot_t;

#define SYS_MBOX_NULL NULL
#define SYS_SEM_NULL  NULL

#define sys_mbox_valid(m)        (*(m) != NULL)
#define sys_mbox_set_invalid(m)  (*(m) = NULL)
#define sys_sem_valid(s)         (*(s) != NULL)
#define sys_sem_set_invalid(s)   (*(s) = NULL)
#define sys_mutex_valid(m)       (*(m) != NULL)
#define sys_mutex_set_invalid(m) (*(m) = NULL)

#endif
