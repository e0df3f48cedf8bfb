"""Calling-convention overhead: 1,000,000 Model.add_node calls against a Python
method doing the same bookkeeping in a list. Prints both times and the ratio."""
import time

import tavo

N = 1_000_000


class PyNodes:
    def __init__(self):
        self.nodes = []
        self.next_id = 1

    def add_node(self, x, y, z):
        nid = self.next_id
        self.nodes.append((nid, (float(x), float(y), float(z))))
        self.next_id += 1
        return nid


def run(model):
    add = model.add_node
    t0 = time.perf_counter()
    for i in range(N):
        add(float(i), 0.0, 1.0)
    return time.perf_counter() - t0


def run_kw(model):
    add = model.add_node
    t0 = time.perf_counter()
    for i in range(N):
        add(x=float(i), y=0.0, z=1.0)
    return time.perf_counter() - t0


def empty_loop():
    t0 = time.perf_counter()
    for i in range(N):
        float(i)
    return time.perf_counter() - t0


base = empty_loop()
t_tavo = run(tavo.Model())
t_py = run(PyNodes())
t_tavo_kw = run_kw(tavo.Model())
print(f"loop alone          : {base / N * 1e9:7.1f} ns/call")
print(f"tavo add_node       : {t_tavo / N * 1e9:7.1f} ns/call ({(t_tavo - base) / N * 1e9:.1f} ns over the loop)")
print(f"tavo add_node (kw)  : {t_tavo_kw / N * 1e9:7.1f} ns/call")
print(f"python add_node     : {t_py / N * 1e9:7.1f} ns/call")
print(f"ratio tavo/python   : {t_tavo / t_py:.2f}")
