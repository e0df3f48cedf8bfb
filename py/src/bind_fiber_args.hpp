#pragma once
// The "laws" and "fibers" arguments of the fibre entry points, shared with
// the Model builders that store fibre bars.
#include <vector>

#include "frame/bind.hpp"
#include "tavo/fiber/records.hpp"

namespace tavo::py {

// A sequence (not a str) of AmbientLaw objects; each law is copied under a
// short shared borrow, so the call keeps no hold on the objects.
std::vector<fiber::AmbientLaw> extract_ambient_laws(Call& c, std::size_t i);

// A sequence (not a str) of 4-tuples (y, z, area, law_index); law_index is
// not compared with the laws here.
std::vector<fiber::Fiber> extract_fibers(Call& c, std::size_t i);

}  // namespace tavo::py
