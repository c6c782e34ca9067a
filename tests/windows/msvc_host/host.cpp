// A host of zebsdk.dll built the way the suite's Windows programs are: with
// MSVC's class layout (clang++ --target=x86_64-pc-windows-msvc), from the
// SDK's public headers alone, linked against the DLL's import library; and
// the same source built by MinGW-w64, through the header's MinGW form. It
// calls every slot of every interface in both directions and checks, from
// each result, that the slot it meant is the one that ran: the entry line
// and the performance scope an operation opens carry its name, the by-value
// returns must arrive whole, the report bag must answer as a bag.
//
// Under Wine the engine may be unable to open a store; then the slots are
// still all called (each refuses in its own documented way) and the part
// that reads and writes real data runs only when the first immediate write
// succeeds.
#include <zebsdk/zebsdk.h>

#include "host_rt.h"

namespace {

// --- recorders --------------------------------------------------------------

constexpr size_t kMaxScopes = 1024;
const char* gScopes[kMaxScopes];  // begin calls; the names are the DLL's literals
size_t gScopeCount = 0;
size_t gScopeEnds = 0;

void perfBegin(const char* scope) {
  if (gScopeCount < kMaxScopes) gScopes[gScopeCount++] = scope;
}
void perfEnd(const char*) {
  ++gScopeEnds;
}

// Whether a scope of that name began since mark.
bool scopeSince(size_t mark, const char* name) {
  for (size_t i = mark; i < gScopeCount; ++i) {
    if (host::same(gScopes[i], name)) return true;
  }
  return false;
}
// Whether any handler scope began since mark.
bool handlerScopeSince(size_t mark) {
  for (size_t i = mark; i < gScopeCount; ++i) {
    if (host::contains(gScopes[i], "ZEBHandler::")) return true;
  }
  return false;
}

struct LogLine {
  char tag[96];
  char message[256];
};
constexpr size_t kMaxLines = 512;
LogLine gLines[kMaxLines];
size_t gLineCount = 0;

extern char* gBigText;
bool gTextGoneAtFirstLine = false;
bool pagesGone(const void* block);

void logLine(const char* tag, int32_t, const char* message) {
  // The logging switch is decided, and its value released, before the first
  // line; later allocations may map the same pages again.
  if (gLineCount == 0) gTextGoneAtFirstLine = gBigText != nullptr && pagesGone(gBigText);
  if (gLineCount >= kMaxLines) return;
  host::copyText(gLines[gLineCount].tag, sizeof gLines[gLineCount].tag, tag);
  host::copyText(gLines[gLineCount].message, sizeof gLines[gLineCount].message, message);
  ++gLineCount;
}

bool lineSince(size_t mark, const char* tag, const char* part) {
  for (size_t i = mark; i < gLineCount; ++i) {
    if (host::same(gLines[i].tag, tag) && host::contains(gLines[i].message, part)) return true;
  }
  return false;
}

// The logging switch is read through the settings callback. Its text is on
// the shared heap, as the SDK frees it, and large enough that the system
// maps it apart: once the SDK has freed it its pages are gone, which shows
// the block went back to the heap it came from.
constexpr size_t kBigText = 1u << 20;
char* gBigText = nullptr;
int gSettingReads = 0;

ConfigValue settingGet(const char* key, const ConfigValue& defaultValue) {
  ++gSettingReads;
  if (host::same(key, "zebsdklog") && gBigText == nullptr) {
    gBigText = static_cast<char*>(zebsdk::sharedHeapAlloc(kBigText));
    if (gBigText != nullptr) {
      gBigText[0] = '1';
      ConfigValue value;
      value.type = ConfigValueType::String;
      value.payload.stringValue = gBigText;
      return value;
    }
  }
  return defaultValue;
}

int gSettingWrites = 0;
void settingSet(const char*, const ConfigValue&) {
  ++gSettingWrites;
}

// --- the host's objects ------------------------------------------------------

constexpr size_t kTextCap = 48;
constexpr size_t kItems = 8;

class List final : public IStringList {
 public:
  int adds = 0, clears = 0, ats = 0, sizes = 0;
  void add(const char* text) override {
    ++adds;
    if (n_ < kItems) host::copyText(items_[n_++], kTextCap, text);
  }
  void clear() override {
    ++clears;
    n_ = 0;
  }
  const char* at(uint64_t index) override {
    ++ats;
    return index < n_ ? items_[index] : nullptr;
  }
  uint64_t size() override {
    ++sizes;
    return n_;
  }
  bool has(const char* text) const {
    for (size_t i = 0; i < n_; ++i) {
      if (host::same(items_[i], text)) return true;
    }
    return false;
  }

