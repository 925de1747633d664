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
  // the application object. Off the record: the panel's sign-in (the token in
  // local storage, its cookies) lives in memory only and ends with the program.
  static QWebEngineProfile* shared_profile();

 private:
  // The page's helper process died: the window closes with a message, the program goes on.
  void on_helper_ended(int status, int exit_code);

  QWebEngineView* view_;
};

}  // namespace tavro

// The module's entry point, looked up by name after the module is opened. The
// window deletes itself when closed; the pointer is only for callers that watch it.
extern "C" Q_DECL_EXPORT QWidget* tavro_open_panel_web_window(const QUrl* page,
                                                              const QString* document_script);
