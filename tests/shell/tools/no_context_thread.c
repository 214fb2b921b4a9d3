// Preloaded into the desktop program to make the start of its context thread fail: a thread asked for with an
// 8 MiB stack whose start routine lives in the program itself cannot be created. Threads of the libraries
// (the JavaScript engine starts some while it loads) are created as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static int first_object(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  *(uintptr_t*)data = (uintptr_t)info->dlpi_addr;
  return 1;  // the first object is the program
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  size_t stack = 0;
  if (attr && pthread_attr_getstacksize(attr, &stack) == 0 && stack == 8u * 1024 * 1024) {
    uintptr_t program = 0;
    dl_iterate_phdr(first_object, &program);
    Dl_info where;
    if (dladdr((void*)start, &where) && (uintptr_t)where.dli_fbase == program) return EAGAIN;
  }
  return ((create_fn)dlsym(RTLD_NEXT, "pthread_create"))(thread, attr, start, arg);
}
