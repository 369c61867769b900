/*
 * Drives the program's two Qt windows with clicks, keys, drops and answered dialogs, and checks
 * fields, log, boxes and run.bat. MainWindowTest builds fresh windows for each test, while the
 * start-up tests build their own to vary the program's path. A conversion is played in steps: fill
 * the fields, press GO, wait until Checking ends, then set the fake starter's running to false so
 * that the window judges the result. The handler for answer boxes has to be in place before a box
 * can appear. BaseDir, Form1 and Form2 are globals that follow the life of the windows.
 */
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <cstring>

#include "forms/qt/Unit2.h"
#include "forms/qt/dirtree.h"
#include "script/conversion.h"
#include "tests/gui_test.h"
#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

// Only the path is built and no program file is created: start-up takes the directory from it, and
// that directory is what has to exist.
std::string ProgramIn(const QString& directory) {
  return QDir(directory).filePath(QStringLiteral("pelagrove")).toStdString();
}

// An empty log gives one empty line, not none, so a size of 1 alone does not prove that something
// was written.
QStringList LinesOf(const QPlainTextEdit* memo) {
  return memo->toPlainText().split(QLatin1Char('\n'));
}

// A file that cannot be opened reads as empty, so a comparison with expected text fails instead of
// stopping the test.
QString ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The windows of a program that lies in "prog dir/" of the test's directory and whose GO
// starts nothing.
class MainWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The blank in the folder's name puts a blank into BaseDir and the path of run.bat in every
    // test of this class.
    program_dir = MakeDir(QStringLiteral("prog dir"));
    windows = Start(ProgramIn(program_dir));
    form = &windows->form1;
  }

  // GO, and its answer once its checks are done.
  void Go() {
    // The click returns while the checks still run on another thread. The wait keeps the event
    // loop turning, which lets their end reach the window, and its limit grows with Patience. A
    // failed ASSERT leaves this helper only; the calling test goes on.
    form->Button1->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Checking(); },
                                10000 * test_support::Patience()));
  }

  // Gives GO three fields it accepts: an old dump that exists, a new dump that does not yet exist
  // in the same folder, and a skin folder holding one file. Tests that want a refusal spoil one
  // field afterwards, so the reason is known.
  void FillValidPaths() {
    form->Edit1->setText(MakeDump(QStringLiteral("dumps/old.dump")));
    form->Edit2->setText(Temp(QStringLiteral("dumps/new.dump")));
    MakeFile(QStringLiteral("skin/back.png"));
    form->Edit3->setText(Temp(QStringLiteral("skin")));
  }

  // The answer boxes shown, answered as a user reads and closes them.
  struct Shown {
    QMessageBox::Icon icon;
    QString title;
    QString text;
  };
  // Call this before anything that can show a box. Each message box is copied into answers, in the
  // order shown, and then closed; the copy has to come first because the box need not outlive its
  // closing.
  void KeepAnswers() {
    AnswerDialogs([this](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      // Returning false tells the caller that this dialog was not handled here.
      if (!box) return false;
      answers.push_back({box->icon(), box->windowTitle(), box->text()});
      box->accept();
      return true;
    });
  }

  QString program_dir;
  std::unique_ptr<ProgramWindows> windows;
  // Points into windows and owns nothing, so it is valid only while windows holds its object.
  TForm1* form = nullptr;
  std::vector<Shown> answers;
};

TEST_F(MainWindowTest, starts_with_empty_fields_and_log_and_the_focus_on_go) {
  form->show();
  EXPECT_EQ(form->Edit1->text(), "");
  EXPECT_EQ(form->Edit2->text(), "");
  EXPECT_EQ(form->Edit3->text(), "");
  EXPECT_EQ(form->Memo1->toPlainText(), "");
  // focusWidget names the child that gets the focus when the window becomes active, so the check
  // does not depend on the window being active already.
  EXPECT_EQ(form->focusWidget(), form->Button1);
  EXPECT_EQ(form->windowTitle(), "Pelagrove by marvoth");
  EXPECT_EQ(form->size(), QSize(305, 284));
  EXPECT_EQ(form->pos(), QPoint(203, 123));
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::Tool));
  // Equal smallest and largest sizes are what keep the user from resizing the window.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
}

