#pragma once
// A running sum kept as in twice the working precision: every product and
// every addition split exactly into its rounded value and its error (a fused
// multiply-add, the two-sum), the errors gathered apart and added last. For
// quadratic forms whose terms cancel far below their own size, as a
// stiffness does on a smooth mode: the result is then as if each term had
// been summed exactly and rounded once. The same terms in the same order
// give the same bits on every machine (the fused multiply-add is exact by
// definition).
#include <cmath>

namespace tavo {

struct TwicePreciseSum {
  double sum = 0.0, err = 0.0;

  void add(double t) {
    const double s = sum + t, back = s - sum;
    err += (sum - (s - back)) + (t - back);
    sum = s;
  }
  // x a y: a y split exactly, then x times its rounded part split exactly;
  // x times the small part is rounded once, a term of eps^2 of the product.
  void add_product(double x, double a, double y) {
    const double ah = a * y, al = std::fma(a, y, -ah);
    const double th = x * ah, tl = std::fma(x, ah, -th);
    add(th);
    err += std::fma(x, al, tl);
  }
  // Another sum's value carried whole.
  void add(const TwicePreciseSum& o) {
    add(o.sum);
    err += o.err;
  }
  double value() const { return sum + err; }
};

}  // namespace tavo
