/*
 * Produces test game data and torrents of it. write() fills a folder with pseudo-random files
 * drawn from a seed, and files() and differences() compare two trees by relative path and content.
 * Three makers build v1 torrents with libtorrent: of a whole folder, of chosen files including
 * symbolic links, or of names and sizes alone with made-up hashes. In the hashed ones the folder's
 * parent is where set_piece_hashes reads, so the folder's own name becomes the torrent's root.
 */
#include "gameset.h"

#include <fstream>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace GameSet {

namespace {

bool writeBytes(const std::string &path, const std::vector<char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The stream turns false if it could not be opened or a write failed.
    return bool(out);
}

} // namespace

bool write(const QString &folder, quint32 seed)
{
    struct Entry
    {
        const char *path;
        qint64 size;
    };
    // Sizes off the piece boundaries, so pieces span files.
    static const Entry entries[] = {
        { "game.exe", 1024 * 1024 + 123 },
        { "readme.txt", 1000 },
        { "data/base.pak", 2 * 1024 * 1024 + 4567 },
        { "data/maps/level1.map", 700 * 1024 + 1 },
        { "data/maps/level2.map", 300 * 1024 },
    };
    QRandomGenerator random(seed);
    for (const Entry &entry : entries) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(entry.path);
        // Creates subfolders such as "data/maps" before the file inside them.
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QByteArray bytes(entry.size, Qt::Uninitialized);
        // fillRange writes whole 32-bit words. game.exe's 1048699 bytes take 262174 words (1048696
        // bytes), and the loop below fills the last 3 bytes one at a time. The same seed always
        // yields the same sequence, hence the same bytes.
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), int(entry.size / 4));
        for (qint64 i = entry.size / 4 * 4; i < entry.size; ++i)
            bytes[i] = char(random.generate());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

QStringList files(const QString &folder)
{
    QStringList result;
    const QDir root(folder);
    // Hidden is included so dot files are compared too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        result << root.relativeFilePath(it.next());
    result.sort();
    return result;
}

QStringList differences(const QString &original, const QString &copy)
{
    QStringList result;
    for (const QString &name : files(original)) {
        QFile a(original + QLatin1Char('/') + name);
        QFile b(copy + QLatin1Char('/') + name);
        // A file missing in copy fails to open and is listed.
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size()) {
            result << name;
            continue;
        }
        while (!a.atEnd()) {
            // Both sizes are equal here, so the 1 MiB chunks line up and the loop ends for both
            // files together.
            if (a.read(1 << 20) != b.read(1 << 20)) {
                result << name;
                break;
            }
        }
    }
    return result;
}

bool makeTorrent(const QString &folder, const QString &torrentFile, const QString &tracker,
    const QString &webSeed, int pieceSize, QString *error)
{
    // cleanPath drops a trailing slash so the last element names the torrent. For example,
    // "/tmp/x/win/" becomes "/tmp/x/win", giving the name "win" and hashing from "/tmp/x".
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    lt::file_storage storage;
    lt::add_files(storage, clean.toStdString());
    if (storage.num_files() == 0) {
        if (error)
            *error = QStringLiteral("no files in ") + clean;
        return false;
    }
    // pieceSize 0 lets libtorrent choose.
    lt::create_torrent torrent(storage, pieceSize, lt::create_torrent::v1_only);
    if (!tracker.isEmpty())
        torrent.add_tracker(tracker.toStdString());
    if (!webSeed.isEmpty())
        torrent.add_url_seed(webSeed.toStdString());
    lt::error_code ec;
    lt::set_piece_hashes(torrent, QFileInfo(clean).path().toStdString(), ec);
    if (ec) {
        if (error)
            *error = QString::fromStdString(ec.message());
        return false;
    }
    return writeBytes(torrentFile.toStdString(), torrent.generate_buf());
}

bool makeTorrentOfFiles(const QString &folder, const QStringList &files, const QString &torrentFile)
{
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString name = QFileInfo(clean).fileName();
    lt::file_storage storage;
    for (const QString &file : files) {
        const QFileInfo info(clean + QLatin1Char('/') + file);
        // Each file path is prefixed with the folder's name, which becomes the torrent's root.
        const std::string path = (name + QLatin1Char('/') + file).toStdString();
        if (info.isSymLink()) {
            // The engine takes a link's target relative to the torrent's root folder.
            const QString target = QDir(clean).relativeFilePath(info.symLinkTarget());
            // A link is stored with size 0 and no data; only its target goes into the torrent.
            storage.add_file(path, 0, lt::file_storage::flag_symlink, 0, target.toStdString());
        } else {
            storage.add_file(path, info.size());
        }
    }
    // Without the symlinks flag the links would not be kept as links.
    lt::create_torrent torrent(storage, 0, lt::create_torrent::v1_only | lt::create_torrent::symlinks);
    lt::error_code ec;
    lt::set_piece_hashes(torrent, QFileInfo(clean).path().toStdString(), ec);
    return !ec && writeBytes(torrentFile.toStdString(), torrent.generate_buf());
}

bool makeUnhashedTorrent(
    const QString &torrentFile, const QString &name, const QList<QPair<QString, qint64>> &fileSizes)
{
    lt::file_storage storage;
    for (const auto &file : fileSizes)
        storage.add_file((name + QLatin1Char('/') + file.first).toStdString(), file.second);
    // A fixed 16 MiB piece size, so for example files totalling 40 MiB give 3 pieces, each set to
    // the same hash below.
    lt::create_torrent torrent(storage, 16 * 1024 * 1024, lt::create_torrent::v1_only);
    // An all-zero hash counts as missing; any other constant does.
    const lt::sha1_hash hash(std::string(20, '\x01').data());
    for (lt::piece_index_t i(0); i < torrent.end_piece(); ++i)
        torrent.set_hash(i, hash);
    return writeBytes(torrentFile.toStdString(), torrent.generate_buf());
}

} // namespace GameSet
