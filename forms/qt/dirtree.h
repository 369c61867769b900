// The chooser's directory tree: the directories of one drive, each entry's subdirectories
// listed only when it is first expanded. The process's current directory follows the tree.
#pragma once

#include <QPersistentModelIndex>
#include <QPixmap>
#include <QString>
#include <QTreeView>
#include <chrono>

class DirectoryModel;

// The picture beside an entry that has no child entries in the tree: 14 x 14, drawn here.
QPixmap LeafPicture();

class DirectoryTree : public QTreeView {
  Q_OBJECT

 public:
  explicit DirectoryTree(QWidget* parent = nullptr);

  // Makes the root of `drive` the current directory, the tree's directory and its only entry,
  // selected and not expanded. Nothing changes when the tree shows `drive` already; a drive
  // that cannot be entered is reported in the error box and leaves the tree as it was.
  void SetDrive(const QString& drive);

  // Expands the tree of the drive it shows down to `folder`, which lies on it, and makes that
  // folder (or the deepest of its parents the tree lists) the tree's directory and the current
  // one, as if the user had chosen it.
  void Reveal(const QString& folder);

  // The chosen directory: a full path, without a trailing separator except at a root.
  QString Directory() const;

  // How long one turn of the event loop may spend reading an expanded entry's folder or adding
  // its rows; at least one part is read or one row added per turn whatever the budget, so that
  // tests can give none.
  void SetTurnBudget(std::chrono::nanoseconds budget);

 private:
  // Makes the entry's directory the current one and the tree's (the entry under the cursor).
  void Enter(const QModelIndex& entry);

  DirectoryModel* model_;
  QString drive_;
  QString directory_;
  QPersistentModelIndex directory_entry_;
};
