#pragma once
// The probe of the preferred port inside the run itself: the port opened as a stream on the
// reactor of the run's executor, each rate tried in turn, no thread of its own.

#include <asio.hpp>

#include <string>

#include "base/duration.hpp"
#include "serial/probe_outcome.hpp"

namespace zelkor::serial {

// Opens `path` exactly as given. At each rate: the token looked at, the rate set when it
// differs from the one in force, pending input dropped, the command written within `timeout`
// (a write that runs out skips the rate), the answer read. Ends with Found at the first
// accepted answer. Dropping the coroutine closes the port at once.
asio::awaitable<ProbeOutcome> serial_probe_port_async(std::string path, SharedProbeOptions options);

// One attempt's answer: read until the end of the stream, an error, the terminator or the
// size cap, and at the latest at `timeout` after the call, even while bytes keep coming; what
// is queued when the deadline is seen passed is still taken, so a zero timeout takes what has
// already arrived. Never fails.
asio::awaitable<Bytes> read_serial_response(asio::posix::stream_descriptor& port, Duration timeout,
                                            const Bytes* terminator);

}  // namespace zelkor::serial
