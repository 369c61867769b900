/*
 * Runs widget tests without a display: one QApplication serves the whole process, and a 50 ms
 * timer looks for modal dialogs during each test. The timer fires only while an event loop runs,
 * which includes the nested loop of a dialog's exec(), so a blocked test gets control back. The
 * Make functions prepare input on disk, and Start connects the program's windows to a FakeStarter
 * that the test can inspect.
 */
#include "tests/gui_test.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTest>

#include "tests/cramfs_fixture.h"

void GuiTest::SetUpTestSuite() {
  // Qt allows one application object per process, and each suite calls this again.
  if (qApp) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv, so they must outlive this call.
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
    // An accepted dialog may stay open; `answer_` is then called for it again at the next tick.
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
  // Leaves the temporary directory before `temp_` is destroyed and removes it.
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

QString GuiTest::MakeDump(const QString& relative) const {
  const QString path = Temp(relative);
  QDir().mkpath(QFileInfo(path).path());
  // For dumps/a.dump the source tree is dumps/a.dump.tree, deleted once packed so that only the
  // image remains.
  const std::filesystem::path tree = Temp(relative + QStringLiteral(".tree")).toStdString();
  test_support::MakeDeviceTree(tree);
  EXPECT_EQ(test_support::MakeImage(tree, path.toStdString()), "");
  std::filesystem::remove_all(tree);
  return path;
}

std::unique_ptr<ProgramWindows> GuiTest::Start(const std::string& program_file,
                                               const QStringList& drives) {
  const std::filesystem::path program_dir = std::filesystem::path(program_file).parent_path();
  if (std::filesystem::is_directory(program_dir)) {
    for (const char* tool : {"cramfsck", "mkcramfs.exe"}) {
      test_support::WriteFile(program_dir / tool, "#!/bin/sh\n");
      std::filesystem::permissions(program_dir / tool, std::filesystem::perms::owner_all);
    }
  }
  SystemParts system{program_file, {}, [this](const std::string& program_dir) {
                       auto fake = std::make_unique<FakeStarter>();
                       // The returned pointer owns the fake; `starter` only observes it and stays
                       // unchanged until this factory is called.
                       starter = fake.get();
                       starter_dir = program_dir;
                       return fake;
                     }};
  for (const QString& drive : drives) system.drives.push_back(drive.toStdString());
  return std::make_unique<ProgramWindows>(system);
}

std::vector<QWidget*> FocusUnderTab(QWidget* first, int count) {
  QWidget* window = first->window();
  window->show();
  window->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  first->setFocus(Qt::OtherFocusReason);
  std::vector<QWidget*> order{QApplication::focusWidget()};
  // A count of 3 presses Tab twice. Lost focus ends the walk early, with a null as the last entry.
  while (static_cast<int>(order.size()) < count && order.back()) {
    QTest::keyClick(order.back(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  return order;
}
