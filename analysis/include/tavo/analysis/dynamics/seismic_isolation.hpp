#pragma once
// Seismic isolation bearings as standalone calculators: the bilinear
// lead-rubber bearing (AASHTO Guide Specifications for Seismic Isolation
// Design / EN 15129) and the strain-dependent high-damping-rubber bearing.
// Every device datum is required: there is no default rubber law, stiffness
// or strength.
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tavo/model/services/result.hpp"

namespace tavo::analysis {

// Invariants: all finite, k2 >= 0, k1 > k2, qd > 0.
struct BilinearLrb {
  double k1;  // elastic stiffness (N/m)
  double k2;  // post-yield stiffness (N/m)
  double qd;  // characteristic strength Qd (N)
};

struct HdrStrainRow {
  double gamma;  // shear strain, finite and >= 0
  double g;      // shear modulus G(gamma) (Pa), finite and > 0
  double xi;     // equivalent viscous damping ratio, 0 <= xi < 1
};

// Invariants: area and tr finite and > 0; at least one row; strains strictly
// ascending.
struct Hdr {
  std::vector<HdrStrainRow> table;
  double area;  // bonded plan area A (m2)
  double tr;    // total rubber thickness Tr (m)
};

struct DeviceRequiredParameter {
  std::string text;
};
struct StrainOutsideTable {
  double gamma, first, last;
};
struct FullCouplingRejected {
  std::string device;
};
using IsolationDeviceError =
    std::variant<DeviceRequiredParameter, StrainOutsideTable, FullCouplingRejected>;
std::string to_string(const IsolationDeviceError& e);

template <class T>
using IsoResult = Result<T, IsolationDeviceError>;

IsoResult<BilinearLrb> compute_bilinear_lrb(double k1, double k2, double qd);
IsoResult<BilinearLrb> compute_bilinear_lrb_from_yield(double k2, double fy, double dy);

double lrb_dy(const BilinearLrb& b);  // Qd / (k1 - k2)
double lrb_fy(const BilinearLrb& b);  // dy * k1
// Equivalent-linear values at cyclic amplitude d (AASHTO eqs. 3-1, 3-3a, 1-1).
IsoResult<double> lrb_k_eff(const BilinearLrb& b, double d);
IsoResult<double> lrb_edc(const BilinearLrb& b, double d);
IsoResult<double> lrb_xi_eff(const BilinearLrb& b, double d);

struct LrbHistory {
  std::vector<double> forces;  // total force k2*d + q at each displacement
  std::vector<double> q;       // hysteretic (elastic-perfectly-plastic) component
  double area = 0.0;           // trapezoidal loop integral of F dd along the path
};
// Exact bilinear hysteresis along a displacement path, from rest or from the
// hysteretic force q0 (clamped to [-Qd, Qd]).
IsoResult<LrbHistory> bilinear_lrb_history(const BilinearLrb& b, std::span<const double> disp,
                                           std::optional<double> q0);

IsoResult<Hdr> compute_hdr_bearing(double area, double tr, std::vector<HdrStrainRow> table);
IsoResult<double> hdr_shear_strain(const Hdr& h, double d);  // d / Tr
// Linear interpolation in the strain table; no extrapolation.
IsoResult<double> hdr_g_at(const Hdr& h, double gamma);
IsoResult<double> hdr_xi_at(const Hdr& h, double gamma);
IsoResult<double> hdr_k_eff(const Hdr& h, double d);
IsoResult<double> hdr_xi_eff(const Hdr& h, double d);
IsoResult<double> hdr_edc(const Hdr& h, double d);

// The named boundary: a yielding device coupled into the time integrator.
IsolationDeviceError isolation_full_nl_coupling_reject(std::string device);

}  // namespace tavo::analysis
