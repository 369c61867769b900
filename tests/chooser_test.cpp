/*
 * Works the program's two windows through their own widgets and checks that three things agree:
 * the process's current directory, the current entry of the chooser's tree, and the text that OK
 * puts into form1's Edit3. A typical test opens the chooser with Button4, moves in Dir1 or changes
 * the drive, then presses OK. Folders list their entries over turns of the event loop, so the
 * tests wait for rows before they use them. The current directory belongs to the whole process, so
 * SetUp sets it before the windows start.
 */
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstring>

#include "forms/qt/dirtree.h"
#include "script/conversion.h"
#include "tests/gui_test.h"
#include "tests/test_support.h"

namespace {

QString CurrentDirectory() { return QString::fromStdString(std::filesystem::current_path()); }

// Both windows as the program starts them, with two temporary directories as the drives and
// the program started from a folder inside the first one.
class ChooserTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    drive = MakeDir(QStringLiteral("drive"));
    other_drive = MakeDir(QStringLiteral("drive2"));
    // The names cover the listing's rules: .cache and .hidden must be left out, and alpha before
    // Beta shows a sort that ignores case, since byte order would put Beta first. Blue Sky has a
    // space in its name and a folder inside.
    for (const char* folder : {"Skins/Blue Sky/deep", "Skins/.cache", "alpha", "Beta", ".hidden"})
      MakeDir(QStringLiteral("drive/") + folder);
    // A plain file, which the tree of folders must not list.
    MakeFile(QStringLiteral("drive/zebra.txt"));
    MakeDir(QStringLiteral("drive2/Other"));
    // Set before Start, so that the program begins inside the drive and the first test can see it
    // move to the drive's root.
    std::filesystem::current_path(ToStd(Temp(QStringLiteral("drive/Skins"))));

    // The order of the drives is their order in DriveComboBox1: index 1 is other_drive.
    windows = Start(ToStd(MakeDir(QStringLiteral("prog")) + "/pelagrove"), {drive, other_drive});
    form1 = &windows->form1;
    form2 = &windows->form2;
    form1->show();
  }

  static std::string ToStd(const QString& text) { return text.toStdString(); }

  // The entry `name` below `parent`, listing `parent` first as expanding it would. A folder
  // fills in over turns of the event loop, as many as a busy machine needs: waited for.
  QModelIndex Child(const QModelIndex& parent, const QString& name) const {
    QAbstractItemModel* model = form2->Dir1->model();
    QModelIndex found;
    // Each try asks for more entries, then looks through the rows present; between tries qWaitFor
    // runs the event loop, which lets the folder go on filling.
    const bool listed = QTest::qWaitFor([&] {
      if (model->canFetchMore(parent)) model->fetchMore(parent);
      for (int row = 0; row < model->rowCount(parent) && !found.isValid(); ++row)
        if (model->index(row, 0, parent).data() == name) found = model->index(row, 0, parent);
      return found.isValid();
    }, 10000 * test_support::Patience());
    // ADD_FAILURE because an ASSERT cannot be used in a function that returns a value. The caller
    // then gets an invalid index, which the model takes for the top level, so later checks may
    // fail as well.
    if (!listed) ADD_FAILURE() << "no entry " << name.toStdString();
    return found;
  }

  // Reads the rows already there and fetches none, so a test can see how far a folder has filled.
  // An empty index as the parent gives the top level, where the drive's root stands.
  QStringList ChildNames(const QModelIndex& parent) const {
    QAbstractItemModel* model = form2->Dir1->model();
    QStringList names;
    for (int row = 0; row < model->rowCount(parent); ++row)
      names << model->index(row, 0, parent).data().toString();
    return names;
  }

  // Taken anew at each call, because another drive puts another root in this row.
  QModelIndex Root() const { return form2->Dir1->model()->index(0, 0); }

  void ClickOk() { form2->Button1->click(); }

  QString drive;
  QString other_drive;
  // Owns both windows; form1 and form2 only point into it.
  std::unique_ptr<ProgramWindows> windows;
  TForm1* form1 = nullptr;
  TForm2* form2 = nullptr;
};

