#pragma once
// The plain socket under every in-process network run (http, and under TLS for https), in place
// of libgit2's own, so that the stall limit is a low-speed limit.
//
// libgit2's socket gives up only when one wait for data outlasts its time-out, so a remote that
// sends a byte before each wait runs out holds the run for ever. This one ends a connection
// once, over the stall limit's length of time spent waiting on it, fewer bytes went either way
// than the limit's rate asks for (network_limits::low_speed_bytes): a trickle is told from a
// working remote, and a remote that is silent is stopped as soon as before. Time that libgit2
// spends between reads (indexing a pack, say) is not waiting on the remote and does not count.
//
// libgit2's ssh transport takes the descriptor out of its socket stream by that stream's
// layout, which this one keeps, so ssh in process (only without a system git) works as before.
namespace sarovel::services {

// Registers the socket with libgit2 once; each connection reads the limits as it opens.
void use_low_speed_sockets();

}  // namespace sarovel::services
