"""EN 1992-1-1 Annex B creep coefficient: 200,000 evaluations through
Concrete.creep_coefficient against the same grid evaluated with the peer
package structuralcodes (scalar calls, as a phasing loop would make them).
Prints both times and the ratio."""
import itertools
import time

import tavo

try:
    import structuralcodes.codes.ec2_2004 as ec2
except ImportError:  # pragma: no cover - the peer is optional
    ec2 = None

T0S = [3.0, 7.0, 14.0, 28.0, 56.0, 90.0, 180.0, 365.0]
DURATIONS = [0.5 * 1.05**k for k in range(250)]
REPEAT = 100  # 8 x 250 x 100 = 200,000 evaluations


def run_tavo():
    c = tavo.Concrete("ec2", 35.0, rh=60.0, h0=300.0)
    phi = c.creep_coefficient
    t = time.perf_counter()
    s = 0.0
    for _ in range(REPEAT):
        for t0, d in itertools.product(T0S, DURATIONS):
            s += phi(t0 + d, t0)
    return time.perf_counter() - t, s


def run_peer():
    fcm, rh, h0 = 43.0, 60.0, 300.0
    a1, a2, a3 = ec2.alpha_1(fcm), ec2.alpha_2(fcm), ec2.alpha_3(fcm)
    t = time.perf_counter()
    s = 0.0
    for _ in range(REPEAT):
        for t0, d in itertools.product(T0S, DURATIONS):
            phi0 = ec2.phi_0(ec2.phi_RH(h0, fcm, rh, a1, a2), ec2.beta_fcm(fcm), ec2.beta_t0(ec2.t0_adj(t0, 0.0)))
            s += ec2.phi(phi0, ec2.beta_c(t0, t0 + d, ec2.beta_H(h0, fcm, rh, a3)))
    return time.perf_counter() - t, s


if __name__ == "__main__":
    tt, st = run_tavo()
    print(f"tavo            {tt:.3f} s  ({len(T0S) * len(DURATIONS) * REPEAT} evaluations)")
    if ec2 is None:
        print("structuralcodes not installed: no ratio")
    else:
        tp, sp = run_peer()
        print(f"structuralcodes {tp:.3f} s")
        print(f"ratio peer/tavo {tp / tt:.1f}  (sums agree to {abs(st - sp) / abs(sp):.1e})")
