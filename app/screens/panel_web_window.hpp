#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

namespace tavro {

// One window on one panel page. It lives in its own module (and links Qt
// WebEngine) so the browser engine is loaded only when a page is first opened.
class PanelWebWindow : public QWidget {
  Q_OBJECT

 public:
  // `document_script` runs at the creation of every document the window loads.
  PanelWebWindow(const QUrl& page, const QString& document_script, QWebEngineProfile* profile);
  PanelWebWindow(const PanelWebWindow&) = delete;
  PanelWebWindow& operator=(const PanelWebWindow&) = delete;

  QWebEngineView* view() const { return view_; }

  // The one profile every panel window shares, created on first use and owned by
  // the application object; its storage lives under `storage_path`.
  static QWebEngineProfile* shared_profile(const QString& storage_path);

 private:
  QWebEngineView* view_;
};

}  // namespace tavro

// The module's entry point, looked up by name after the module is opened. The
// window deletes itself when closed; the pointer is only for callers that watch it.
extern "C" Q_DECL_EXPORT QWidget* tavro_open_panel_web_window(const QUrl* page,
                                                              const QString* document_script,
                                                              const QString* storage_path);