TEST_F(MainWindowTest, controls_lie_where_the_layout_puts_them) {
  // Each rectangle is x, y, width and height in the window. Neighbours may share a pixel: the log
  // covers rows 0 to 192 and Edit1 begins at row 192, so the numbers are not to be evened out.
  const std::pair<QWidget*, QRect> placed[] = {
      {form->Memo1, {0, 0, 305, 193}},     {form->Edit1, {64, 192, 217, 21}},
      {form->Edit2, {64, 216, 217, 21}},   {form->Edit3, {64, 240, 217, 21}},
      {form->Button2, {280, 192, 25, 25}}, {form->Button3, {280, 216, 25, 22}},
      {form->Button4, {280, 237, 25, 23}}, {form->Button1, {0, 259, 305, 25}},
  };
  for (const auto& [widget, geometry] : placed) EXPECT_EQ(widget->geometry(), geometry);
  // For labels only the position is fixed. Their width depends on the font, so it is checked by
  // comparison below.
  const std::pair<QLabel*, QPoint> labels[] = {
      {form->Label1, {0, 200}}, {form->Label2, {0, 216}}, {form->Label3, {0, 232}}};
  for (const auto& [label, position] : labels) {
    EXPECT_EQ(label->pos(), position);
    // The whole caption shows, and it ends before the fields begin.
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    // The fields begin at x = 64, so the last pixel column of a label may be 63 at most.
    EXPECT_LT(label->geometry().right(), 64) << label->text().toStdString();
  }
  EXPECT_EQ(form->Label1->text(), "Old-Dump:");
  EXPECT_EQ(form->Label2->text(), "New-Dump:");
  EXPECT_EQ(form->Label3->text(), "Skin-Dir:");
  EXPECT_EQ(form->Button1->text(), "GO....");
  EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_FALSE(form->Memo1->isReadOnly());
}

TEST_F(MainWindowTest, tab_moves_through_each_field_and_its_button_then_go_and_the_log) {
  form->Memo1->setPlainText(QStringLiteral("a log the Tab key must not be typed into"));
  // The walk has eight stops, and the ninth entry is Edit1 again, which shows that Tab goes round
  // in a ring and that the log does not hold on to the key.
  EXPECT_EQ(
      FocusUnderTab(form->Edit1, 9),
      (std::vector<QWidget*>{form->Edit1, form->Button2, form->Edit2, form->Button3, form->Edit3,
                             form->Button4, form->Button1, form->Memo1, form->Edit1}));
}

// No default button: Enter typed in a field starts no conversion, in either window.
TEST_F(MainWindowTest, enter_in_a_field_starts_nothing) {
  // With valid fields, a GO pressed by mistake would write to the log and start the script, so the
  // checks below would notice it.
  FillValidPaths();
  form->show();
  for (QLineEdit* field : {form->Edit1, form->Edit2, form->Edit3}) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter);
  }
  EXPECT_EQ(form->Memo1->toPlainText(), "");
  EXPECT_TRUE(starter->started.empty());
  // Both flags are checked because either can make a button answer Enter typed elsewhere in a
  // dialog: a default button does so directly, and an autoDefault one can become the default.
  for (QPushButton* button :
       {form->Button1, form->Button2, form->Button3, form->Button4, windows->form2.Button1})
    EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->text().toStdString();
}

// What a screen reader is told of each control: its name, and for a field the label tied to it.
TEST_F(MainWindowTest, every_control_has_a_name_that_says_what_it_is_and_fields_their_label) {
  form->show();
  const auto name_of = [](QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    // A control without an accessible interface yields "(none)", which fails the comparison
    // readably instead of following a null pointer.
    return face ? face->text(QAccessible::Name) : QStringLiteral("(none)");
  };
  const std::pair<QWidget*, QString> names[] = {
      {form->Edit1, "Old dump"},
      {form->Edit2, "New dump"},
      {form->Edit3, "Skin folder"},
      {form->Button2, "Choose the old dump\u2026"},
      {form->Button3, "Choose the new dump\u2026"},
      {form->Button4, "Choose the skin folder\u2026"},
      {form->Button1, "GO: write the new dump"},
      {form->Memo1, "Log"},
      {windows->form2.DriveComboBox1, "Drive"},
      {windows->form2.Dir1, "Folders"},
      {windows->form2.Button1, "Use this folder as the skin folder"},
  };
  for (const auto& [widget, name] : names) EXPECT_EQ(name_of(widget), name);
  // The buddy set on a label is what Qt turns into the label relation of the field, so both ends
  // are checked: the label's buddy, and the one relation the field reports.
  const std::pair<QLabel*, QLineEdit*> labelled[] = {
      {form->Label1, form->Edit1}, {form->Label2, form->Edit2}, {form->Label3, form->Edit3}};
  for (const auto& [label, field] : labelled) {
    EXPECT_EQ(label->buddy(), field);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(field);
    ASSERT_TRUE(face);
    const auto relations = face->relations(QAccessible::Label);
    ASSERT_EQ(relations.size(), 1) << label->text().toStdString();
    EXPECT_EQ(relations[0].first->object(), label);
  }
}

using StartUpTest = GuiTest;

