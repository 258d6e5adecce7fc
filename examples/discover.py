"""Shows what zelkor offers: its names, the host's subnets and one device record.

Reading the subnets sends nothing: it only lists the interface addresses.
"""

import zelkor

print("zelkor exports:", ", ".join(zelkor.__all__))
print("local subnets:", zelkor.local_subnets())

match = zelkor.DeviceMatch(zelkor.Transport.Tcp, "127.0.0.1:502", b"OK", {"source": "example"})
print(match)
print("  host:", match.host, " port:", match.port, " bus_params:", match.bus_params())
