#include "meta_pages.h"

#include <cstring>
#include <vector>

#include "system.h"

namespace zebcheck {
namespace {

// The data file's format, version 3 of the engine's 0.9 to 0.12 releases:
// a page header of 20 bytes, then the meta record.
constexpr unsigned kMetaCount = 3;
constexpr uint64_t kMagic = (UINT64_C(0x59659DBDEF4C11) << 8) + 3;
constexpr size_t kHeaderBytes = 20;
constexpr size_t kFlagsAt = 10;   // page header: u16 page kind
constexpr size_t kPageNoAt = 16;  // page header: u32 page number
constexpr uint16_t kMetaKind = 0x08;
// Offsets inside the meta record.
constexpr size_t kMagicAt = 0;
constexpr size_t kTxnidAAt = 8;
constexpr size_t kGeoLowerAt = 24;  // then upper, now, next (u32 pages)
constexpr size_t kCoreDbsAt = 40;   // two table records of 48 bytes
constexpr size_t kDbRecordBytes = 48;
constexpr size_t kDbRootAt = 8;     // inside a table record
constexpr size_t kPageSizeAt = 44;  // the free table's record holds the page size
constexpr size_t kSignAt = 168;
constexpr size_t kTxnidBAt = 176;
constexpr size_t kRecordBytes = 208;
constexpr uint32_t kNoRoot = 0xFFFFFFFFu;
constexpr uint32_t kMaxPages = 0x7FFFFFFFu + 1u;
constexpr uint64_t kTxnidLimit = UINT64_C(0xffffFFFF00000000);
// The signature of a steady commit is all ones, of a weak one 1; 0 none.
constexpr uint64_t kSignSteady = ~UINT64_C(0), kSignWeak = 1, kSignNone = 0;

template <typename T>
T at(const unsigned char* p, size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

struct Meta {
  bool readable = false;
  std::string problem;
  uint64_t txnid = 0;
  bool inUpdate = false;  // an update begun and not ended (a crash, or a writer now)
  uint32_t pageSize = 0;
};

Meta judge(const sys::ReadOnlyFile& file, unsigned index, uint32_t pageSize) {
  Meta m;
  std::vector<unsigned char> page(kHeaderBytes + kRecordBytes);
  if (!file.readAt(page.data(), page.size(), uint64_t{index} * pageSize)) {
    m.problem = "cannot be read";
    return m;
  }
  const unsigned char* rec = page.data() + kHeaderBytes;
  auto fail = [&](const std::string& why) {
    m.problem = why;
    return m;
  };
  if ((at<uint16_t>(page.data(), kFlagsAt) & kMetaKind) == 0) return fail("not marked as a meta page");
  if (at<uint32_t>(page.data(), kPageNoAt) != index) return fail("carries another page number");
  if (at<uint64_t>(rec, kMagicAt) != kMagic) return fail("wrong magic or format version");
  const uint64_t a = at<uint64_t>(rec, kTxnidAAt), b = at<uint64_t>(rec, kTxnidBAt);
  // An update writes the second copy as 0, then the first, then the second.
  if (a != b && b != 0) return fail("its two transaction ids differ");
  m.inUpdate = a != b;
  if (a == 0 || a >= kTxnidLimit) return fail("transaction id out of range");
  const uint64_t sign = at<uint64_t>(rec, kSignAt);
  if (sign != kSignSteady && sign != kSignWeak && sign != kSignNone) return fail("bad signature");
  m.pageSize = at<uint32_t>(rec, kPageSizeAt);
  if (m.pageSize != pageSize) return fail("another page size");
  const uint32_t lower = at<uint32_t>(rec, kGeoLowerAt), upper = at<uint32_t>(rec, kGeoLowerAt + 4),
                 now = at<uint32_t>(rec, kGeoLowerAt + 8), next = at<uint32_t>(rec, kGeoLowerAt + 12);
  if (!(lower <= now && now <= upper && upper <= kMaxPages && next >= kMetaCount && next <= now))
    return fail("impossible geometry");
  for (unsigned db = 0; db < 2; ++db) {
    const uint32_t root = at<uint32_t>(rec, kCoreDbsAt + db * kDbRecordBytes + kDbRootAt);
    if (root != kNoRoot && (root < kMetaCount || root >= next)) return fail("a root page outside the file");
  }
  m.readable = true;
  m.txnid = a;
  return m;
}

bool isPowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

MetaVerdict checkMetaPages(const std::string& dataFile) {
  MetaVerdict v;
  const sys::ReadOnlyFile file(dataFile);
  if (!file.opened()) {
    v.problem = "the data file cannot be opened: " + file.error();
    return v;
  }
  if (!file.isRegular()) {
    v.problem = "the data file is not a regular file";
    return v;
  }
  // The page size as the first meta page that reads states it; a damaged
  // first page leaves the others to say.
  uint32_t pageSize = 0;
  for (uint32_t size = 256; size <= 65536 && pageSize == 0; size *= 2) {
    for (unsigned i = 0; i < kMetaCount && pageSize == 0; ++i) {
      unsigned char record[kHeaderBytes + kRecordBytes];
      if (!file.readAt(record, sizeof record, uint64_t{i} * size)) continue;
      const uint32_t stated = at<uint32_t>(record + kHeaderBytes, kPageSizeAt);
      if (stated == size && isPowerOfTwo(stated) && at<uint32_t>(record, kPageNoAt) == i &&
          at<uint64_t>(record + kHeaderBytes, kMagicAt) == kMagic)
        pageSize = size;
    }
  }
  if (pageSize == 0) {
    v.problem = "no meta page states a page size";
    return v;
  }
  v.pageSize = pageSize;
  if (file.size() < uint64_t{kMetaCount} * pageSize) {
    v.problem = "the data file is shorter than its meta pages";
    return v;
  }
  Meta metas[kMetaCount];
  unsigned newest = kMetaCount;
  for (unsigned i = 0; i < kMetaCount; ++i) {
    metas[i] = judge(file, i, pageSize);
    if (!metas[i].readable) {
      v.problem = "meta page " + std::to_string(i) + " " + metas[i].problem;
      return v;
    }
    if (!metas[i].inUpdate && (newest == kMetaCount || metas[i].txnid > metas[newest].txnid)) newest = i;
  }
  if (newest == kMetaCount) {
    v.problem = "no meta page holds a finished commit";
    return v;
  }
  v.whole = true;
  v.newestTxnid = metas[newest].txnid;
  return v;
}

}  // namespace zebcheck
