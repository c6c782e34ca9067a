// get, set, rm, keys, subdbs, drop: one handler operation each.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "console.h"
#include "file_util.h"
#include "json_codec.h"
#include "platform.h"
#include "store_access.h"

namespace zebcfg {
namespace {

std::string where(const Invocation& inv) {
  return "key " + quoteName(inv.key) + " in sub-database " + quoteName(inv.subDb);
}

// The common end of a failed operation: prints the session's explanation, then gives 4 when the
// store was busy and 3 otherwise, so that a caller can return the result directly.
int refused(Session& session, const std::string& what, const Outcome& outcome) {
  complain(session.explain(what, outcome));
  return refusalStatus(session, outcome);
}

bool readBack(Session& session, const Invocation& inv, std::string* value, Outcome* outcome) {
  ConfigBuffer buffer{nullptr, 0};
  *outcome = session.run(
      [&](IConfigHandler* h) { return h->getValue(inv.subDb.c_str(), inv.key.c_str(), &buffer, 0); });
  // The bytes are copied out before the buffer is freed. The buffer is released with free whether
  // or not the read succeeded; for a null pointer that does nothing.
  if (outcome->ok) value->assign(buffer.data ? buffer.data : "", static_cast<size_t>(buffer.length));
  std::free(buffer.data);
  return outcome->ok;
}

// The value to store: the argument, standard input (-) or --value-file.
// kExitOk, or (with *error) kExitUsage for a value that cannot be read,
// kExitRefused for one the SDK cannot store.
int valueToStore(const Invocation& inv, std::string* value, std::string* error) {
  if (inv.valueFile.empty() && inv.value != "-") {
    *value = inv.value;
  } else {
    std::ostringstream buffer;
    if (inv.valueFile.empty()) {
      // Copies the input byte for byte, the final newline included: "echo x" piped in stores two
      // bytes, x and a newline. Empty input gives an empty value, which is stored like any other.
      buffer << std::cin.rdbuf();
      if (std::cin.bad()) {
        *error = "cannot read the value from standard input";
        return kExitUsage;
      }
    } else {
      // Tested before the read so that a folder gets a message of its own.
      if (sys::fileInfo(inv.valueFile).isFolder) {
        *error = inv.valueFile + " is a directory";
        return kExitUsage;
      }
      // By its UTF-8 name on every system (no narrow stream open).
      std::string bytes, readError;
      bool missing = false;
      // missing is tested beside the result, so an absent file ends here whichever way
      // readWholeFile returned, and with the system's usual wording.
      if (!readWholeFile(inv.valueFile, &bytes, &missing, &readError) || missing) {
        *error = missing ? "cannot open " + inv.valueFile + ": " + std::strerror(ENOENT) : readError;
        return kExitUsage;
      }
      buffer << bytes;
    }
    *value = buffer.str();
  }
  // setValue receives a C string, so a value of five bytes with a NUL in the third place would be
  // stored as its first two. Refusing it here keeps a shortened value out of the store.
  if (value->find('\0') != std::string::npos) {
    *error =
        "the value holds a NUL byte, which the SDK's interface cannot store (it carries NUL-terminated "
        "texts)";
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace

void complain(const std::string& text) {
  writeErr("zebcfg: " + text + "\n");
}

int refusalStatus(const Session& session, const Outcome& outcome) {
  return session.refusedAsBusy(outcome) ? kExitBusy : kExitRefused;
}

// Call it after the last writeOut: the flush is what shows whether the output was accepted.
int outputStatus() {
  return flushOut() ? kExitOk : kExitOutput;
}

int refuseNotOpen(const Session& session, const std::string& command) {
  complain(command + ": refused: " + session.notOpenReason());
  return kExitRefused;
}

int runGet(Session& session, const Invocation& inv) {
  std::string value;
  Outcome outcome;
  if (!readBack(session, inv, &value, &outcome)) {
    // Tested before the general refusal, so that a script can tell an absent key (1) from a store
    // that failed (3 or 4).
    if (outcome.notFound()) {
      complain("get: no value for " + where(inv));
      return kExitNotFound;
    }
    return refused(session, "get: the store refused to read " + where(inv), outcome);
  }
  // The newline is added for a terminal or a shell: the value 5 prints as two bytes, and as one
  // with --raw.
  if (!inv.raw) value.push_back('\n');
  writeOut(value);
  return outputStatus();
}

int runSet(Session& session, const Invocation& inv) {
  std::string value, error;
  // The value is read and checked before the store is asked for anything, so a bad file or a NUL
  // leaves the store untouched.
  if (const int status = valueToStore(inv, &value, &error); status != kExitOk) {
    complain("set: " + error + "; nothing was written");
    return status;
  }
  const bool immediate = !inv.buffered;
  Outcome outcome = session.runWaiting(
      [&](IConfigHandler* h) {
        return h->setValue(inv.subDb.c_str(), inv.key.c_str(), value.c_str(), immediate, 0);
      },
      inv.waitMs);
  if (!outcome.ok) return refused(session, "set: the store refused to write " + where(inv), outcome);
  if (immediate) return kExitOk;

  // A buffered write only joins the SDK's queue; flushDb reports nothing,
  // so the value is read back to tell whether the flush wrote it.
  Outcome flush = session.run([&](IConfigHandler* h) {
    // flushDb returns nothing, so the lambda reports true and flush.ok says nothing about the
    // write. Only the log lines of this outcome are used below.
    h->flushDb(0);
    return true;
  });
  std::string stored;
  Outcome check;
  if (readBack(session, inv, &stored, &check) && stored == value) {
    writeOut("buffered: queued, then flushed to the store\n");
    return outputStatus();
  }
  // The flush's lines go in front, in the order of events, so that explain has both. The read may
  // have succeeded with a different value and then holds no failure of its own.
  check.lines.insert(check.lines.begin(), flush.lines.begin(), flush.lines.end());
  return refused(session,
                 "set: the buffered write of " + where(inv) +
                     " was queued, but the flush did not store it (the SDK flushes once more while "
                     "zebcfg closes the store; check with get)",
                 check);
}

int runRemove(Session& session, const Invocation& inv) {
  Outcome outcome = session.runWaiting(
      [&](IConfigHandler* h) { return h->remove(inv.subDb.c_str(), inv.key.c_str(), /*immediate=*/true, 0); },
      inv.waitMs);
  // No branch asks whether the key was there, so this command returns 0, 3 or 4 but not
  // kExitNotFound.
  if (!outcome.ok) return refused(session, "rm: the store refused to remove " + where(inv), outcome);
  return kExitOk;
}

int runKeys(Session& session, const Invocation& inv) {
  std::vector<std::string> keys;
  bool exists = false;
  Outcome failure;
  // Failure is tested before exists, which also stays false when the listing fails. A sub-database
  // without keys is no error: it prints nothing, or [] with --json, and exits 0.
  if (!listKeys(session, inv.subDb, &keys, &exists, &failure)) {
    return refused(session, "keys: the store refused to list " + quoteName(inv.subDb), failure);
  }
  if (!exists) {
    complain("keys: no sub-database named " + quoteName(inv.subDb));
    return kExitNotFound;
  }
  std::string text;
  // --json wins when -0 is given too. Keys pass through encodeBytes because JSON text must be
  // UTF-8, while a key may hold other bytes.
  if (inv.json) {
    Json list = Json::array();
    for (const auto& k : keys) list.push_back(encodeBytes(k));
    text = list.dump() + "\n";
  } else {
    // Each key is ended, the last one too: a and b with -0 give four bytes. The NUL is appended as
    // a character, so the string keeps it.
    for (const auto& key : keys) text += key + (inv.nulSeparated ? '\0' : '\n');
  }
  writeOut(text);
  return outputStatus();
}

int runSubDbs(Session& session, const Invocation&) {
  std::vector<std::string> names;
  Outcome failure;
  if (!listSubDbNames(session, &names, &failure)) {
    return refused(session, "subdbs: the store refused to list its sub-databases", failure);
  }
  std::string text;
  for (const auto& name : names) text += name + "\n";
  writeOut(text);
  return outputStatus();
}

int runDrop(Session& session, const Invocation& inv) {
  // Asks for no confirmation. What the store answers for a name it does not hold decides the
  // status; no branch here returns kExitNotFound.
  Outcome outcome =
      session.runWaiting([&](IConfigHandler* h) { return h->dropSubDb(inv.subDb.c_str(), 0); }, inv.waitMs);
  if (!outcome.ok)
    return refused(session, "drop: the store refused to drop " + quoteName(inv.subDb), outcome);
  return kExitOk;
}

}  // namespace zebcfg
