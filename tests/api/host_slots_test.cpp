// A host that sees only include/ and the shared library: the virtual-table
// slots it compiles against sit where the binary interface puts them, and
// the library serves it through its exports.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/host_fakes.h"

namespace zebtest {
namespace {

// Virtual-table index of a virtual member function (GCC/clang layout: the
// pointer holds 1 + the byte offset of the entry).
template <typename F>
std::ptrdiff_t slotOf(F f) {
  // A member function pointer is two words in this layout: the function, then an adjustment to
  // this, which is not needed here. Where it has another size, as with MSVC's one-word form for
  // simple classes, the build stops instead of reading the wrong bytes.
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t), "Itanium member function pointer");
  std::ptrdiff_t raw[2];
  // The bytes are copied because the language has no cast from a member function pointer to an
  // integer.
  std::memcpy(raw, &f, sizeof(raw));
  // With 8-byte pointers, init lies 16 bytes into the table, so raw[0] is 17 and (17 - 1) / 8
  // gives index 2, the same as entry(1).
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Slot n of the interface (slot 0, the destructor, has two entries).
constexpr std::ptrdiff_t entry(int slot) {
  // The destructor takes indices 0 and 1, so slot 1 is at index 2 and slot 27 at index 28.
  return slot + 1;
}

// A host calls by table index, so inserting, removing or moving one virtual function would send
// its calls to the wrong functions from that point on. A new slot can go only after the last one.
TEST(HostSlots, HandlerSlotsAreInInterfaceOrder) {
  EXPECT_EQ(slotOf(&IConfigHandler::init), entry(1));
  EXPECT_EQ(slotOf(&IConfigHandler::isInit), entry(2));
  EXPECT_EQ(slotOf(&IConfigHandler::canAccess), entry(3));
  EXPECT_EQ(slotOf(&IConfigHandler::getValue), entry(4));
  EXPECT_EQ(slotOf(&IConfigHandler::setValue), entry(5));
  EXPECT_EQ(slotOf(&IConfigHandler::remove), entry(6));
  EXPECT_EQ(slotOf(&IConfigHandler::flushDb), entry(7));
  EXPECT_EQ(slotOf(&IConfigHandler::getDbName), entry(8));
  EXPECT_EQ(slotOf(&IConfigHandler::reservedQuery), entry(9));
  EXPECT_EQ(slotOf(&IConfigHandler::dropSubDb), entry(10));
  EXPECT_EQ(slotOf(&IConfigHandler::multiWrite), entry(11));
  EXPECT_EQ(slotOf(&IConfigHandler::multiRemove), entry(12));
  EXPECT_EQ(slotOf(&IConfigHandler::multiRead), entry(13));
  EXPECT_EQ(slotOf(&IConfigHandler::overWrite), entry(14));
  EXPECT_EQ(slotOf(&IConfigHandler::subDbKeys), entry(15));
  EXPECT_EQ(slotOf(&IConfigHandler::hasFactoryConfigVerifier), entry(16));
  EXPECT_EQ(slotOf(&IConfigHandler::setFactoryConfigVerifier), entry(17));
  EXPECT_EQ(slotOf(&IConfigHandler::setFactoryConfigResetter), entry(18));
  EXPECT_EQ(slotOf(&IConfigHandler::getFactoryConfig), entry(19));
  EXPECT_EQ(slotOf(&IConfigHandler::backupNow), entry(20));
  EXPECT_EQ(slotOf(&IConfigHandler::lastErrorCode), entry(21));
  EXPECT_EQ(slotOf(&IConfigHandler::subDbNames), entry(22));
  EXPECT_EQ(slotOf(&IConfigHandler::createWriteTxn), entry(23));
  EXPECT_EQ(slotOf(&IConfigHandler::clearByWriteTxn), entry(24));
  EXPECT_EQ(slotOf(&IConfigHandler::setValueByWriteTxn), entry(25));
  EXPECT_EQ(slotOf(&IConfigHandler::releaseWriteTxn), entry(26));
  EXPECT_EQ(slotOf(&IConfigHandler::uninit), entry(27));
}

TEST(HostSlots, HostInterfacesAreInInterfaceOrder) {
  using SetLen = void (IConfigs::*)(const char*, int32_t, const char*, int32_t);
  using SetWhole = void (IConfigs::*)(const char*, const char*);
  // setValue is overloaded, so the cast to an exact type chooses which one is meant; the form with
  // lengths comes first.
  EXPECT_EQ(slotOf(static_cast<SetLen>(&IConfigs::setValue)), entry(1));
  EXPECT_EQ(slotOf(static_cast<SetWhole>(&IConfigs::setValue)), entry(2));
  EXPECT_EQ(slotOf(&IConfigs::remove), entry(3));
  EXPECT_EQ(slotOf(&IConfigs::keyAt), entry(4));
  EXPECT_EQ(slotOf(&IConfigs::getValue), entry(5));
  EXPECT_EQ(slotOf(&IConfigs::valueAt), entry(6));
  EXPECT_EQ(slotOf(&IConfigs::count), entry(7));
  EXPECT_EQ(slotOf(&IConfigs::clear), entry(8));
  // The count starts again at 1 here, since each interface has its own table that begins with its
  // destructor.
  EXPECT_EQ(slotOf(&IStringList::add), entry(1));
  EXPECT_EQ(slotOf(&IStringList::clear), entry(2));
  EXPECT_EQ(slotOf(&IStringList::at), entry(3));
  EXPECT_EQ(slotOf(&IStringList::size), entry(4));
  EXPECT_EQ(slotOf(&IHostArgs::getValue), entry(1));
  EXPECT_EQ(slotOf(&IWriteTxn::begin), entry(1));
  EXPECT_EQ(slotOf(&IWriteTxn::commit), entry(2));
  EXPECT_EQ(slotOf(&IWriteTxn::abort), entry(3));
  EXPECT_EQ(slotOf(&IWriteTxn::dbType), entry(4));
  EXPECT_EQ(slotOf(&IWriteTxn::status), entry(5));
  EXPECT_EQ(slotOf(&IFactoryConfigVerifier::verify), entry(1));
  EXPECT_EQ(slotOf(&IFactoryConfigResetter::reset), entry(1));
}

TEST(HostSlots, TheSharedLibraryServesAHost) {
  resetHostFakes();
  HostArgs args;
  args.setAllCallbacks();
  IConfigHandler* h = createZEBHandlerCallback();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->init(&args));
  EXPECT_TRUE(h->setValue("host", "key", "value", true, 0));
  Buffer b;
  EXPECT_TRUE(h->getValue("host", "key", b.get(), 0));
  EXPECT_EQ(b.str(), "value");
  // A terminator follows the counted bytes, so a host may also use the data as a C string; the
  // length does not include it.
  EXPECT_EQ(b.raw.data[b.raw.length], '\0');
  StringList names;
  EXPECT_TRUE(h->subDbNames(&names, 0));
  h->uninit();
  // Drops the single reference taken by the create above; uninit alone leaves the handler in
  // existence.
  deleteZEBHandlerCallback();
}

}  // namespace
}  // namespace zebtest
