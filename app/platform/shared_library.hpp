#pragma once

#include <QString>

#include <optional>

namespace tavro {

// A library opened at run time. It stays loaded for the life of the process:
// neither the engine nor the browser engine can be unloaded safely.
class SharedLibrary {
 public:
  // lazy: functions are bound on first call; now: all at open, so a missing
  // dependency fails here.
  enum class Binding { lazy, now };

  // A bare name goes through the loader's search, which for a call from
  // libtavro includes its own folder. On failure `error` says why.
  static std::optional<SharedLibrary> open(const QString& file, Binding binding, QString& error);

  // The entry point, or null when the library has none.
  void* symbol(const char* name) const;
  const QString& file() const { return file_; }

 private:
  SharedLibrary(void* handle, QString file);

  void* handle_;
  QString file_;
};

}  // namespace tavro
