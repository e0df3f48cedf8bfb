// Creep coefficient and free shrinkage, one formula family per code.
#include <cmath>

#include "tavo/model/materials/hereditary.hpp"

namespace tavo::hereditary {

namespace {

using Law = TimeDependentConcrete;

// The enum value is the table index, so the three-entry tables below must list their values in the
// order Slow, Normal, Rapid.
int cement_index(Cement c) { return static_cast<int>(c); }

// Exponent alpha of the loading-age correction (EN 1992-1-1 B.9).
double alpha_cement(Cement c) {
  constexpr double a[] = {-1.0, 0.0, 1.0};
  return a[cement_index(c)];
}

// Reinforcement divisor 1 + n rho_s of the codes that account for the steel.
double divisor(const Law& law) {
  // Codes outside this list ignore rho_s. With n unset, fck = 30 and rho_s = 0.01 the divisor is 1
  // + 15 * 0.01 = 1.15.
  switch (law.code) {
    case ConcreteCode::Fib2010:
    case ConcreteCode::AciB3:
    case ConcreteCode::Bhp1:
    case ConcreteCode::Bhp2:
    case ConcreteCode::Ec2Bhp1:
    case ConcreteCode::Ec2Bhp2:
      return 1.0 + default_modular_ratio(law) * law.rho_s;
    default:
      return 1.0;
  }
}

// BPEL mean radius rm' in cm.
double mean_radius(const Law& law) { return law.rm > 0.0 ? law.rm : law.h0 / 20.0; }

// Loading age adjusted for the cement class (EN 1992-1-1 B.9, MC2010 5.1-73).
double adjusted_t0(const Law& law, double t0) {
  // Slow cement makes the concrete count as younger, rapid as older, and normal leaves t0 alone:
  // 28 days become about 24.2, 32.5 and 28. The floor of half a day bounds the creep of very early
  // loading.
  return std::fmax(t0 * std::pow(9.0 / (2.0 + std::pow(t0, 1.2)) + 1.0, alpha_cement(law.cement)),
                   0.5);
}

// ---------------------------------------------------------------- EN 1992-1-1 Annex B

double phi_ec2(const Law& law, double t, double t0) {
  double fcm = hereditary::fcm(law);
  double rh = law.rh;
  // Positive here, because creep_coefficient() returns before the call when t <= t0; the
  // fractional power at the end relies on it.
  double delta = t - t0;
  double h13 = std::pow(law.h0, 1.0 / 3.0);
  double phi_rh, beta_h;
  double rh_term = std::pow(0.012 * rh, 18.0);
  // At fcm = 35 the factors a1, a2 and a3 of the other branch equal 1, so the two branches meet
  // without a jump.
  if (fcm <= 35.0) {
    phi_rh = 1.0 + (1.0 - rh / 100.0) / (0.1 * h13);
    beta_h = std::fmin(1.5 * (1.0 + rh_term) * law.h0 + 250.0, 1500.0);
  } else {
    double a1 = std::pow(35.0 / fcm, 0.7);
    double a2 = std::pow(35.0 / fcm, 0.2);
    double a3 = std::pow(35.0 / fcm, 0.5);
    phi_rh = (1.0 + a1 * (1.0 - rh / 100.0) / (0.1 * h13)) * a2;
    beta_h = std::fmin(1.5 * (1.0 + rh_term) * law.h0 + 250.0 * a3, 1500.0 * a3);
  }
  double beta_fcm = 16.8 / std::sqrt(fcm);
  double beta_t0 = 1.0 / (0.1 + std::pow(adjusted_t0(law, t0), 0.2));
  // The last factor climbs from 0 towards 1, so the coefficient tends to the product of the first
  // three.
  return phi_rh * beta_fcm * beta_t0 * std::pow(delta / (beta_h + delta), 0.3);
}

double shrinkage_ec2(const Law& law, double tp, double d) {
  constexpr double k_ds1[] = {467.5, 561.0, 748.0};  // 0.85 (220 + 110 alpha_ds1)
  constexpr double k_ds2[] = {0.13, 0.12, 0.11};
  double fcm = hereditary::fcm(law);
  int ci = cement_index(law.cement);
  // Table 3.3, k_h against h0.
  double h0 = law.h0;
  // k_h is linear between the table points: h0 = 250 mm gives 0.85 - 0.5 * 0.10 = 0.80. Beyond the
  // table it stays at its end values.
  double kh;
  if (h0 <= 100.0)
    kh = 1.0;
  else if (h0 <= 200.0)
    kh = 1.0 + (h0 - 100.0) / 100.0 * (0.85 - 1.0);
  else if (h0 <= 300.0)
    kh = 0.85 + (h0 - 200.0) / 100.0 * (0.75 - 0.85);
  else if (h0 <= 500.0)
    kh = 0.75 + (h0 - 300.0) / 200.0 * (0.70 - 0.75);
  else
    kh = 0.70;
  // Testing d first keeps 0/0 out of the result should h0 be zero as well.
  double beta_ds = d == 0.0 ? 0.0 : d / (d + 0.04 * std::pow(h0, 1.5));
  double rh = law.rh / 100.0;
  double eps_cd = 1.55 * (1.0 - rh * rh * rh) * k_ds1[ci] * std::exp(-k_ds2[ci] * fcm / 10.0) *
                  1e-6 * kh * beta_ds;
  // Autogenous part: it runs from age 0 through tp, whereas the drying part runs from ts through
  // d. With fck = 30 it tends to 2.5e-6 * 20 = 50e-6.
  double eps_ca = 2.5e-6 * std::fmax(law.fck - 10.0, 0.0) * (1.0 - std::exp(-0.2 * std::sqrt(tp)));
  return eps_ca + eps_cd;
}

// ---------------------------------------------------------------- CEB-FIP MC 1990

double phi_ceb90(const Law& law, double t, double t0) {
  double fcm = hereditary::fcm(law);
  double rh = law.rh;
  double delta = t - t0;
  double phi_rh = 1.0 + (1.0 - rh / 100.0) / (0.46 * std::pow(law.h0 / 100.0, 1.0 / 3.0));
  double beta_fcm = 5.3 / std::sqrt(fcm / 10.0);
  // The loading age enters as given here; the cement class has no influence on this coefficient.
  double beta_t0 = 1.0 / (0.1 + std::pow(t0, 0.2));
  double beta_h =
      std::fmin(150.0 * (1.0 + std::pow(1.2 * rh / 100.0, 18.0)) * law.h0 / 100.0 + 250.0, 1500.0);
  return phi_rh * beta_fcm * beta_t0 * std::pow(delta / (beta_h + delta), 0.3);
}

double shrinkage_ceb90(const Law& law, double d) {
  constexpr double beta_sc10[] = {40.0, 50.0, 80.0};
  double fcm = hereditary::fcm(law);
  double rh = law.rh / 100.0;
  double beta_rh = law.rh < 99.0 ? 1.55 * (1.0 - rh * rh * rh) : -0.25;  // swelling in water
  double beta_s = d == 0.0 ? 0.0 : std::sqrt(d / (0.035 * law.h0 * law.h0 + d));
  // Shortening is positive, so the negative beta_rh yields swelling. For normal cement and fcm =
  // 38 the bracket is 160 + 50 * (9 - 3.8) = 420 microstrain.
  return (160.0 + beta_sc10[cement_index(law.cement)] * (9.0 - fcm / 10.0)) * 1e-6 * beta_rh *
         beta_s;
}

// ---------------------------------------------------------------- fib Model Code 2010

double phi_fib2010(const Law& law, double t, double t0) {
  double fcm = hereditary::fcm(law);
  double delta = t - t0;
  double t0a = adjusted_t0(law, t0);
  double x = 30.0 / t0a + 0.035;
  // Basic creep grows with the logarithm of the load duration and has no final value, unlike the
  // drying part below, whose time factor tends to 1.
  double phi_bc = 1.8 / std::pow(fcm, 0.7) * std::log(x * x * delta + 1.0);
  double af = std::pow(35.0 / fcm, 0.5);
  double beta_h = std::fmin(1.5 * law.h0 + 250.0 * af, 1500.0 * af);
  // The exponent itself depends on the loading age: the older the concrete at loading, the larger
  // gamma, up to the limit 1/2.3.
  double gamma = 1.0 / (2.3 + 3.5 / std::sqrt(t0a));
  double phi_dc = 412.0 / std::pow(fcm, 1.4) *
                  ((1.0 - law.rh / 100.0) / std::pow(0.1 * law.h0 / 100.0, 1.0 / 3.0)) *
                  (1.0 / (0.1 + std::pow(t0a, 0.2))) * std::pow(delta / (beta_h + delta), gamma);
  return (phi_bc + phi_dc) / divisor(law);
}

double shrinkage_fib2010(const Law& law, double tp, double d) {
  constexpr double alpha_as[] = {800.0, 700.0, 600.0};
  constexpr double alpha_ds2[] = {0.13, 0.12, 0.12};
  constexpr double k_ds1[] = {550.0, 660.0, 880.0};  // 220 + 110 alpha_ds1
  int ci = cement_index(law.cement);
  double fcm = hereditary::fcm(law);
  double r = (fcm / 10.0) / (6.0 + fcm / 10.0);
  // Basic shrinkage follows the age tp; the drying shrinkage below starts with d, after ts.
  double eps_cbs =
      alpha_as[ci] * std::pow(r, 2.5) * 1e-6 * (1.0 - std::exp(-0.2 * std::sqrt(tp)));
  double rh = law.rh / 100.0;
  double beta_ds = d == 0.0 ? 0.0 : std::sqrt(d / (0.035 * law.h0 * law.h0 + d));
  double eps_cds = k_ds1[ci] * std::exp(-alpha_ds2[ci] * fcm / 10.0) * 1e-6 * 1.55 *
                   (1.0 - rh * rh * rh) * beta_ds;
  return (eps_cbs + eps_cds) / divisor(law);
}

// ---------------------------------------------------------------- B3 (ACI modulus)

struct B3Drying {
  // Age at which drying starts and time scale of drying, both in days, then the ultimate shrinkage
  // as a strain before the humidity factor.
  double td, tau_sh, eps_sh_inf;
};

B3Drying b3_drying(const Law& law) {
  constexpr double alpha1[] = {0.85, 1.0, 1.1};
  // This law adds 8.3 MPa where fcm() adds 8. strength(), modulus() and creep_reference_modulus()
  // use the same 8.3 for AciB3, so the values have to change together.
  double fc = law.fck + 8.3;
  // A positive jp takes precedence over ts. The floor of one day keeps the negative power of td
  // finite when ts is 0.
  double td = law.jp > 0.0 ? law.jp : std::fmax(law.ts, 1.0);
  double tau_sh = 0.085 * std::pow(td, -0.08) * std::pow(fc, -0.25) * law.h0 * law.h0;
  // E(607)/E(t0 + tau_sh) correction of the ultimate shrinkage; the constant
  // is sqrt(607/(4 + 0.85*607)).
  double eps = alpha1[cement_index(law.cement)] *
               (0.019 * std::pow(law.w, 2.1) * std::pow(fc, -0.28) + 270.0) * 1e-6 *
               1.0804720932191663 /
               std::sqrt((tau_sh + td) / (0.85 * (tau_sh + td) + 4.0));
  return {td, tau_sh, eps};
}

// Progress of drying at age x: 0 up to td, then rising towards 1. One tau_sh after td it has
// reached tanh(1), about 0.76.
double b3_s(const B3Drying& dr, double x) {
  return std::tanh(std::sqrt(std::fmax(x - dr.td, 0.0) / dr.tau_sh));
}

// Adds up the creep compliance from the terms q2 to q5, then scales it by the reference modulus to
// obtain a coefficient like those of the other codes.
double phi_b3(const Law& law, double t, double t0) {
  double fc = law.fck + 8.3;
  double delta = t - t0;
  double q2 = 1.854e-4 * std::sqrt(law.c) * std::pow(fc, -0.9);
  double q3 = 0.0, q4 = 0.0;
  // Without cement both quotients would divide by zero; q2 is already 0 through sqrt(c).
  if (law.c > 0.0) {
    q3 = 0.29 * std::pow(law.w / law.c, 4.0) * q2;
    q4 = 2.03e-5 * std::pow(law.ag / law.c, -0.7);
  }
  double ln_d = std::log(1.0 + std::pow(delta, 0.1));
  double z = std::pow(t0, -0.5) * ln_d;
  double q = 0.0;
  if (z > 0.0) {
    double r = 1.7 * std::pow(t0, 0.12) + 8.0;
    double qf = 1.0 / (0.086 * std::pow(t0, 2.0 / 9.0) + 1.21 * std::pow(t0, 4.0 / 9.0));
    // A smooth minimum of z and qf: q follows z while z is far below qf and levels off at qf once
    // z is far above it. The guard on z avoids a division by zero.
    q = qf * std::pow(1.0 + std::pow(qf / z, r), -1.0 / r);
  }
  B3Drying dr = b3_drying(law);
  double hum = 1.0 - law.rh / 100.0;
  // The bracket 1 - hum * S is the mean humidity of the section, falling from 1 to rh as it dries,
  // so h grows with age.
  auto h = [&](double x) { return std::exp(-8.0 * (1.0 - hum * b3_s(dr, x))); };
  double q5 = (0.757 / fc) * std::pow(std::fabs(dr.eps_sh_inf * 1e6), -0.6);
  double dh = h(t) - h(t0);
  // Drying creep comes from the humidity change under load. In saturated air, or while t is not
  // past td, dh is 0 and the term vanishes.
  double cd = dh > 0.0 ? q5 * std::sqrt(dh) : 0.0;
  // The constant is ln(1 + 0.01^0.1): the compliance is referred to a load
  // duration of 0.01 day, the instantaneous part being 1/E(t0).
  double c = q2 * q + q3 * ln_d + q4 * std::log(t / t0) -
             (q2 / std::sqrt(t0) + q3) * 0.4891671703111018 + cd;
  // The factors before c repeat creep_reference_modulus() for this code. compliance() divides by
  // that modulus, so km cancels out of the creep part; a change to one expression must be made in
  // the other.
  return law.km * 4734.0 * std::sqrt(fc) * c / divisor(law);
}

double shrinkage_b3(const Law& law, double tp) {
  B3Drying dr = b3_drying(law);
  double h = law.rh / 100.0;
  // The branches meet at h = 0.98, where both give 0.0588. At h = 1 the second gives -0.2, a
  // swelling.
  double kh = h <= 0.98 ? 1.0 - h * h * h : 12.7404 - 12.9404 * h;
  // Takes tp and not the drying time, because b3_s() subtracts its own start td.
  return dr.eps_sh_inf * kh * b3_s(dr, tp) / divisor(law);
}

// ---------------------------------------------------------------- high-performance concrete

struct Bhp {
  // k and e set how fast basic creep develops, phi_d0 scales the drying shrinkage under load into
  // creep, b is the drying time in days at which half the drying strain is reached, and
  // k_threshold is an fck in MPa.
  double k, e, phi_d0, b, k_threshold;
  bool en;  // EN 1992-2 Annex B columns
  bool silica;
};

// The default row serves Ec2Bhp2, so a new high-performance code needs its own case or it takes
// these values silently. With rm derived from h0 the two forms of b agree: h0 = 200 mm gives rm =
// 10 cm, and 8.4 * 100 = 0.021 * 40000 = 840.
Bhp bhp_constants(const Law& law) {
  double rm = mean_radius(law);
  double h0 = law.h0;
  switch (law.code) {
    case ConcreteCode::Bhp1: return {0.4, 3.1, 3200.0, 8.4 * rm * rm, 57.0, false, false};
    case ConcreteCode::Bhp2: return {0.37, 2.8, 1000.0, 2.8 * rm * rm, 57.0, false, true};
    case ConcreteCode::Ec2Bhp1: return {0.4, 3.1, 3200.0, 0.021 * h0 * h0, 55.0, true, false};
    default: return {0.37, 2.8, 1000.0, 0.007 * h0 * h0, 55.0, true, true};
  }
}

// Drying shrinkage strain of the high-performance laws at age x.
double bhp_drying(const Law& law, const Bhp& k, double x) {
  double kk = law.fck < k.k_threshold ? 18.0 : 30.0 - 0.21 * law.fck;
  double d = std::fmax(x - law.ts, 0.0);
  // Zero drying time with zero b would be 0/0; the negated test also catches a NaN.
  if (!(d + k.b > 0.0)) return 0.0;
  return d * kk * (72.0 * std::exp(-0.046 * law.fck) + 75.0 - law.rh) * 1e-6 / (d + k.b);
}

double phi_bhp(const Law& law, double t, double t0) {
  Bhp k = bhp_constants(law);
  double fck = law.fck;
  // The hyperbola reaches fck at 28 days, where 0.95 * 28 + 1.4 = 28, and is capped there.
  double f0 = k.en ? strength(law, t0) : std::fmin(fck * t0 / (0.95 * t0 + 1.4), fck);
  const double phi_b0 = k.silica ? 3.6 / std::pow(basic_creep_strength(law, t0), 0.37) : 1.4;
  double sd = std::sqrt(t - t0);
  // Maturity at loading slows basic creep through the exponent. With k = 0.4, e = 3.1 and f0 = fck
  // the constant is about 8.9, so half of phi_b0 is reached after about 79 days.
  double phi_b = phi_b0 * sd / (sd + k.k * std::exp(k.e * f0 / fck));
  // The drying strain turns negative in humid air: fck = 80 and rh = 80 give the factor 1.8 + 75 -
  // 80 = -3.2. The floor stops such swelling from reducing the creep.
  double drying = std::fmax(bhp_drying(law, k, t) - bhp_drying(law, k, t0), 0.0);
  return (k.phi_d0 * drying + phi_b) / divisor(law);
}

double shrinkage_bhp(const Law& law, double tp) {
  Bhp k = bhp_constants(law);
  double fck = law.fck;
  // Autogenous shrinkage counts its age from jb, while bhp_drying() counts from ts.
  double a = std::fmax(tp - law.jb, 0.0);
  double autogenous;
  if (a < 28.0) {
    double r = k.en ? strength(law, a) / fck : std::fmin(fck * a / (0.95 * a + 1.4), fck) / fck;
    // Up to 28 days the strain follows the strength gained, starting at a tenth of fck; afterwards
    // it follows time alone.
    autogenous = r < 0.1 ? 0.0 : (2.2 * r - 0.2) * (fck - 20.0) * 1e-6;
  } else {
    autogenous = (2.8 - 1.1 * std::exp(-a / 96.0)) * (fck - 20.0) * 1e-6;
  }
  return (autogenous + bhp_drying(law, k, tp)) / divisor(law);
}

// ---------------------------------------------------------------- BPEL 91

double phi_bpel(const Law& law, double t, double t0) {
  double rm = mean_radius(law);
  double rh = law.rh;
  double kc = (120.0 - rh) / 30.0 + (2.0 / 3.0) * (100.0 - rh) / (rm + 20.0);
  double sd = std::sqrt(t - t0);
  // Half of the final creep is reached after 25 * rm days, which is 250 days for rm = 10 cm.
  double f = sd / (sd + 5.0 * std::sqrt(rm));
  double ke = law.code == ConcreteCode::Bpel91 ? 0.4 : 0.2;
  return (ke + kc * 100.0 / (100.0 + t0)) * f;
}

double shrinkage_bpel(const Law& law, double tp) {
  double rm = mean_radius(law);
  auto r = [&](double x) { return x / (x + 9.0 * rm); };
  // Subtracting r(ts) makes the strain start from zero at ts, and the outer floor holds it at zero
  // for earlier ages.
  return std::fmax(r(tp) - r(std::fmax(law.ts, 0.0)), 0.0) * (6.0 + 80.0 / (10.0 + 3.0 * rm)) *
         (100.0 - law.rh) * 1e-6;
}

}  // namespace

// phi_bhp() and loading_age_refusal() both read this strength, so the check covers the very value
// the creep divides by. For Ec2Bhp2 a load at or before jb reads an age of 1e-6 day, where the
// strength underflows to 0.
double basic_creep_strength(const TimeDependentConcrete& law, double t0) {
  switch (law.code) {
    case ConcreteCode::Ec2Bhp2: return strength(law, std::fmax(t0 - law.jb, 1e-6));
    case ConcreteCode::Bhp2: return std::fmin(law.fck * t0 / (0.95 * t0 + 1.4), law.fck);
    default: return strength(law, t0);
  }
}

double creep_coefficient(const TimeDependentConcrete& law, double t, double t0) {
  // The laws below take roots, logarithms and fractional powers of the load duration and rely on
  // this exit.
  if (t <= t0) return 0.0;
  switch (law.code) {
    case ConcreteCode::Ec2: return phi_ec2(law, t, t0);
    case ConcreteCode::Ceb90: return phi_ceb90(law, t, t0);
    case ConcreteCode::Fib2010: return phi_fib2010(law, t, t0);
    case ConcreteCode::AciB3: return phi_b3(law, t, t0);
    case ConcreteCode::Bhp1:
    case ConcreteCode::Bhp2:
    case ConcreteCode::Ec2Bhp1:
    case ConcreteCode::Ec2Bhp2: return phi_bhp(law, t, t0);
    case ConcreteCode::Bpel91:
    case ConcreteCode::BpelBl: return phi_bpel(law, t, t0);
  }
  return 0.0;
}

double shrinkage(const TimeDependentConcrete& law, double t) {
  // An age before casting counts as 0. Laws that receive tp without d work out their own start of
  // drying.
  double tp = std::fmax(t, 0.0);
  double d = std::fmax(tp - law.ts, 0.0);
  switch (law.code) {
    case ConcreteCode::Ec2: return shrinkage_ec2(law, tp, d);
    case ConcreteCode::Ceb90: return shrinkage_ceb90(law, d);
    case ConcreteCode::Fib2010: return shrinkage_fib2010(law, tp, d);
    case ConcreteCode::AciB3: return shrinkage_b3(law, tp);
    case ConcreteCode::Bhp1:
    case ConcreteCode::Bhp2:
    case ConcreteCode::Ec2Bhp1:
    case ConcreteCode::Ec2Bhp2: return shrinkage_bhp(law, tp);
    case ConcreteCode::Bpel91:
    case ConcreteCode::BpelBl: return shrinkage_bpel(law, tp);
  }
  return 0.0;
}

}  // namespace tavo::hereditary
