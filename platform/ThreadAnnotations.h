#pragma once
// Clang's thread-safety attributes (checked with -Wthread-safety in the clang
// builds; other compilers ignore them). The global lock and the mutexes
// carry them, and state that only a lock's holder may touch says so with
// GUARDED_BY, so that the compiler finds an access without the lock.

#if defined(__clang__)
#define ZARVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZARVO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZARVO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZARVO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZARVO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZARVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZARVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZARVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZARVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZARVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZARVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZARVO_THREAD_ANNOTATION(lock_returned(x))
// For functions whose locking depends on run-time state (the no-yield flag,
// how many holds a thread has), which the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS ZARVO_THREAD_ANNOTATION(no_thread_safety_analysis)
