// lwIP's operating-system layer, the same cases over both kernel APIs:
// mailboxes, timed waits and the time waited, semaphores, mutexes and the
// protection lock, reuse of freed objects, threads, and the fatal stops.
#include "ntest.h"

#include <vector>

#include "NetLoop.h"
#include "lwip/netifapi.h"
#include "lwip/tcpip.h"

#if OS_CMSIS_RTOS
#include "CMSIS/LwipCmsis.h"
#endif

namespace {

sys_mbox_t  g_mbox;
sys_sem_t   g_sem;
sys_mutex_t g_mtx;
sys_sem_t   g_go;       // wakes the helper
int         g_delay;    // ticks the helper sleeps before it posts
TaskDescr*  g_helper;   // the helper's task, as it saw itself
std::string g_helperName;

void* msgOf(uintptr_t n) { return reinterpret_cast<void*>(n); }

void NoteSelf() {
  g_helper = G_OStaskNow;
  g_helperName = G_OStaskNow->TaskName;
}

} // namespace

TEST(Clock, MillisecondsInTicksOfFive) {
  NTrun([] {
    uint32_t before = sys_now();
    NTticks(3);
    EXPECT_EQ(sys_now() - before, 15u);
    EXPECT_EQ(sys_now(), NTnow() * 5);
  });
}

// The native layer gives a mailbox the capacity asked for, the CMSIS-RTOS
// layer 64 whatever is asked.
TEST(Mbox, CapacityOrderAndEmpty) {
  NTrun([] {
    ASSERT_EQ(sys_mbox_new(&g_mbox, 8), ERR_OK);
    const int capacity = NT_CMSIS ? 64 : 8;
    for (int i = 1; i <= capacity; ++i) ASSERT_EQ(sys_mbox_trypost(&g_mbox, msgOf(i)), ERR_OK) << i;
    EXPECT_EQ(sys_mbox_trypost(&g_mbox, msgOf(99)), ERR_MEM) << "full";
    void* m = nullptr;
    EXPECT_EQ(sys_arch_mbox_tryfetch(&g_mbox, &m), 0u);
    EXPECT_EQ(m, msgOf(1));
    EXPECT_EQ(sys_arch_mbox_fetch(&g_mbox, nullptr, 0), 0u) << "a NULL out-pointer drops message 2";
    EXPECT_EQ(sys_arch_mbox_fetch(&g_mbox, &m, 0), 0u);
    EXPECT_EQ(m, msgOf(3));
    for (int i = 4; i <= capacity; ++i) {
      sys_arch_mbox_tryfetch(&g_mbox, &m);
      ASSERT_EQ(m, msgOf(i));
    }
    m = msgOf(7);
    EXPECT_EQ(sys_arch_mbox_tryfetch(&g_mbox, &m), SYS_MBOX_EMPTY);
    EXPECT_EQ(m, nullptr) << "an empty mailbox clears the message";
  });
}

// A post that waits for room, and a post from an interrupt handler.
TEST(Mbox, PostWaitsForRoomAndIsrPost) {
  NTrun([] {
    ASSERT_EQ(sys_mbox_new(&g_mbox, 1), ERR_OK);
    NTthread("poster", [](void*) {
      for (uintptr_t i = 1; i <= 70; ++i) sys_mbox_post(&g_mbox, msgOf(i));
      tok("posted");
    });
    void* m = nullptr;
    for (uintptr_t i = 1; i <= 70; ++i) {
      ASSERT_NE(sys_arch_mbox_fetch(&g_mbox, &m, 0), SYS_ARCH_TIMEOUT);
      ASSERT_EQ(m, msgOf(i));
      if (i == 1) {
        EXPECT_EQ(g_trace, "") << "the poster waits while the mailbox is full";
      }
    }
    NTticks(1);
    EXPECT_EQ(g_trace, "posted");
    HTasIsr([] { EXPECT_EQ(sys_mbox_trypost_fromisr(&g_mbox, msgOf(5)), ERR_OK); });
    EXPECT_EQ(sys_arch_mbox_fetch(&g_mbox, &m, 10), 0u);
    EXPECT_EQ(m, msgOf(5));
  });
}

