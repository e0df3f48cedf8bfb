/*
 * Declares a table of named rows, each tagged with a kind.
 */
#pragma once
#include <vector>

namespace tavo::py {

enum class RowKind { Class, Function, FunctionNoArgs, Constant };

struct RegistryRow {
  const char* name;
  RowKind kind;
};

const std::vector<RegistryRow>& registry_rows();

}  // namespace tavo::py
