/* The C library functions of a portable Linux build that are bound to an
 * older version (OLD_VERSION: <name>@<version>; OLD_NAME: another function's
 * <name>@<version>) or replaced (REPLACED, in glibc_compat_linux.c).
 * cmake/portable.cmake reads this list for the linker's --wrap options. */
#ifndef REPLACED
#define REPLACED(name)
#endif

/* Moved from libdl and libpthread into libc in 2.34. */
OLD_VERSION(dlopen, "GLIBC_2.2.5")
OLD_VERSION(dlclose, "GLIBC_2.2.5")
OLD_VERSION(dlsym, "GLIBC_2.2.5")
OLD_VERSION(dlerror, "GLIBC_2.2.5")
OLD_VERSION(dladdr, "GLIBC_2.2.5")
OLD_VERSION(dladdr1, "GLIBC_2.3.3")
OLD_VERSION(dlinfo, "GLIBC_2.3.3")
OLD_VERSION(pthread_create, "GLIBC_2.2.5")
OLD_VERSION(pthread_join, "GLIBC_2.2.5")
OLD_VERSION(pthread_detach, "GLIBC_2.2.5")
OLD_VERSION(pthread_once, "GLIBC_2.2.5")
OLD_VERSION(pthread_key_create, "GLIBC_2.2.5")
OLD_VERSION(__pthread_key_create, "GLIBC_2.2.5")
OLD_VERSION(pthread_key_delete, "GLIBC_2.2.5")
OLD_VERSION(pthread_getspecific, "GLIBC_2.2.5")
OLD_VERSION(pthread_setspecific, "GLIBC_2.2.5")
OLD_VERSION(pthread_rwlock_rdlock, "GLIBC_2.2.5")
OLD_VERSION(pthread_rwlock_wrlock, "GLIBC_2.2.5")
OLD_VERSION(pthread_rwlock_unlock, "GLIBC_2.2.5")
OLD_VERSION(pthread_setaffinity_np, "GLIBC_2.3.4")
OLD_VERSION(pthread_getaffinity_np, "GLIBC_2.3.4")
/* New versions of the math functions in 2.27 and 2.29 (errno handling). */
OLD_VERSION(exp, "GLIBC_2.2.5")
OLD_VERSION(log, "GLIBC_2.2.5")
OLD_VERSION(log2, "GLIBC_2.2.5")
OLD_VERSION(pow, "GLIBC_2.2.5")
OLD_VERSION(expf, "GLIBC_2.2.5")
OLD_VERSION(exp2f, "GLIBC_2.2.5")
OLD_VERSION(logf, "GLIBC_2.2.5")
OLD_VERSION(log2f, "GLIBC_2.2.5")
OLD_VERSION(powf, "GLIBC_2.2.5")
/* fcntl64 (2.28) is fcntl on x86-64. */
OLD_NAME(fcntl64, fcntl, "GLIBC_2.2.5")
REPLACED(stat)
REPLACED(fstat)
REPLACED(lstat)
REPLACED(fstatat)
REPLACED(stat64)
REPLACED(fstat64)
REPLACED(lstat64)
REPLACED(getcpu)
REPLACED(getentropy)
REPLACED(arc4random)
REPLACED(pthread_cond_clockwait)
REPLACED(_dl_find_object)
