// Log lines carry text from the network; the scrubber must stay in bounds on
// any of it and never grow a secret back.
#include "base/log_scrubber.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString once = tavro::scrub_log_text(text);
  // Masking is idempotent: a second pass finds nothing new to hide.
  if (tavro::scrub_log_text(once) != once) __builtin_trap();
  return 0;
}