TEST_F(ChooserTest, right_after_start_the_current_directory_is_the_start_up_drive_root) {
  EXPECT_EQ(CurrentDirectory(), drive);
  EXPECT_FALSE(form2->isVisible());
  EXPECT_EQ(form2->DriveComboBox1->currentText(), drive);
  EXPECT_EQ(form2->Dir1->model()->rowCount(), 1);
  EXPECT_EQ(form2->Dir1->currentIndex(), Root());
  EXPECT_FALSE(form2->Dir1->isExpanded(Root()));

  form1->Button4->click();
  EXPECT_TRUE(form2->isVisible());
  EXPECT_EQ(form2->focusWidget(), form2->Dir1);
  ClickOk();
  EXPECT_EQ(form1->Edit3->text(), drive);
  EXPECT_FALSE(form2->isVisible());
}

TEST_F(ChooserTest, chooser_window_has_its_caption_size_and_layout) {
  EXPECT_EQ(form2->windowTitle(), "Choose dir:");
  EXPECT_EQ(form2->size(), QSize(211, 402));
  EXPECT_EQ(form2->pos(), QPoint(322, 132));
  EXPECT_TRUE(form2->windowFlags().testFlag(Qt::Tool));
  EXPECT_EQ(form2->DriveComboBox1->geometry(), QRect(0, 0, 209, 19));
  // The tree reaches to 24 + 353 = 377, one pixel past the button's top at 376, and the button
  // ends at 376 + 25 = 401 in a window 402 high.
  EXPECT_EQ(form2->Dir1->geometry(), QRect(0, 24, 209, 353));
  EXPECT_EQ(form2->Button1->geometry(), QRect(0, 376, 209, 25));
  EXPECT_EQ(form2->Button1->text(), "OK");
  // Three widgets take the focus, and the fourth entry is the tree again, which shows that the tab
  // order closes into a ring.
  EXPECT_EQ(
      FocusUnderTab(form2->Dir1, 4),
      (std::vector<QWidget*>{form2->Dir1, form2->Button1, form2->DriveComboBox1, form2->Dir1}));
  form1->Button4->click();
  EXPECT_EQ(form2->Dir1->visualRect(Root()).height(), 13);
}

TEST_F(ChooserTest, another_drive_gives_its_root_without_selecting) {
  form1->Button4->click();
  form2->DriveComboBox1->setCurrentIndex(1);
  EXPECT_EQ(CurrentDirectory(), other_drive);
  // The one entry at the top level is the new drive's root, so the old drive's tree is gone.
  EXPECT_EQ(ChildNames({}), QStringList{other_drive});
  ClickOk();
  EXPECT_EQ(form1->Edit3->text(), other_drive);
}

TEST_F(ChooserTest, expanding_lists_subdirectories_sorted_without_hidden_ones) {
  form1->Button4->click();
  form2->Dir1->expand(Root());
  // A busy machine reads even a small folder over more than one turn of the event loop.
  const QStringList drive = {"alpha", "Beta", "Skins"};
  EXPECT_TRUE(QTest::qWaitFor([&] { return ChildNames(Root()) == drive; }));
  // Compared again after the wait, which reports only that it failed; this prints both lists.
  EXPECT_EQ(ChildNames(Root()), drive);
  form2->Dir1->expand(Child(Root(), "Skins"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !ChildNames(Child(Root(), "Skins")).isEmpty(); }));
  EXPECT_EQ(ChildNames(Child(Root(), "Skins")), QStringList{"Blue Sky"});

  // Compared as images because QPixmap has no comparison of its own, while QImage compares by
  // content.
  const auto picture = [](const QModelIndex& index) {
    return index.data(Qt::DecorationRole).value<QPixmap>().toImage();
  };
  EXPECT_EQ(picture(Child(Root(), "alpha")), LeafPicture().toImage()) << "a folder without any";
  // Blue Sky does contain a folder, deep, but shows the leaf picture until it is expanded.
  EXPECT_EQ(picture(Child(Child(Root(), "Skins"), "Blue Sky")), LeafPicture().toImage())
      << "a folder not yet expanded";
  EXPECT_NE(picture(Root()), LeafPicture().toImage()) << "a folder that shows its entries";
  EXPECT_EQ(LeafPicture().size(), QSize(14, 14));
}

