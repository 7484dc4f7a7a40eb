#!/usr/bin/python3
# One side of a SPAKE2 exchange with the python `spake2` package, for the
# interoperability test: prints its 33-byte message in hex, reads the peer's
# from stdin, prints the shared key in hex (or "error" and exits 1).
import sys

from spake2 import SPAKE2_A, SPAKE2_B

side, password, id_a, id_b = sys.argv[1:5]
kind = SPAKE2_A if side == "A" else SPAKE2_B
peer = kind(password.encode(), idA=id_a.encode(), idB=id_b.encode())
print(peer.start().hex(), flush=True)
inbound = bytes.fromhex(sys.stdin.readline().strip())
try:
    key = peer.finish(inbound)
except Exception as e:  # any refusal of the package counts as a failed exchange
    print("error", type(e).__name__, flush=True)
    sys.exit(1)
print(key.hex(), flush=True)
