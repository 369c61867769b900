// The program's entry: the windows as the start-up makes them, the main window shown, and the
// event loop until it is closed.
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "forms/qt/startup.h"

namespace {

constexpr char kHelp[] =
    "Usage: pelagrove [-h|--help] [--version]\n"
    "\n"
    "Opens the window that puts a new skin into a firmware dump: the old dump, the new dump to\n"
    "write and the skin folder, then GO. Its run's files (run.bat, run.log, run.journal) lie in\n"
    "the program's folder where the user may write there, else in the user's state folder\n"
    "($XDG_STATE_HOME/pelagrove, or ~/.local/state/pelagrove). pelagrove-cli does the same from\n"
    "a command line, without a display.\n"
    "\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n";

// Whether Qt has a display to open the window on: an X or Wayland one, or a platform the user
// named. Without one Qt aborts with a message of its own that points the wrong way.
bool HasDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "-h" || word == "--help") return std::fputs(kHelp, stdout) < 0;
    if (word == "--version") return std::printf("pelagrove %s\n", PELAGROVE_VERSION) < 0;
  }
  if (!HasDisplay()) {
    std::fputs("pelagrove: there is no display to open the window on (DISPLAY and "
               "WAYLAND_DISPLAY are unset).\npelagrove-cli converts without one: see "
               "pelagrove-cli --help.\n",
               stderr);
    return 1;
  }
  // Before the first text can be measured, fontconfig reads its configuration and the list of
  // fonts, the largest part of the start-up. A thread has that done while Qt connects to the
  // display; Qt's own call then finds it done.
  std::thread fonts([] { FcInit(); });
  QApplication application(argc, argv);
  fonts.join();
  // Every window gets the program's icon, in each size it was rendered in; the desktop file names
  // the menu entry that a Wayland desktop matches the windows to.
  QIcon icon;
  for (const QFileInfo& file : QDir(QStringLiteral(":/icons")).entryInfoList())
    icon.addFile(file.filePath());
  QApplication::setWindowIcon(icon);
  QApplication::setDesktopFileName(QStringLiteral("pelagrove"));
  ProgramWindows windows(ThisSystem());
  windows.form1.show();
  return application.exec();
}
