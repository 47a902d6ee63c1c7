// What /proc tells of a running process: who it runs as, its seccomp mode,
// its user namespace and the kind of browser process it is; whether it can
// still run at all.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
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

// Some thread of the process is neither a zombie nor on its way out
// (PF_EXITING in the flags of its stat): it could still run code of its own.
inline bool MayStillRun(int pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QStringLiteral("/") + tid + QStringLiteral("/stat"));
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 7)
            continue; // ended meanwhile
        constexpr unsigned long Exiting = 0x4;
        if (fields[0] != "Z" && fields[0] != "X" && !(fields[6].toULong() & Exiting))
            return true;
    }
    return false;
}