TEST_F(StartUpTest, base_dir_is_the_program_directory_and_the_starter_is_made_for_it) {
  const QString blanks = MakeDir(QStringLiteral("my programs/pelagrove 1"));
  // BaseDir ends in exactly one slash, also for the root, where "/" is not doubled. A program path
  // whose directory does not exist gives an empty BaseDir.
  const std::pair<std::string, std::string> cases[] = {
      {ProgramIn(blanks), blanks.toStdString() + "/"},
      {"/pelagrove", "/"},
      {ProgramIn(Temp(QStringLiteral("missing"))), ""},
  };
  for (const auto& [program, base_dir] : cases) {
    // The windows of one case are destroyed at the end of its turn, before the next case starts
    // its own, so the globals belong to the case being checked.
    const auto windows = Start(program);
    EXPECT_EQ(BaseDir, base_dir) << program;
    EXPECT_EQ(starter_dir, base_dir) << program;
    // The path comes back unchanged even when it contains blanks.
    EXPECT_EQ(windows->form1.GetShortFilename(base_dir), base_dir);
  }
}

TEST_F(StartUpTest, names_both_windows_while_they_live_and_wires_the_chooser_to_skin_dir) {
  auto windows = Start(ProgramIn(MakeDir(QStringLiteral("prog"))));
  EXPECT_EQ(Form1, &windows->form1);
  EXPECT_EQ(Form2, &windows->form2);
  EXPECT_FALSE(windows->form2.isVisible());
  // The signal is sent without showing the chooser, so this checks the connection between the
  // windows and nothing of how a folder is chosen.
  emit windows->form2.DirectoryChosen(QStringLiteral("/some/skin"));
  EXPECT_EQ(windows->form1.Edit3->text(), "/some/skin");

  // Destroying the windows has to clear the globals, or they would point at windows that are gone.
  windows.reset();
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(Form2, nullptr);
  EXPECT_EQ(BaseDir, "");
}

// Installed where the user may not write (here /proc/, which nobody writes, root included), the
// program keeps to the user's folders: the chooser and relative names start in the home, the
// file dialogs first there, then in the folder of the file last picked.
TEST_F(StartUpTest, an_installed_program_starts_in_the_users_home) {
  const QString home = MakeDir(QStringLiteral("home/ann"));
  MakeDir(QStringLiteral("home/ann/skins"));
  MakeDir(QStringLiteral("home/bob"));
  // The environment belongs to the whole process, so both values are kept here and put back at the
  // end for the tests that follow.
  const QByteArray saved_home = qgetenv("HOME"), saved_state = qgetenv("XDG_STATE_HOME");
  qputenv("HOME", home.toUtf8());
  qputenv("XDG_STATE_HOME", MakeDir(QStringLiteral("state")).toUtf8());
  const SystemParts system{"/proc/pelagrove",
                           {Temp(QStringLiteral("home")).toStdString()},
                           [](const std::string&) { return std::make_unique<FakeStarter>(); }};
  {
    // Built after the environment is set, because start-up takes the home from it. The block
    // destroys the windows before the old values return.
    ProgramWindows windows(system);
    TForm1& form = windows.form1;
    EXPECT_FALSE(form.ProgramFolderIsUsers());
    EXPECT_EQ(QDir::currentPath(), home);
    EXPECT_EQ(windows.form2.Dir1->Directory(), home);
    EXPECT_EQ(windows.form2.Dir1->currentIndex().data().toString(), "ann");

    // The answer is laid ready before the click, and the dialog's request is still recorded, so
    // the folder it would have opened in can be checked.
    form.OpenDialog1.AnswerNext(Temp(QStringLiteral("dumps/old.dump")));
    form.Button2->click();
    EXPECT_EQ(form.OpenDialog1.LastRequest().directory, home);
    // The empty answer is a cancel. The save dialog opens in "dumps/" although the open dialog
    // made the pick: the two share one remembered folder.
    form.SaveDialog1.AnswerNext(QString());
    form.Button3->click();
    EXPECT_EQ(form.SaveDialog1.LastRequest().directory, Temp(QStringLiteral("dumps/")));
  }
  qputenv("HOME", saved_home);
  qputenv("XDG_STATE_HOME", saved_state);
}

TEST_F(MainWindowTest, go_shows_the_script_writes_run_bat_and_starts_it_once) {
  FillValidPaths();
  // Keeps the fake script running after its start, so no result line can join the log while it is
  // counted.
  starter->runs_once_started = true;
  form->Memo1->setPlainText(QStringLiteral("typed by hand"));
  Go();

  const QStringList log = LinesOf(form->Memo1);
  // Four lines of script, an empty one and kDoneLine. The text typed before is gone, so GO clears
  // the log before it writes.
  ASSERT_EQ(log.size(), 6) << form->Memo1->toPlainText().toStdString();
  EXPECT_EQ(log[4], "");
  EXPECT_EQ(log[5], QString::fromStdString(kDoneLine));
  const QString script_path = QDir(program_dir).filePath(QStringLiteral("run.bat"));
  // The log's four script lines are the whole file, except that in the file each line, the last
  // included, ends in a carriage return and a line feed.
  EXPECT_EQ(ReadFile(script_path), log.mid(0, 4).join(QStringLiteral("\r\n")) + "\r\n");
  EXPECT_TRUE(log[0].contains(form->Edit1->text()));
  // Comparing with a list of one checks the path and that the script was started once only.
  EXPECT_EQ(starter->started, std::vector<std::string>{script_path.toStdString()});
}

