// Every test process runs against a private profile: before the SDK's first
// use, HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, TMPDIR and XDG_RUNTIME_DIR point into a fresh
// folder that is removed when the process that made it ends. Child processes
// inherit the folder (and must not remove it).
#pragma once

#include <string>

namespace zebtest {

// Sets up the private profile once per process (test_main calls it first).
void isolateEnvironment();
// The private root folder of this test process (its children share it).
const std::string& privateRoot();
// A new empty folder under the private root.
std::string makeTempDir(const std::string& hint = "d");
// Removes a folder tree (best effort).
void removeTree(const std::string& path);

}  // namespace zebtest
