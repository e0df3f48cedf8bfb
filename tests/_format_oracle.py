"""The number text of result tables and reports, written here from Python's
own correctly rounded '.6f' formatting, as an oracle independent of the
engine's formatter."""
import math


def fv(x):
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "+inf" if x > 0 else "-inf"
    if x == 0.0:
        x = 0.0  # an exact -0.0 loses its sign; -1e-7 keeps it ("-0.0")
    s = f"{x:.6f}".rstrip("0").rstrip(".")
    return s if "." in s else s + ".0"