// Timed fetches and semaphore waits: the millisecond rounding, the ticks
// the wait takes, and the time waited that it reports. A helper posts (or
// signals) delay ticks after the wait began; delay -1 never, 0 before.
TEST(Wait, TimeoutsAndTimeWaited) {
  NTrun([] {
    struct Case {
      u32_t ms;
      int delay;
      u32_t result;
      uint32_t ticks;
    };
    const Case cases[] = {
        {1, -1, SYS_ARCH_TIMEOUT, 0},  // 1 and 2 ms round to no wait at all
        {2, -1, SYS_ARCH_TIMEOUT, 0},
        {3, -1, SYS_ARCH_TIMEOUT, 1},
        {10, -1, SYS_ARCH_TIMEOUT, 2},
        {12, -1, SYS_ARCH_TIMEOUT, 2},
        {13, -1, SYS_ARCH_TIMEOUT, 3},
        {0, 3, 15, 3},                  // 0: no limit
        {100, 3, 15, 3},
        {100, 0, 0, 0},                 // already there: 0 ms
        {1, 0, 0, 0},
    };
    ASSERT_EQ(sys_mbox_new(&g_mbox, 4), ERR_OK);
    ASSERT_EQ(sys_sem_new(&g_sem, 0), ERR_OK);
    ASSERT_EQ(sys_sem_new(&g_go, 0), ERR_OK);
    static bool useSem;
    NTthread("helper", [](void*) {
      for (;;) {
        sys_arch_sem_wait(&g_go, 0);
        NTticks(g_delay);
        if (useSem) {
          sys_sem_signal(&g_sem);
        } else {
          sys_mbox_post(&g_mbox, msgOf(42));
        }
      }
    });
    for (bool sem : {false, true}) {
      useSem = sem;
      for (const Case& c : cases) {
        const char* what = sem ? "semaphore" : "mailbox";
        if (c.delay == 0) {
          if (sem) {
            sys_sem_signal(&g_sem);
          } else {
            sys_mbox_post(&g_mbox, msgOf(42));
          }
        } else if (c.delay > 0) {
          g_delay = c.delay;
          sys_sem_signal(&g_go);
        }
        uint32_t t0 = NTnow();
        void* m = msgOf(1);
        u32_t r = sem ? sys_arch_sem_wait(&g_sem, c.ms) : sys_arch_mbox_fetch(&g_mbox, &m, c.ms);
        EXPECT_EQ(r, c.result) << what << " " << c.ms << " ms";
        EXPECT_EQ(NTnow() - t0, c.ticks) << what << " " << c.ms << " ms";
        if (!sem) {
          EXPECT_EQ(m, r == SYS_ARCH_TIMEOUT ? nullptr : msgOf(42)) << c.ms << " ms";
        }
      }
    }
  });
}

// Counting: tokens signalled at task and at interrupt level are all kept,
// up to the CMSIS-RTOS layer's maximum of 255 beyond the initial count.
TEST(Sem, CountsAndIsrSignal) {
  NTrun([] {
    ASSERT_EQ(sys_sem_new(&g_sem, 1), ERR_OK);
    EXPECT_EQ(sys_arch_sem_wait(&g_sem, 1), 0u) << "the initial token";
    EXPECT_EQ(sys_arch_sem_wait(&g_sem, 1), SYS_ARCH_TIMEOUT);
    HTasIsr([] { sys_sem_signal(&g_sem); });
    EXPECT_EQ(sys_arch_sem_wait(&g_sem, 1), 0u) << "signalled at interrupt level";

    for (int i = 0; i < 300; ++i) sys_sem_signal(&g_sem);
    int kept = 0;
    while (sys_arch_sem_wait(&g_sem, 1) != SYS_ARCH_TIMEOUT) ++kept;
    EXPECT_EQ(kept, NT_CMSIS ? 256 : 300) << "with its initial count 1, the CMSIS semaphore holds 256";
  });
}

