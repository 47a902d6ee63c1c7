// What /proc tells of a running process: who it runs as, its seccomp mode,
// its user namespace and the kind of browser process it is.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

struct ProcStatus {
    int Uid = -1; // -1: the process was gone
    int Seccomp = -1;
    QString UserNs; // the target of its ns/user link
    QString Type; // --type= of its command line; empty for the browser itself
};

inline ProcStatus StatusOf(int pid)
{
    ProcStatus s;
    const QString dir = QStringLiteral("/proc/%1/").arg(pid);
    QFile status(dir + QStringLiteral("status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Uid:"))
                s.Uid = line.mid(4).simplified().split(' ').value(0).toInt();
            else if (line.startsWith("Seccomp:"))
                s.Seccomp = line.mid(8).trimmed().toInt();
        }
    }
    s.UserNs = QFileInfo(dir + QStringLiteral("ns/user")).symLinkTarget();
    QFile cmd(dir + QStringLiteral("cmdline"));
    if (cmd.open(QIODevice::ReadOnly)) {
        // The browser rewrites its helpers' titles: the arguments may be one string.
        for (const QByteArray& arg : cmd.readAll().replace('\0', ' ').split(' '))
            if (arg.startsWith("--type="))
                s.Type = QString::fromLatin1(arg.mid(7));
    }
    return s;
}
