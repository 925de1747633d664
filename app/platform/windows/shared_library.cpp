#include "platform/shared_library.hpp"

#include <windows.h>

#include <utility>

namespace tavro {

SharedLibrary::SharedLibrary(void* handle, QString file) : handle_(handle), file_(std::move(file)) {}

std::optional<SharedLibrary> SharedLibrary::open(const QString& file, Binding, QString& error) {
  // Windows binds every import at load time.
  HMODULE module = ::LoadLibraryW(reinterpret_cast<const wchar_t*>(file.utf16()));
  if (module == nullptr) {
    error = QStringLiteral("error %1").arg(::GetLastError());
    return std::nullopt;
  }
  return SharedLibrary(module, file);
}

void* SharedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace tavro