// Freed objects come back: a semaphore with the count asked for, a mailbox
// empty, a mutex free; the native layer only for a mailbox of the same size.
TEST(Reuse, FreedObjectsComeBackFresh) {
  NTrun([] {
    ASSERT_EQ(sys_sem_new(&g_sem, 3), ERR_OK);
    sys_sem_t old = g_sem;
    sys_sem_free(&g_sem);
    sys_sem_set_invalid(&g_sem);
    ASSERT_EQ(sys_sem_new(&g_sem, 0), ERR_OK);
    EXPECT_EQ(g_sem, old) << "the freed semaphore is reused";
    EXPECT_EQ(sys_arch_sem_wait(&g_sem, 1), SYS_ARCH_TIMEOUT) << "its old tokens are gone";

    ASSERT_EQ(sys_mbox_new(&g_mbox, 32), ERR_OK);
    sys_mbox_t oldBox = g_mbox;
    void* m = nullptr;
    for (uintptr_t i = 1; i <= 3; ++i) sys_mbox_trypost(&g_mbox, msgOf(i));
    sys_arch_mbox_tryfetch(&g_mbox, &m);
    sys_arch_mbox_tryfetch(&g_mbox, &m);
    sys_mbox_free(&g_mbox); // with one message, both ring positions moved
    sys_mbox_set_invalid(&g_mbox);
    sys_mbox_t other = nullptr;
    ASSERT_EQ(sys_mbox_new(&other, 8), ERR_OK);
    EXPECT_EQ(other == oldBox, NT_CMSIS) << "natively a mailbox of another size is new";
    ASSERT_EQ(sys_mbox_new(&g_mbox, 32), ERR_OK);
    EXPECT_EQ(g_mbox == oldBox, !NT_CMSIS) << "natively the parked one of the same size comes back";
    EXPECT_EQ(sys_arch_mbox_tryfetch(&g_mbox, &m), SYS_MBOX_EMPTY) << "empty";
    EXPECT_EQ(sys_arch_mbox_tryfetch(&other, &m), SYS_MBOX_EMPTY) << "empty";

    ASSERT_EQ(sys_mutex_new(&g_mtx), ERR_OK);
    sys_mutex_t oldMtx = g_mtx;
    sys_mutex_free(&g_mtx);
    ASSERT_EQ(sys_mutex_new(&g_mtx), ERR_OK);
    EXPECT_EQ(g_mtx, oldMtx);
    EXPECT_TRUE(sys_mutex_valid(&g_mtx));
    sys_mutex_set_invalid(&g_mtx);
    EXPECT_FALSE(sys_mutex_valid(&g_mtx));
  });
}

// The mutex and the protection lock: the owner may lock again, each lock
// needs its unlock, and another task waits until the last one.
TEST(Lock, MutexAndProtectionNest) {
  NTrun([] {
    ASSERT_EQ(sys_mutex_new(&g_mtx), ERR_OK);
    static bool protect;
    for (bool p : {false, true}) {
      protect = p;
      g_trace.clear();
      auto lock = [] {
        if (protect) {
          sys_arch_protect();
        } else {
          sys_mutex_lock(&g_mtx);
        }
      };
      auto unlock = [] {
        if (protect) {
          sys_arch_unprotect(0);
        } else {
          sys_mutex_unlock(&g_mtx);
        }
      };
      lock();
      lock();
      NTthread(p ? "protector" : "locker", [](void*) {
        if (protect) {
          sys_arch_protect();
          tok("got");
          sys_arch_unprotect(0);
        } else {
          sys_mutex_lock(&g_mtx);
          tok("got");
          sys_mutex_unlock(&g_mtx);
        }
      });
      NTticks(2);
      EXPECT_EQ(g_trace, "") << (p ? "protection" : "mutex") << " held twice";
      unlock();
      NTticks(2);
      EXPECT_EQ(g_trace, "") << (p ? "protection" : "mutex") << " still held once";
      unlock();
      NTticks(2);
      EXPECT_EQ(g_trace, "got") << (p ? "protection" : "mutex") << " free";
    }
  });
}

