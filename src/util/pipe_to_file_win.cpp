// PipeToFile over an anonymous Windows pipe. Its handles are not
// inheritable, so the pipe ends when the writing end is closed, and the
// drain blocks in ReadFile until then.
#include "util/pipe_to_file.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "util/safe_file.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

constexpr DWORD kPipeBytes = 1 << 20;
constexpr DWORD kChunk = 1 << 20;

class Handle {
 public:
  Handle() = default;
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }
  bool close() {
    const bool ok = !valid() || CloseHandle(h_) != 0;
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_ = nullptr;
};

std::string lastErrorText(const char* step, DWORD error) {
  return std::string(step) + ": error " + std::to_string(error);
}

// The one place that makes the file: a new name, never a link.
HANDLE createNewPrivateFile(const char* path, std::string* why) {
  SafeFile created = SafeFile::createNew(path);
  if (!created.valid()) {
    *why = created.error();
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(created.release());
}

}  // namespace

struct PipeToFile::State {
  Handle readEnd;
  Handle writeEnd;
  Handle file;
  std::thread drain;
  std::atomic<uint64_t> written{0};
  DWORD writeError = 0;
  DWORD readError = 0;
  DWORD closeError = 0;

  void store(const char* data, DWORD n) {
    while (n > 0 && writeError == 0) {
      DWORD done = 0;
      if (!WriteFile(file.get(), data, n, &done, nullptr) || done == 0) {
        writeError = GetLastError() != 0 ? GetLastError() : ERROR_DISK_FULL;
        return;
      }
      data += done;
      n -= done;
      written.fetch_add(done, std::memory_order_relaxed);
    }
  }

  void run() {
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(readEnd.get(), buffer.get(), kChunk, &n, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_BROKEN_PIPE) readError = error;
        return;
      }
      if (n > 0) store(buffer.get(), n);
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
  s->file.reset(createNewPrivateFile(target, why));
  if (!s->file.valid()) {
    s->file.reset();
    return false;
  }
  if (!CreatePipe(s->readEnd.out(), s->writeEnd.out(), nullptr, kPipeBytes)) {
    *why = lastErrorText("make a pipe", GetLastError());
    s->file.reset();
    deleteFile(target);
    return false;
  }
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
  return state_ ? state_->writeEnd.get() : INVALID_HANDLE_VALUE;
}

void PipeToFile::abandonWriter() {
  if (!state_ || finished_) return;
  // The drain's ReadFile ends only with the pipe: it and everything it uses
  // stay as they are, for good.
  state_.release()->drain.detach();
  finished_ = true;
  abandoned_ = true;
}

bool PipeToFile::finish(std::string* why) {
  why->clear();
  if (abandoned_) *why = "the copy's writer was given up on";
  if (!state_ || finished_) return false;
  State* s = state_.get();
  s->writeEnd.reset();
  if (s->drain.joinable()) s->drain.join();
  finished_ = true;
  if (s->writeError != 0) {
    *why = lastErrorText("write the copy", s->writeError);
  } else if (s->readError != 0) {
    *why = lastErrorText("read the pipe", s->readError);
  } else if (!s->file.close()) {
    // Closed here, not flushed early: the read-back's engine opens the file
    // sharing nothing but reading, which a handle still open for writing
    // (this one, or a flusher's) refuses. The caller's flush before the copy
    // is moved into place then does all of it.
    s->closeError = GetLastError();
    *why = lastErrorText("close the copy", s->closeError);
  }
  return why->empty();
}

bool PipeToFile::closeFile(std::string* why) {
  why->clear();
  if (abandoned_) *why = "the copy's writer was given up on";
  if (!state_) return false;
  std::unique_ptr<State> s = std::move(state_);
  if (!finished_) {
    s->writeEnd.reset();
    if (s->drain.joinable()) s->drain.join();
  }
  bytes_ = s->written.load(std::memory_order_relaxed);
  if (s->closeError != 0) {
    *why = lastErrorText("close the copy", s->closeError);
  } else if (!s->file.close()) {
    *why = lastErrorText("close the copy", GetLastError());
  }
  return why->empty();
}

uint64_t PipeToFile::bytesWritten() const {
  return state_ ? state_->written.load(std::memory_order_relaxed) : bytes_;
}

}  // namespace zebutil
