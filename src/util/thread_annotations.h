// Clang thread-safety annotations (no-ops elsewhere), prefixed so they never
// clash with a host's macros.
#pragma once

#if defined(__clang__)
#define ZEB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZEB_THREAD_ANNOTATION(x)
#endif

#define ZEB_CAPABILITY(x) ZEB_THREAD_ANNOTATION(capability(x))
#define ZEB_SCOPED_CAPABILITY ZEB_THREAD_ANNOTATION(scoped_lockable)
#define ZEB_GUARDED_BY(x) ZEB_THREAD_ANNOTATION(guarded_by(x))
// Guards what the pointer points to; the pointer itself stays unguarded unless ZEB_GUARDED_BY is
// added.
#define ZEB_PT_GUARDED_BY(x) ZEB_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZEB_REQUIRES(...) ZEB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZEB_REQUIRES_SHARED(...) ZEB_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// Empty parentheses, as on Mutex::lock(), mean the object itself; a scoped lock's constructor
// names its mutex instead.
#define ZEB_ACQUIRE(...) ZEB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZEB_ACQUIRE_SHARED(...) ZEB_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// On a scoped lock's destructor this ends a shared hold as well, which is why ReaderMutexLock uses
// it too.
#define ZEB_RELEASE(...) ZEB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZEB_RELEASE_SHARED(...) ZEB_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken.
#define ZEB_TRY_ACQUIRE(...) ZEB_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZEB_TRY_ACQUIRE_SHARED(...) ZEB_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define ZEB_ASSERT_CAPABILITY(x) ZEB_THREAD_ANNOTATION(assert_capability(x))
#define ZEB_EXCLUDES(...) ZEB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZEB_NO_THREAD_SAFETY_ANALYSIS ZEB_THREAD_ANNOTATION(no_thread_safety_analysis)
