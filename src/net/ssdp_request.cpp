#include "net/ssdp_request.hpp"

namespace zelkor::net {
namespace {

constexpr std::string_view kMsearchRequest =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 1\r\n"
    "ST: ssdp:all\r\n"
    "\r\n";
static_assert(kMsearchRequest.size() == 94);

}  // namespace

std::string_view ssdp_msearch_request() noexcept { return kMsearchRequest; }

}  // namespace zelkor::net
