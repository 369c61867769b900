/*
 * Lists the mounted places that can hold files and matches a path to one of them. MountedDrives
 * reads the kernel's mount table, has MountPointsIn parse the text, then drops what is not a
 * directory and sorts the rest. MountPointsIn and DriveOf work only on their arguments, without
 * touching the disk.
 */
#include "forms/drives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// File systems that the kernel makes up and that hold no user's files.
const QSet<QByteArray> kPseudoFileSystems = {
    "autofs",
    "binfmt_misc",
    "bpf",
    "cgroup",
    "cgroup2",
    "configfs",
    "debugfs",
    "devpts",
    "devtmpfs",
    "efivarfs",
    "fuse.gvfsd-fuse",
    "fuse.portal",
    "fusectl",
    "hugetlbfs",
    "mqueue",
    "nsfs",
    "proc",
    "pstore",
    "ramfs",
    "rpc_pipefs",
    "securityfs",
    "selinuxfs",
    "sysfs",
    "tmpfs",
    "tracefs",
    "nfsd",
    "binderfs",
    "rootfs",
};

// mountinfo writes a blank, tab, line break and backslash in a path as \040, \011, \012, \134.
QString Unescape(const QByteArray& field) {
  QByteArray path;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // The bound makes sure three characters follow the backslash; "\040" is read as octal 40,
    // which is 32, a blank. Anything that is not octal stays as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int code = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        path += static_cast<char>(code);
        i += 3;
        continue;
      }
    }
    path += field[i];
  }
  return QFile::decodeName(path);
}

}  // namespace

QStringList MountPointsIn(const QByteArray& mountinfo) {
  QStringList points;
  for (const QByteArray& line : mountinfo.split('\n')) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE OPTIONS
    const QList<QByteArray> fields = line.split(' ');
    // The number of optional fields before the "-" varies, so the type is found from the
    // separator, not at a fixed place.
    const qsizetype separator = fields.indexOf("-");
    if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size()) continue;
    if (kPseudoFileSystems.contains(fields[separator + 1])) continue;
    const QString point = Unescape(fields[4]);
    if (!points.contains(point)) points << point;
  }
  return points;
}

QStringList MountedDrives() {
  QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
  QStringList drives;
  if (mountinfo.open(QIODevice::ReadOnly)) {
    // Bind-mounted files (a container's /etc/hosts) are no drives.
    for (const QString& point : MountPointsIn(mountinfo.readAll()))
      if (QFileInfo(point).isDir()) drives << point;
  } else {
    // Taken whenever the mount table cannot be opened, as on Windows.
    for (const QFileInfo& root : QDir::drives()) drives << root.absoluteFilePath();
  }
  drives.sort();
  return drives;
}

QString DriveOf(const QString& path, const QStringList& drives) {
  QString best;
  for (const QString& drive : drives) {
    const QString prefix = drive.endsWith(QLatin1Char('/')) ? drive : drive + QLatin1Char('/');
    // The prefix ends in '/', so "/mnt/usb" does not claim "/mnt/usb2/a"; of "/" and "/mnt/usb",
    // the longer wins for "/mnt/usb/a".
    if ((path == drive || path.startsWith(prefix)) && drive.size() > best.size()) best = drive;
  }
  return best;
}

bool DirectoryNamesInLowerCase() {
#ifdef Q_OS_WIN
  return true;
#else
  return false;
#endif
}
