// Checks of the opening sequence that decide whether the store it found may
// be opened and used as it is (open_checks.cpp).
#pragma once

#include <string>

namespace zebsdk {

class KMdDb;
class ZEBDbManager;

// A process that does no recovery never creates a fresh, empty database
// where the data file of usedPath is missing or empty while backups of the
// store exist: the next suite process would open that empty store and never
// restore, and later backups would push the good copies out. True (with one
// log line naming the backups) when the open must be left undone.
bool leaveForSuiteRecovery(const std::string& usedPath);

// After a successful open and test write: true when the store must be
// rebuilt from its backups before it is used, because a mark says an earlier
// process found it damaged or (for a store small enough to read within the
// open's budget) a full read of every table finds damage now. Only where
// recovery may run (mayRecover: a suite process alone on the store);
// elsewhere damage found is only marked for the next suite start.
bool damagedAtOpen(KMdDb* db, bool mayRecover);

// The full read of a store too big to read during its open, run once by the
// maintenance thread after the open ended; damage found marks the store.
void scanDeferredDamage(ZEBDbManager& manager);

// Data files up to this size are read whole during the open. The read costs
// about 0.18 ms per MiB with the file in the page cache, against an open of
// about 1.0 to 2.3 ms: 2 MiB keep the open within 1.5 times its time without
// the read; bigger stores are read by the maintenance thread.
constexpr unsigned long long kScanAtOpenBytes = 2ull << 20;
// Data files up to this size are checked by the checking helper before the
// open ends (when the helper is there; else kScanAtOpenBytes and the read
// above). Measured: about 4 ms for the spawn and the engine's start plus
// 0.5 to 0.7 ms per MiB with the file in the page cache, so at most about
// 15 ms at this size, paid only by a start that finds no verdict recorded
// for the file's present state. Bigger files are checked by the maintenance
// thread at its first run (a minute after the start).
constexpr unsigned long long kDeepCheckAtOpenBytes = 16ull << 20;

}  // namespace zebsdk
