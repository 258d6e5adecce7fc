#include "platform/serial_stream.hpp"

#include "platform/port_descriptors.hpp"
#include "platform/tty_line.hpp"
#include "platform/tty_open.hpp"

namespace zelkor::platform {

SystemResult<SerialStream> SerialStream::open(const asio::any_io_executor& executor,
                                              const SerialPortSettings& settings) {
  SystemResult<ExclusiveTty> tty = open_exclusive_tty(settings);
  if (!tty) return std::unexpected(tty.error());
  asio::posix::stream_descriptor descriptor(executor);
  asio::error_code error;
  descriptor.assign(tty->get(), error);
  if (error) return std::unexpected(error);
  SerialStream stream(std::move(descriptor));
  (void)tty->release();  // the stream lets go of the tty and closes it from here on
  // assign() does not look at O_NONBLOCK; without this, Asio's synchronous calls would block.
  stream.descriptor_.non_blocking(true, error);
  if (error) return std::unexpected(error);
  return stream;
}

SerialStream::~SerialStream() {
  if (!descriptor_.is_open()) return;  // moved from
  asio::error_code ignored;
  descriptor_.cancel(ignored);
  const int fd = descriptor_.native_handle();
  close_port_fd(
      fd,
      [&] {
        let_go_of_tty(fd);
        descriptor_.close(ignored);
      },
      [&] { (void)descriptor_.release(); });
}

SystemResult<void> SerialStream::set_baud_rate(std::uint32_t rate) {
  return set_line_rate(descriptor_.native_handle(), rate);
}

SystemResult<void> SerialStream::clear_input() { return discard_input(descriptor_.native_handle()); }

}  // namespace zelkor::platform
