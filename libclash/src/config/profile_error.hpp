#pragma once

// Thrown inside the profile parser only and turned into ProfileParseResult's
// error text at its boundary; never leaves config/.

#include <stdexcept>
#include <string>

namespace clash {

class ProfileError : public std::runtime_error {
 public:
  explicit ProfileError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace clash
