#include "enginesettings.h"

#include <string>

#include <libtorrent/alert.hpp>

#include <QSettings>
#include <QtGlobal>

namespace EngineSettings {

namespace {

using sp = lt::settings_pack;

const char userAgent[] = "ZandorLauncher/2";

// The player's limit in KiB/s as bytes per second; 0 (no limit) when the limit is switched off.
int rateLimit(const QSettings &settings, const QString &enabledKey, const QString &valueKey)
{
    if (!settings.value(enabledKey, false).toBool())
        return 0;
    // A value that is not a number means no limit, as 0 and below do. The settings dialog keeps
    // values in 32..1000000; any other was written by other means and is brought into that range,
    // so the product always fits the engine's int.
    bool number = false;
    const qint64 kib = settings.value(valueKey, 128).toLongLong(&number);
    if (!number || kib <= 0)
        return 0;
    return int(qBound(qint64(32), kib, qint64(1000000))) * 1024;
}

} // namespace

lt::session_params sessionParams()
{
    sp pack;
    pack.set_int(sp::alert_mask, static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::error)));
    // No listen socket until the launcher asks for its range; the services follow a successful listen.
    pack.set_str(sp::listen_interfaces, std::string());
    for (int feature : features)
        pack.set_bool(feature, false);
    // The constructor from a settings pack adds the default extensions and keeps the engine's
    // default disk back-end, which does its disk work on threads of its own.
    return lt::session_params(std::move(pack));
}

void applyLauncherSettings(lt::settings_pack &pack)
{
    QSettings settings;
    pack.set_bool(sp::always_send_user_agent, true);
    pack.set_str(sp::user_agent, userAgent);
    pack.set_int(sp::stop_tracker_timeout, 1);
    pack.set_int(sp::file_pool_size, 32);
    pack.set_bool(sp::enable_incoming_utp, settings.value(QStringLiteral("bt/utp_enabled"), true).toBool());
    pack.set_bool(sp::enable_outgoing_utp, settings.value(QStringLiteral("bt/utp_enabled"), true).toBool());
    pack.set_int(sp::upload_rate_limit,
        rateLimit(
            settings, QStringLiteral("bt/upload_limit_enabled"), QStringLiteral("bt/upload_limit_value")));
    pack.set_int(sp::download_rate_limit,
        rateLimit(settings, QStringLiteral("bt/download_limit_enabled"),
            QStringLiteral("bt/download_limit_value")));
    pack.set_int(
        sp::connections_limit, settings.value(QStringLiteral("bt/connections_limit_value"), 32).toInt());
}

lt::settings_pack listenSettings()
{
    const std::string port = std::to_string(firstListenPort);
    sp pack;
    pack.set_str(sp::listen_interfaces, "0.0.0.0:" + port + ",[::]:" + port);
    pack.set_int(sp::max_retry_port_bind, lastListenPort - firstListenPort);
    // Otherwise a taken range silently ends on a random port.
    pack.set_bool(sp::listen_system_port_fallback, false);
    return pack;
}

} // namespace EngineSettings
