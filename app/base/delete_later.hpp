#pragma once

#include <QObject>

#include <memory>

namespace tavro {

// Coroutines resume inside the signal that woke them (a reply's finished), so the
// objects behind that signal are deleted in a later turn, never in place.
struct DeleteLater {
  void operator()(QObject* object) const {
    if (object) object->deleteLater();
  }
};

template <class T>
using LaterPtr = std::unique_ptr<T, DeleteLater>;

}  // namespace tavro
