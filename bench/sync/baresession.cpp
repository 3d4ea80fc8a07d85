#include "baresession.h"

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "enginesettings.h"
#include "resourcemonitor.h"
#include "results.h"

namespace {

using sp = lt::settings_pack;
using Clock = std::chrono::steady_clock;

void setFeature(lt::session &session, int name, bool on)
{
    lt::settings_pack pack;
    pack.set_bool(name, on);
    session.apply_settings(std::move(pack));
}

// The launcher's session, created as the launcher creates it (only the disk back-end may differ):
// without listening and without the network services, given the launcher's settings as a player
// who has stored none has them, made to listen on nine ports, and only then given DHT, LSD, UPnP
// and NAT-PMP.
std::unique_ptr<lt::session> openLauncherLikeSession(DriverOptions const &options)
{
    lt::session_params params = EngineSettings::sessionParams();
    if (options.disk == "posix")
        params.disk_io_constructor = lt::posix_disk_io_constructor;
    else if (options.disk == "mmap")
        params.disk_io_constructor = lt::mmap_disk_io_constructor;
    auto session = std::make_unique<lt::session>(std::move(params));

    lt::settings_pack settings;
    settings.set_str(sp::user_agent, "ZandorLauncher/2");
    settings.set_bool(sp::always_send_user_agent, true);
    settings.set_int(sp::stop_tracker_timeout, 1);
    settings.set_int(sp::file_pool_size, 32);
    settings.set_bool(sp::enable_incoming_utp, true);
    settings.set_bool(sp::enable_outgoing_utp, true);
    settings.set_int(sp::upload_rate_limit, 0);
    settings.set_int(sp::download_rate_limit, 0);
    settings.set_int(sp::connections_limit, 32);
    session->apply_settings(std::move(settings));

    // The launcher's listen settings, moved to the port range this role was given.
    int const retries = EngineSettings::lastListenPort - EngineSettings::firstListenPort;
    std::string const port = std::to_string(options.firstPort);
    lt::settings_pack listen = EngineSettings::listenSettings();
    listen.set_str(sp::listen_interfaces, "0.0.0.0:" + port + ",[::]:" + port);
    session->apply_settings(std::move(listen));
    if (!session->is_listening()) {
        std::fprintf(stderr, "bare: cannot listen on %d-%d\n", options.firstPort, options.firstPort + retries);
        return nullptr;
    }
    for (int feature : EngineSettings::features)
        setFeature(*session, feature, true);
    return session;
}

void closeLauncherLikeSession(std::unique_ptr<lt::session> &session)
{
    for (auto feature = std::rbegin(EngineSettings::features); feature != std::rend(EngineSettings::features);
         ++feature)
        setFeature(*session, *feature, false);
    session.reset();
}

// Whether something listens on the peer's TCP port. The engine gives up on a peer after a few
// refused connections, so it is offered the peer only once the peer is there.
bool isListening(lt::tcp::endpoint const &peer)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.port());
    address.sin_addr.s_addr = htonl(peer.address().to_v4().to_uint());
    bool const ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool isConnected(lt::torrent_handle const &handle, lt::tcp::endpoint const &peer)
{
    std::vector<lt::peer_info> peers;
    handle.get_peer_info(peers);
    return std::any_of(peers.begin(), peers.end(), [&](lt::peer_info const &p) { return p.ip == peer; });
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int runBareSession(DriverOptions const &options)
{
    ResourceMonitor monitor;
    lt::error_code ec;
    lt::tcp::endpoint peer;
    if (!options.connectTo.empty()) {
        auto const colon = options.connectTo.rfind(':');
        lt::address const address = lt::make_address(options.connectTo.substr(0, colon), ec);
        int const port = std::atoi(options.connectTo.substr(colon + 1).c_str());
        peer = lt::tcp::endpoint(address, std::uint16_t(port));
        // Only IPv4 loopback peers are offered, as everything in the benchmark lives there.
        if (ec || colon == std::string::npos || !address.is_v4() || port <= 0 || port > 65535) {
            std::fprintf(stderr, "bare: bad peer %s\n", options.connectTo.c_str());
            return 1;
        }
    }

    auto session = openLauncherLikeSession(options);
    if (!session)
        return 1;

    // Timed from the parse of the torrent file, as the launcher's openTorrent does it.
    Clock::time_point const start = Clock::now();
    auto info = std::make_shared<lt::torrent_info>(options.torrent, ec);
    if (ec) {
        std::fprintf(stderr, "bare: %s: %s\n", options.torrent.c_str(), ec.message().c_str());
        return 1;
    }
    lt::add_torrent_params params;
    params.ti = info;
    params.save_path = options.dataFolder + "/";
    lt::torrent_handle const handle = session->add_torrent(std::move(params), ec);
    if (ec) {
        std::fprintf(stderr, "bare: cannot add the torrent: %s\n", ec.message().c_str());
        return 1;
    }

    std::vector<lt::alert *> alerts;
    Clock::time_point lastConnect;
    bool finished = false;
    double checkingAt = -1;
    double downloadingAt = -1;
    double firstByteAt = -1;
    Clock::time_point finishedAt;
    auto const poll = std::chrono::milliseconds(options.pollMs);
    Clock::time_point nextPoll = start + poll;
    while (!stopRequested()) {
        Clock::time_point const now = Clock::now();
        if (peer.port() != 0 && now - lastConnect >= std::chrono::milliseconds(500)) {
            lastConnect = now;
            if (!isConnected(handle, peer) && isListening(peer))
                handle.connect_peer(peer);
        }
        if (now >= nextPoll) {
            nextPoll += poll;
            // The launcher logs the error alerts on its own timer; here they are only drained.
            session->pop_alerts(&alerts);
            for (lt::torrent_status const &status :
                session->get_torrent_status([](lt::torrent_status const &) { return true; }, {})) {
                // Where the time goes: the queue's start, the check, the first payload byte.
                if (checkingAt < 0 && status.state == lt::torrent_status::checking_files)
                    checkingAt = secondsSince(start);
                if (downloadingAt < 0 && status.state == lt::torrent_status::downloading)
                    downloadingAt = secondsSince(start);
                if (firstByteAt < 0 && status.state == lt::torrent_status::downloading
                    && status.total_wanted_done > 0)
                    firstByteAt = secondsSince(start);
                if (status.errc)
                    std::fprintf(stderr, "bare: torrent error: %s\n", status.errc.message().c_str());
                if (!finished && status.is_finished) {
                    finished = true;
                    finishedAt = Clock::now();
                    printResult("sync", secondsSince(start), monitor.endPhase());
                    std::printf("STAGES checking_s=%.3f downloading_s=%.3f first_byte_s=%.3f\n", checkingAt,
                        downloadingAt, firstByteAt);
                    std::printf("READY\n");
                    std::fflush(stdout);
                }
            }
        }
        if (finished && secondsSince(finishedAt) >= options.seedSeconds)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, options.pollMs)));
    }
    if (finished)
        printResult("seed", secondsSince(finishedAt), monitor.endPhase());
    else
        std::fprintf(stderr, "bare: stopped before the data was complete\n");
    closeLauncherLikeSession(session);
    return finished ? 0 : 1;
}
