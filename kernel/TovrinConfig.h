// Kernel build configuration.
//
// One kernel source serves three configurations; the program's build switches
// pick one, here and nowhere else:
//
//   OS_CMSIS_RTOS set          -> configuration A (CMSIS-RTOS web builds):
//                                 priorities 0..6, static objects made by the
//                                 CMSIS-RTOS layer, priority change, timer service.
//   OS_DEMO 9, 10, 11 or 13    -> configuration B (native web and shell builds):
//                                 priorities 0..4, objects from the C heap,
//                                 no priority change.
//   OS_DEMO 0, 3 or 4          -> configuration C (kernel demonstrations):
//                                 priorities 0..10, fixed pools, priority change
//                                 with inheritance, round robin and starvation
//                                 protection.
//
// Every feature switch below is 0 or 1 and is derived from the configuration;
// code tests the feature, never the demo number.
#ifndef TOVRIN_CONFIG_H
#define TOVRIN_CONFIG_H

#if defined(OS_CMSIS_RTOS)
#define OS_CONFIG_A 1
#elif !defined(OS_DEMO)
#error "Set OS_DEMO (0, 3, 4, 9, 10, 11, 13) or OS_CMSIS_RTOS to choose the kernel configuration"
#elif OS_DEMO == 0 || OS_DEMO == 3 || OS_DEMO == 4
#define OS_CONFIG_C 1
#elif OS_DEMO == 9 || OS_DEMO == 10 || OS_DEMO == 11 || OS_DEMO == 13
#define OS_CONFIG_B 1
#else
#error "OS_DEMO names no kernel configuration: use 0, 3, 4 (demos), 9, 10, 11, 13 (native builds) or set OS_CMSIS_RTOS"
#endif

#ifndef OS_CONFIG_A
#define OS_CONFIG_A 0
#endif
#ifndef OS_CONFIG_B
#define OS_CONFIG_B 0
#endif
#ifndef OS_CONFIG_C
#define OS_CONFIG_C 0
#endif

// Idle level: the least urgent priority; 0 is the most urgent.
#if OS_CONFIG_A
#define OS_PRIO_IDLE 6
#elif OS_CONFIG_B
#define OS_PRIO_IDLE 4
#else
#define OS_PRIO_IDLE 10
#endif

#define OS_PRIO_CHANGE   (OS_CONFIG_A || OS_CONFIG_C) // OPER_PRIO_CHANGE / OPER_PRIO_SET act
#define OS_INHERIT       OS_CONFIG_C                  // mutex priority inheritance
#define OS_ROUND_ROBIN   OS_CONFIG_C                  // round robin and starvation protection
#define OS_TIMER_SERVICE OS_CONFIG_A                  // timers served by the tick
#define OS_NAME_LISTS    (OS_CONFIG_B || OS_CONFIG_C) // g_TaskList and the name lists
#define OS_POOLS         OS_CONFIG_C                  // objects and stacks from fixed pools
#define OS_HEAP          OS_CONFIG_B                  // objects and stacks from OS_alloc

// Pool sizes of configuration C.
#define OS_POOL_TASKS     8    // start-up and idle tasks included
#define OS_POOL_STACK     7168 // bytes, handed out in 8-byte units from the top
#define OS_POOL_SEMAS     4    // the kernel mutex is not among them
#define OS_POOL_MBOXES    7
#define OS_POOL_MBOXWORDS 327  // mailbox ring words, handed out from the top

#define OS_IDLE_STACK   1024       // bytes of the idle task's stack
#define OS_POST_QUEUE   32         // interrupt-level request ring (a power of two); 31 can be pending
#define OS_ISR_ENTRIES  241        // SysTick plus 240 external interrupts
#define OS_STACK_FILL   0xFAEEDA7Au // fill of every own stack; its lowest word is the guard

#endif
