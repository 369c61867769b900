// bare_window: the least Qt Widgets program that shows a window, the floor for the program's
// start-up: loading Qt, connecting to the display, showing one small tool window.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare Qt window"));
  window.setWindowFlags(Qt::Tool);
  window.setFixedSize(305, 284);
  window.show();
  return application.exec();
}