TEST_F(MainWindowTest, go_that_refuses_shows_the_reason_in_the_log_and_a_box_and_starts_nothing) {
  KeepAnswers();
  FillValidPaths();
  // The other two fields stay valid, so the refusal can only be about the skin folder.
  form->Edit3->clear();
  Go();

  const QStringList log = LinesOf(form->Memo1);
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith(QStringLiteral("Skin-Dir:"))) << log[0].toStdString();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answers[0].title, "Pelagrove: GO refused");
  EXPECT_EQ(answers[0].text, log[0]);
  EXPECT_TRUE(starter->started.empty());
  // The refusal has to come before run.bat is written, so not even the file may be left behind.
  EXPECT_FALSE(QFile::exists(QDir(program_dir).filePath(QStringLiteral("run.bat"))));
  EXPECT_FALSE(form->Timer1->isActive()) << "no conversion to wait for";
  EXPECT_TRUE(form->Button1->isEnabled());
}

// From GO to the judgement the window shows that a conversion runs, and GO is taken; the answer
// comes with the judgement, under "Done...!", in the log and in a box.
TEST_F(MainWindowTest, a_running_conversion_takes_go_until_its_answer_comes) {
  KeepAnswers();
  FillValidPaths();
  starter->runs_once_started = true;
  Go();
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_EQ(form->Button1->text(), "Converting....");
  // Counts the timer's ticks, each a moment when the window could notice the end of the script.
  // Without waiting for some, a result given too early could be missed.
  QSignalSpy ticks(form->Timer1, &QTimer::timeout);
  // Two ticks while it runs; a result shown meanwhile ends the waiting early.
  (void)QTest::qWaitFor([&] { return ticks.count() >= 2 || LinesOf(form->Memo1).size() > 6; },
                        10000);
  EXPECT_EQ(LinesOf(form->Memo1).size(), 6) << "a result while the script runs";
  EXPECT_TRUE(answers.empty());
  EXPECT_FALSE(form->Button1->isEnabled());

  // From here IsRunning answers false. The window learns of it from its timer, not from a call,
  // hence the wait.
  starter->running = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->Button1->isEnabled(); }, 10000));
  const QStringList log = LinesOf(form->Memo1);
  ASSERT_EQ(log.size(), 7);
  EXPECT_EQ(log[5], QString::fromStdString(kDoneLine));
  // The fake starter ran nothing, so no new dump was written.
  EXPECT_EQ(log[6], QStringLiteral("The conversion failed: the new dump was not written."));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answers[0].title, "Pelagrove: The conversion failed");
  EXPECT_EQ(answers[0].text, log[6]);
  EXPECT_EQ(form->Button1->text(), "GO....");
  EXPECT_FALSE(form->Timer1->isActive());
  // Leaves time for further ticks, which would add an eighth line if the window judged the same
  // run again.
  QTest::qWait(600);
  EXPECT_EQ(LinesOf(form->Memo1).size(), 7) << "the result given more than once";
}

