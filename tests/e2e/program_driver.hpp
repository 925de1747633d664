#pragma once

#include <QApplication>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace tavro::e2e {

// Runs the real program (tavro::run_app) in this process with `arguments` and
// hands `journey` the running event loop once the application object exists.
// Returns the program's exit status.
int run_program(const QStringList& arguments, std::function<QCoro::Task<>()> journey);

// Resumes once `ready` holds, or hands back false after `limit`.
QCoro::Task<bool> until(std::function<bool()> ready, std::chrono::milliseconds limit = std::chrono::seconds(20));
QCoro::Task<> pause(std::chrono::milliseconds time);

// The first visible widget of that type and object name in any window.
template <typename T = QWidget>
T* visible(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* self = qobject_cast<T*>(top); self && top->objectName() == name && top->isVisible()) return self;
    for (T* child : top->findChildren<T*>(name)) {
      if (child->isVisible()) return child;
    }
  }
  return nullptr;
}

// The first object of that type and name in any window, shown or not.
template <typename T>
T* anywhere(const QString& name = {}) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* self = qobject_cast<T*>(top); self && (name.isEmpty() || top->objectName() == name)) return self;
    const auto found = name.isEmpty() ? top->findChildren<T*>() : top->findChildren<T*>(name);
    if (!found.isEmpty()) return found.first();
  }
  return nullptr;
}

struct Finished {
  int status = -1;  // -1: did not start, crashed or timed out
  QByteArray out;
  QByteArray err;
};

// Runs a helper program without blocking the event loop the app lives on.
QCoro::Task<Finished> run_process(QString program, QStringList arguments,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));

// One GNOME proxy key as gsettings prints it, quotes removed.
QCoro::Task<QString> gnome_proxy(QString schema, QString key);

// The environment for gsettings to read what the session's dconf holds.
QProcessEnvironment gsettings_environment();

quint16 free_port();

}  // namespace tavro::e2e
