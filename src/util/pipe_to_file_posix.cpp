// PipeToFile over a POSIX pipe. The reading end does not block: the drain
// waits in poll, so that it can end once the writer has finished even when
// a child forked meanwhile still holds a copy of the writing end (the pipe
// then never reports its end).
#include "util/pipe_to_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "util/file_ops_posix.h"
#include "util/safe_file.h"
#include "util/syscalls_posix.h"
#include "util/unique_fd_posix.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

// The engine writes a megabyte at a time; a pipe that takes it whole saves
// most of the switches between the two sides.
constexpr int kPipeBytes = 1 << 20;
constexpr size_t kChunk = 1 << 20;
// How long the drain sleeps at most before it looks whether the writer is
// done, when a forked copy of the writing end keeps the pipe from ending.
constexpr int kPollMs = 20;

// The one place that makes the file: a new name, never a link, mode 0600.
int createNewPrivateFile(const char* path, std::string* why) {
  SafeFile created = SafeFile::createNew(path);
  if (!created.valid()) {
    *why = created.error();
    return -1;
  }
  return static_cast<int>(created.release());
}

}  // namespace

struct PipeToFile::State {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  UniqueFd file;
  std::string target;
  std::thread drain;
  std::thread flusher;
  std::atomic<bool> writerDone{false};
  std::atomic<uint64_t> written{0};
  // Set by the drain only, read after it was joined.
  int writeError = 0;
  int readError = 0;

  // Writes n bytes unless an earlier write failed; a failure is kept and
  // the bytes after it are read and dropped.
  void store(const char* data, size_t n) {
    while (n > 0 && writeError == 0) {
      const ssize_t done = sys::write(file.get(), data, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        writeError = done < 0 ? errno : ENOSPC;
        return;
      }
      data += done;
      n -= static_cast<size_t>(done);
      written.fetch_add(static_cast<uint64_t>(done), std::memory_order_relaxed);
    }
  }

  void run() {
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
      // Read before the read: once the writer is done, an empty pipe stays
      // empty.
      const bool finishing = writerDone.load(std::memory_order_acquire);
      const ssize_t n = ::read(readEnd.get(), buffer.get(), kChunk);
      if (n > 0) {
        store(buffer.get(), static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return;  // every writing end is closed
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (finishing) return;
        pollfd ready{readEnd.get(), POLLIN, 0};
        ::poll(&ready, 1, kPollMs);
        continue;
      }
      readError = errno;
      return;
    }
  }
};

PipeToFile::PipeToFile() = default;

PipeToFile::~PipeToFile() {
  std::string ignored;
  finish(&ignored);
  closeFile(&ignored);
}

bool PipeToFile::start(const char* target, std::string* why) {
  why->clear();
  if (state_ || target == nullptr) {
    *why = "no target";
    return false;
  }
  auto s = std::make_unique<State>();
  s->target = target;
  s->file.reset(createNewPrivateFile(target, why));
  if (!s->file.valid()) return false;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    *why = std::string("make a pipe: ") + std::strerror(errno);
    s->file.reset();
    deleteFile(target);
    return false;
  }
  s->readEnd.reset(ends[0]);
  s->writeEnd.reset(ends[1]);
  ::fcntl(s->readEnd.get(), F_SETFL, ::fcntl(s->readEnd.get(), F_GETFL) | O_NONBLOCK);
#ifdef F_SETPIPE_SZ
  ::fcntl(s->writeEnd.get(), F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe only costs time
#endif
  State* raw = s.get();
  try {
    s->drain = std::thread([raw] { raw->run(); });
  } catch (const std::exception& e) {
    *why = std::string("start the drain: ") + e.what();
    s->file.reset();
    deleteFile(target);
    return false;
  }
  state_ = std::move(s);
  return true;
}

mdbx_filehandle_t PipeToFile::writeHandle() const {
  return state_ ? state_->writeEnd.get() : -1;
}

void PipeToFile::abandonWriter() {
  if (!state_ || finished_) return;
  (void)state_->writeEnd.release();
  abandoned_ = true;
}

bool PipeToFile::finish(std::string* why) {
  why->clear();
  if (!state_ || finished_) return false;
  State* s = state_.get();
  s->writeEnd.reset();
  s->writerDone.store(true, std::memory_order_release);
  if (s->drain.joinable()) s->drain.join();
  finished_ = true;
  if (s->writeError != 0) {
    *why = std::string("write the copy: ") + std::strerror(s->writeError);
    if (abandoned_) *why += " (its writer was given up on)";
  } else if (s->readError != 0) {
    *why = std::string("read the pipe: ") + std::strerror(s->readError);
  } else {
    const int fd = s->file.get();
    try {
      s->flusher = std::thread([fd] { sys::fsync(fd); });
    } catch (const std::exception&) {
      // Without the early flush the caller's own one does all the work.
    }
  }
  return why->empty();
}

bool PipeToFile::closeFile(std::string* why) {
  why->clear();
  if (!state_) return false;
  std::unique_ptr<State> s = std::move(state_);
  if (!finished_) {
    s->writeEnd.reset();
    s->writerDone.store(true, std::memory_order_release);
    if (s->drain.joinable()) s->drain.join();
  }
  if (s->flusher.joinable()) s->flusher.join();
  bytes_ = s->written.load(std::memory_order_relaxed);
  if (!s->file.close()) *why = std::string("close the copy: ") + std::strerror(errno);
  return why->empty();
}

uint64_t PipeToFile::bytesWritten() const {
  return state_ ? state_->written.load(std::memory_order_relaxed) : bytes_;
}

}  // namespace zebutil