 private:
  char items_[kItems][kTextCap];
  size_t n_ = 0;
};

// A bag with the documented meaning of every slot.
class Bag final : public IConfigs {
 public:
  int calls[9] = {};
  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override {
    ++calls[1];
    put(key, keyLen, value, valueLen);
  }
  void setValue(const char* key, const char* value) override {
    ++calls[2];
    put(key, 0, value, 0);
  }
  void remove(const char* key) override {
    ++calls[3];
    const int at = find(key, -1);
    if (at < 0) return;
    for (size_t i = static_cast<size_t>(at); i + 1 < n_; ++i) {
      std::memcpy(keys_[i], keys_[i + 1], kTextCap);
      std::memcpy(values_[i], values_[i + 1], kTextCap);
    }
    --n_;
  }
  const char* keyAt(uint64_t index) override {
    ++calls[4];
    return index < n_ ? keys_[index] : nullptr;
  }
  const char* getValue(const char* key) override {
    ++calls[5];
    const int at = find(key, -1);
    return at < 0 ? nullptr : values_[at];
  }
  const char* valueAt(uint64_t index) override {
    ++calls[6];
    return index < n_ ? values_[index] : nullptr;
  }
  uint64_t count() override {
    ++calls[7];
    return n_;
  }
  void clear() override {
    ++calls[8];
    n_ = 0;
  }

