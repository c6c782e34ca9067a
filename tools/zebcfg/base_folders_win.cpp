// The base folders on Windows are the SDK's own (its platform layer, built
// into zebcfg): the roaming application-data folder the shell names, the
// temporary folder (TMP, a folder of the user's profile, never shared), and
// the program's name without its extension, as the SDK compares it.
#include "base_folders.h"
#include "util/zebutil.h"

namespace zebcfg {

std::string configHomeFolder() {
  // The SDK's folder is "<roaming>\halvorn", built from this one.
  const std::string appData = zebutil::getAppDataDir();
  const size_t sep = appData.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : appData.substr(0, sep);
}

std::string cacheHomeFolder() {
  return std::string();  // Windows' temporary folder is always the user's own
}

std::string tmpdirSetting(bool* isPrivate) {
  *isPrivate = true;
  return zebutil::getTempDir();
}

std::string sharedFolderSuffix(const std::string&) {
  return std::string();
}

std::string executableName() {
  return zebutil::getProcessName();
}

char separator() {
  return '\\';
}

}  // namespace zebcfg
