"""The sparse peers at their fastest, as a user who times them would call
them, for every benchmark that quotes a ratio against them.

MKL Pardiso is called directly through the library pypardiso loads: real
symmetric positive definite (mtype 2), the upper triangle in CSR with
zero-based indices, METIS nested dissection (iparm[1] = 2 on one thread,
its parallel version iparm[1] = 3 on more: on 8 threads it takes Pardiso's
analysis of the 46k-DOF lattice of bench/statics_scaling.py from 0.31 to
0.13 s and of the 115k-DOF one from 0.9 to 0.4 s; on one thread the two are
alike), no iterative refinement (iparm[7] = 0: pypardiso's defaults add two steps to
every solve), the pivot perturbation of a symmetric matrix (iparm[9] = 8),
no matrix check, and its analysis (phase 11), numeric factor (22) and solve
(33) called apart. CHOLMOD (scikit-sparse) is supernodal, with the METIS or
the AMD ordering: a benchmark runs both and keeps the better. Threads are
the caller's (MKL_NUM_THREADS, OMP_NUM_THREADS, OPENBLAS_NUM_THREADS set
before the process starts, peer_env); Pardiso's is also fixed through MKL
itself. Each library keeps its own wait and dynamic-thread policies.

A benchmark times every peer twice in one process: cold, its first call (a
library's start-up and its threads' first spin-up counted with it), and
warm, a second call on a new solver object (MODES), and prints both.
"""
import ctypes
import os

import numpy as np
import scipy.sparse as sp


MODES = ("warm", "cold")

# The variables that set a library's wait and dynamic-thread policies
# (OpenMP, MKL, GNU and Intel OpenMP runtimes): a peer is timed with its
# own defaults, as a user who times it runs it; a policy forced on it would
# time it below its best on a quiet machine.
POLICY_VARS = ("OMP_WAIT_POLICY", "MKL_DYNAMIC", "GOMP_SPINCOUNT", "KMP_BLOCKTIME")


def peer_env(threads, **extra):
    """The environment of a child process that runs a peer on `threads`
    threads: the thread counts set, the policy variables left to each
    library's default; `extra` added last."""
    t = str(threads)
    env = dict(os.environ, OPENBLAS_NUM_THREADS=t, MKL_NUM_THREADS=t, OMP_NUM_THREADS=t)
    for var in POLICY_VARS:
        env.pop(var, None)
    env.update({k: str(v) for k, v in extra.items()})
    return env


class Pardiso:
    """Pardiso on one SPD matrix. `k` is the whole symmetric matrix (any
    scipy sparse format) or, with upper=True, its upper triangle in CSR."""

    def __init__(self, k, threads=None, upper=False):
        import pypardiso

        self.lib = pypardiso.PyPardisoSolver().libmkl
        if threads:
            self.lib.MKL_Set_Num_Threads(ctypes.c_int(int(threads)))
        parallel = int(threads or self.lib.MKL_Get_Max_Threads()) > 1
        ku = k if upper else sp.triu(k, format="csr")
        ku = sp.csr_matrix(ku)
        ku.sort_indices()
        self.n = ku.shape[0]
        self.ptr = ku.indptr.astype(np.int32)
        self.idx = ku.indices.astype(np.int32)
        self.val = np.ascontiguousarray(ku.data, dtype=np.float64)
        self.pt = np.zeros(64, np.int64)
        self.iparm = np.zeros(64, np.int32)
        self.iparm[0] = 1    # these values, not the defaults
        self.iparm[1] = 3 if parallel else 2  # METIS nested dissection, parallel on several threads
        self.iparm[7] = 0    # no iterative refinement
        self.iparm[9] = 8    # pivot perturbation 1e-8 (symmetric)
        self.iparm[17] = -1  # report the entries of the factor
        self.iparm[34] = 1   # zero-based indices

    def _call(self, phase, b=None, x=None):
        i32 = ctypes.c_int32
        pi = ctypes.POINTER(i32)
        nrhs = 1 if b is None or b.ndim == 1 else b.shape[1]
        err = i32(0)
        self.lib.pardiso(self.pt.ctypes.data_as(ctypes.POINTER(ctypes.c_int64)), ctypes.byref(i32(1)),
                         ctypes.byref(i32(1)), ctypes.byref(i32(2)), ctypes.byref(i32(phase)),
                         ctypes.byref(i32(self.n)), self.val.ctypes.data_as(ctypes.c_void_p),
                         self.ptr.ctypes.data_as(pi), self.idx.ctypes.data_as(pi), None, ctypes.byref(i32(nrhs)),
                         self.iparm.ctypes.data_as(pi), ctypes.byref(i32(0)),
                         None if b is None else b.ctypes.data_as(ctypes.c_void_p),
                         None if x is None else x.ctypes.data_as(ctypes.c_void_p), ctypes.byref(err))
        if err.value != 0:
            raise RuntimeError(f"Pardiso phase {phase}: error {err.value}")

    def analyse(self):
        self._call(11)

    def factor(self):
        self._call(22)

    @property
    def factor_entries(self):
        return int(self.iparm[17])

    def solve(self, b):
        """K^-1 b for a vector or a block of columns (a new array)."""
        b = np.asfortranarray(b, dtype=np.float64)
        x = np.zeros_like(b, order="F")
        self._call(33, b, x)
        return x

    def release(self):
        self._call(-1)


class Cholmod:
    """CHOLMOD's supernodal Cholesky of the whole symmetric matrix `k`, with
    the "metis" or "amd" ordering."""

    def __init__(self, k, ordering):
        self.k = sp.csc_matrix(k)
        self.ordering = ordering
        self.f = None

    def analyse(self):
        from sksparse.cholmod import analyze

        self.f = analyze(self.k, mode="supernodal", ordering_method=self.ordering)

    def factor(self):
        self.f.cholesky_inplace(self.k)

    def solve(self, b):
        return np.asarray(self.f(np.asfortranarray(b)))

    def release(self):
        self.f = None
