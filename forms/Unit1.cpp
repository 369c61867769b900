/*
 * Builds the main window at fixed positions and wires its buttons. The constructor creates the
 * widgets, links the tab order and the signals, then calls FormCreate, which sets the global
 * BaseDir and empties the log and the path fields. The first two "..." buttons fill Edit1 and
 * Edit2 from dialogs given BaseDir; the third shows Form2, which writes Edit3 itself. Button1Click
 * passes the three texts and the starter to RunGo and shows the outcome's log in place of the old
 * one.
 */
#include "forms/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <optional>

#include "forms/Unit2.h"
#include "forms/dialogs.h"
#include "forms/paths.h"
#include "forms/tool_window.h"
#include "script/conversion.h"
#include "script/shorten.h"

std::string BaseDir;
TForm1* Form1 = nullptr;

// "a.DUMP" stays as it is and "a.img" becomes "a.img.dump". An empty name would become ".dump", so
// Button3Click tests for a cancelled dialog before calling this.
QString WithDumpExtension(const QString& name) {
  if (name.endsWith(QLatin1String(".dump"), Qt::CaseInsensitive)) return name;
  return name + QLatin1String(".dump");
}

namespace {

// Labels size themselves to their caption, so that no font cuts one off.
QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top) {
  auto* label = new QLabel(caption, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& text, int left, int top) {
  auto* edit = new QLineEdit(text, parent);
  edit->setGeometry(left, top, 217, 21);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, QRect geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  return button;
}

}  // namespace

TForm1::TForm1(const std::string& program_file) : program_file_(program_file) {
  MakeToolWindow(this, QStringLiteral("Pelagrove by marvoth"), /*ends_program=*/true);

  // The texts given here are the design texts; FormCreate clears them.
  Memo1 = new QPlainTextEdit(QStringLiteral("Memo1"), this);
  Memo1->setGeometry(0, 0, 305, 193);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to the next widget instead of typing a tab character, so the log area does not
  // trap the tab order.
  Memo1->setTabChangesFocus(true);
  Edit1 = MakeEdit(this, QStringLiteral("Edit1"), 64, 192);
  Edit2 = MakeEdit(this, QStringLiteral("Edit2"), 64, 216);
  Edit3 = MakeEdit(this, QStringLiteral("Edit3"), 64, 240);
  Label1 = MakeLabel(this, QStringLiteral("Old-Dump:"), 0, 200);
  Label2 = MakeLabel(this, QStringLiteral("New-Dump:"), 0, 216);
  Label3 = MakeLabel(this, QStringLiteral("Skin-Dir:"), 0, 232);
  Button2 = MakeButton(this, QStringLiteral("..."), {280, 192, 25, 25});
  Button3 = MakeButton(this, QStringLiteral("..."), {280, 216, 25, 22});
  Button4 = MakeButton(this, QStringLiteral("..."), {280, 237, 25, 23});
  Button1 = MakeButton(this, QStringLiteral("GO...."), {0, 259, 305, 25});

  QWidget* const tab_order[] = {Button1, Edit1, Edit2, Edit3, Memo1, Button2, Button3, Button4};
  // Each call links one neighbouring pair, so the loop starts at 1 and eight widgets take seven
  // calls.
  for (size_t i = 1; i < std::size(tab_order); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);
  Button1->setFocus();

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);

  // GO ends at 259 + 25 = 284, the window's height; moving the bottom row means changing this size
  // too.
  setFixedSize(305, 284);
  move(203, 123);
  FormCreate();
  starter_ = platform::MakeSystemStarter(DirectoryPart(program_file_));
}

TForm1::~TForm1() = default;

std::string TForm1::GetShortFilename(const std::string& path) const {
  // The leading :: picks the free function; without it the method would call itself without end.
  return ::GetShortFilename(path);
}

void TForm1::FormCreate() {
  BaseDir = GetShortFilename(DirectoryPart(program_file_));
  Memo1->clear();
  Edit1->clear();
  Edit2->clear();
  Edit3->clear();
}

void TForm1::Button1Click() {
  const GoOutcome outcome =
      RunGo(BaseDir, ToPath(Edit1->text()), ToPath(Edit2->text()), ToPath(Edit3->text()),
            *starter_);
  QStringList lines;
  for (const auto& line : outcome.log) lines << FromPath(line);
  Memo1->setPlainText(lines.join(QLatin1Char('\n')));
  if (outcome.error) dialogs::ShowError(this, FromPath(*outcome.error));
}

void TForm1::Button2Click() {
  const QString name = dialogs::OpenFileName(this, FromPath(BaseDir), kDumpFilter);
  if (!name.isEmpty()) Edit1->setText(QDir::toNativeSeparators(name));
}

void TForm1::Button3Click() {
  const QString chosen =
      dialogs::SaveFileName(this, FromPath(BaseDir), kDumpFilter, QStringLiteral("dump"));
  if (chosen.isEmpty()) return;
  // The dialog asked about the name it returned; a name that the extension changed is asked
  // about here, so that no dump is replaced without the user's word.
  const QString dump = WithDumpExtension(chosen);
  // Picking "a" gives "a.dump", which is asked about if it exists; picking "a.dump" leaves the
  // name unchanged, so no second question comes.
  if (dump != chosen && QFileInfo::exists(dump) && !dialogs::ConfirmReplace(this, dump)) return;
  Edit2->setText(QDir::toNativeSeparators(dump));
}

void TForm1::Button4Click() {
  if (!Form2) return;
  // A chooser already open behind another window is not brought forward by show alone, hence the
  // two calls after it.
  Form2->show();
  Form2->raise();
  Form2->activateWindow();
}

// The starter held before is destroyed here. The new one must not be null, as Button1Click
// dereferences it.
void TForm1::UseStarter(std::unique_ptr<platform::ScriptStarter> starter) {
  starter_ = std::move(starter);
}
