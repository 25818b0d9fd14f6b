// The state of a cluster node as the daemon sees it (stored on Node, reported to the engine).
// Header only; no threads concerns.
#pragma once

enum node_state_t { NODE_UNKNOWN = 0, NODE_UP = 1, NODE_DOWN = 2, NODE_GONE = 3 };

// What a node's resources are told of their node or of the RMC session.
enum notify_event_t { SESSION_FAILURE = 0, SESSION_GAINED = 1, NODE_FAILURE = 2, NODE_UNDEFINED = 3, NODE_JOINED = 4 };
