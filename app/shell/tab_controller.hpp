#pragma once

#include <QObject>

namespace tavro {

// Which of the tab shell's pages is shown. Registered so other screens can switch
// the visible shell's page (the subscription card moves it to the store).
class TabController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int index READ index WRITE move_to NOTIFY index_changed)

 public:
  explicit TabController(int count, QObject* parent = nullptr) : QObject(parent), count_(count) {}

  int index() const { return index_; }
  int count() const { return count_; }

  // Out-of-range indices are ignored; moving to the shown page changes nothing.
  void move_to(int index) {
    if (index < 0 || index >= count_ || index == index_) return;
    index_ = index;
    emit index_changed(index_);
  }

 signals:
  void index_changed(int index);

 private:
  int count_;
  int index_ = 0;
};

}  // namespace tavro
