/*
 * Pins the exact text that to_string gives for analysis errors. Each row of one table pairs an
 * error value with its full expected message, and a single parameterised test compares the two, so
 * a row needs no test code of its own. Most rows build the error struct directly, while the last
 * three take it from the helpers near_singular_error and non_finite_solution_error, which checks
 * the wording those helpers put together as well. The rows share nothing but the dash constant and
 * can run in any order. A newly added kind of error is covered only once it gets a row here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/statics/statics.hpp"

using namespace tavo;
using namespace tavo::analysis_error;

// One row of the table, filled by position, so the order of the fields matters. The name ends up
// in the GoogleTest test name through the lambda that closes the table: it has to be unique in the
// suite and made of letters, digits and underscores, or registration fails. It is a bare pointer,
// which works because the rows pass string literals that live as long as the program. The text is
// a std::string because many rows join it at run time from pieces around kDash.
struct ErrorCase {
  const char* name;
  AnalysisError error;
  std::string text;
};

// Holds no state: TEST_P needs a fixture class derived from TestWithParam, and this one exists to
// carry the row type. GoogleTest creates a fresh object for each row, so no row can affect
// another. Its name must stay the same in TEST_P and in the instantiation below, since the two are
// joined by it; a row is then run under a name such as Variants/AnalysisErrorText.Display/hinge.
class AnalysisErrorText : public ::testing::TestWithParam<ErrorCase> {};

// The comparison is on the whole string, so spaces, punctuation, number formats and the UTF-8
// bytes of symbols all count. A change of wording in to_string therefore has to be made in the
// matching row too. Because each row is its own test, a mismatch in one does not hide the others,
// and the failing row is identified by its name in the test output.
TEST_P(AnalysisErrorText, Display) { EXPECT_EQ(to_string(GetParam().error), GetParam().text); }

// The em dash U+2014 written as its three UTF-8 bytes, so the expected text does not depend on the
// character set the compiler uses for literals. Being a std::string, it also makes the + signs in
// the rows work, as two plain literals cannot be added. Neighbouring literals are merged before
// any + is applied, which is why long messages can be broken over several lines on either side of
// it.
const std::string kDash = "\xE2\x80\x94";

// Rows also fix number formats: 0x1F is padded to sixteen hex digits, 1.95e6 prints as 1950000,
// DOF index 2 as dz, and residual 0.0025 as 2.500e-3 in the coupled message but 2.50e-3 in the
// near-singular one, where 12.0 gives 1.20e1 with no plus sign or padding. Negative ids are
// printed as they are. In the near-singular texts the literal is split before the second F on
// purpose: a hex escape takes every hex digit that follows, so \x96 directly followed by F would
// be read as one oversized escape.
INSTANTIATE_TEST_SUITE_P(
    Variants, AnalysisErrorText,
    ::testing::Values(
        ErrorCase{"model", ModelFailure{model_error::BarMissingNode{3, 7}},
                  "model error: bar 3 references missing node 7"},
        ErrorCase{"model_rigid", ModelFailure{model_error::RigidBodyMode{}},
                  "model error: no support or Winkler foundation restrains any translation: the structure has a "
                  "rigid-body translation mode (singular stiffness)"},
        ErrorCase{"assembly", AssemblyFailure{"x"}, "assembly error: x"},
        ErrorCase{"solver", SolverFailure{"y"}, "solve error: y"},
        ErrorCase{"not_converged", NotConverged{"uplift active-set", 50},
                  "uplift active-set did not converge within 50 iterations"},
        ErrorCase{"date_backward", DateGoesBackward{10.0, 28.5},
                  "phasage timeline date 10 goes backward from the current clock 28.5 (creep/shrinkage dates "
                  "must be non-decreasing)"},
        ErrorCase{"hinge", HingeEventRejected{12, BarEnd::Origin, "E"},
                  "phasage hinge event on bar 12 (Origin end) rejected: E"},
        ErrorCase{"hinge_ex", HingeEventRejected{-4, BarEnd::Extremity, "E"},
                  "phasage hinge event on bar -4 (Extremity end) rejected: E"},
        ErrorCase{"fingerprint", StructuralFingerprintMismatch{0x1F, 0},
                  "phasing snapshot / tangent belongs to a model with structural fingerprint 0x000000000000001f, "
                  "but the presented model fingerprints to 0x0000000000000000 " +
                      kDash + " resuming or linearizing against a different structure is rejected"},
        ErrorCase{"weight_nan", WeightNotFinite{"g", std::numeric_limits<double>::quiet_NaN()},
                  "weighted phasing state: weight g = NaN is not finite " + kDash +
                      " a NaN/Inf weight would poison every component of the combined state"},
        ErrorCase{"weight_inf", WeightNotFinite{"q", -std::numeric_limits<double>::infinity()},
                  "weighted phasing state: weight q = -inf is not finite " + kDash +
                      " a NaN/Inf weight would poison every component of the combined state"},
        ErrorCase{"chain", PhasingChainFailure{"inner text"}, "inner text"},
        ErrorCase{"coupled", CoupledNotConverged{7, 0.0025, 1e-8},
                  "phasage coupled cable+frame increment: no convergence after 7 iterations (residual 2.500e-3 > "
                  "tol 1.000e-8); check for a slack-degenerate (e.g. weightless compressed) cable or split the "
                  "event into smaller increments"},
        // A whole step a cable refused names the cable instead of the advice.
        ErrorCase{"coupled_refused", CoupledNotConverged{3, 0.0025, 1e-8, RefusedCableStep{4, 1.95e6, 36.5, "why"}},
                  "phasage coupled cable+frame increment: no convergence after 3 iterations (residual 2.500e-3 > "
                  "tol 1.000e-8): the step towards equilibrium asks cable element 4 (EA 1950000 N, L0 36.5 m) for a "
                  "state its catenary refuses: why " + kDash + " check its EA (N) and L0 (m)"},
        ErrorCase{"layout", SnapshotLayoutMismatch{"disp", 12, 18},
                  "phasing snapshot field disp has length 12 but the model layout requires 18 " + kDash +
                      " the snapshot does not fit this model"},
        ErrorCase{"date_tendon", DateOnDeactivatedTendonBar{0.5, 9},
                  "phasage date(0.5) with a live prestress tendon on DEACTIVATED bar 9: deferred losses cannot "
                  "accrue on an inactive bar " +
                      kDash + " advance the clock before deactivating the bar, or keep it active while its tendon "
                              "is live"},
        ErrorCase{"stage_so", SecondOrderStageFailure{"unsupported", "m"},
                  "phasage second_order stage increment [unsupported]: m"},
        ErrorCase{"stage_corot", CorotationalStageFailure{"beyond_critical", "m"},
                  "phasage corotational stage increment [beyond_critical]: m"},
        ErrorCase{"inactive_bar", LoadOnInactiveBar{-2},
                  "phasage increment load targets bar -2, which is not active at this point of the timeline (a "
                  "load on an inactive bar would take no effect; activate the bar before loading it)"},
        ErrorCase{"cable_model", CableModelRejected{"D", "L"},
                  "model carries cable elements, which D does not take (a cable's catenary is geometrically "
                  "nonlinear): L"},
        ErrorCase{"concrete_fingerprint", ConcreteFingerprintMismatch{0xABCDEF0123456789ULL, 0x10},
                  "phasing snapshot was saved under a concrete law with fingerprint 0xabcdef0123456789, but the "
                  "presented law fingerprints to 0x0000000000000010 " +
                      kDash + " resuming under a different time-dependent law is rejected"},
        ErrorCase{"tangent", TangentRefused{"r"}, "saved tangent refused: r"},
        ErrorCase{"inactive_support", InactiveSupport{5},
                  "phasage jack/support event targets support node 5, which is not an active support at this "
                  "point of the timeline (never activated, deactivated, or absent from the support pool) " +
                      kDash + " activate the support before jacking or replacing it"},
        ErrorCase{"jack_rigid", JackNotRigid{5, 2},
                  "phasage jack on support node 5 along dz: the support does not block that DOF (a jack imposes a "
                  "displacement, which only a blocked DOF can carry) " +
                      kDash + " jack a DOF the support blocks"},
        ErrorCase{"jack_zero", JackScaleOfZero{5, 2},
                  "phasage jack (mode \"fois\") on support node 5 along dz: the current accumulated displacement is "
                  "exactly zero, so scaling it is meaningless " +
                      kDash + " use mode \"absolu\" or \"relatif\" to impose a value"},
        ErrorCase{"ledgers", LedgersInvalidated{"b"},
                  "the S(G)/S(Po)/S(DeltaP) origin ledgers were invalidated by: b " + kDash +
                      " a weighted state (Phasage.weighted) after this event would give the released forces to the "
                      "wrong origin, so it is refused; read the states themselves (Phasage.results) instead"},
        ErrorCase{"no_branches", NoVariantBranches{},
                  "phasage variant tree has no branches: solve_phasage_variants requires at least one branch "
                  "timeline (an empty branch list is a caller bug, not a degenerate request)"},
        ErrorCase{"activate_placed", ActivatePlacedRejected{"E"}, "phasage activate_placed rejected: E"},
        ErrorCase{"hereditary", SnapshotHereditaryKernel{"volterra"},
                  "SAUVER on a phasage run with the hereditary 'volterra' creep kernel: the stress histories are "
                  "not part of the snapshot schema, so the snapshot would silently resume wrong " +
                      kDash + " save points are taken on one_shot runs only (solve_phasage(..., kernel=\"one_shot\"))"},
        ErrorCase{"not_finite", PhasageNotFinite{"etats[1].u_full[7]", -HUGE_VAL},
                  "phasage result not finite: etats[1].u_full[7] is -inf " + kDash +
                      " the accumulated state overflowed, and the run has no result to report"},
        ErrorCase{"modify_section", ModifySectionRejected{8, "E"}, "phasage modify_section on bar 8 rejected: E"},
        ErrorCase{"cable_event", CableEventRejected{"E"}, "phasage cable event rejected: E"},
        ErrorCase{"grout", GroutRejected{"E"}, "phasage grout event rejected: E"},
        ErrorCase{"coupled_cable", CoupledCableFailure{3, "E"}, "phasage coupled increment: cable element 3: E"},
        ErrorCase{"regime", RegimeGuard{"E"}, "phasage analysis-regime guard: E"},
        // The two failures of the residual and finiteness checks of a static solve.
        ErrorCase{"near_singular", near_singular_error(3, 2.5e-3),
                  "solve error: near-singular system (load case 3: relative residual \xE2\x80\x96K\xC2\xB7u "
                  "\xE2\x88\x92 F\xE2\x80\x96/\xE2\x80\x96" "F\xE2\x80\x96 = 2.50e-3 (after one refinement step); the "
                  "model is near-singular " +
                      kDash +
                      " check for a near-mechanism or under-restrained DOF); the model is under-restrained (a "
                      "near-mechanism) and the solution is unreliable"},
        ErrorCase{"near_singular_large", near_singular_error(-2, 12.0),
                  "solve error: near-singular system (load case -2: relative residual \xE2\x80\x96K\xC2\xB7u "
                  "\xE2\x88\x92 F\xE2\x80\x96/\xE2\x80\x96" "F\xE2\x80\x96 = 1.20e1 (after one refinement step); the "
                  "model is near-singular " +
                      kDash +
                      " check for a near-mechanism or under-restrained DOF); the model is under-restrained (a "
                      "near-mechanism) and the solution is unreliable"},
        ErrorCase{"non_finite", non_finite_solution_error(7),
                  "solve error: non-finite solution (load case 7); the system is near-singular or an input is "
                  "degenerate/infinite"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });
