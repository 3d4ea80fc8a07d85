#include "seeder.h"

#include <sstream>
#include <string>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace {
using sp = lt::settings_pack;
const int firstAutoPort = 57001;
} // namespace

Seeder::Seeder(int port)
{
    sp pack;
    // No alerts are generated.
    pack.set_int(sp::alert_mask, 0);
    pack.set_str(sp::user_agent, "swarm-seeder");
    // Port 0 starts at 57001 and lets the engine try up to 100 further ports; an explicit port
    // gets no retries. Falling back to a system-chosen port is disabled either way.
    pack.set_str(sp::listen_interfaces, "127.0.0.1:" + std::to_string(port ? port : firstAutoPort));
    pack.set_int(sp::max_retry_port_bind, port ? 0 : 100);
    pack.set_bool(sp::listen_system_port_fallback, false);
    // Peer discovery is disabled, so peers come only from connectTo() or a tracker.
    for (int feature : { sp::enable_dht, sp::enable_lsd, sp::enable_upnp, sp::enable_natpmp })
        pack.set_bool(feature, false);
    // Stopped announces to a tracker that is already gone should not hold up the tests.
    pack.set_int(sp::stop_tracker_timeout, 0);
    m_session = std::make_unique<lt::session>(lt::session_params(std::move(pack)));
}

Seeder::~Seeder() = default;

int Seeder::port() const
{
    return m_session->is_listening() ? m_session->listen_port() : 0;
}

bool Seeder::addTorrent(const QString &torrentFile, const QString &savePath, bool seedMode, QString *error)
{
    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(torrentFile.toStdString(), ec);
    // A parse error in the torrent file skips adding it and reports ec's message below.
    if (!ec) {
        lt::add_torrent_params params;
        params.ti = std::move(info);
        params.save_path = savePath.toStdString();
        if (seedMode)
            params.flags |= lt::torrent_flags::seed_mode;
        // Never queued behind anything: the fixture has one job.
        params.flags &= ~lt::torrent_flags::auto_managed;
        params.flags &= ~lt::torrent_flags::paused;
        lt::torrent_handle handle = m_session->add_torrent(std::move(params), ec);
        if (!ec) {
            // A second successful call replaces the kept handle; the earlier torrent stays in the
            // session but is no longer queried.
            m_torrent = std::make_unique<lt::torrent_handle>(handle);
            return true;
        }
    }
    if (error)
        *error = QString::fromStdString(ec.message());
    return false;
}

void Seeder::connectTo(int port)
{
    if (m_torrent && m_torrent->is_valid())
        m_torrent->connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), std::uint16_t(port)));
}

bool Seeder::isSeeding() const
{
    // Empty flags ask only for the basic status fields, which include these counters.
    return m_torrent && m_torrent->is_valid() && m_torrent->status({}).is_seeding;
}

float Seeder::progress() const
{
    return m_torrent && m_torrent->is_valid() ? m_torrent->status({}).progress : 0.0f;
}

int Seeder::peerCount() const
{
    return m_torrent && m_torrent->is_valid() ? m_torrent->status({}).num_peers : 0;
}

qint64 Seeder::uploadedBytes() const
{
    return m_torrent && m_torrent->is_valid() ? m_torrent->status({}).total_payload_upload : 0;
}

void Seeder::setUploadLimit(int bytesPerSecond)
{
    // The engine exempts peers on the local network from its limits unless they are put in the
    // global peer class.
    lt::ip_filter filter;
    if (bytesPerSecond > 0) {
        // A peer-class filter value is a bit mask, one bit per class id.
        const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
        // The two rules span every IPv4 and IPv6 address, so every peer, local ones included,
        // falls under the limit.
        filter.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
        filter.add_rule(
            lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
    }
    // With a limit of 0 or less the empty filter is installed, and libtorrent treats 0 as
    // unlimited.
    m_session->set_peer_class_filter(filter);
    sp pack;
    pack.set_int(sp::upload_rate_limit, bytesPerSecond);
    m_session->apply_settings(std::move(pack));
}

QString Seeder::infoHash() const
{
    if (!m_torrent || !m_torrent->is_valid())
        return QString();
    std::ostringstream hex;
    // The stream operator prints the v1 hash as hexadecimal.
    hex << m_torrent->info_hashes().v1;
    return QString::fromStdString(hex.str());
}

QString Seeder::name() const
{
    if (!m_torrent || !m_torrent->is_valid())
        return QString();
    const auto info = m_torrent->torrent_file();
    // torrent_file() can be null when the torrent has no metadata.
    return info ? QString::fromStdString(info->name()) : QString();
}

lt::session &Seeder::session()
{
    return *m_session;
}
