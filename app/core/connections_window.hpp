#pragma once

#include "base/qt_scheduler.hpp"
#include "base/repeating_call.hpp"
#include "core/connection_list.hpp"
#include "core/log_follower.hpp"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace tavro {

class ControllerClient;

// The daily look under the hood: the core's open connections (each can be
// closed, or all at once) and the engine's and the program's logs, with a
// level filter and a search, following new lines. Both refresh every second
// while the window is shown.
class ConnectionsWindow : public QWidget {
  Q_OBJECT

 public:
  struct Sources {
    ControllerClient* controller = nullptr;  // null: no core, the list stays empty
    QString core_log;                        // the engine's log file
    QString app_log;                         // the program's log file
    Scheduler* clock = &system_scheduler();  // what connection ages count to, and the refresh
  };

  // Log sources, as the source filter lists them after "all".
  enum class Source { core, app };
  // Line levels, lowest first; a filter shows its level and above.
  enum class Level { debug, info, warning, error };

  explicit ConnectionsWindow(Sources sources, QWidget* parent = nullptr);
  ~ConnectionsWindow() override;

  // The level a log line was written at: the word after its time stamp.
  static Level level_of(const QString& line);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct LogLine {
    Source source;
    Level level;
    QString text;
  };

  QWidget* build_connections_page();
  QWidget* build_logs_page();
  void tick();
  QCoro::Task<> refresh_connections();
  QCoro::Task<> close_selected();
  QCoro::Task<> close_all();
  void show_connections(const QList<ConnectionEntry>& entries);
  void update_close_button();
  void read_logs();
  bool passes(const LogLine& line) const;
  void refilter_logs();
  void append_shown(const QList<const LogLine*>& lines);

  Sources sources_;
  RepeatingCall refresh_;
  QTabWidget* tabs_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* close_one_ = nullptr;
  QPushButton* close_all_ = nullptr;
  QComboBox* source_filter_ = nullptr;
  QComboBox* level_filter_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPlainTextEdit* log_view_ = nullptr;
  std::array<LogFollower, 2> followers_;
  QList<LogLine> lines_;
  bool asking_ = false;  // a GET /connections is on its way
};

}  // namespace tavro
