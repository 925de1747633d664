#pragma once

#include "dev_panel.hpp"

#include <QTcpServer>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace tavro::testing {

// The dev panel's routes on a free loopback port, with a throw-away data dir.
class FakePanel {
 public:
  explicit FakePanel(DevPanelOptions options = {});

  DevPanel& panel() { return *panel_; }
  QString base_url() const { return panel_->base_url(); }
  DevPanelOptions& options() { return panel_->options(); }

  // Signs the demo account in through the panel itself; the auth token.
  QString demo_token();

 private:
  QTemporaryDir dir_;
  std::unique_ptr<DevPanel> panel_;
};

// An address where nothing listens.
QString closed_address();

// Accepts connections and never answers.
class SilentServer {
 public:
  SilentServer();
  QString address() const;

 private:
  QTcpServer server_;
};

// Answers 200 with a JSON head, then one byte every `gap` for ever: a panel
// that keeps the connection busy without ever finishing (slow-loris).
class DribblingServer {
 public:
  explicit DribblingServer(std::chrono::milliseconds gap = std::chrono::milliseconds(50));
  QString address() const;

 private:
  QTcpServer server_;
};

// Answers 200 and sends as fast as the client takes it, for ever; with no
// length, or declaring `length` bytes it will never stop at.
class EndlessServer {
 public:
  explicit EndlessServer(std::optional<qint64> length = std::nullopt);
  QString address() const;

 private:
  QTcpServer server_;
};

}  // namespace tavro::testing
