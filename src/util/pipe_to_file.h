// A pipe whose reading end a thread of its own drains into a file made new
// for it. A writer that must never be left blocked (the engine's copy, whose
// walker waits on its writer thread forever once that thread gives up)
// writes into the pipe; a file write that fails (a full disk, a size limit,
// a refused write) only stops the file, never the draining, so the writer
// always runs to its end and the failure is told afterwards by finish().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <mdbx.h>

namespace zebutil {

class PipeToFile {
 public:
  PipeToFile();
  // Ends the drain as finish() would (its result is lost then).
  ~PipeToFile();
  PipeToFile(const PipeToFile&) = delete;
  PipeToFile& operator=(const PipeToFile&) = delete;

  // Makes the file at target (owner-only; false when anything is there
  // already) and the pipe, and starts the drain. False with the reason in
  // *why; a file made before the failure is removed again.
  bool start(const char* target, std::string* why);
  // The pipe's writing end, for the engine. Valid between start and finish.
  mdbx_filehandle_t writeHandle() const;
  // Closes the writing end and waits until the drain has taken everything
  // written into the pipe. True when every byte reached the file; false
  // with the first failure in *why. Then starts flushing the file to the
  // disk on a thread of its own, so that the caller can read the file back
  // meanwhile; that flush only gets the bytes to the disk early (its result
  // is not told: the caller's own flush before it relies on the file, as
  // the rename into place makes, decides). On Windows the file is closed
  // here instead (an engine opening it exclusively shares it with no
  // writer), and a failed close is told here. The file stays where it is
  // either way.
  bool finish(std::string* why);
  // Waits for that flush and closes the file: true when it closed cleanly,
  // false with the reason in *why.
  bool closeFile(std::string* why);
  // For a writer that will never finish (stuck for good, yet still holding
  // the writing end): that end is left open for it, never closed, so its
  // number never names another file. On POSIX the drain then takes what the
  // pipe holds and finish() goes on as usual; on Windows, where the drain
  // waits for the pipe's end, the drain and its file are left to themselves
  // (the file stays open, and at its name, until the process ends) and
  // finish() and closeFile() give false.
  void abandonWriter();
  // Bytes written into the file so far (after finish: all of them).
  uint64_t bytesWritten() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  bool finished_ = false;
  bool abandoned_ = false;  // abandonWriter() was called
  uint64_t bytes_ = 0;      // the bytes of the drain that closeFile() ended
};

}  // namespace zebutil
