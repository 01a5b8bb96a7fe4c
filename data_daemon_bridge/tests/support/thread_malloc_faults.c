/* Memory that cannot be had on chosen threads, for the Python tests: a library preloaded into
 * the interpreter (LD_PRELOAD) whose malloc, or calloc, fails on every call made by a thread of a
 * chosen name. The C library's own allocations for a thread go through them as well: the
 * thread-local blocks it makes on a thread's first touch (malloc), the registration of a
 * thread_local object's destructor (calloc), which no other fault can aim at.
 *
 * DDB_MALLOC_FAULT_THREADS and DDB_CALLOC_FAULT_THREADS: names as the system shows them (15
 * characters on Linux), separated by commas. A name alone fails the first thread that allocates
 * under that name, and only while it bears it, so that the next thread of the name, or the same
 * thread renamed, works; a name after '+' fails every thread of it. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t bytes);
extern void* __libc_calloc(size_t count, size_t bytes);

enum { kMaxNames = 8 };

/* Per variable, the thread id of the first thread that allocated under each listed name, in the
 * order listed; 0 before one. */
static _Atomic long first_malloc_of_name[kMaxNames];
static _Atomic long first_calloc_of_name[kMaxNames];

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

void* malloc(size_t bytes) {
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
