"""Shows what zelkor offers: its names and one device record."""

import zelkor

print("zelkor exports:", ", ".join(zelkor.__all__))

match = zelkor.DeviceMatch(zelkor.Transport.Tcp, "127.0.0.1:502", b"OK", {"source": "example"})
print(match)
print("  host:", match.host, " port:", match.port, " bus_params:", match.bus_params())
