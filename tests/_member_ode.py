"""The buckling loads and bending frequencies of one straight member from
its differential equations, by Chebyshev collocation: an oracle that shares
nothing with the engine's bars (no shape functions, no interior modes, no
quadrature). Its rigidities, masses and axial force are functions of the
relative abscissa xi along it; the sections' laws of add_section_var_lin and
add_section_var_para are given here too.

A slender member (no shear rigidity) is solved in its mixed form, the
deflection w and the bending moment M = EI w'' as unknowns (buckling:
M'' = -lambda (P w')', vibration: M'' = omega^2 (rho A w - (rho I w')')); a
shear-flexible one in Timoshenko's, the deflection w and the section's turn
psi (buckling: (GA (w' - psi))' = lambda (P w')', (EI psi')' + GA (w' - psi)
= 0; vibration with rho A and rho I on w and psi), P the compression. Both
are second order in their unknowns, so the collocation keeps its digits:
parts in 1e9 at 64 points for the haunches here, against their shooting
(DOP853) solution. A member's motion along its axis and its twist are the
wave equation's, -(R u')' = omega^2 I u, solved the same way (rod_omegas)."""
import numpy as np
import scipy.linalg as sl


def _cheb(n):
    x = np.cos(np.pi * np.arange(n + 1) / n)
    c = np.hstack([2.0, np.ones(n - 1), 2.0]) * (-1.0) ** np.arange(n + 1)
    dx = np.subtract.outer(x, x)
    d = np.outer(c, 1.0 / c) / (dx + np.eye(n + 1))
    return d - np.diag(d.sum(axis=1)), x


def member_eigenvalues(length, ei, ga, rho_a, rho_i, compression=None, ends=("pinned", "pinned"), points=64, count=3):
    """The `count` lowest buckling multipliers of `compression` (a function
    of xi, given) or, without it, the lowest bending angular frequencies.
    `ga` None: a slender member. `ends`: "pinned" (deflection and moment
    nil) or "clamped" (deflection and turn nil) at xi = 0 and xi = 1."""
    d, t = _cheb(points)
    xi = (1.0 - t) / 2.0  # point 0 at xi = 0
    dx = -2.0 * d  # d/dxi
    n = points + 1
    eye, zero = np.eye(n), np.zeros((n, n))
    ei0 = ei(0.5)
    e = ei(xi) / ei0
    if compression is not None:
        p0 = np.max(np.abs(compression(xi)))
        scale, f = ei0 / (p0 * length**2), compression(xi) / p0
    else:
        m0 = rho_a(0.5)
        scale, ra, ri = ei0 / (m0 * length**4), rho_a(xi) / m0, rho_i(xi) / (m0 * length**2)
    if ga is None:
        # Unknowns w and m = M / EI0: w'' - m / e = 0, then the moment's equation.
        a = np.block([[dx @ dx, -np.diag(1.0 / e)], [zero, -dx @ dx]])
        if compression is not None:
            b = np.block([[zero, zero], [dx @ np.diag(f) @ dx, zero]])
        else:
            a[n:, n:] = dx @ dx
            b = np.block([[zero, zero], [np.diag(ra) - dx @ np.diag(ri) @ dx, zero]])
        turn = lambda i: np.hstack([dx[i], np.zeros(n)])
        moment = lambda i: np.hstack([np.zeros(n), eye[i]])
    else:
        # Unknowns w and u = L psi, gamma L = w' - u.
        g = ga(xi) * length**2 / ei0
        gw, gu = np.diag(g) @ dx, -np.diag(g)
        a = np.block([[-dx @ gw, -dx @ gu], [-gw, -dx @ np.diag(e) @ dx - gu]])
        if compression is not None:
            b = np.block([[-dx @ np.diag(f) @ dx, zero], [zero, zero]])
        else:
            b = np.block([[np.diag(ra), zero], [zero, np.diag(ri)]])
        turn = lambda i: np.hstack([np.zeros(n), eye[i]])
        moment = lambda i: np.hstack([np.zeros(n), (np.diag(e) @ dx)[i]])
    for i, end in ((0, ends[0]), (points, ends[1])):
        a[i], b[i] = np.hstack([eye[i], np.zeros(n)]), 0.0
        a[n + i], b[n + i] = (moment(i) if end == "pinned" else turn(i)), 0.0
    ev = sl.eigvals(a, b)
    ev = ev[np.isfinite(ev)]
    ev = np.sort(ev[(np.abs(ev.imag) <= 1e-8 * np.abs(ev.real)) & (ev.real > 0)].real)[:count] * scale
    return ev if compression is not None else np.sqrt(ev)


def rod_omegas(length, rigidity, inertia, ends=("clamped", "free"), tip=0.0, points=64, count=3):
    """The `count` lowest angular frequencies of a member moving along its
    axis (rigidity E A, inertia rho A) or twisting about it (G J, rho I_p),
    both functions of xi: -(R u')' = omega^2 I u, by the same collocation.
    `ends`: "clamped" (u nil) or "free" (R u' nil) at xi = 0 and xi = 1; a
    free extremity carries `tip`, a mass (or a moment of inertia) whose
    inertia its end force R u' / L drives."""
    d, t = _cheb(points)
    xi = (1.0 - t) / 2.0  # point 0 at xi = 0
    dx = -2.0 * d / length  # d/dx
    n = points + 1
    a = -dx @ np.diag(rigidity(xi)) @ dx
    b = np.diag(inertia(xi)).astype(float)
    for i, end, sign in ((0, ends[0], -1.0), (points, ends[1], 1.0)):
        b[i] = 0.0
        if end == "clamped":
            a[i] = np.eye(n)[i]
        else:
            a[i] = sign * rigidity(xi[i]) * dx[i]
            b[i, i] = tip if i == points else 0.0
    ev = sl.eigvals(a, b)
    ev = ev[np.isfinite(ev)]
    ev = np.sort(ev[(np.abs(ev.imag) <= 1e-8 * np.abs(ev.real)) & (ev.real > 0)].real)[:count]
    return np.sqrt(ev)


def linear_law(origin, extremity, cubic=False):
    """add_section_var_lin's law of one property: linear, or the cube of the
    linear law of its cube root (the inertia about the height)."""
    if cubic:
        a, b = np.cbrt(origin), np.cbrt(extremity)
        return lambda xi: (a + (b - a) * xi) ** 3
    return lambda xi: origin + (extremity - origin) * xi


def parabolic_law(origin, mid, extremity):
    """add_section_var_para's law of one property: the reciprocal of the
    parabola through its reciprocals at 0, 0.5 and 1."""
    c = np.polyfit([0.0, 0.5, 1.0], [1.0 / origin, 1.0 / mid, 1.0 / extremity], 2)
    return lambda xi: 1.0 / np.polyval(c, xi)