// Threads: lwIP's name and priority (CMSIS: "LWIPthread" until the thread
// first runs), and a function that returns leaves its thread parked.
TEST(Thread, NamePriorityAndEnd) {
  NTrun([] {
    sys_thread_t t = NTthread("lwip helper", [](void* arg) {
      NoteSelf();
      tok(static_cast<const char*>(arg));
    }, const_cast<char*>("ran"));
    ASSERT_NE(t, nullptr);
#if OS_CMSIS_RTOS
    EXPECT_STREQ(os_sngltrd_LWIPthread[0].SlotTask.TaskName, "LWIPthread") << "before it first ran";
#endif
    EXPECT_EQ(g_trace, "") << "less urgent than its creator";
    NTticks(1);
    EXPECT_EQ(g_trace, "ran");
    EXPECT_EQ(g_helperName, "lwip helper");
    ASSERT_NE(g_helper, nullptr);
    EXPECT_EQ(g_helper->Prio, 1);
    EXPECT_TRUE(TSKparked(g_helper)) << "its function returned";
  });
}

// The stack thread of lwIP runs on the layer: tcpip_init starts it as
// "tcpip_thread" at kernel level 2, and calls reach it through its mailbox.
TEST(Thread, TcpipThreadRunsCallbacks) {
  NTrun([] {
    ASSERT_EQ(sys_sem_new(&g_sem, 0), ERR_OK);
    tcpip_init([](void*) { sys_sem_signal(&g_sem); }, nullptr);
    ASSERT_NE(sys_arch_sem_wait(&g_sem, 1000), SYS_ARCH_TIMEOUT) << "initialised";
    ASSERT_EQ(tcpip_callback([](void*) {
      NoteSelf();
      sys_sem_signal(&g_sem);
    }, nullptr), ERR_OK);
    ASSERT_NE(sys_arch_sem_wait(&g_sem, 1000), SYS_ARCH_TIMEOUT) << "the callback ran";
    EXPECT_EQ(g_helperName, "tcpip_thread");
    EXPECT_EQ(g_helper->Prio, 2);
  });
}

// lwIP's core belongs to the stack thread from the moment tcpip_init makes
// it: a core call from another task stops the program (the host builds'
// check), before the thread first ran as after; through the thread's
// mailbox the same calls pass.
TEST(Thread, CoreCallsOnlyInTheStackThread) {
  NTrun([] {
    const std::string stop = "lwIP core called outside the stack thread";
    static netif nif;
    static const ip4_addr_t any = {};
    netif_init_fn init = [](netif*) -> err_t { return ERR_OK; };
    tcpip_init(nullptr, nullptr);
    EXPECT_EXIT(netif_add(&nif, &any, &any, &any, nullptr, init, tcpip_input),
                ::testing::ExitedWithCode(OS_FATAL_EXIT), stop) << "before it ran";
    NTticks(1);
    EXPECT_EXIT(netif_set_default(&nif), ::testing::ExitedWithCode(OS_FATAL_EXIT), stop) << "after it ran";
    ASSERT_EQ(netifapi_netif_add(&nif, &any, &any, &any, nullptr, init, tcpip_input), ERR_OK);
    ASSERT_EQ(sys_sem_new(&g_sem, 0), ERR_OK);
    ASSERT_EQ(tcpip_callback([](void*) {
      netif_set_up(&nif);
      sys_sem_signal(&g_sem);
    }, nullptr), ERR_OK);
    ASSERT_NE(sys_arch_sem_wait(&g_sem, 1000), SYS_ARCH_TIMEOUT);
    EXPECT_TRUE(netif_is_up(&nif)) << "raised in the stack thread";
  });
}

