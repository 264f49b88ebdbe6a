/* Linked into every library of a portable Linux build (cmake/portable.cmake),
 * so that they load with an older GNU C library than the build machine's.
 *
 * The linker sends each listed function to __wrap_<name> (-Wl,--wrap=<name>),
 * here a jump to the oldest version of that function the C library exports.
 * Functions that exist in one version only, newer than the floor, get
 * replacements built on older ones. The list is what the libraries (and the
 * static libstdc++ in them) use; `objdump -T` on the built libraries shows
 * anything that still needs a newer version. */
#define _GNU_SOURCE
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define HIDDEN __attribute__((visibility("hidden")))

/* __wrap_<name>: a jump to <name>@<version>. */
#define OLD_VERSION(name, version)                  \
  __asm__(".globl __wrap_" #name "\n"               \
          ".hidden __wrap_" #name "\n"              \
          ".type __wrap_" #name ", @function\n"     \
          "__wrap_" #name ":\n"                     \
          "  jmp " #name "_old@PLT\n"               \
          ".symver " #name "_old, " #name "@" version "\n");

#include "platform/glibc_compat_list.h"

/* libstdc++ reads this flag, added in glibc 2.32, to skip atomic operations
 * in a process with one thread; as 0 it always takes the atomic path. */
HIDDEN char __libc_single_threaded = 0;

/* stat and its relatives became functions of their own in glibc 2.33; before,
 * the headers turned them into calls of __xstat and its relatives. */
int __xstat(int, const char*, struct stat*);
int __fxstat(int, int, struct stat*);
int __lxstat(int, const char*, struct stat*);
int __fxstatat(int, int, const char*, struct stat*, int);
__asm__(".symver __xstat, __xstat@GLIBC_2.2.5");
__asm__(".symver __fxstat, __fxstat@GLIBC_2.2.5");
__asm__(".symver __lxstat, __lxstat@GLIBC_2.2.5");
__asm__(".symver __fxstatat, __fxstatat@GLIBC_2.4");
#define STAT_VERSION 1 /* _STAT_VER_LINUX on x86-64 */

HIDDEN int __wrap_stat(const char* path, struct stat* buf) { return __xstat(STAT_VERSION, path, buf); }
HIDDEN int __wrap_fstat(int fd, struct stat* buf) { return __fxstat(STAT_VERSION, fd, buf); }
HIDDEN int __wrap_lstat(const char* path, struct stat* buf) { return __lxstat(STAT_VERSION, path, buf); }
HIDDEN int __wrap_fstatat(int dir, const char* path, struct stat* buf, int flags) {
  return __fxstatat(STAT_VERSION, dir, path, buf, flags);
}

/* getcpu arrived in glibc 2.29; the system call is older. */
HIDDEN int __wrap_getcpu(unsigned* cpu, unsigned* node) { return (int)syscall(SYS_getcpu, cpu, node, (void*)0); }
