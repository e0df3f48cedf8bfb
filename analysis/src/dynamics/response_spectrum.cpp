/*
 * Estimates peak earthquake response from a finished modal analysis. Each mode is first reduced to
 * a peak base shear and a peak displacement vector read from the spectrum, and these per-mode
 * lists are then combined across modes by SRSS or CQC. Both public entry points follow this path
 * and differ only in where the CQC correlation comes from: one damping ratio for the structure, or
 * one per mode. The per-mode lists, the frequencies and the correlation must stay in the same mode
 * order, since they are matched by index alone.
 */
#include "tavo/analysis/dynamics/response_spectrum.hpp"

#include <cmath>

#include "tavo/analysis/dynamics/combination.hpp"
#include "tavo/analysis/dynamics/mass_damping.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo::analysis {

namespace {

// Spectral acceleration of every mode, the modal base shears and the modal
// peak displacement vectors. A rigid-body or zero mode (omega <= 1e-9)
// contributes nothing, so the spectrum is not read at its (infinite) period.
Result<ResponseSpectrumResult, std::string> modal_peaks(const ModalResult& r, std::size_t dir,
                                                        const Spectrum& spectrum) {
  ResponseSpectrumResult out;
  // The first mode sets the length for all of them, and every shape is indexed up to it. Without
  // modes the length is zero and the displacements come out empty.
  const std::size_t n_full = r.modes.empty() ? 0 : r.modes.front().shape.size();
  out.modal_base_shears.reserve(r.modes.size());
  out.modal_displacements.reserve(r.modes.size());
  for (const ModeData& md : r.modes) {
    double v = 0.0, sd = 0.0;
    if (md.omega > 1e-9) {
      auto sa = spectrum_sa(spectrum, md.period);
      if (!sa) return fail(std::move(sa).error());
      v = md.effective_mass[dir] * sa.value();
      // Sa over omega squared is the spectral displacement. With Sa = 2 and omega = 10, sd is
      // 0.02; a participation of 1.5 and a shape value of 0.4 then give a modal displacement of
      // 0.012.
      sd = sa.value() / (md.omega * md.omega);
    }
    // A skipped mode still stores a zero shear and a zero vector, so entry k of both lists stays
    // mode k.
    out.modal_base_shears.push_back(v);
    const double scale = sd * md.participation[dir];
    std::vector<double> u(n_full);
    for (std::size_t j = 0; j < n_full; ++j) u[j] = scale * md.shape[j];
    out.modal_displacements.push_back(std::move(u));
  }
  // The combiners loop over the size set here, so it must be assigned before either of them runs.
  out.displacements.assign(n_full, 0.0);
  return out;
}

// Each degree of freedom is combined on its own across the modes, so the signs are lost and the
// values need not occur at the same instant. Modal shears of 3 and 4 give 5.
void combine_srss(ResponseSpectrumResult& out) {
  double s = 0.0;
  for (double v : out.modal_base_shears) s += v * v;
  out.base_shear = std::sqrt(s);
  for (std::size_t j = 0; j < out.displacements.size(); ++j) {
    double t = 0.0;
    for (const auto& u : out.modal_displacements) t += u[j] * u[j];
    out.displacements[j] = std::sqrt(t);
  }
}

// Regroups the modal vectors by degree of freedom, because the CQC sum runs over modes. The one
// buffer serves every j since each entry is overwritten. A failure can leave `out` partly
// combined; both callers then return the error instead of it.
Result<Unit, std::string> combine_with(const CqcRho& rho, ResponseSpectrumResult& out) {
  auto v = cqc_combine(rho, out.modal_base_shears);
  if (!v) return fail(std::move(v).error());
  out.base_shear = v.value();
  std::vector<double> col(out.modal_displacements.size());
  for (std::size_t j = 0; j < out.displacements.size(); ++j) {
    for (std::size_t k = 0; k < col.size(); ++k) col[k] = out.modal_displacements[k][j];
    auto d = cqc_combine(rho, col);
    if (!d) return fail(std::move(d).error());
    out.displacements[j] = d.value();
  }
  return Unit{};
}

std::vector<double> omegas_of(const ModalResult& r) {
  std::vector<double> w;
  w.reserve(r.modes.size());
  for (const ModeData& md : r.modes) w.push_back(md.omega);
  return w;
}

}  // namespace

Result<CombinationRule, std::string> parse_combination_rule(std::string_view text) {
  const std::string t = fmt::ascii_lower(std::string(text));
  if (t == "srss") return CombinationRule::Srss;
  if (t == "cqc") return CombinationRule::Cqc;
  static constexpr std::array<const char*, 2> kRuleWords = {"srss", "cqc"};
  return fail(unknown_word_text("combination rule", text, kRuleWords));
}

Result<ResponseSpectrumResult, std::string> response_spectrum(const ModalResult& r, std::size_t dir,
                                                              const Spectrum& spectrum, double xi,
                                                              CombinationRule rule) {
  // Only CQC uses damping here, so under SRSS `xi` is neither checked nor read.
  if (rule == CombinationRule::Cqc)
    if (auto why = damping_ratio_refusal({}, "xi", xi)) return fail(std::move(*why));
  TAVO_TRY(ResponseSpectrumResult out, modal_peaks(r, dir, spectrum));
  if (rule == CombinationRule::Srss) {
    combine_srss(out);
    return out;
  }
  const auto rho = cqc_rho(omegas_of(r), xi);
  TAVO_TRY([[maybe_unused]] Unit u, combine_with(rho, out));
  return out;
}

Result<ResponseSpectrumResult, std::string> response_spectrum_modal_damping(const ModalResult& r, std::size_t dir,
                                                                            const Spectrum& spectrum,
                                                                            std::span<const double> xis,
                                                                            CombinationRule rule) {
  // The count is checked under both rules, even though SRSS never reads the ratios themselves.
  if (xis.size() != r.modes.size())
    return fail("response_spectrum_modal_damping: " + std::to_string(r.modes.size()) + " modes but " +
                std::to_string(xis.size()) + " damping ratios");
  if (rule == CombinationRule::Cqc)
    for (std::size_t k = 0; k < xis.size(); ++k)
      if (auto why = damping_ratio_refusal({}, "xis[" + std::to_string(k) + "]", xis[k])) return fail(std::move(*why));
  TAVO_TRY(ResponseSpectrumResult out, modal_peaks(r, dir, spectrum));
  if (rule == CombinationRule::Srss) {
    combine_srss(out);
    return out;
  }
  TAVO_TRY(CqcRho rho, cqc_rho_unequal(omegas_of(r), xis));
  TAVO_TRY([[maybe_unused]] Unit u, combine_with(rho, out));
  return out;
}

}  // namespace tavo::analysis
