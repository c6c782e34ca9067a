/// \file
/// The texts in the SDK's log lines that the client layer reads to tell why
/// a call failed (client/error.h, client/store.h). The SDK's interface
/// answers only true or false, so these words are how a reason reaches a
/// host through the client layer: the library writes its lines from these
/// same constants, and tests/hostdev/log_markers_test.cpp drives the SDK to
/// write each one and checks that the client layer still recognises it.
/// Internal to the client layer (namespace detail): not texts for a host to
/// parse.
#pragma once

namespace zebsdk {
namespace client {
namespace detail {

// Before the result code in a storage error line: "getting data: rc=" and
// the engine's text ("MDBX_NOTFOUND: ..."), or the code in decimal
// ("... write refused: rc=28").
inline constexpr char kMarkCode[] = "rc=";
// The same before a code in decimal, in the sub-database listing's lines
// ("Unable to open dbi, rc =-30796").
inline constexpr char kMarkCodeSpaced[] = "rc =";
// How every one of the engine's own code names begins ("MDBX_BUSY"); the
// engine's texts for its codes start with the name, and the SDK puts that
// text after kMarkCode.
inline constexpr char kMarkEngineName[] = "MDBX_";
// The end of the engine's name for "too many sub-databases"
// (MDBX_DBS_FULL), which the SDK also answers when the store's own budget
// of sub-databases is spent.
inline constexpr char kMarkTablesFull[] = "DBS_FULL";
// A transaction refused because a writer of this process is in the way:
// busy, with no engine code.
inline constexpr char kMarkDuplicateTxn[] = "Duplicate transaction";
// An input refusal: "key of 3000 bytes refused in sub-database s: the store
// takes at most 2022". kMarkKeyOf or kMarkValueOf opens the line, the limit
// in decimal follows kMarkLimit.
inline constexpr char kMarkInputRefused[] = "bytes refused in sub-database";
inline constexpr char kMarkKeyOf[] = "key of";
inline constexpr char kMarkValueOf[] = "value of";
inline constexpr char kMarkLimit[] = "at most ";
// A backup whose folder was refused: a temporary backup root or folder that
// is not private to this user.
inline constexpr char kMarkBackupRefused[] = "refused";
// A backup skipped because its folder is in use (another process opening,
// recovering or holding it).
inline constexpr char kMarkBackupInUse[] = " in use";

// The line the SDK logs at every open with the kind of program it decided
// this process is: its tag, how its text begins, then one of the kind names
// followed by a comma ("process kind: office, program ...").
inline constexpr char kTagProcessKind[] = "ZEBEnv::processKind";
inline constexpr char kMarkProcessKind[] = "process kind: ";
inline constexpr char kKindOffice[] = "office";
inline constexpr char kKindApp[] = "app";
inline constexpr char kKindCloud[] = "cloud";
inline constexpr char kKindNone[] = "none";

// How the tags of the handler's own lines begin: those lines carry a host's
// texts (a key, a name it passed), never the SDK's reason for a failure.
inline constexpr char kTagHandler[] = "ZEBHandler::";

}  // namespace detail
}  // namespace client
}  // namespace zebsdk
