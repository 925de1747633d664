#include "platform/shared_library.hpp"

#include <QFile>

#include <dlfcn.h>

#include <utility>

namespace tavro {

SharedLibrary::SharedLibrary(void* handle, QString file) : handle_(handle), file_(std::move(file)) {}

std::optional<SharedLibrary> SharedLibrary::open(const QString& file, Binding binding, QString& error) {
  const int mode = (binding == Binding::now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL;
  void* handle = ::dlopen(QFile::encodeName(file).constData(), mode);
  if (!handle) {
    const char* why = ::dlerror();
    error = QString::fromLocal8Bit(why ? why : "unknown error");
    return std::nullopt;
  }
  return SharedLibrary(handle, file);
}

void* SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  return ::dlsym(handle_, name);
}

}  // namespace tavro
