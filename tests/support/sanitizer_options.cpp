// Sanitizer defaults for every test process. The engine, built with ASan,
// defines a weak __asan_default_options that turns on decorate_proc_maps,
// which aborts at the first thread start on these machines; ours is strong
// and wins. The TSan suppressions cover only the engine's source file and
// match only while the engine's side of a report keeps its stack: the
// longest history TSan offers (tests/tsan.supp).
// allow_user_poisoning=0: where the store is opened without the writable map
// (tmpfs), the engine marks each page it frees as poisoned at once, while a
// reader thread of this process may still read it from its older snapshot
// (the pages of a snapshot stay until its readers end), so ASan reported
// "unknown-crash" on valid reads. Only the engine poisons by hand here; the
// heap, stack and global checks stay.
// Harmless in builds without sanitizers (nothing calls these).

#define ZEBTEST_SAN_API extern "C" __attribute__((visibility("default"), used))

ZEBTEST_SAN_API const char* __asan_default_options() {
  return "decorate_proc_maps=0:detect_leaks=1:abort_on_error=0:halt_on_error=1:allow_user_poisoning=0";
}

ZEBTEST_SAN_API const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

// history_size: the engine's writer stores a page long before a reader of
// another thread reads it (ordered by the engine's reader table, which TSan
// cannot follow); with the default history the writer's stack is often lost,
// and the engine's suppression, which needs a frame of its source, cannot
// match.
ZEBTEST_SAN_API const char* __tsan_default_options() {
  return "suppressions=" ZEBTEST_TSAN_SUPPRESSIONS ":halt_on_error=1:second_deadlock_stack=1:history_size=7";
}
