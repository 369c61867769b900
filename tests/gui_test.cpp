#include "tests/gui_test.h"

#include <QApplication>
#include <QDialog>
#include <QFile>

void GuiTest::SetUpTestSuite() {
  if (qApp) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

void GuiTest::SetUp() {
  ASSERT_TRUE(temp_.isValid());
  saved_cwd_ = std::filesystem::current_path();
  watchdog_.setInterval(50);
  QObject::connect(&watchdog_, &QTimer::timeout, [this] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || (answer_ && answer_(dialog))) return;
    ADD_FAILURE() << "a dialog was left waiting for a user: " << dialog->metaObject()->className()
                  << " " << dialog->windowTitle().toStdString();
    if (auto* modal = qobject_cast<QDialog*>(dialog))
      modal->reject();
    else
      dialog->close();
  });
  watchdog_.start();
}

void GuiTest::TearDown() {
  watchdog_.stop();
  std::filesystem::current_path(saved_cwd_);
}

QString GuiTest::MakeDir(const QString& relative) const {
  const QString path = Temp(relative);
  EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
  return path;
}

QString GuiTest::MakeFile(const QString& relative) const {
  const QString path = Temp(relative);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("x");
  return path;
}
