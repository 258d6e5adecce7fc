// fuzz-sources: src/platform/neighbour_dump.cpp
// The neighbour dump reader on arbitrary bytes: no read outside the input (AddressSanitizer), no
// undefined behaviour, and results that keep the reader's promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/neighbour_dump.hpp"

namespace {

void check(const zelkor::platform::NeighbourDump& dump, std::size_t size) {
  using zelkor::platform::DumpStatus;
  // Every record takes at least a netlink header and an ndmsg.
  if (dump.records.size() > size / 28) std::abort();
  for (const auto& record : dump.records) {
    if (record.destination_length > record.destination.size()) std::abort();
    if (record.link_address_length > record.link_address.size()) std::abort();
  }
  const bool has_error = dump.status == DumpStatus::KernelError;
  if (has_error != (dump.error != 0)) std::abort();
  if (has_error && (dump.error < 1 || dump.error > 4095)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check(zelkor::platform::parse_neighbour_dump(bytes), size);
  check(zelkor::platform::parse_neighbour_dump(bytes, 0), size);
  return 0;
}
