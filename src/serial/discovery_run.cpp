#include "serial/discovery_run.hpp"

namespace zelkor::serial {

asio::awaitable<run::RunOutcome> serial_discover_future(run::RunContext context, SerialProbeOptions options,
                                                        run::MatchSink sink, const SerialRunPlatform& platform) {
  if (!options.probe_command) co_return co_await list_only_run(std::move(options), sink, platform);
  co_return co_await probe_run(std::move(context), std::move(options), std::move(sink), platform);
}

}  // namespace zelkor::serial
