#include "serial/async_probe.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "platform/serial_stream.hpp"
#include "serial/port_settings.hpp"
#include "serial/serial_response.hpp"

namespace zelkor::serial {
namespace {

using Clock = std::chrono::steady_clock;
using WaitType = asio::posix::descriptor_base::wait_type;

bool would_block(const asio::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

// Until the port is ready for `type`, or the deadline, whichever comes first. The caller tries
// its step again either way: a step that can complete does so before the deadline is looked at.
asio::awaitable<void> wait_until(asio::posix::stream_descriptor& port, WaitType type, Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  const auto no_throw = asio::experimental::as_tuple(asio::use_awaitable);
  asio::steady_timer timer(port.get_executor());
  timer.expires_at(deadline);
  co_await (port.async_wait(type, no_throw) || timer.async_wait(no_throw));
}

std::size_t bytes_queued(asio::posix::stream_descriptor& port) {
  asio::posix::descriptor_base::bytes_readable queued(true);
  asio::error_code error;
  port.io_control(queued, error);
  return error ? 0 : queued.get();
}

// Every byte of `command` taken by the port before `deadline`; false on an error, a write
// that takes nothing, or the deadline.
asio::awaitable<bool> write_command(asio::posix::stream_descriptor& port, const Bytes& command,
                                    Clock::time_point deadline) {
  std::size_t written = 0;
  while (written < command.size()) {
    asio::error_code error;
    const std::size_t taken = port.write_some(asio::buffer(command.data() + written, command.size() - written), error);
    if (!error) {
      if (taken == 0) co_return false;
      written += taken;
    } else if (error == asio::error::interrupted) {
      continue;
    } else if (!would_block(error) || Clock::now() >= deadline) {
      co_return false;
    } else {
      co_await wait_until(port, WaitType::wait_write, deadline);
    }
  }
  co_return true;
}

}  // namespace

asio::awaitable<Bytes> read_serial_response(asio::posix::stream_descriptor& port, Duration timeout,
                                            const Bytes* terminator) {
  const Clock::time_point deadline = deadline_after(Clock::now(), timeout);
  ResponseCollector response(terminator);
  std::array<std::uint8_t, kReadChunkBytes> chunk{};
  std::optional<std::size_t> left_at_deadline;  // set once the deadline is seen passed
  for (;;) {
    if (!left_at_deadline && Clock::now() >= deadline) left_at_deadline = bytes_queued(port);
    std::size_t want = response.room();
    if (left_at_deadline) {
      if (*left_at_deadline == 0) break;
      want = std::min(want, *left_at_deadline);
    }
    asio::error_code error;
    const std::size_t got = port.read_some(asio::buffer(chunk.data(), want), error);
    if (!error) {
      if (left_at_deadline) *left_at_deadline -= got;
      if (response.append(std::span(chunk.data(), got))) break;
    } else if (error == asio::error::interrupted) {
      continue;
    } else if (!would_block(error) || left_at_deadline) {
      break;  // the end of the stream, a failure, or nothing more that arrived in time
    } else {
      co_await wait_until(port, WaitType::wait_read, deadline);
    }
  }
  co_return response.take();
}

asio::awaitable<ProbeOutcome> serial_probe_port_async(std::string path, SharedProbeOptions options) {
  const std::vector<std::uint32_t>& rates = options->baud_rates;
  if (rates.empty()) co_return NoResponse{};
  auto settings = serial_port_settings(path, rates.front(), options->line);
  if (!settings) co_return Failed{std::move(settings.error())};
  platform::SystemResult<platform::SerialStream> stream =
      platform::SerialStream::open(co_await asio::this_coro::executor, *settings);
  if (!stream) co_return Failed{serial_port_error(stream.error())};

  const Bytes& command = *options->probe_command;
  std::uint32_t rate_in_force = rates.front();
  for (const std::uint32_t rate : rates) {
    if (is_cancelled(options->cancellation_token)) co_return NoResponse{};
    if (rate != rate_in_force) {
      if (!stream->set_baud_rate(rate)) continue;
      rate_in_force = rate;
    }
    (void)stream->clear_input();
    if (!command.empty()) {
      const Clock::time_point write_deadline = deadline_after(Clock::now(), options->timeout);
      if (!co_await write_command(stream->descriptor(), command, write_deadline)) continue;
    }
    Bytes response = co_await read_serial_response(stream->descriptor(), options->timeout,
                                                   value_or_null(options->response_terminator));
    if (!response_accepted(response, value_or_null(options->response_filter))) continue;
    co_return Found{make_serial_match(std::move(path), std::move(response), rate, options->line)};
  }
  co_return NoResponse{};
}

}  // namespace zelkor::serial
