"""Shows what zelkor offers: its names, the host's subnets, the machine's serial ports and a
sweep of loopback addresses.

Everything here stays on this machine: reading the subnets sends nothing, the serial listing
reads /sys/class/tty and opens no port, and the sweep covers only 127.0.0.0/29, where a listener
of our own answers.
"""

import socket

import zelkor

print("zelkor exports:", ", ".join(zelkor.__all__))
print("local subnets:", zelkor.local_subnets())
# Without a probe command the ports are only listed, never opened.
print("serial ports:", ", ".join(port.address for port in zelkor.SerialDiscovery().discover()) or "none")

with socket.socket() as device:
    device.bind(("127.0.0.3", 0))
    device.listen()
    port = device.getsockname()[1]
    sweep = zelkor.TcpDiscovery(port=port, subnets=["127.0.0.0/29"], use_mdns=False, use_ssdp=False)
    for match in sweep.discover():
        print(match)
        print("  host:", match.host, " port:", match.port, " bus_params:", match.bus_params())