// What GO checked is what the run uses. Relative names are taken against the current directory
// of the moment GO was pressed, whatever moves it later; and from GO to its answer nothing in
// the window can change a field or move the current directory.
TEST_F(MainWindowTest, go_takes_its_paths_where_it_was_pressed_and_locks_them_until_its_answer) {
  KeepAnswers();
  MakeDump(QStringLiteral("dumps/old.dump"));
  MakeFile(QStringLiteral("skin/back.png"));
  // A second directory to move to after GO; neither "old.dump" nor "../skin" can be found from
  // there, so paths resolved too late would fail.
  const QString elsewhere = MakeDir(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir::setCurrent(Temp(QStringLiteral("dumps"))));
  form->Edit1->setText(QStringLiteral("old.dump"));
  form->Edit2->setText(QStringLiteral("new.dump"));
  form->Edit3->setText(QStringLiteral("../skin"));
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  // Set before the click: the starter then blocks inside StartScript, so the checks cannot end
  // while the test uses the window.
  starter->held = true;
  starter->runs_once_started = true;
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // What a picker or the chooser does once GO's checks run off the window's thread.
  ASSERT_TRUE(QDir::setCurrent(elsewhere));

  // Fields are made read-only and not disabled, while the pickers and the chooser's controls are
  // disabled. The chooser counts too, because it can fill the skin field and move the current
  // directory.
  const auto expect_locked = [&](bool locked) {
    for (QPushButton* picker : {form->Button2, form->Button3, form->Button4})
      EXPECT_EQ(picker->isEnabled(), !locked);
    for (QLineEdit* field : {form->Edit1, form->Edit2, form->Edit3})
      EXPECT_EQ(field->isReadOnly(), locked);
    EXPECT_EQ(windows->form2.Dir1->isEnabled(), !locked);
    EXPECT_EQ(windows->form2.Button1->isEnabled(), !locked);
  };
  // Confirms that the checks are still held; otherwise the lock would be tested at the wrong
  // moment.
  ASSERT_TRUE(form->Checking());
  expect_locked(true);
  // Typed keys and a picker's click change nothing.
  QTest::keyClicks(form->Edit2, QStringLiteral("x"));
  // With an answer waiting, a click that got through would put other.dump into Edit1, and the
  // comparison below would show it.
  form->OpenDialog1.AnswerNext(Temp(QStringLiteral("elsewhere/other.dump")));
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  EXPECT_EQ(form->Edit1->text(), "old.dump");
  EXPECT_EQ(form->Edit2->text(), "new.dump");

  // Lets the starter return, and with it the checks. The script then counts as running, since
  // runs_once_started is set.
  starter->held = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Checking(); },
                              10000 * test_support::Patience()));
  const QStringList log = LinesOf(form->Memo1);
  // value gives an empty string when the log is shorter, so a refusal fails here with the whole
  // log printed instead of reading past the end.
  ASSERT_EQ(log.value(5), QString::fromStdString(kDoneLine)) << log.join('\n').toStdString();
  EXPECT_TRUE(log[0].contains(Temp(QStringLiteral("dumps/old.dump")))) << log[0].toStdString();
  // The ".." is still there, and "dumps" is the directory of the moment GO was pressed, although
  // the current one has been "elsewhere" since.
  EXPECT_TRUE(log[1].contains(Temp(QStringLiteral("dumps/../skin")))) << log[1].toStdString();
  EXPECT_TRUE(log[2].contains(Temp(QStringLiteral("dumps/new.dump")))) << log[2].toStdString();
  // The end of the checks does not unlock anything: the script is running, and its answer is still
  // to come.
  expect_locked(true);

  starter->running = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 10000));
  expect_locked(false);
  // The answer given, the focus is back on GO, not in a field a stray key would overwrite.
  EXPECT_EQ(form->focusWidget(), form->Button1);
}

// A new dump written: the answer, with the paths users have, holds the whole result line, the
// new dump's size and entries among it, in an information box that needs no scrolling.
TEST_F(MainWindowTest, a_written_dump_is_answered_whole_in_an_information_box) {
  KeepAnswers();
  const QString folder = QStringLiteral("firmware backups/camera model 2024 (front door)/");
  form->Edit1->setText(MakeDump(folder + QStringLiteral("original firmware dump.dump")));
  form->Edit2->setText(Temp(folder + QStringLiteral("firmware with the blue skin.dump")));
  MakeFile(QStringLiteral("skins/blue/menu.png"));
  form->Edit3->setText(Temp(QStringLiteral("skins/blue")));
  // Guards the test itself: only a long path shows whether the box keeps the whole result line.
  ASSERT_GT(form->Edit2->text().size(), 80);
  starter->runs_once_started = true;
  Go();
  ASSERT_EQ(LinesOf(form->Memo1).value(5), QString::fromStdString(kDoneLine));

  // What the script does, done here with the real tools.
  const std::string bin = PELAGROVE_BIN_DIR "/", work = BaseDir + "cramfs";
  using test_support::ShellQuote;
  const std::string new_dump = form->Edit2->text().toStdString();
  // Unpacks the old dump into the work folder, copies the skin's contents over usr/gp2x, packs the
  // new dump and removes the work folder. The "/." copies what is in the skin folder and not the
  // folder itself. Joined by &&, the first step that fails ends the chain with a status other than
  // 0. PELAGROVE_WRITTEN is set for mkcramfs.exe alone.
  ASSERT_EQ(test_support::RunShell(
                ShellQuote(bin + "cramfsck") + " -x " + ShellQuote(work) + " " +
                ShellQuote(form->Edit1->text().toStdString()) + " && cp -r " +
                ShellQuote(Temp(QStringLiteral("skins/blue")).toStdString() + "/.") + " " +
                ShellQuote(work + "/usr/gp2x/") + " && PELAGROVE_WRITTEN=" +
                ShellQuote(BaseDir + "run.written") + " " + ShellQuote(bin + "mkcramfs.exe") +
                " -q " + ShellQuote(work) + " " + ShellQuote(new_dump) + " && rm -r " +
                ShellQuote(work))
                .status,
            0);
  // Only now may the script count as ended: the window judges at its next look, and the new dump
  // has to be complete by then.
  starter->running = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 10000));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].icon, QMessageBox::Information);
  EXPECT_EQ(answers[0].title, "Pelagrove: New dump written");
  // The size is read from the file, because it depends on what the packer makes of the contents.
  const QString size = QString::number(QFileInfo(form->Edit2->text()).size());
  EXPECT_TRUE(answers[0].text.startsWith("New dump written: " + form->Edit2->text() + " (" + size +
                                         " bytes, "))
      << answers[0].text.toStdString();
  // The skin holds one file, menu.png, hence "1 from the skin".
  EXPECT_TRUE(answers[0].text.contains(" entries: 1 from the skin, the rest as in the old dump)"));
  EXPECT_EQ(answers[0].text, LinesOf(form->Memo1).value(6));
}

