/* Linked into every library of a portable Linux build (cmake/portable.cmake),
 * so that they load with a GNU C library as old as 2.17 although they are
 * built with a newer one.
 *
 * The linker sends each function of glibc_compat_list.h to __wrap_<name>
 * (-Wl,--wrap=<name>): for most, a jump to the oldest version of the function
 * that the C library exports; functions that exist in newer versions only get
 * replacements here, built on older functions. The list is what the libraries
 * and the static libstdc++ and libgcc in them use; `objdump -T` on the built
 * libraries shows anything that needs a newer version. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define HIDDEN __attribute__((visibility("hidden")))

/* __wrap_<name>: a jump to <target>@<version>. */
/* clang-format off */
#define OLD_NAME(name, target, version)             \
  __asm__(".globl __wrap_" #name "\n"               \
          ".hidden __wrap_" #name "\n"              \
          ".type __wrap_" #name ", @function\n"     \
          "__wrap_" #name ":\n"                     \
          "  jmp " #name "_old@PLT\n"               \
          ".symver " #name "_old, " #target "@" version "\n");
/* clang-format on */
#define OLD_VERSION(name, version) OLD_NAME(name, name, version)

#include "platform/glibc_compat_list.h"

/* libstdc++ reads this flag, added in 2.32, to skip atomic operations in a
 * process with one thread; as 0 it always takes the atomic path. */
HIDDEN char __libc_single_threaded = 0;

/* stat and its relatives became functions of their own in 2.33; before, the
 * headers turned them into calls of __xstat and its relatives. */
int __xstat(int, const char*, struct stat*);
int __fxstat(int, int, struct stat*);
int __lxstat(int, const char*, struct stat*);
int __fxstatat(int, int, const char*, struct stat*, int);
__asm__(".symver __xstat, __xstat@GLIBC_2.2.5");
__asm__(".symver __fxstat, __fxstat@GLIBC_2.2.5");
__asm__(".symver __lxstat, __lxstat@GLIBC_2.2.5");
__asm__(".symver __fxstatat, __fxstatat@GLIBC_2.4");
#define STAT_VERSION 1 /* _STAT_VER_LINUX on x86-64, where stat64 is stat */

HIDDEN int __wrap_stat(const char* path, struct stat* buf) { return __xstat(STAT_VERSION, path, buf); }
HIDDEN int __wrap_fstat(int fd, struct stat* buf) { return __fxstat(STAT_VERSION, fd, buf); }
HIDDEN int __wrap_lstat(const char* path, struct stat* buf) { return __lxstat(STAT_VERSION, path, buf); }
HIDDEN int __wrap_fstatat(int dir, const char* path, struct stat* buf, int flags) {
  return __fxstatat(STAT_VERSION, dir, path, buf, flags);
}
HIDDEN int __wrap_stat64(const char* path, struct stat* buf) { return __wrap_stat(path, buf); }
HIDDEN int __wrap_fstat64(int fd, struct stat* buf) { return __wrap_fstat(fd, buf); }
HIDDEN int __wrap_lstat64(const char* path, struct stat* buf) { return __wrap_lstat(path, buf); }

/* getcpu (2.29): the system call. */
HIDDEN int __wrap_getcpu(unsigned* cpu, unsigned* node) { return (int)syscall(SYS_getcpu, cpu, node, (void*)0); }

/* getentropy (2.25) and arc4random (2.36), which std::random_device uses:
 * the getrandom system call (Linux 3.17). */
HIDDEN int __wrap_getentropy(void* buffer, size_t length) {
  if (length > 256) {
    errno = EIO;
    return -1;
  }
  for (size_t done = 0; done < length;) {
    const long n = syscall(SYS_getrandom, (char*)buffer + done, length - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    done += (size_t)n;
  }
  return 0;
}

HIDDEN uint32_t __wrap_arc4random(void) {
  uint32_t value = 0;
  while (__wrap_getentropy(&value, sizeof value) != 0) {
  }
  return value;
}

/* pthread_cond_clockwait (2.30): a wait until the same moment on the clock of
 * pthread_cond_timedwait (CLOCK_REALTIME for the condition variables of
 * libstdc++). */
HIDDEN int __wrap_pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                         const struct timespec* deadline) {
  struct timespec realtime = *deadline;
  if (clock != CLOCK_REALTIME) {
    struct timespec now, now_realtime;
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &now_realtime);
    long long left = (long long)(deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
    if (left < 0) left = 0;
    const long long at = (long long)now_realtime.tv_nsec + left % 1000000000LL;
    realtime.tv_sec = now_realtime.tv_sec + (time_t)(left / 1000000000LL) + (time_t)(at / 1000000000LL);
    realtime.tv_nsec = (long)(at % 1000000000LL);
  }
  return pthread_cond_timedwait(cond, mutex, &realtime);
}

/* _dl_find_object (2.35), which the static libgcc's unwinder uses to find a
 * code address's unwind table: the same from dl_iterate_phdr, as libgcc did
 * before. dlfo_link_map is left null (libgcc does not read it). */
struct find_object {
  uintptr_t address;
  struct dl_find_object* result;
};

static int find_object_in(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct find_object* find = data;
  uintptr_t start = UINTPTR_MAX, end = 0;
  void* eh_frame = NULL;
  int contains = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    const uintptr_t low = info->dlpi_addr + segment->p_vaddr;
    if (segment->p_type == PT_LOAD) {
      const uintptr_t high = low + segment->p_memsz;
      if (low < start) start = low;
      if (high > end) end = high;
      if (find->address >= low && find->address < high) contains = 1;
    } else if (segment->p_type == PT_GNU_EH_FRAME) {
      eh_frame = (void*)low;
    }
  }
  if (!contains) return 0;
  find->result->dlfo_flags = 0;
  find->result->dlfo_map_start = (void*)start;
  find->result->dlfo_map_end = (void*)end;
  find->result->dlfo_link_map = NULL;
  find->result->dlfo_eh_frame = eh_frame;
  return 1;
}

HIDDEN int __wrap__dl_find_object(void* address, struct dl_find_object* result) {
  struct find_object find = {(uintptr_t)address, result};
  return dl_iterate_phdr(find_object_in, &find) ? 0 : -1;
}
