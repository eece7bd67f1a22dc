#include "materialize_ir/parameters.h"

#include <algorithm>

namespace tesvaro::materialize_ir {

using namespace pyparse;
using core::CoreResult;
using core::CoreStatus;
using core::schema_error;

std::vector<std::string> unresolved_parameter_hole_stems(const Arguments& arguments) {
  std::vector<std::string> stems;
  auto look = [&](const Arg* arg) {
    if (!arg) return;
    std::string_view name = arg->arg;
    if (name.size() >= kParameterHoleSuffix.size() && name.ends_with(kParameterHoleSuffix)) {
      stems.emplace_back(name.substr(0, name.size() - kParameterHoleSuffix.size()));
    }
  };
  for (const Parameter& p : arguments.posonlyargs) look(p.arg);
  for (const Parameter& p : arguments.args) look(p.arg);
  for (const Parameter& p : arguments.kwonlyargs) look(p.arg);
  look(arguments.vararg);
  look(arguments.kwarg);
  return stems;
}

CoreStatus check_parameter_holes_resolved(const Arguments& arguments) {
  std::vector<std::string> stems = unresolved_parameter_hole_stems(arguments);
  if (stems.empty()) return {};
  std::sort(stems.begin(), stems.end());
  stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
  std::string listed;
  for (size_t i = 0; i < stems.size(); ++i) {
    if (i) listed += ", ";
    listed += stems[i];
  }
  return schema_error("mandatory parameter holes remain unresolved: " + listed);
}

}  // namespace tesvaro::materialize_ir
