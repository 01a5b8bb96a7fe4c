/* Memory that cannot be had on chosen threads, for the Python tests: a library preloaded into
 * the interpreter (LD_PRELOAD) whose malloc, or calloc, fails on every call made by a thread of a
 * chosen name. The C library's own allocations for a thread go through them as well: the
 * thread-local blocks it makes on a thread's first touch (malloc), the registration of a
 * thread_local object's destructor (calloc), which no other fault can aim at.
 *
 * DDB_MALLOC_FAULT_THREADS and DDB_CALLOC_FAULT_THREADS: names as the system shows them (15
 * characters on Linux), separated by commas. A name alone fails the first thread that allocates
 * under that name, and only while it bears it, so that the next thread of the name, or the same
 * thread renamed, works; a name after '+' fails every thread of it.
 *
 * DDB_MALLOC_STALL_THREADS, names as above, with DDB_MALLOC_STALL_MS: the first malloc made under
 * one of them waits that many milliseconds before it allocates, once in the process: a thread
 * that is slow to start. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern void* __libc_malloc(size_t bytes);
extern void* __libc_calloc(size_t count, size_t bytes);

enum { kMaxNames = 8 };

/* Per variable, the thread id of the first thread that allocated under each listed name, in the
 * order listed; 0 before one. */
static _Atomic long first_malloc_of_name[kMaxNames];
static _Atomic long first_calloc_of_name[kMaxNames];
static _Atomic long first_stall_of_name[kMaxNames];
static atomic_bool stalled;

static bool fails_here(const char* variable, _Atomic long* first_of_name) {
  const char* names = getenv(variable);
  char mine[16] = {0};
  if (names == NULL || prctl(PR_GET_NAME, mine) != 0) return false;
  for (int index = 0; *names != '\0' && index < kMaxNames; ++index) {
    const bool every = *names == '+';
    if (every) ++names;
    const size_t length = strcspn(names, ",");
    if (length == strlen(mine) && strncmp(names, mine, length) == 0) {
      if (every) return true;
      const long tid = syscall(SYS_gettid);
      long expected = 0;
      if (atomic_compare_exchange_strong(&first_of_name[index], &expected, tid)) return true;
      return expected == tid;
    }
    names += length;
    if (*names == ',') ++names;
  }
  return false;
}

static void stall_here(void) {
  const char* ms = getenv("DDB_MALLOC_STALL_MS");
  if (ms == NULL || atomic_load(&stalled)) return;
  if (!fails_here("DDB_MALLOC_STALL_THREADS", first_stall_of_name)) return;
  if (atomic_exchange(&stalled, true)) return;
  const long wait_ms = strtol(ms, NULL, 10);
  struct timespec left = {.tv_sec = wait_ms / 1000, .tv_nsec = (wait_ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void* malloc(size_t bytes) {
  stall_here();
  if (fails_here("DDB_MALLOC_FAULT_THREADS", first_malloc_of_name)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(bytes);
}

void* calloc(size_t count, size_t bytes) {
  if (fails_here("DDB_CALLOC_FAULT_THREADS", first_calloc_of_name)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, bytes);
}
