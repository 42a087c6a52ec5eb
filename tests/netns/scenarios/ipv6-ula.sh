#!/bin/bash
# Two hosts with IPv6 only, with a unique local prefix: discovery, a download,
# its checksum, Stop and the peer's removal. See ../ipv6-exchange.bash.
exec bash "$(dirname "$0")/../ipv6-exchange.bash" ipv6-ula