// A GO refused because a conversion of another instance runs in the program's folder keeps what
// the log shows, and says why below it.
TEST_F(MainWindowTest, a_go_refused_while_another_conversion_runs_keeps_the_log) {
  KeepAnswers();
  FillValidPaths();
  form->Memo1->setPlainText(QStringLiteral("the last run's lines"));
  // The claim is bound to a variable so that it lasts through the whole test. GO then finds the
  // folder taken, as if another instance were converting.
  const auto other_instance = RunFolder(BaseDir).Claim();
  Go();
  EXPECT_EQ(
      LinesOf(form->Memo1),
      (QStringList{
          QStringLiteral("the last run's lines"),
          QStringLiteral("A conversion runs in the program's folder; wait until it has ended.")}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].title, "Pelagrove: GO refused");
  EXPECT_TRUE(form->Button1->isEnabled());
}

TEST_F(MainWindowTest, go_that_cannot_write_run_bat_shows_the_error_and_the_window_goes_on) {
  KeepAnswers();
  FillValidPaths();
  starter->runs_once_started = true;
  // A folder with the script's name cannot be opened for writing. Unlike removed permissions this
  // stops root as well, and it gives a known error, EISDIR.
  const QString script_path = MakeDir(QStringLiteral("prog dir/run.bat"));
  Go();

  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(answers[0].text.contains(script_path)) << answers[0].text.toStdString();
  EXPECT_TRUE(answers[0].text.contains(QString::fromLocal8Bit(strerror(EISDIR))));
  // Only the four script lines: the empty line and kDoneLine are not added when run.bat could not
  // be written.
  EXPECT_EQ(LinesOf(form->Memo1).size(), 4);
  EXPECT_TRUE(starter->started.empty());

  // With the obstacle gone the same window must accept GO again, so the failure may leave nothing
  // locked or claimed.
  ASSERT_TRUE(QDir(script_path).removeRecursively());
  Go();
  EXPECT_EQ(LinesOf(form->Memo1).value(5), QString::fromStdString(kDoneLine));
  EXPECT_EQ(starter->started.size(), 1u);
}

// The two dump pickers: button, field and dialog.
struct Picker {
  // The members are pointers to members of TForm1, not widgets, because the table is made once
  // while every test has its own form. Apply them with form->*.
  const char* name;
  QPushButton* TForm1::*button;
  QLineEdit* TForm1::*field;
  FileDialog TForm1::*dialog;
};
const Picker kPickers[] = {{"Old-Dump", &TForm1::Button2, &TForm1::Edit1, &TForm1::OpenDialog1},
                           {"New-Dump", &TForm1::Button3, &TForm1::Edit2, &TForm1::SaveDialog1}};

TEST_F(MainWindowTest, pickers_open_in_base_dir_every_time_and_fill_their_field) {
  for (const Picker& picker : kPickers) {
    SCOPED_TRACE(picker.name);
    QPushButton* button = form->*picker.button;
    QLineEdit* field = form->*picker.field;
    FileDialog& dialog = form->*picker.dialog;
    // The user browses elsewhere and picks a file there; the next use starts in BaseDir again.
    for (const QString& chosen :
         {Temp(QStringLiteral("elsewhere/a.dump")), Temp(QStringLiteral("other/b.dump"))}) {
      // Each answer serves one use of the dialog, so it is laid ready again before every click.
      dialog.AnswerNext(chosen);
      button->click();
      // This program's folder is the user's own, so an earlier pick does not move the start
      // folder, unlike in the installed case above.
      EXPECT_EQ(dialog.LastRequest().directory.toStdString(), BaseDir);
      EXPECT_EQ(dialog.LastRequest().filter,
                "Dumpfiles (*.dump);;Firmware images (*.img *.bin *.cramfs);;All files (*)");
      EXPECT_EQ(field->text(), chosen);
    }
  }
}

TEST_F(MainWindowTest, cancelled_picker_keeps_a_field_edited_by_hand) {
  for (const Picker& picker : kPickers) {
    SCOPED_TRACE(picker.name);
    QLineEdit* field = form->*picker.field;
    field->setText(QStringLiteral("typed by hand"));
    (form->*picker.dialog).AnswerNext(QString());
    (form->*picker.button)->click();
    EXPECT_EQ(field->text(), "typed by hand");
  }
}

TEST_F(MainWindowTest, new_dump_name_ends_in_dump_exactly_once) {
  // No dump of these names exists, so the added extension leads to no replace question and the
  // field is filled directly.
  const std::pair<QString, QString> cases[] = {
      {"/d/new", "/d/new.dump"},
      {"/d/new.dump", "/d/new.dump"},
      {"/d/x.DUMP", "/d/x.DUMP"},
      {"/d/my.skin", "/d/my.skin.dump"},
  };
  for (const auto& [chosen, field] : cases) {
    form->SaveDialog1.AnswerNext(chosen);
    form->Button3->click();
    EXPECT_EQ(form->Edit2->text(), field);
  }
}

