#pragma once
// The load methods shared by every Python load holder (LoadCase, PhaseLoads,
// the construction Stage): one text signature and one argument reader per
// load kind, so the holders cannot drift apart.
#include <cstddef>
#include <utility>

#include "frame/bind.hpp"
#include "tavo/model/model.hpp"

namespace tavo::py {

// A LoadCase handle: a strong reference to its Model object and the
// position of its case in that model. It holds no copy of the case.
struct PyLoadCase {
  PyObject* model = nullptr;
  std::size_t index = 0;

  PyLoadCase(PyObject* m, std::size_t i) : model(m), index(i) { Py_INCREF(m); }
  PyLoadCase(PyLoadCase&& o) noexcept : model(std::exchange(o.model, nullptr)), index(o.index) {}
  PyLoadCase(const PyLoadCase&) = delete;
  PyLoadCase& operator=(const PyLoadCase&) = delete;
  PyLoadCase& operator=(PyLoadCase&&) = delete;
  // Deallocation runs with the interpreter lock held.
  ~PyLoadCase() { Py_XDECREF(model); }
};

// The loads of one phasing increment.
struct PyPhaseLoads {
  std::vector<Load> loads;
};

namespace load_args {

// Text signatures of the load methods (parameter slots start at 0 after self).
inline constexpr const char* kNodalForce = "nodal_force($self, node, fx=0.0, fy=0.0, fz=0.0, mx=0.0, my=0.0, mz=0.0)";
inline constexpr const char* kBarUniform = "bar_uniform($self, bar, wx=0.0, wy=0.0, wz=0.0, local=False, projected=False)";
inline constexpr const char* kBarLinear =
    "bar_linear($self, bar, wx1=0.0, wy1=0.0, wz1=0.0, wx2=0.0, wy2=0.0, wz2=0.0, local=False, projected=False)";
inline constexpr const char* kBarParabolic =
    "bar_parabolic($self, bar, wx0=0.0, wy0=0.0, wz0=0.0, wxm=0.0, wym=0.0, wzm=0.0, wx1=0.0, wy1=0.0, wz1=0.0, "
    "local=False, projected=False)";
inline constexpr const char* kImposedStrain =
    "imposed_strain($self, bar, eps_x=0.0, kappa_x=0.0, kappa_y=0.0, kappa_z=0.0)";
inline constexpr const char* kImposedStrainLinear = "imposed_strain_linear($self, bar, x1, x2, e1, e2)";
inline constexpr const char* kImposedStrainParabolic = "imposed_strain_parabolic($self, bar, e0, emid, e1)";
inline constexpr const char* kDislocation = "dislocation($self, bar, at, jump)";
inline constexpr const char* kShearDislocation = "shear_dislocation($self, bar, at, vy=0.0, vz=0.0)";
inline constexpr const char* kSupportDisp =
    "support_disp($self, node, dx=None, dy=None, dz=None, rx=None, ry=None, rz=None)";
inline constexpr const char* kThermal = "thermal($self, bar, dt=0.0, gy=0.0, gz=0.0)";
inline constexpr const char* kSelfWeight = "self_weight($self, gx=None, gy=None, gz=None)";
inline constexpr const char* kBarConcentrated =
    "bar_concentrated($self, bar, at, fx=0.0, fy=0.0, fz=0.0, local=False, projected=False)";

// Each reader converts the arguments of its signature in parameter order
// and returns the record; a conversion failure throws with the parameter note.
Load nodal_force(Call& c);
Load bar_uniform(Call& c);
Load bar_linear(Call& c);
Load bar_parabolic(Call& c);
Load imposed_strain(Call& c);
Load imposed_strain_linear(Call& c);
Load imposed_strain_parabolic(Call& c);
Load dislocation(Call& c);
Load shear_dislocation(Call& c);
Load support_disp(Call& c);
Load thermal(Call& c);
Load self_weight(Call& c);
Load bar_concentrated(Call& c);

}  // namespace load_args

}  // namespace tavo::py
