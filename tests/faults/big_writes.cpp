/*
 * Writes large values until the store refuses them and checks later that the accepted ones
 * survived. writeAcked sends the parent a short tag for each accepted write; bigValues expands the
 * tags again and expectAcknowledgedKept compares the result with the store. This works only while
 * bigValue gives the same text for the same number. fillUp stands apart and uses up the disk's
 * free room.
 */
#include "faults/big_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/child.h"

namespace faults {

std::string bigValue(int i) {
  return "x" + std::to_string(i) + std::string(4000, 'y');
}

WriteRun writeAcked(Session& s, const char* subDb, const char* prefix, int count, bool stopAtFailure) {
  WriteRun run;
  for (int i = 0; i < count; ++i) {
    const std::string k = std::string(prefix) + "_" + std::to_string(i), v = bigValue(i);
    if (s->setValue(subDb, k.c_str(), v.c_str(), true, 0)) {
      ++run.acknowledged;
      zebtest::tellParent(ackLine(subDb, k, "-" + std::to_string(i)));
    } else if (stopAtFailure) {
      run.failedAt = i;
      break;
    }
  }
  return run;
}

Oracle bigValues(const Oracle& acks) {
  Oracle o;
  // Drops the tag's dash: "-12" becomes 12, and bigValue(12) rebuilds the stored text.
  for (const auto& [k, v] : acks) o[k] = bigValue(std::stoi(v.substr(1)));
  return o;
}

void expectAcknowledgedKept(const Oracle& acks) {
  checkKept(bigValues(acks), "notepad");
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

void fillUp(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(1 << 16, 'f');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
  out.close();
  // The last partial block: byte by byte is too slow, 4 KiB at a time is not.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return;
  const std::string small(4096, 'f');
  while (write(fd, small.data(), small.size()) > 0) {
  }
  close(fd);
}

}  // namespace faults
