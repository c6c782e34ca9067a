// Whole files as bytes, for tests that plant, damage or compare them.
#pragma once

#include <string>

namespace zebtest {

// The file's bytes; whenUnreadable when it cannot be opened.
std::string readBytes(const std::string& path, const std::string& whenUnreadable = "");
// Replaces the file's content with bytes.
void writeBytes(const std::string& path, const std::string& bytes);
// Whether the entry exists itself (a dangling link counts).
bool exists(const std::string& path);

}  // namespace zebtest
