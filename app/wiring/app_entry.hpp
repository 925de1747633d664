#pragma once

#include <QStringList>

namespace tavro {

// The program: answers "--help", "--version" and the web-view title-bar
// process at once, otherwise builds the application, runs the start-up and
// the event loop. Returns the process's exit status.
int run_app(int argc, char** argv);

// "web_view_title_bar" followed by a window number; `arguments` excludes the
// program name.
bool is_title_bar_process(const QStringList& arguments);

}  // namespace tavro