// lwIP end to end on the layer: a TCP exchange over the loop interface,
// three times, so that the connections' semaphores and mailboxes are freed
// and made again (natively from the parking tables).
TEST(Stack, TcpExchangesOverLoop) {
  NTrun([] {
    static netif nif;
    static char in[256], out[256];
    NetLoopStart(&nif);
    for (int round = 0; round < 3; ++round) {
      const char* failed = NetLoopEcho("GET / HTTP/1.0\r\n\r\n", in, sizeof in, out, NT_PRIO_SERVER);
      EXPECT_EQ(failed, nullptr) << "round " << round << ": " << failed;
      if (failed) break;
    }
    EXPECT_STREQ(in, "GET / HTTP/1.0\r\n\r\n");
  });
}

// The fatal stops: tables full, and (CMSIS-RTOS) a thread that asks for
// more stack than the layer's 2048 bytes, which used to get NULL back and
// silently never run.
TEST(Fatal, ThreadStackAndTableFull) {
  NTrun([] {
    const std::string stop = "Tovrin fatal stop: ";
    if (NT_CMSIS) {
      EXPECT_EXIT(sys_thread_new("big", [](void*) {}, nullptr, 4096, NT_PRIO_HELPER),
                  ::testing::ExitedWithCode(OS_FATAL_EXIT), stop + "lwIP thread stack too large");
    } else {
      sys_thread_new("big", [](void*) { tok("big"); }, nullptr, 4096, NT_PRIO_HELPER);
      NTticks(1);
      EXPECT_EQ(g_trace, "big") << "the native layer takes any stack from the heap";
    }
    EXPECT_EXIT(
        {
          for (int i = 0; i < 17; ++i) NTthread("many", [](void*) {});
        },
        ::testing::ExitedWithCode(OS_FATAL_EXIT), stop + "lwIP layer table full");
    EXPECT_EXIT(LWIPassert("p != NULL", "pbuf.c", 12), ::testing::ExitedWithCode(OS_FATAL_EXIT),
                "lwIP assertion \"p != NULL\" failed at pbuf.c:12");
  });
}

// Full tables: the native layer stops when a freed object finds no free
// parking entry; the CMSIS-RTOS layer refuses a 17th object in use, and a
// freed slot serves the next request under its own name.
TEST(Fatal, ObjectTablesFull) {
  NTrun([] {
    std::vector<sys_sem_t> sems(17);
    std::vector<sys_mbox_t> boxes(17);
#if OS_CMSIS_RTOS
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(sys_sem_new(&sems[i], 0), ERR_OK);
      ASSERT_EQ(sys_mbox_new(&boxes[i], 32), ERR_OK);
    }
    EXPECT_EQ(sys_sem_new(&sems[16], 0), ERR_MEM);
    EXPECT_EQ(sems[16], nullptr);
    EXPECT_EQ(sys_mbox_new(&boxes[16], 32), ERR_MEM);
    EXPECT_EQ(boxes[16], nullptr);
    sys_mbox_trypost(&boxes[5], msgOf(1));
    sys_mbox_free(&boxes[5]);
    ASSERT_EQ(sys_mbox_new(&boxes[16], 32), ERR_OK);
    EXPECT_EQ(boxes[16], boxes[5]);
    EXPECT_STREQ(static_cast<MboxDescr*>(boxes[16]->SlotId)->MbxName, "LWIP_5");
    void* m = nullptr;
    EXPECT_EQ(sys_arch_mbox_tryfetch(&boxes[16], &m), SYS_MBOX_EMPTY);
#else
    for (int i = 0; i < 17; ++i) {
      ASSERT_EQ(sys_sem_new(&sems[i], 0), ERR_OK);
      ASSERT_EQ(sys_mbox_new(&boxes[i], 32), ERR_OK);
    }
    for (int i = 0; i < 16; ++i) {
      sys_sem_free(&sems[i]);
      sys_mbox_free(&boxes[i]);
    }
    const std::string full = "Tovrin fatal stop: lwIP layer table full";
    EXPECT_EXIT(sys_sem_free(&sems[16]), ::testing::ExitedWithCode(OS_FATAL_EXIT), full);
    EXPECT_EXIT(sys_mbox_free(&boxes[16]), ::testing::ExitedWithCode(OS_FATAL_EXIT), full);
#endif
  });
}
