// Linked into the test programs of a ThreadSanitizer build only (gcc's runtime).
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs in the
// parent's memory until it execs. The sanitizer's clone interceptor treats every clone as
// a fork and does the child's bookkeeping in the child, which here is the parent's own
// memory and thread state: the test program then believes it is a forked child, is killed
// at its next thread start ("starting new threads after multi-threaded fork is not
// supported"), and until then the thread that started the child ignores its own accesses
// and locks, so other threads' work against it is reported as races.
//
// This clone is found before the sanitizer's and drops CLONE_VM from such a start: the
// child gets a copy of the memory, as a forked one would, and the parent still waits until
// it has exec'd. Qt's child code needs no more than that (it starts children with fork
// where vfork is not available). Every other clone goes through unchanged.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
    va_list more;
    va_start(more, arg);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const Clone next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK)) flags &= ~CLONE_VM;
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
