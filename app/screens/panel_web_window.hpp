#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

namespace tavro {

// The window of one kind of panel page (the plans, the orders, ...), opened
// again for the next page of its kind. It lives in its own module (and links Qt
// WebEngine) so the browser engine is loaded only when a page is first opened.
class PanelWebWindow : public QWidget {
  Q_OBJECT

 public:
  // `document_script` runs at the creation of every document the window loads.
  PanelWebWindow(const QUrl& page, const QString& kind, const QString& document_script,
                 QWebEngineProfile* profile);
  // The last window to go takes the shared profile with it, so the browser
  // engine's pages, caches and helper processes are given back.
  ~PanelWebWindow() override;
  PanelWebWindow(const PanelWebWindow&) = delete;
  PanelWebWindow& operator=(const PanelWebWindow&) = delete;

  QWebEngineView* view() const { return view_; }
  const QString& kind() const { return kind_; }

  // The open window of `kind`, or null.
  static PanelWebWindow* find(const QString& kind);

  // Shows `page` with `document_script` (the signed-in user may have changed);
  // a page already shown keeps where the user got to.
  void open(const QUrl& page, const QString& document_script);
  // Centred over the main window while it is shown, else on the screen.
  void centre_over_main_window();

  // The one profile every panel window shares, created on first use and owned by
  // the application object. Off the record: the panel's sign-in (the token in
  // local storage, its cookies) lives in memory only and ends with the program.
  static QWebEngineProfile* shared_profile();
  // The shared profile while it exists, else null (nothing is created).
  static QWebEngineProfile* shared_profile_if_made();

 private:
  // The page's helper process died: the window closes with a message, the program goes on.
  void on_helper_ended(int status, int exit_code);

  void set_document_script(const QString& document_script);

  QWebEngineView* view_;
  QString kind_;
  QUrl requested_;
  QString document_script_;
};

}  // namespace tavro

// The module's entry point, looked up by name after the module is opened: the
// open window of `kind` comes to the front with the page, or a new one titled
// `title` opens. The window deletes itself when closed; the pointer is only for
// callers that watch it.
extern "C" Q_DECL_EXPORT QWidget* tavro_open_panel_web_window(const QUrl* page, const QString* document_script,
                                                              const QString* kind, const QString* title);
