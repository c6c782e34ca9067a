#include "storage/kdatabase.h"

namespace zebsdk {

namespace {

// Per thread: the outcome belongs to the thread that tried the write.
thread_local WriteStatus tWriteStatus = WriteStatus::Ok;

}  // namespace

WriteStatus lastWriteStatus() {
  return tWriteStatus;
}

void setLastWriteStatus(WriteStatus status) {
  tWriteStatus = status;
}

}  // namespace zebsdk
