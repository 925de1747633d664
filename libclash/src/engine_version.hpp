#pragma once

namespace clash {

// Reported by the controller's /version and by tavro-core --version.
inline constexpr const char* engine_version = "tavro-clash 1.0.0";

}  // namespace clash
