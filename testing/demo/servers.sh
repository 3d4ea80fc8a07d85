# The demo's local servers, for scripts that run inside the private network namespace:
#
#   start_servers WORK PIDS_ARRAY_NAME [auto|update]
#
# starts the update server and the seeder that makegame installed in WORK/bin, waits until both
# listen on 127.0.0.1, and appends their process ids to the named array (the caller stops them).
# The update server sends the release's torrent ("UPDATE:") unless, in mode auto (the default),
# the player already has that torrent: then it answers "FRESH", as a real update server would.
# Logs: WORK/updateserver.log (one line per request), WORK/updateserver.err, WORK/seeder.log.

wait_for_line() { # file pid what log
    local _
    for _ in $(seq 1200); do
        [ -s "$1" ] && return 0
        kill -0 "$2" 2>/dev/null || break
        sleep 0.1
    done
    echo "demo: the $3 did not start, see $4" >&2
    return 1
}

start_servers() {
    local work=$1 mode=${3:-auto}
    local -n started=$2
    local release=$work/release
    local reply=(--update "$release/game.torrent")
    if [ "$mode" = auto ] &&
        cmp -s "$release/game.torrent" "$work/home/.local/share/Kelvane/Zandor/game.torrent"; then
        reply=(--fresh)
    fi
    : >"$work/updateserver.out"
    "$work/bin/updateserver" --port "$DEMO_UPDATE_PORT" "${reply[@]}" --log "$work/updateserver.log" \
        >"$work/updateserver.out" 2>"$work/updateserver.err" &
    started+=($!)
    wait_for_line "$work/updateserver.out" $! "update server" "$work/updateserver.err" || return 1
    echo "demo: update server at $(head -n 1 "$work/updateserver.out") answers ${reply[0]#--}" >&2

    # The seeder announces to its own tracker, and also dials the launcher's first listen port,
    # so that the launcher finds it whatever the order of their first announces.
    : >"$work/seeder.out"
    "$work/bin/seeder" "$release/win" --torrent "$release/game.torrent" --tracker-port "$DEMO_TRACKER_PORT" \
        --peer-port "$DEMO_SEED_PORT" --connect 56881 >"$work/seeder.out" 2>"$work/seeder.log" &
    started+=($!)
    wait_for_line "$work/seeder.out" $! seeder "$work/seeder.log" || return 1
    echo "demo: seeder: $(head -n 1 "$work/seeder.out")" >&2
}
