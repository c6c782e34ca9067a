// The table limits of a store, shared by the SDK and zebcfg (which reads data
// files through the engine on its own): constants only, no code.
#pragma once

namespace zebsdk {

// Sub-databases one store may hold, all processes of the suite together. A
// write that would make another table past it is refused inside its write
// transaction, where the engine's writer lock orders the processes.
constexpr int kMaxTables = 256;

// Table handles one process may hold at once in an environment. The engine
// counts its handles per process, not tables per file, so a store written
// before the limit above was enforced may hold more tables than it; a scan,
// a backup or a check still opens every one of them, beside the host's own.
constexpr int kTableHandles = 2 * kMaxTables;

// Environments of one process alone (backup copies, their verification,
// zebcfg's reads of a data file): no other process shares their handles, and
// they hold one transaction at a time, so each opens every table of any file.
constexpr int kPrivateTableHandles = 16 * kMaxTables;

}  // namespace zebsdk
