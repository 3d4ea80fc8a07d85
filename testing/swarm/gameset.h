#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Game data sets and their torrents, made as a release would be: the torrent's root folder is
// the game's working folder "win".

namespace GameSet {

// Writes a small deterministic game set (about 4 MiB in five files, some in subfolders) into
// folder, which it creates. Different seeds give different bytes in the same layout.
bool write(const QString &folder, quint32 seed = 1);

// The files of folder, relative to it, sorted.
QStringList files(const QString &folder);

// The relative paths of files that are missing in copy or differ from original, sorted; empty
// when copy holds original bit for bit (extra files in copy are ignored).
QStringList differences(const QString &original, const QString &copy);

// Writes a v1 torrent of folder (the torrent's name is the folder's last path element) to
// torrentFile; tracker and webSeed are added when not empty. pieceSize 0 lets the engine choose.
bool makeTorrent(const QString &folder, const QString &torrentFile, const QString &tracker = QString(),
    const QString &webSeed = QString(), int pieceSize = 0, QString *error = nullptr);

// Writes a v1 torrent of the given files of folder (paths relative to it), in that order, named
// after the folder's last path element. A file that is a symbolic link goes in as a link (BEP 47)
// to its target, which must lie in folder.
bool makeTorrentOfFiles(const QString &folder, const QStringList &files, const QString &torrentFile);

// Writes a v1 torrent named name with the given files (relative path, size) without reading any
// data: every piece hash is the same made-up value, so no data ever matches. For tests of sizes and names
// only.
bool makeUnhashedTorrent(
    const QString &torrentFile, const QString &name, const QList<QPair<QString, qint64>> &fileSizes);

} // namespace GameSet
