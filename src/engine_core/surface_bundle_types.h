// The surface bundle's data: plain C++, readable by the composition
// libraries without Python headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesvaro::engine {

struct SurfaceEntry {
  std::string surface_key;
  std::string summary;
  std::uint32_t version = 0;
};

struct OperationEntry {
  std::string operation_key;
  std::string summary;
  std::uint32_t version = 0;
};

struct PatternEntry {
  std::string pattern_key;
  std::string template_key;
  std::string surface_key;
  std::string operation_key;
  std::string summary;
  std::uint32_t version = 0;
  bool enabled = false;
  bool diagnostic_only = false;
};

struct FieldExpectation {
  std::string field_name;
  std::string expected_value;
};

struct CompatibilityRule {
  std::string target_surface_key;
  std::string production_surface_key;
  std::vector<FieldExpectation> target_expectations;
  std::vector<FieldExpectation> production_expectations;
  std::string policy_key;
  std::string summary;
};

// A registered bundle. Surface, operation and pattern keys are pairwise
// distinct; every pattern names a known surface and operation and has a
// non-empty template key; every rule names known surfaces.
struct SurfaceBundle {
  std::uint32_t schema_version = 1;
  std::string bundle_key;
  std::string bundle_signature;
  std::vector<SurfaceEntry> surfaces;
  std::vector<OperationEntry> operations;
  std::vector<PatternEntry> patterns;
  std::vector<CompatibilityRule> compatibility_rules;
};

}  // namespace tesvaro::engine
