#include "forms/dirtree.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "forms/dialogs.h"
#include "forms/drives.h"
#include "forms/paths.h"

namespace {

constexpr int kRowHeight = 13;

struct Entry {
  QString path;  // with '/' separators, as on disk
  QString name;  // as shown
  Entry* parent = nullptr;
  int row = 0;
  bool listed = false;
  bool expanded = false;
  std::vector<std::unique_ptr<Entry>> children;
};

// The subdirectories of `path` that a user keeps: no hidden or system ones, no dot-names.
QStringList Subdirectories(const QString& path) {
  QStringList names =
      QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  names.removeIf([](const QString& name) { return name.startsWith(QLatin1Char('.')); });
  return names;
}

QString Shown(const QString& text) { return DirectoryNamesInLowerCase() ? text.toLower() : text; }

QString ChildPath(const QString& parent, const QString& name) {
  return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

// "" when `path` became the current directory, else why not.
QString EnterDirectory(const QString& path) {
  std::error_code error;
  std::filesystem::current_path(std::filesystem::path(ToPath(path)), error);
  if (!error) return {};
  return QObject::tr("Cannot enter %1: %2")
      .arg(QDir::toNativeSeparators(path), FromPath(error.message()));
}

class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
  }
};

}  // namespace

QPixmap LeafPicture() {
  // A closed folder with a dot on it: a directory whose contents the tree has not shown.
  QImage image(14, 14, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setPen(QColor(0x8a, 0x6d, 0x1f));
  painter.setBrush(QColor(0xf2, 0xd4, 0x79));
  painter.drawRect(1, 3, 5, 2);
  painter.drawRect(1, 4, 11, 7);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x8a, 0x6d, 0x1f));
  painter.drawRect(6, 7, 2, 2);
  painter.end();
  return QPixmap::fromImage(image);
}

class DirectoryModel : public QAbstractItemModel {
 public:
  explicit DirectoryModel(QObject* parent) : QAbstractItemModel(parent) { top_.listed = true; }

  void Reset(const QString& root) {
    beginResetModel();
    top_.children.clear();
    auto entry = std::make_unique<Entry>();
    entry->path = root;
    entry->name = Shown(QDir::toNativeSeparators(root));
    entry->parent = &top_;
    top_.children.push_back(std::move(entry));
    endResetModel();
  }

  const Entry* EntryAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const Entry*>(index.internalPointer()) : &top_;
  }

  void SetExpanded(const QModelIndex& index, bool expanded) {
    Mutable(index)->expanded = expanded;
    emit dataChanged(index, index, {Qt::DecorationRole});
  }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    const Entry* entry = EntryAt(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(entry->children.size())) return {};
    return createIndex(row, 0, entry->children[row].get());
  }

  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    Entry* parent = EntryAt(child)->parent;
    return parent == &top_ ? QModelIndex() : createIndex(parent->row, 0, parent);
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.column() > 0 ? 0 : static_cast<int>(EntryAt(parent)->children.size());
  }
  int columnCount(const QModelIndex& = {}) const override { return 1; }

  // An entry not yet listed may have subdirectories: the tree offers to expand it.
  bool hasChildren(const QModelIndex& parent = {}) const override {
    const Entry* entry = EntryAt(parent);
    return !entry->children.empty() || !entry->listed;
  }
  bool canFetchMore(const QModelIndex& parent) const override { return !EntryAt(parent)->listed; }

  // Lists the names only: no subdirectory is opened, so that a directory with many thousands
  // of them still opens at once.
  void fetchMore(const QModelIndex& parent) override {
    Entry* entry = Mutable(parent);
    entry->listed = true;
    const QStringList names = Subdirectories(entry->path);
    if (!names.isEmpty()) {
      beginInsertRows(parent, 0, static_cast<int>(names.size()) - 1);
      entry->children.reserve(names.size());
      for (const QString& name : names) {
        auto child = std::make_unique<Entry>();
        child->path = ChildPath(entry->path, name);
        child->name = Shown(name);
        child->parent = entry;
        child->row = static_cast<int>(entry->children.size());
        entry->children.push_back(std::move(child));
      }
      endInsertRows();
    }
    emit dataChanged(parent, parent, {Qt::DecorationRole});
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Entry* entry = EntryAt(index);
    if (role == Qt::DisplayRole) return entry->name;
    if (role == Qt::DecorationRole) {
      if (entry->children.empty()) return leaf_;
      return entry->expanded ? open_ : closed_;
    }
    return {};
  }

 private:
  Entry* Mutable(const QModelIndex& index) { return const_cast<Entry*>(EntryAt(index)); }

  Entry top_;
  const QPixmap leaf_ = LeafPicture();
  const QPixmap open_ = QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon).pixmap(14);
  const QPixmap closed_ = QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon).pixmap(14);
};

DirectoryTree::DirectoryTree(QWidget* parent)
    : QTreeView(parent), model_(new DirectoryModel(this)) {
  setModel(model_);
  setItemDelegate(new RowDelegate(this));
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setIconSize(QSize(14, 14));
  setEditTriggers(NoEditTriggers);
  setSelectionMode(SingleSelection);
  connect(this, &QTreeView::expanded, this,
          [this](const QModelIndex& index) { model_->SetExpanded(index, true); });
  connect(this, &QTreeView::collapsed, this,
          [this](const QModelIndex& index) { model_->SetExpanded(index, false); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { Enter(current); });
}

void DirectoryTree::SetDrive(const QString& drive) {
  if (!drive_.isEmpty() && drive == drive_) return;
  if (const QString reason = EnterDirectory(drive); !reason.isEmpty()) {
    dialogs::ShowError(this, reason);
    return;
  }
  drive_ = drive;
  directory_ = drive;
  model_->Reset(drive);
  directory_entry_ = model_->index(0, 0);
  setCurrentIndex(directory_entry_);
}

QString DirectoryTree::Directory() const {
  return Shown(QDir::toNativeSeparators(QDir::cleanPath(directory_)));
}

void DirectoryTree::Enter(const QModelIndex& entry) {
  if (!entry.isValid()) return;
  const QString path = model_->EntryAt(entry)->path;
  if (path == directory_) return;
  if (const QString reason = EnterDirectory(path); !reason.isEmpty()) {
    // Once the click or key that chose the entry is done with, the entry of the directory
    // the tree still has is chosen again.
    QTimer::singleShot(0, this, [this, reason] {
      setCurrentIndex(directory_entry_);
      dialogs::ShowError(this, reason);
    });
    return;
  }
  directory_ = path;
  directory_entry_ = entry;
}
