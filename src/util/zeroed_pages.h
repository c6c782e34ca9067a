// zebutil::ZeroedPages: a block of zero-filled memory whose pages cost
// nothing until they are first written (an anonymous mapping on POSIX,
// committed virtual memory on Windows), kept until the object goes. Memory
// that is never returned to the allocator while it exists may be read by a
// thread that races a writer (the read cache's readers validate what they
// read afterwards), where freed heap memory could be unmapped under them.
#pragma once

#include <cstddef>

namespace zebutil {

class ZeroedPages {
 public:
  // Null data() when the system refuses the block.
  explicit ZeroedPages(size_t bytes);
  ~ZeroedPages();
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zebutil