TEST_F(ChooserTest, a_big_folder_fills_in_over_turns_of_the_event_loop_in_order) {
  QStringList expected;
  for (int i = 0; i < 300; ++i) {
    // Padded to three digits, 7 giving d007, so that the sorted order is the order in which the
    // loop makes them; unpadded, d10 would sort before d2.
    const QString name = QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0'));
    std::filesystem::create_directory(ToStd(Temp(QStringLiteral("drive/Beta/") + name)));
    expected << name;
  }
  form1->Button4->click();
  form2->Dir1->expand(Root());
  // A busy machine may take more than a turn's time for the drive's few rows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ChildNames(Root()).contains(QStringLiteral("Beta")); }));
  const QModelIndex beta = Child(Root(), "Beta");
  // With no time to spare, each turn reads one part of the folder, or adds the one row it must
  // once all names are read and sorted.
  form2->Dir1->SetTurnBudget({});
  form2->Dir1->expand(beta);
  // Expanding adds nothing by itself; the rows come with the turns of the event loop that follow.
  EXPECT_EQ(form2->Dir1->model()->rowCount(beta), 0);
  QApplication::processEvents();
  EXPECT_EQ(form2->Dir1->model()->rowCount(beta), 1);
  // The first row is already the least name. A directory is read in no promised order, so all 300
  // names must be read and sorted before any row is added.
  EXPECT_EQ(ChildNames(beta), QStringList{QStringLiteral("d000")});
  QApplication::processEvents();
  EXPECT_EQ(form2->Dir1->model()->rowCount(beta), 2);
  // With time to spare again, the other 298 rows need not take a turn each.
  form2->Dir1->SetTurnBudget(std::chrono::seconds(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form2->Dir1->model()->rowCount(beta) == 300; }));
  EXPECT_EQ(ChildNames(beta), expected);
}

TEST_F(ChooserTest, keys_choose_a_nested_directory_that_go_then_works_in) {
  const QString chosen = Temp(QStringLiteral("drive/Skins/Blue Sky"));
  MakeDump(QStringLiteral("drive/Skins/Blue Sky/old.dump"));
  form1->Button4->click();
  // Open the root, down past alpha and Beta to Skins, open it, down to Blue Sky.
  for (const Qt::Key key :
       {Qt::Key_Right, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down})
    QTest::keyClick(form2->Dir1, key);
  EXPECT_EQ(CurrentDirectory(), chosen);
  ClickOk();
  EXPECT_EQ(form1->Edit3->text(), chosen);

  // Relative dump names are taken in the chosen directory (the new one outside the skin).
  form1->Edit1->setText(QStringLiteral("old.dump"));
  // Taken from the chosen folder, this is drive/Skins/new.dump.
  form1->Edit2->setText(QStringLiteral("../new.dump"));
  starter->runs_once_started = true;
  form1->Button1->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form1->Checking(); },
                              10000 * test_support::Patience()));
  // value(5) is the memo's sixth line. With fewer lines it gives an empty string instead of
  // stopping the program, and the failure then prints the whole memo.
  EXPECT_EQ(form1->Memo1->toPlainText().split('\n').value(5), QString::fromStdString(kDoneLine))
      << form1->Memo1->toPlainText().toStdString();
  EXPECT_EQ(starter->started.size(), 1u);
}

TEST_F(ChooserTest, mouse_chooses_a_directory_keeping_its_case) {
  form1->Button4->click();
  form2->Dir1->expand(Root());
  const QModelIndex beta = Child(Root(), "Beta");
  // Sent to the viewport because visualRect gives its rectangle in the viewport's coordinates.
  QTest::mouseClick(form2->Dir1->viewport(), Qt::LeftButton, {},
                    form2->Dir1->visualRect(beta).center());
  EXPECT_EQ(CurrentDirectory(), Temp(QStringLiteral("drive/Beta")));
  ClickOk();
  EXPECT_EQ(form1->Edit3->text(), Temp(QStringLiteral("drive/Beta")));
}