 private:
  int find(const char* key, int32_t keyLen) const {
    if (key == nullptr) return -1;
    for (size_t i = 0; i < n_; ++i) {
      if (keyLen < 1
              ? host::same(keys_[i], key)
              : (std::strlen(keys_[i]) == static_cast<size_t>(keyLen) && prefix(keys_[i], key, keyLen))) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  static bool prefix(const char* whole, const char* key, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      if (whole[i] != key[i]) return false;
    }
    return true;
  }
  static void take(char* to, const char* text, int32_t len) {
    size_t n = len < 1 ? std::strlen(text) : static_cast<size_t>(len);
    if (n >= kTextCap) n = kTextCap - 1;
    std::memcpy(to, text, n);
    to[n] = '\0';
  }
  void put(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
    if (key == nullptr || value == nullptr) return;
    int at = find(key, keyLen);
    if (at < 0) {
      if (n_ >= kItems) return;
      at = static_cast<int>(n_++);
      take(keys_[at], key, keyLen);
    }
    take(values_[at], value, valueLen);
  }

  char keys_[kItems][kTextCap];
  char values_[kItems][kTextCap];
  size_t n_ = 0;
};

void* functionFor(const char* key) {
  if (host::same(key, ZEBSDK_SETTING_GET_FUNC_KEY)) return reinterpret_cast<void*>(&settingGet);
  if (host::same(key, ZEBSDK_SETTING_SET_FUNC_KEY)) return reinterpret_cast<void*>(&settingSet);
  if (host::same(key, ZEBSDK_LOG_FUNC_KEY)) return reinterpret_cast<void*>(&logLine);
  return nullptr;  // the post callback is added below
}

void postReport(const char* event, IConfigs* report, uint32_t rate, uint32_t, uint32_t);

class Args final : public IHostArgs {
 public:
  int asked = 0;
  int askedKnown = 0;
  ConfigValue getValue(const char* key) override {
    ++asked;
    void* fn =
        host::same(key, ZEBSDK_POST_FUNC_KEY) ? reinterpret_cast<void*>(&postReport) : functionFor(key);
    if (fn != nullptr) ++askedKnown;
    return fn != nullptr ? ConfigValue::makePointer(fn) : ConfigValue();
  }
};

class Verifier final : public IFactoryConfigVerifier {
 public:
  int calls = 0;
  bool verify() override {
    ++calls;
    return false;
  }
};

class Resetter final : public IFactoryConfigResetter {
 public:
  int calls = 0;
  void reset(FactoryConfigResetCallback done) override {
    ++calls;
    if (done != nullptr) done(true);
  }
};

// An object the SDK never made, passed where a handle is expected.
class ForeignTxn final : public IWriteTxn {
 public:
  int calls = 0;
#if ZEBSDK_MSVC_TABLES_BY_HAND
  void* msvcDeletingDestructor(unsigned) override {
    return this;
  }
#endif
  bool begin(const char*) override {
    return ++calls, true;
  }
  bool commit() override {
    return ++calls, true;
  }
  bool abort() override {
    return ++calls, true;
  }
  int32_t dbType() override {
    return ++calls, 0;
  }
  uint32_t status() override {
    return ++calls, 0u;
  }
};

// --- the report bag, read through its table during the post -----------------

int gPosts = 0;
int gFactoryPosts = 0;
bool gReportReadOk = true;
bool gReportWriteOk = true;
bool gReportCleared = false;

void postReport(const char* event, IConfigs* report, uint32_t rate, uint32_t, uint32_t) {
  ++gPosts;
  if (report == nullptr) {
    gReportReadOk = false;
    return;
  }
  const uint64_t before = report->count();
  // keyAt and valueAt agree with getValue for every field.
  for (uint64_t i = 0; i < before; ++i) {
    const char* key = report->keyAt(i);
    if (key == nullptr || !host::same(report->valueAt(i), report->getValue(key))) gReportReadOk = false;
  }
  if (report->keyAt(before) != nullptr || report->valueAt(before) != nullptr) gReportReadOk = false;
  if (!host::same(event, "zebhub_factory_config_acquire")) return;
  ++gFactoryPosts;
  if (rate == 0 || !host::same(report->getValue("verify_result"), "1") ||
      !host::same(report->getValue("reset_result"), "2")) {
    gReportReadOk = false;
  }
  // Slot 1 takes lengths (the first five bytes make the key), slot 2 whole
  // texts: each leaves its own trace.
  report->setValue("probe-key", 5, "four-ish", 4);
  if (!host::same(report->getValue("probe"), "four") || report->count() != before + 1) gReportWriteOk = false;
  report->setValue("probe", "two");
  if (!host::same(report->getValue("probe"), "two") || report->count() != before + 1) gReportWriteOk = false;
  report->remove("probe");
  if (report->getValue("probe") != nullptr || report->count() != before) gReportWriteOk = false;
  if (gFactoryPosts == 2) {
    report->clear();
    gReportCleared = report->count() == 0;
  }
}

// --- checks ---------------------------------------------------------------------

bool pagesGone(const void* block) {
  HostMemoryInfo info{};
  if (VirtualQuery(block, &info, sizeof info) == 0) return true;
  return info.state != 0x1000u;  // not MEM_COMMIT
}

void checkHeaps() {
  // What Wine shows of the C runtimes: msvcrt.dll (zebsdk.dll's) keeps a
  // heap of its own, so a block of the DLL's malloc is no block of the host's
  // heap. Wine's ucrtbase.dll does too (on Windows the UCRT allocates from
  // the process heap), so only the process heap, used explicitly, is shared
  // by every side.
  void* own = std::malloc(64);
  host::print(own != nullptr && HeapValidate(GetProcessHeap(), 0, own) != 0
                  ? "host: its C runtime allocates from the process heap here\n"
                  : "host: its C runtime keeps a heap of its own here\n");
  std::free(own);
  void* msvcrt = LoadLibraryA("msvcrt.dll");
  using MallocFn = void* (*)(size_t);
  using FreeFn = void (*)(void*);
  auto msvcrtMalloc = msvcrt ? reinterpret_cast<MallocFn>(GetProcAddress(msvcrt, "malloc")) : nullptr;
  auto msvcrtFree = msvcrt ? reinterpret_cast<FreeFn>(GetProcAddress(msvcrt, "free")) : nullptr;
  if (msvcrtMalloc != nullptr && msvcrtFree != nullptr) {
    void* block = msvcrtMalloc(64);
    host::check(block != nullptr && HeapValidate(GetProcessHeap(), 0, block) == 0,
                "heap.msvcrt_malloc_is_another_heap");
    msvcrtFree(block);
  } else {
    host::check(false, "heap.msvcrt_malloc_is_another_heap", "msvcrt.dll not loaded");
  }
  void* shared = zebsdk::sharedHeapAlloc(16);
  host::check(shared != nullptr && HeapValidate(GetProcessHeap(), 0, shared) != 0,
              "heap.shared_heap_is_the_process_heap");
  zebsdk::sharedHeapFree(shared);
  // The measure used for the settings text below: a large block's pages
  // are there while it lives and gone once it is freed.
  char* big = static_cast<char*>(zebsdk::sharedHeapAlloc(kBigText));
  const bool thereWhileLive = big != nullptr && !pagesGone(big);
  zebsdk::sharedHeapFree(big);
  host::check(thereWhileLive && pagesGone(big), "heap.large_block_pages_go_with_it");
}

void checkBeforeInit(IConfigHandler* h) {
  host::check(!h->isInit(), "slot02.isInit_false_before_init");
  host::check(h->canAccess(nullptr, nullptr) && h->canAccess("a", "b"), "slot03.canAccess_true");
  ReservedQueryResult r{77, &r};
  r = h->reservedQuery();
  host::check(r.code == 0 && r.pointer == nullptr, "slot09.reservedQuery_by_value");
  host::check(!h->hasFactoryConfigVerifier(), "slot16.no_verifier_yet");
  host::check(h->lastErrorCode() == 0, "slot21.lastErrorCode_zero");
  host::check(h->getDbName(0) == nullptr, "slot08.getDbName_refused_before_init");
  host::check(h->createWriteTxn(0) == nullptr, "slot23.createWriteTxn_refused_before_init");
}

void checkInit(IConfigHandler* h, Args& args) {
  const size_t scopes = gScopeCount;
  host::check(h->init(&args), "slot01.init_true");
  host::check(args.asked == 4 && args.askedKnown == 4, "hostargs.slot1_asked_for_the_four_callbacks");
  host::check(scopeSince(scopes, "ZEBHandler::init"), "slot01.init_scope");
  host::check(h->isInit(), "slot02.isInit_true_after_init");
  // The log callback arrived intact through getValue's by-value return.
  host::check(lineSince(0, "ZEBHandler::init", "init"), "hostargs.by_value_return_installed_the_log");
  host::check(gSettingReads > 0 && gBigText != nullptr, "settings.read_through_the_callback");
  host::check(gTextGoneAtFirstLine, "heap.host_text_freed_to_the_process_heap");
}

// Each data slot, called so that its entry line or scope names it.
void checkDataSlots(IConfigHandler* h, bool store) {
  size_t s = gScopeCount, l = gLineCount;
  const bool wrote = h->setValue("msvc_host", "k1", "v1", true, 0);
  host::check(wrote == store, "slot05.setValue_result");
  host::check(
      lineSince(l, "ZEBHandler::setValue", "key=k1, value length=2") && scopeSince(s, "ZEBHandler::setValue"),
      "slot05.setValue_reached");

  s = gScopeCount, l = gLineCount;
  char sentinel[] = "untouched";
  ConfigBuffer buffer{sentinel, 9};
  const bool read = h->getValue("msvc_host", "absent", &buffer, 0);
  host::check(!read && buffer.data == sentinel && buffer.length == 9,
              "slot04.getValue_missing_leaves_buffer");
  host::check(lineSince(l, "ZEBHandler::getValue", "key=absent") && scopeSince(s, "ZEBHandler::getValue"),
              "slot04.getValue_reached");
  host::check(!h->getValue("msvc_host", "k1", &buffer, 1) && buffer.data == sentinel,
              "slot04.getValue_other_dbtype_refused");

  s = gScopeCount;
  h->remove("msvc_host", "absent", true, 0);
  host::check(scopeSince(s, "ZEBHandler::remove"), "slot06.remove_reached");
  s = gScopeCount;
  h->flushDb(0);
  host::check(scopeSince(s, "ZEBHandler::flushDb"), "slot07.flushDb_reached");
  s = gScopeCount;
  const char* name = h->getDbName(0);
  host::check(!handlerScopeSince(s) && (!store || (name != nullptr && *name != '\0')), "slot08.getDbName");
  s = gScopeCount;
  h->dropSubDb("msvc_host_gone", 0);
  host::check(scopeSince(s, "ZEBHandler::dropSubDb"), "slot10.dropSubDb_reached");

  Bag pairs;
  pairs.setValue("m1", "one");
  pairs.setValue("m2", "two");
  s = gScopeCount;
  const bool multiWrote = h->multiWrite("msvc_host", &pairs, true, 0);
  host::check(scopeSince(s, "ZEBHandler::multiWrite") && multiWrote == store, "slot11.multiWrite_reached");
  if (store)
    host::check(pairs.calls[7] > 0 && pairs.calls[4] + pairs.calls[5] > 0, "configs.host_bag_read_by_sdk");

  List keys;
  keys.add("m1");
  keys.add("m2");
  keys.add("absent");
  Bag out;
  s = gScopeCount;
  const bool multiRead = h->multiRead("msvc_host", &keys, &out, false, 0);
  host::check(scopeSince(s, "ZEBHandler::multiRead"), "slot13.multiRead_reached");
  if (store) {
    host::check(multiRead && keys.sizes > 0 && keys.ats > 0, "stringlist.host_list_read_by_sdk");
    host::check(out.calls[1] > 0 && host::same(out.getValue("m1"), "one") &&
                    host::same(out.getValue("m2"), "two") && out.count() == 2,
                "configs.host_bag_filled_by_sdk_through_slot1");
    // All or nothing with a missing key empties the bag through clear.
    Bag partial;
    partial.setValue("stale", "x");
    host::check(
        !h->multiRead("msvc_host", &keys, &partial, true, 0) && partial.calls[8] > 0 && partial.count() == 0,
        "configs.host_bag_cleared_by_sdk");
  }

  List names;
  s = gScopeCount;
  host::check(!h->subDbKeys("msvc_host", nullptr, 0) && !handlerScopeSince(s), "slot15.subDbKeys_null_list");
  const bool listed = h->subDbKeys("msvc_host", &names, 0);
  host::check(scopeSince(s, "ZEBHandler::subDbKeys"), "slot15.subDbKeys_reached");
  if (store)
    host::check(listed && names.has("k1") && names.has("m1") && names.adds >= 3, "stringlist.add_by_sdk");

  List gone;
  gone.add("m2");
  s = gScopeCount;
  const bool removed = h->multiRemove("msvc_host", &gone, true, 0);
  host::check(scopeSince(s, "ZEBHandler::multiRemove") && removed == store, "slot12.multiRemove_reached");

  List toRemove;
  toRemove.add("m1");
  Bag toWrite;
  toWrite.setValue("o1", 2, "over", 0);
  OverwriteRequest request{false, &toRemove, &toWrite};
  s = gScopeCount;
  const bool overwrote = h->overWrite("msvc_host", &request, true, 0);
  host::check(scopeSince(s, "ZEBHandler::overWrite") && overwrote == store, "slot14.overWrite_reached");

  List subDbs;
  s = gScopeCount;
  host::check(!h->subDbNames(nullptr, 0) && !handlerScopeSince(s), "slot22.subDbNames_null_list");
  const bool named = h->subDbNames(&subDbs, 0);
  host::check(scopeSince(s, "ZEBHandler::subDbNames"), "slot22.subDbNames_reached");
  if (store) host::check(named && subDbs.has("msvc_host"), "slot22.subDbNames_lists");

  if (store) {
    ConfigBuffer value{nullptr, 0};
    host::check(
        h->getValue("msvc_host", "k1", &value, 0) && value.length == 2 && host::same(value.data, "v1"),
        "data.getValue_reads_what_setValue_wrote");
    host::check(value.data != nullptr && HeapValidate(GetProcessHeap(), 0, value.data) != 0,
                "heap.buffer_from_the_process_heap");
    zebsdk::sharedHeapFree(value.data);
    ConfigBuffer o1{nullptr, 0};
    host::check(h->getValue("msvc_host", "o1", &o1, 0) && host::same(o1.data, "over"),
                "data.overWrite_wrote");
    zebsdk::sharedHeapFree(o1.data);
    ConfigBuffer m{nullptr, 0};
    host::check(!h->getValue("msvc_host", "m1", &m, 0) && !h->getValue("msvc_host", "m2", &m, 0),
                "data.multiRemove_and_overWrite_removed");
  }
}

void checkFactory(IConfigHandler* h, Verifier& verifier, Resetter& resetter) {
  h->setFactoryConfigVerifier(&verifier);
  host::check(h->hasFactoryConfigVerifier(), "slot17.verifier_set");
  h->setFactoryConfigResetter(&resetter);
  int32_t state = -1;
  char sentinel[] = "untouched";
  ConfigBuffer buffer{sentinel, 9};
  const bool first = h->getFactoryConfig("msvc_host", "factory", &buffer, &state, 0);
  host::check(!first && state == 2 && buffer.data == sentinel, "slot19.getFactoryConfig_not_verified");
  host::check(verifier.calls == 1, "verifier.slot1_asked_once");
  host::check(resetter.calls == 1, "slot18.resetter_slot1_started_a_reset");
  host::check(gFactoryPosts == 2, "report.posted_to_the_host");
  host::check(gReportReadOk, "report.read_through_slots_4_to_7");
  host::check(gReportWriteOk, "report.setValue_overloads_and_remove_in_slot_order");
  host::check(gReportCleared, "report.clear");
  const size_t s = gScopeCount;
  state = -1;
  h->getFactoryConfig("msvc_host", "factory", &buffer, &state, 0);
  host::check(state == 1 && scopeSince(s, "ZEBHandler::getValue") && verifier.calls == 1,
              "slot19.getFactoryConfig_reads_after_reset");
}

void checkWriteTxn(IConfigHandler* h, bool store) {
  host::check(h->createWriteTxn(1) == nullptr, "slot23.createWriteTxn_other_dbtype");
  IWriteTxn* txn = h->createWriteTxn(0);
  host::check(txn != nullptr, "slot23.createWriteTxn");
  if (txn == nullptr) return;
  host::check(txn->dbType() == 0, "txn.slot4_dbType");
  host::check(txn->status() == 0, "txn.slot5_status_ready");
  ForeignTxn foreign;
  host::check(!h->setValueByWriteTxn(&foreign, "k", "v") && !h->clearByWriteTxn(&foreign, false) &&
                  foreign.calls == 0,
              "slot25.foreign_handle_refused");
  if (store) {
    host::check(txn->begin("msvc_txn") && txn->status() == 0, "txn.slot1_begin");
    host::check(h->setValueByWriteTxn(txn, "t1", "in-txn"), "slot25.setValueByWriteTxn");
    host::check(txn->commit(), "txn.slot2_commit");
    ConfigBuffer value{nullptr, 0};
    host::check(h->getValue("msvc_txn", "t1", &value, 0) && host::same(value.data, "in-txn"),
                "data.txn_committed");
    zebsdk::sharedHeapFree(value.data);
  } else {
    // Without a store the handle has no environment: begin fails with its
    // own status code.
    host::check(!txn->begin(nullptr) && txn->status() == 2, "txn.slot1_begin_null_name_status");
    const bool begun = txn->begin("msvc_txn");
    const uint32_t status = txn->status();
    host::check(!begun && status != 0 && status != 2, "txn.slot1_begin_no_store_status");
    host::print("host: begin without a store gave status ");
    host::printNumber(status);
    host::print("\n");
    host::check(!txn->commit(), "txn.slot2_commit_refused");
    host::check(!h->setValueByWriteTxn(txn, "t1", "v"), "slot25.setValueByWriteTxn_refused");
  }
  host::check(!txn->abort(), "txn.slot3_abort_after_end");
  host::check(!h->clearByWriteTxn(txn, false), "slot24.clearByWriteTxn_inactive");
  h->releaseWriteTxn(txn);
  host::check(true, "slot26.releaseWriteTxn");

  IWriteTxn* second = h->createWriteTxn(0);
  host::check(second != nullptr, "slot23.createWriteTxn_again");
  if (store && second != nullptr) {
    host::check(second->begin("msvc_txn") && h->clearByWriteTxn(second, false) && second->abort(),
                "slot24.clearByWriteTxn_then_abort");
    ConfigBuffer value{nullptr, 0};
    host::check(h->getValue("msvc_txn", "t1", &value, 0), "data.abort_kept_the_value");
    zebsdk::sharedHeapFree(value.data);
  }
  // Slot 0 of the handle, as `delete` calls it (scalar deleting destructor).
#if ZEBSDK_MSVC_TABLES_BY_HAND
  if (second != nullptr) second->msvcDeletingDestructor(1);
#else
  delete second;
#endif
  host::check(true, "txn.slot0_deleting_destructor");
}

}  // namespace

extern "C" int zebHostMain() {
#if defined(_MSC_VER)
  host::print("host: MSVC layout from the plain declarations (clang, MSVC mode)\n");
#else
  host::print("host: MSVC layout spelled out by the header (MinGW)\n");
#endif
  checkHeaps();

  regPerfFunc(&perfBegin, &perfEnd);
  IConfigHandler* h = createZEBHandlerCallback();
  host::check(h != nullptr, "export.createZEBHandlerCallback");
  if (h == nullptr) ExitProcess(1);
  IConfigHandler* again = createZEBHandlerCallback();
  host::check(again == h, "export.one_counted_handler");
  deleteZEBHandlerCallback();

  checkBeforeInit(h);
  Args args;
  checkInit(h, args);
  // A store is at hand when the first immediate write lands.
  const bool store = h->setValue("msvc_host", "probe", "1", true, 0);
  host::print(store ? "host: a store is open: real data checked\n"
                    : "host: no store could be opened here: refusals checked\n");
  checkDataSlots(h, store);
  Verifier verifier;
  Resetter resetter;
  checkFactory(h, verifier, resetter);
  checkWriteTxn(h, store);

  const size_t s = gScopeCount;
  h->backupNow();
  host::check(!scopeSince(s, "ZEBHandler::getValue"), "slot20.backupNow");
  (void)h->lastErrorCode();
  h->uninit();
  host::check(!h->isInit(), "slot27.uninit");
  ConfigBuffer buffer{nullptr, 0};
  host::check(!h->getValue("msvc_host", "k1", &buffer, 0), "slot27.refused_after_uninit");
  host::check(h->init(nullptr) && h->isInit(), "slot01.init_again");
  h->uninit();
  deleteZEBHandlerCallback();

  host::print("host: ");
  host::printNumber(host::passes());
  host::print(" passed, ");
  host::printNumber(host::failures());
  host::print(" failed\n");
  ExitProcess(host::failures() == 0 ? 0u : 1u);
  return 0;
}

#if !defined(_MSC_VER)
// The MinGW build has the C runtime's own start-up.
int main() {
  return zebHostMain();
}
#endif
