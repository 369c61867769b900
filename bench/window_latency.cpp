// window_latency PROGRAM_DIR OLD_DUMP NEW_DUMP SKIN_DIR: GO in the real main window, with an
// event posted to the window's thread every 5 ms from another thread until the conversion has
// been judged and its answer shown. Prints how long the posted events waited for the window's
// thread (the longest, the 99th percentile, how many) and how long the whole took, in ms, and
// the log's last line. The answer box is closed as soon as it shows, as a user would close it.
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "forms/qt/startup.h"

namespace {

using Clock = std::chrono::steady_clock;
const QEvent::Type kProbe = static_cast<QEvent::Type>(QEvent::User + 7);

struct ProbeEvent : QEvent {
  explicit ProbeEvent(Clock::time_point at) : QEvent(kProbe), posted(at) {}
  Clock::time_point posted;
};

// Takes the posted events on the window's thread and keeps how long each waited.
class Probe : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != kProbe) return QObject::event(event);
    waits.push_back(Clock::now() - static_cast<ProbeEvent*>(event)->posted);
    return true;
  }
  std::vector<Clock::duration> waits;
};

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: window_latency PROGRAM_DIR OLD_DUMP NEW_DUMP SKIN_DIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  SystemParts system = ThisSystem();
  system.program_file = std::string(argv[1]) + "/pelagrove";
  ProgramWindows windows(system);
  TForm1& form = windows.form1;
  form.show();
  form.Edit1->setText(QString::fromLocal8Bit(argv[2]));
  form.Edit2->setText(QString::fromLocal8Bit(argv[3]));
  form.Edit3->setText(QString::fromLocal8Bit(argv[4]));

  Probe probe;
  std::atomic<bool> done = false;
  std::thread poster([&] {
    while (!done) {
      QCoreApplication::postEvent(&probe, new ProbeEvent(Clock::now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  QTimer closer;  // the answer box, closed as soon as it shows
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
    if (!form.Converting()) app.quit();
  });
  const Clock::time_point start = Clock::now();
  form.Button1->click();
  closer.start(10);
  app.exec();
  const Clock::duration took = Clock::now() - start;
  done = true;
  poster.join();

  std::vector<Clock::duration> waits = probe.waits;
  std::sort(waits.begin(), waits.end());
  const Clock::duration longest = waits.empty() ? Clock::duration() : waits.back();
  const Clock::duration p99 = waits.empty() ? Clock::duration() : waits[waits.size() * 99 / 100];
  std::printf("longest %.1f\np99 %.1f\nposted %zu\ntook %.0f\n", Ms(longest), Ms(p99),
              waits.size(), Ms(took));
  const QStringList log = form.Memo1->toPlainText().split(QLatin1Char('\n'));
  std::printf("last %s\n", log.back().toLocal8Bit().constData());
  return 0;
}
