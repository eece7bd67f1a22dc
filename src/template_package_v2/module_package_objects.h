// Python values of a package's interned entries, made once per call and
// shared by every row that refers to them: a str per string and per AST
// path (texts made into str the way the `ast` builder makes string
// constants, lone surrogates kept), and the name strs of each path and
// binding set. Containers (lists, tuples) are made fresh for every use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "binding/build.h"
#include "binding/error.h"
#include "binding/ref.h"
#include "template_package_v2/package.h"

namespace tesvaro::template_package_v2 {

class PackageObjects {
 public:
  explicit PackageObjects(const TemplatePackageV2& package) : package_(package) {}

  const TemplatePackageV2& package() const { return package_; }

  // A new reference to the str of string `id` / AST path `id`.
  binding::Result<binding::Ref> str(Id id);
  binding::Result<binding::Ref> ast_path(Id id);
  // The string's str, or "" when absent / None when absent.
  binding::Result<binding::Ref> str_or_empty(const std::optional<Id>& id);
  binding::Result<binding::Ref> str_or_none(const std::optional<Id>& id);
  binding::Result<binding::Ref> ast_path_or_none(const std::optional<Id>& id);

  // A fresh list / tuple of the names of path `id`.
  binding::Result<binding::Ref> path_list(Id id);
  binding::Result<binding::Ref> path_tuple(Id id);
  // A fresh list / tuple of the strings with these ids.
  binding::Result<binding::Ref> strings_list(const std::vector<Id>& ids);
  binding::Result<binding::Ref> strings_tuple(const std::vector<Id>& ids);
  // A fresh list / tuple of plain strings (flags).
  static binding::Result<binding::Ref> texts_list(const Flags& texts);
  static binding::Result<binding::Ref> texts_tuple(const Flags& texts);

 private:
  binding::Result<const std::vector<binding::Ref>*> path_names(Id id);

  const TemplatePackageV2& package_;
  std::vector<binding::Ref> strings_;                            // by string id, made on first use
  std::vector<binding::Ref> ast_paths_;                          // by AST-path id
  std::vector<std::optional<std::vector<binding::Ref>>> paths_;  // by path id
};

// Optional ints: the int, or None when absent.
binding::Result<binding::Ref> int_or_none(const std::optional<Id>& value);
binding::Result<binding::Ref> int_or_none(const std::optional<std::uint32_t>& value);

}  // namespace tesvaro::template_package_v2
