#pragma once
// The kernel's IPv4 neighbour table: the rtnetlink exchange that fetches one dump, read with
// the pure parser of platform/neighbour_dump.hpp.

#include "platform/neighbour_dump.hpp"
#include "platform/system_result.hpp"

namespace zelkor::platform {

// Dumps this network namespace's IPv4 neighbour table: status `done` with every record, the
// records read before a malformed reply, or the kernel's error in the dump. The error is a
// socket call's errno, EIO for a request sent short, or ETIMEDOUT after two seconds;
// datagrams from anyone but the kernel are ignored.
SystemResult<NeighbourDump> read_neighbour_table();

}  // namespace zelkor::platform
