#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include <libtorrent/fwd.hpp>

// Tells whether a path of the game data went while the engine downloads it: deleted, moved away, or
// taken by another file moved there. The engine does not see that. It goes on writing into the file
// it holds open, or makes the file anew without the data it had written, and counts that data as
// on disk. The kernel reports every such change of the folders watched, however soon one follows
// another, so none goes unseen between two looks at the data.
class DataWatch
{
public:
    DataWatch() = default;
    ~DataWatch();
    DataWatch(const DataWatch &) = delete;
    DataWatch &operator=(const DataWatch &) = delete;

    // Watches the folders of the torrent's files below savePath from now on, in place of those
    // watched before. Makes the folders missing, as the engine would, so that each is watched
    // before the engine writes into it.
    void watch(const std::string &savePath, const lt::file_storage &files);
    // Watches nothing any more.
    void stop();
    // Whether a path of the data went since the last call, or since watch().
    bool takeChange();

private:
    int m_fd = -1;
    // The watched folders by watch descriptor, as their paths in the torrent ("" for the save folder).
    std::unordered_map<int, std::string> m_folders;
    // The files, links and folders of the torrent, by their paths in it.
    std::unordered_set<std::string> m_paths;
};
