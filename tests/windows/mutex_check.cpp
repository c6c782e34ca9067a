// The process marker on Windows: a named mutex seen across processes of one
// logon session. The Wine prefix of the run is private, so its object
// namespace holds only what these cases make.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "util/zeb_process_mutex.h"
#include "win_helpers.h"

namespace {

using zebsdk::ZEBProcessMutex;

// A name of this case's own, so that cases never see each other's marker.
std::string caseName(const char* what) {
  return std::string("zebwin-marker-") + what + "-" + std::to_string(GetCurrentProcessId());
}

// Children: "probe NAME" answers isExist and ends; "hold NAME" answers and
// keeps its marker until the parent releases it.
int child(const std::vector<std::string>& args) {
  if (args.size() != 2) return 90;
  ZEBProcessMutex marker(args[1].c_str(), std::string());
  zebwin::tellParent(marker.isExist() ? "exists" : "first");
  if (args[0] == "hold") zebwin::awaitRelease();
  return 0;
}

const bool kChildSet = (zebwin::setChildHandler(&child), true);

std::string probe(const std::string& name) {
  zebwin::Child c(zebwin::selfExe(), {"probe", name});
  const std::string answer = c.readLine();
  return c.wait() == 0 ? answer : "<failed>";
}

ZW_CASE(one_process_first_then_present) {
  (void)kChildSet;
  const std::string name = caseName("one");
  ZEBProcessMutex first(name.c_str(), std::string());
  ZW_CHECK(!first.isExist());
  // The same name again, in the same session: present.
  ZEBProcessMutex second(name.c_str(), std::string());
  ZW_CHECK(second.isExist());
  ZW_CHECK(!first.isExist());  // taken once, at construction
  ZEBProcessMutex none(nullptr, std::string());
  ZW_CHECK(!none.isExist());
}

ZW_CASE(marker_lives_while_any_process_holds_it) {
  const std::string name = caseName("life");
  auto first = std::make_unique<ZEBProcessMutex>(name.c_str(), std::string());
  ZW_CHECK(!first->isExist());
  zebwin::Child holder(zebwin::selfExe(), {"hold", name});
  ZW_REQUIRE(holder.started());
  ZW_CHECK_EQ(holder.readLine(), std::string("exists"));
  ZW_CHECK(!first->isExist());  // the first process keeps its answer

  // The first process lets go; the holder still has it open.
  first.reset();
  ZW_CHECK_EQ(probe(name), std::string("exists"));

  // Once the last holder has ended, the name is free again.
  ZW_CHECK_EQ(holder.wait(), 0);
  ZW_CHECK_EQ(probe(name), std::string("first"));
}

ZW_CASE(the_suite_name_across_processes) {
  ZEBProcessMutex first(zebsdk::kProcessMutexName, std::string());
  ZW_CHECK(!first.isExist());
  ZW_CHECK_EQ(probe(zebsdk::kProcessMutexName), std::string("exists"));
}

ZW_CASE(failures_count_as_another_process) {
  // The name taken by an object of another type: the mutex cannot be
  // created or opened, which counts as another process running.
  const std::string name = caseName("event");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, zebwin::toWide(name).c_str());
  ZW_REQUIRE(event != nullptr);
  ZEBProcessMutex blocked(name.c_str(), std::string());
  ZW_CHECK(blocked.isExist());
  CloseHandle(event);

  // A name that does not convert asks nothing of the system.
  ZEBProcessMutex unconvertible("zebwin-\xff-marker", std::string());
  ZW_CHECK(!unconvertible.isExist());
}

}  // namespace
