// The drives of the drive box. On Linux a drive is the mount point of a mounted file system
// that holds files; elsewhere it is one of the system's drive roots.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The mount points that the text of /proc/self/mountinfo names for file systems that hold
// files, each once, in the order listed. Kernel views (proc, sysfs, cgroup, tmpfs...) are left out.
QStringList MountPointsIn(const QByteArray& mountinfo);

// The drives of this system that are directories, sorted.
QStringList MountedDrives();

// The drive of `drives` that holds `path` (the innermost one), or "" when none does.
QString DriveOf(const QString& path, const QStringList& drives);

// Whether the tree gives names in lower case, as on Windows, where case names nothing.
bool DirectoryNamesInLowerCase();