TEST_F(ChooserTest, closing_by_the_caption_button_keeps_skin_dir_and_the_tree) {
  form1->Edit3->setText(QStringLiteral("typed by hand"));
  form1->Button4->click();
  form2->Dir1->expand(Root());
  form2->Dir1->setCurrentIndex(Child(Root(), "Skins"));
  form2->close();
  EXPECT_FALSE(form2->isVisible());
  // Only OK writes Edit3. The tree's choice is kept all the same, and the OK further down takes
  // it.
  EXPECT_EQ(form1->Edit3->text(), "typed by hand");

  form1->Button4->click();
  EXPECT_TRUE(form2->isVisible());
  EXPECT_EQ(form2->Dir1->currentIndex(), Child(Root(), "Skins"));
  EXPECT_TRUE(form2->Dir1->isExpanded(Root()));
  ClickOk();
  EXPECT_EQ(form1->Edit3->text(), Temp(QStringLiteral("drive/Skins")));
}

TEST_F(ChooserTest, skin_dir_button_while_shown_keeps_the_tree_where_it_was) {
  form1->Button4->click();
  form2->Dir1->expand(Root());
  form2->Dir1->setCurrentIndex(Child(Root(), "alpha"));
  // A second press while the chooser shows must not take the tree or the current directory back to
  // the drive's root.
  form1->Button4->click();
  EXPECT_TRUE(form2->isVisible());
  EXPECT_EQ(form2->Dir1->currentIndex(), Child(Root(), "alpha"));
  EXPECT_EQ(CurrentDirectory(), Temp(QStringLiteral("drive/alpha")));
}

TEST_F(ChooserTest, a_drive_that_cannot_be_entered_shows_the_reason_and_keeps_the_tree) {
  form2->Dir1->expand(Root());
  form2->Dir1->setCurrentIndex(Child(Root(), "Beta"));
  // The drive is removed while DriveComboBox1 still offers it, so choosing it must fail.
  ASSERT_TRUE(QDir(other_drive).removeRecursively());
  // Set before the change of drive, since the error comes up while setCurrentIndex runs.
  dialogs::CatchNextError();
  form2->DriveComboBox1->setCurrentIndex(1);

  EXPECT_TRUE(dialogs::LastError().contains(other_drive));
  EXPECT_TRUE(dialogs::LastError().contains(QString::fromLocal8Bit(strerror(ENOENT))));
  EXPECT_EQ(CurrentDirectory(), Temp(QStringLiteral("drive/Beta")));
  EXPECT_EQ(ChildNames({}), QStringList{drive});
  // OK still gives the folder chosen before the failure, on the first drive.
  ClickOk();
  EXPECT_EQ(form1->Edit3->text(), Temp(QStringLiteral("drive/Beta")));
}

TEST_F(ChooserTest, a_directory_that_cannot_be_entered_shows_the_reason_and_stays_unchosen) {
  form2->Dir1->expand(Root());
  // Found before the folder is removed, so that the tree still has an entry for a folder that is
  // gone.
  const QModelIndex alpha = Child(Root(), "alpha");
  ASSERT_TRUE(QDir(Temp(QStringLiteral("drive/alpha"))).removeRecursively());
  dialogs::CatchNextError();
  form2->Dir1->setCurrentIndex(alpha);
  // Lets work that waits for the event loop finish before the tree's current entry is checked.
  QCoreApplication::processEvents();

  EXPECT_TRUE(dialogs::LastError().contains(Temp(QStringLiteral("drive/alpha"))));
  EXPECT_EQ(CurrentDirectory(), drive);
  EXPECT_EQ(form2->Dir1->currentIndex(), Root());
}

TEST_F(ChooserTest, closing_the_main_window_ends_the_program_while_the_chooser_shows) {
  form1->Button4->click();
  bool ended_by_guard = false;
  // Runs once exec has started the loop, so the window closes from inside it, as it would for a
  // user.
  QTimer::singleShot(0, form1, [this] { form1->close(); });
  // Only when the program failed to end: stops the loop so that the test can report it.
  QTimer::singleShot(30000, qApp, [&] {
    // The guard's exit code of 1 also fails the check for 0 below; the flag tells this end from
    // another one with a wrong code.
    ended_by_guard = true;
    QApplication::exit(1);
  });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(ended_by_guard);
}

}  // namespace
