# Addresses of the demo's local servers, all on 127.0.0.1 inside the demo's private network
# namespace. Sourced by the demo's and the launch benchmark's scripts.
DEMO_UPDATE_PORT=8470
DEMO_TRACKER_PORT=8471
DEMO_SEED_PORT=6891
DEMO_CHANNEL=http://127.0.0.1:$DEMO_UPDATE_PORT/
DEMO_TRACKER=http://127.0.0.1:$DEMO_TRACKER_PORT/announce
