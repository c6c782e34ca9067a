#include "storage/kmd_pending_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace zebtest {
namespace {

using zebsdk::PendingOp;
using zebsdk::PendingQueue;

using Entry = std::tuple<std::string, std::string, uint32_t>;

std::vector<Entry> entries(const PendingQueue& queue) {
  std::vector<Entry> out;
  for (const PendingOp& op : queue) out.emplace_back(std::string(op.key), std::string(op.value), op.kind);
  return out;
}

void pushAll(PendingQueue& queue, const std::vector<Entry>& list) {
  for (const Entry& e : list) queue.push(PendingOp{std::get<0>(e), std::get<1>(e), std::get<2>(e)});
}

// Entries of every shape come back byte for byte and in order: an empty
// value, a removal, a value far larger than its key, the same key twice.
TEST(PendingQueueTest, KeepsEveryEntryInOrder) {
  const std::vector<Entry> list = {
      {"app/a", "1", PendingOp::kSet},   {"app/empty", "", PendingOp::kSet},
      {"app/a", "", PendingOp::kRemove}, {"k", std::string(70000, 'v') + "end", PendingOp::kSet},
      {"app/a", "2", PendingOp::kSet},
  };
  PendingQueue queue;
  EXPECT_TRUE(queue.empty());
  pushAll(queue, list);
  EXPECT_EQ(queue.size(), list.size());
  EXPECT_EQ(entries(queue), list);
}

// A view taken before later entries grew the buffers would dangle: views
// are read only after the queue stopped taking entries, and a popped
// entry's view stays valid (the flush logs an entry after stepping on).
TEST(PendingQueueTest, PoppedEntriesStayReadableUntilCleared) {
  PendingQueue queue;
  pushAll(queue, {{"a", "x", PendingOp::kSet}, {"b", "y", PendingOp::kSet}});
  const PendingOp first = queue.front();
  queue.pop_front();
  EXPECT_EQ(first.key, "a");
  EXPECT_EQ(first.value, "x");
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front().key, "b");
  queue.pop_front();
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(entries(queue).empty());
  queue.clear();
  EXPECT_TRUE(queue.empty());
}

// How a failed flush puts its batch back: what is left of the batch (after
// the entries that landed one by one) goes ahead of what was queued
// meanwhile, and the queue keeps working afterwards.
TEST(PendingQueueTest, ABatchPutBackGoesAheadOfNewerEntries) {
  PendingQueue queue;
  pushAll(queue, {{"a", "1", PendingOp::kSet}, {"b", "2", PendingOp::kSet}, {"c", "3", PendingOp::kSet}});
  PendingQueue batch;
  batch.swap(queue);
  EXPECT_TRUE(queue.empty());
  pushAll(queue, {{"b", "new", PendingOp::kSet}, {"d", "", PendingOp::kRemove}});
  batch.pop_front();  // "a" landed alone

  batch.append(queue);
  queue.swap(batch);
  batch.clear();
  const std::vector<Entry> expected = {{"b", "2", PendingOp::kSet},
                                       {"c", "3", PendingOp::kSet},
                                       {"b", "new", PendingOp::kSet},
                                       {"d", "", PendingOp::kRemove}};
  EXPECT_EQ(entries(queue), expected);
  EXPECT_EQ(queue.size(), expected.size());
  EXPECT_TRUE(batch.empty());

  pushAll(queue, {{"e", "5", PendingOp::kSet}});
  EXPECT_EQ(queue.size(), expected.size() + 1);
  EXPECT_EQ(std::get<0>(entries(queue).back()), "e");
}

// A written batch's buffers serve the next entries only while they are
// small; an emptied queue is empty however far it had been popped.
TEST(PendingQueueTest, EmptyingKeepsSmallBuffersAndRefusesLargeOnes) {
  PendingQueue small;
  pushAll(small, {{"a", "1", PendingOp::kSet}, {"b", "2", PendingOp::kSet}});
  small.pop_front();
  ASSERT_TRUE(small.emptyKeepingBuffers(1 << 20));
  EXPECT_TRUE(small.empty());
  EXPECT_EQ(small.size(), 0u);
  pushAll(small, {{"c", "3", PendingOp::kSet}});
  EXPECT_EQ(entries(small), (std::vector<Entry>{{"c", "3", PendingOp::kSet}}));

  PendingQueue large;
  pushAll(large, {{"k", std::string(4096, 'v'), PendingOp::kSet}});
  EXPECT_FALSE(large.emptyKeepingBuffers(1024));
  EXPECT_EQ(large.size(), 1u);  // left as it was
}

}  // namespace
}  // namespace zebtest
