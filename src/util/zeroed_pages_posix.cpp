/*
 * Takes the block as an anonymous private mapping, which the kernel zero-fills page by page on
 * first touch.
 */
#include <sys/mman.h>

#include "util/zeroed_pages.h"

namespace zebutil {

ZeroedPages::ZeroedPages(size_t bytes) {
  void* block =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure as MAP_FAILED, not null, so returning here keeps the null and 0 defaults.
  if (block == MAP_FAILED) return;
  data_ = block;
  size_ = bytes;
}

ZeroedPages::~ZeroedPages() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace zebutil
