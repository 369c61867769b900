// tree_bench FOLDER COUNT: the chooser's tree on a folder of COUNT subfolders. Shows TForm2 with
// FOLDER as its drive, expands that root entry as a key press would, and prints the longest
// gap between the ticks of a 10 ms timer from the key press until all subfolders are listed
// and the window has had half a second more to lay them out and draw them.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>
#include <cstdio>

#include "forms/qt/Unit2.h"
#include "forms/qt/dirtree.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: tree_bench FOLDER COUNT\n");
    return 2;
  }
  const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const int count = std::atoi(argv[2]);
  QDir::setCurrent(folder);  // the drive box shows the drive that holds the current folder
  TForm2 form2({QFile::encodeName(folder).toStdString()});
  form2.show();

  QElapsedTimer clock;
  clock.start();
  qint64 last_tick = 0, longest_gap = 0, pressed_at = -1, listed_at = -1;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (pressed_at >= 0) longest_gap = std::max(longest_gap, now - last_tick);
    last_tick = now;
    const QModelIndex root = form2.Dir1->model()->index(0, 0);
    if (pressed_at < 0 && now >= 500) {  // shown and settled: press the key that expands
      pressed_at = clock.elapsed();
      QApplication::postEvent(form2.Dir1,
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
    } else if (pressed_at >= 0 && listed_at < 0 && form2.Dir1->model()->rowCount(root) >= count) {
      listed_at = now;
    } else if (listed_at >= 0 && now - listed_at >= 500) {
      application.quit();
    }
  });
  ticks.start(10);
  QTimer::singleShot(60000, &application, [&] { application.exit(1); });
  if (application.exec() != 0) {
    std::fprintf(stderr, "tree_bench: the tree did not list %d subfolders in time\n", count);
    return 1;
  }
  std::printf("longest gap (ms) %lld\nloaded in (ms) %lld\n", static_cast<long long>(longest_gap),
              static_cast<long long>(listed_at - pressed_at));
  return 0;
}