TEST_F(MainWindowTest, save_dialog_asks_before_replacing_an_existing_dump) {
  // Lies in the program's folder because the dialog opens there, so the bare name "old" leads to
  // this file.
  const QString existing = MakeFile(QStringLiteral("prog dir/old.dump"));
  bool asked = false;
  // No answer is laid ready, so the real file dialog opens. The handler meets two dialogs in turn:
  // first the file dialog, then the overwrite question that accepting it brings up.
  AnswerDialogs([&](QWidget* dialog) {
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
      // The user types the name without its extension and confirms.
      files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText("old");
      // Queued: the overwrite question runs its own loop, which must not block the watchdog.
      QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
      return true;
    }
    if (auto* question = qobject_cast<QMessageBox*>(dialog)) {
      // The typed name was "old", so finding "old.dump" in the question proves that the extension
      // was added before the dialog looked for the file.
      asked = question->text().contains(QStringLiteral("old.dump"));
      question->button(QMessageBox::Yes)->click();
      return true;
    }
    return false;
  });
  form->Button3->click();
  EXPECT_TRUE(asked);
  EXPECT_EQ(form->Edit2->text(), existing);
}

TEST_F(MainWindowTest, an_extension_added_after_the_dialog_asks_before_replacing_a_dump) {
  const QString existing = MakeFile(QStringLiteral("dumps/my.skin.dump"));
  // Both answers are tried, the refusal first, so that the file is sure to be asked about in the
  // second turn too.
  for (const bool replace : {false, true}) {
    form->Edit2->setText(QStringLiteral("typed by hand"));
    bool asked = false;
    // Set anew each turn, because it refers to that turn's asked and replace.
    AnswerDialogs([&](QWidget* dialog) {
      auto* question = qobject_cast<QMessageBox*>(dialog);
      if (!question) return false;
      asked = question->text().contains(existing);
      question->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
      return true;
    });
    // The laid-in answer skips the dialog and its own question. "my.skin" does not exist but
    // "my.skin.dump" does, so the question has to come from the window.
    form->SaveDialog1.AnswerNext(Temp(QStringLiteral("dumps/my.skin")));
    form->Button3->click();
    EXPECT_TRUE(asked);
    EXPECT_EQ(form->Edit2->text(), replace ? existing : QStringLiteral("typed by hand"));
  }
}

// Without a mouse: Return, Enter and Space press the focused button.
TEST_F(MainWindowTest, return_enter_and_space_press_the_focused_button) {
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    for (const Picker& picker : {kPickers[0], kPickers[1]}) {
      (form->*picker.dialog).AnswerNext(Temp(QStringLiteral("chosen.dump")));
      (form->*picker.field)->clear();
      QPushButton* button = form->*picker.button;
      button->setFocus();
      QTest::keyClick(button, key);
      // Space presses on its release, the others at once.
      EXPECT_EQ((form->*picker.field)->text(), Temp(QStringLiteral("chosen.dump")))
          << picker.name;
    }
    form->Button4->setFocus();
    QTest::keyClick(form->Button4, key);
    // Button4 opens the other window instead of filling a field, so its showing is the sign that
    // the key worked. It is hidden again and the main window made active for the next key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows->form2.isVisible(); }));
    windows->form2.hide();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  }
  // Installed only for GO, whose box would otherwise wait for someone to close it. The skin field
  // is still empty, so GO is refused, and the box that says so proves the press.
  KeepAnswers();
  form->Button1->setFocus();
  QTest::keyClick(form->Button1, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 10000)) << "GO not pressed";
}

TEST_F(MainWindowTest, escape_closes_the_chooser_and_leaves_skin_dir_alone) {
  form->show();
  form->Edit3->setText(QStringLiteral("kept"));
  form->Button4->click();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&windows->form2));
  // The key goes to the folder tree, which has to let Escape through to its window.
  QTest::keyClick(windows->form2.Dir1, Qt::Key_Escape);
  EXPECT_FALSE(windows->form2.isVisible());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Edit3->text(), "kept");
}

// Ctrl+C in the answer box copies its whole text, with nothing selected first.
TEST_F(MainWindowTest, ctrl_c_copies_the_whole_answer) {
  // Declared outside the handler because they are compared after the box has been closed.
  QString copied, shown;
  AnswerDialogs([&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (!box) return false;
    // Emptied first, so that text left from before cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    // The key goes where the user presses it: to the box once it is the active window, which a
    // busy machine makes it a little later.
    EXPECT_TRUE(QTest::qWaitForWindowActive(box));
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    copied = QGuiApplication::clipboard()->text();
    // Read before accept, while the box surely exists.
    shown = box->text();
    box->accept();
    return true;
  });
  FillValidPaths();
  // An empty skin field is the quickest way to an answer box: GO refuses and no script is needed.
  form->Edit3->clear();
  Go();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 10000));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Skin-Dir:"))) << shown.toStdString();
  EXPECT_EQ(copied, shown);
}

