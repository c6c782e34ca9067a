/*
 * Reserves and commits the block in one call, which Windows hands out zero-filled, and releases it
 * with the object.
 */
#include <windows.h>

#include "util/zeroed_pages.h"

namespace zebutil {

ZeroedPages::ZeroedPages(size_t bytes) {
  data_ = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (data_ != nullptr) size_ = bytes;
}

ZeroedPages::~ZeroedPages() {
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
}

}  // namespace zebutil
