#pragma once

// Small helpers every engine test folder used to write for itself.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace clash::test {

// The whole file, or empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Waits for a state the engine or the kernel reaches by itself. The bound is
// far above any real wait and only stops a broken run, so a loaded machine
// never fails a test that would pass.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(60));

}  // namespace clash::test