// What the drag and drop of Qt hands the window: a drag that enters over `over`, then its drop
// there, carrying the local `path`. True when the window took it.
bool Drop(TForm1* form, QWidget* over, const QString& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  // Both events go to the window, not to the widget, so the point is given in the window's
  // coordinates. The window works out from it which field lies below.
  const QPoint at = over->mapTo(form, over->rect().center());
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form, &enter);
  // Qt sends no drop where the drag was refused on entering, so the helper stops here too.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form, &drop);
  return drop.isAccepted();
}

TEST_F(MainWindowTest, a_dropped_file_or_folder_fills_the_field_of_its_kind_and_starts_nothing) {
  const QString file = MakeFile(QStringLiteral("dumps/old.dump"));
  const QString folder = MakeDir(QStringLiteral("skins/blue"));
  // Over a field only its own kind is taken. Over the log or GO, which take nothing themselves, a
  // file goes to Edit1 and a folder to Edit3.
  const struct {
    QWidget* over;
    QString path;
    QLineEdit* filled;  // nullptr: none
  } cases[] = {
      {form->Edit1, file, form->Edit1},    {form->Edit2, file, form->Edit2},
      {form->Edit3, folder, form->Edit3},  {form->Edit1, folder, nullptr},
      {form->Edit3, file, nullptr},        {form->Memo1, file, form->Edit1},
      {form->Button1, folder, form->Edit3}, {form->Memo1, folder, form->Edit3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.over->objectName().toStdString() + " " + c.path.toStdString());
    // Every field gets the same text before each case, so a drop that fills the wrong field, or
    // more than one, is noticed.
    for (QLineEdit* field : {form->Edit1, form->Edit2, form->Edit3})
      field->setText(QStringLiteral("before"));
    EXPECT_EQ(Drop(form, c.over, c.path), c.filled != nullptr);
    for (QLineEdit* field : {form->Edit1, form->Edit2, form->Edit3})
      EXPECT_EQ(field->text(), field == c.filled ? c.path : QStringLiteral("before"));
  }
  EXPECT_TRUE(starter->started.empty());
  EXPECT_FALSE(form->Checking());

  // While GO is taken, a drop changes nothing.
  FillValidPaths();
  // Keeps the conversion running after Go, so the drop below meets a window that is still locked.
  starter->runs_once_started = true;
  Go();
  const QString before = form->Edit1->text();
  EXPECT_FALSE(Drop(form, form->Edit1, file));
  EXPECT_EQ(form->Edit1->text(), before);
  // Ends the pretended run before the windows are destroyed.
  starter->running = false;
}

// A new dump written: the box offers its folder beside OK, which stays the default; other
// answers offer only OK.
TEST_F(MainWindowTest, the_written_answer_offers_to_show_the_new_dumps_folder) {
  QString opened;
  // Takes the place of the system's file manager, so the test only notes the folder. The opener
  // refers to the local variable opened and outlasts this test, which is why the last line
  // replaces it with one that does nothing.
  dialogs::SetFolderOpener([&](const QString& folder) { opened = folder; });
  const QString dump = MakeFile(QStringLiteral("dumps/new.dump"));
  QStringList buttons;
  bool ok_is_default = false;
  AnswerDialogs([&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (!box) return false;
    buttons.clear();
    // The "&" marks a button's shortcut letter and is not part of the caption as read, so it is
    // taken out before comparing.
    for (QAbstractButton* button : box->buttons()) buttons << button->text().remove('&');
    ok_is_default = box->defaultButton() == box->button(QMessageBox::Ok);
    // Pressing the folder button closes the box as well; the comma lets the handler click and then
    // return true. Without that button the loop ends and the box is accepted.
    for (QAbstractButton* button : box->buttons())
      if (button->text().remove('&') == "Show in folder") return button->click(), true;
    box->accept();
    return true;
  });
  // Returns after the handler has closed the box, so the results can be checked directly. The last
  // value is the dump whose folder is offered; the failure below passes an empty one.
  dialogs::ShowAnswer(form, {true, "New dump written", "New dump written: " + dump.toStdString(),
                             dump.toStdString()});
  // The order of buttons in a box differs between platforms, so it is taken out of the comparison.
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"OK", "Show in folder"}));
  EXPECT_TRUE(ok_is_default);
  EXPECT_EQ(opened, Temp(QStringLiteral("dumps")));

  // Emptied so that the folder of the first answer cannot be mistaken for one opened by the
  // second.
  opened.clear();
  dialogs::ShowAnswer(form, {false, "The conversion failed", "The conversion failed: why", ""});
  EXPECT_EQ(buttons, QStringList{"OK"});
  EXPECT_EQ(opened, "");
  dialogs::SetFolderOpener([](const QString&) {});
}

}  // namespace
