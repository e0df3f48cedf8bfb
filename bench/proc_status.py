"""Resident sizes of the running process, for the benchmarks' peak memory."""


def status_kb(key):
    """kB of one line of /proc/self/status ("VmRSS", "VmHWM"); 0 when absent."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return float(line.split(":")[1].split()[0])
    return 0.0
