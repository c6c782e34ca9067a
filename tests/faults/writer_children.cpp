// Child routines that write and tell the parent what the SDK acknowledged.
#include <zebsdk/zebsdk.h>

#include <string>

#include "faults/fault_rig.h"
#include "support/child.h"

namespace faults {
namespace {

// args: sub, prefix, count. Immediate writes, each acknowledged on the pipe
// once setValue returned true; then "done" and waits for the parent.
ZEBTEST_CHILD(faultsWriter) {
  const std::string sub = args.at(0), prefix = args.at(1);
  const int count = std::stoi(args.at(2));
  Session s;
  zebtest::tellParent("ready");
  for (int i = 0; i < count; ++i) {
    const std::string key = prefix + "_" + std::to_string(i);
    const std::string value = "v" + std::to_string(i) + "_" + prefix;
    if (s->setValue(sub.c_str(), key.c_str(), value.c_str(), true, 0))
      zebtest::tellParent(ackLine(sub, key, value));
  }
  zebtest::tellParent("done");
  zebtest::hearParent();
  return 0;
}

// args: sub, rounds, batch. Per round: queue the batch, say "queued R", wait
// for "go", flush, read the batch back and acknowledge it only when every
// key reads back (flushDb has no result), then "flushed R".
ZEBTEST_CHILD(faultsBufferedWriter) {
  const std::string sub = args.at(0);
  const int rounds = std::stoi(args.at(1)), batch = std::stoi(args.at(2));
  Session s;
  for (int r = 0; r < rounds; ++r) {
    const std::string value = "round" + std::to_string(r);
    for (int i = 0; i < batch; ++i) {
      const std::string key = "f" + std::to_string(r) + "_" + std::to_string(i);
      s->setValue(sub.c_str(), key.c_str(), value.c_str(), false, 0);
    }
    zebtest::tellParent("queued " + std::to_string(r));
    if (zebtest::hearParent() != "go") return 0;
    s->flushDb(0);
    bool all = true;
    for (int i = 0; i < batch && all; ++i) {
      const std::string key = "f" + std::to_string(r) + "_" + std::to_string(i);
      zebtest::Buffer b;
      all = s->getValue(sub.c_str(), key.c_str(), b.get(), 0) && b.str() == value;
    }
    if (all) {
      for (int i = 0; i < batch; ++i)
        zebtest::tellParent(ackLine(sub, "f" + std::to_string(r) + "_" + std::to_string(i), value));
    }
    zebtest::tellParent("flushed " + std::to_string(r));
  }
  zebtest::hearParent();
  return 0;
}

// args: sub, prefix, count. Immediate writes (acknowledged), then a backup
// asked for by the host, then "backed"; ends cleanly when stdin closes.
ZEBTEST_CHILD(faultsSeed) {
  const std::string sub = args.at(0), prefix = args.at(1);
  const int count = std::stoi(args.at(2));
  Session s;
  for (int i = 0; i < count; ++i) {
    const std::string key = prefix + "_" + std::to_string(i), value = "seed_" + prefix + std::to_string(i);
    if (s->setValue(sub.c_str(), key.c_str(), value.c_str(), true, 0))
      zebtest::tellParent(ackLine(sub, key, value));
  }
  s->backupNow();
  zebtest::tellParent("backed");
  zebtest::hearParent();
  return 0;
}

}  // namespace
}  // namespace faults
