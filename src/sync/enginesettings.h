#pragma once

#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

// How the launcher's engine session is built and configured. TorrentClient is the only user in
// the program; the benchmark's bare session is created and made to listen through the same
// functions, so that both run the same engine.

namespace EngineSettings {

// First and last port of the launcher's listen range, both included.
constexpr int firstListenPort = 56881;
constexpr int lastListenPort = 56889;

// The parameters the session is created with: error alerts only, no listen socket yet, DHT, local
// service discovery, UPnP and NAT-PMP off until listening has succeeded, the default extensions
// (metadata, peer and tracker exchange, smart ban) and the engine's default disk back-end.
lt::session_params sessionParams();

// Writes the four fixed settings and the player's launcher settings (default-constructed
// QSettings) into pack. A stored limit that is not a number, or 0 or below, is no limit; other
// limits outside 32..1000000 KiB/s are clamped into that range before they become bytes per
// second, so the product always fits the engine's int.
void applyLauncherSettings(lt::settings_pack &pack);

// The settings that make the session listen on all interfaces on the first free port of the
// launcher's range, and on no other port.
lt::settings_pack listenSettings();

// The network services in the order they are switched on; they are switched off in reverse.
constexpr int features[] = { lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd,
    lt::settings_pack::enable_upnp, lt::settings_pack::enable_natpmp };

} // namespace EngineSettings
