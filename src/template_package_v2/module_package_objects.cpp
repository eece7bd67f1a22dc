/*
 * Makes the Python values that package rows refer to by id and keeps the strs, so rows naming the
 * same id share one object. Strings and AST paths go through cached(), names of paths through
 * path_names(), and the list and tuple makers wrap these strs in new containers. The caches are
 * sized from the package's tables, so the package must not change while a PackageObjects uses it.
 */
#include "template_package_v2/module_package_objects.h"

#include <utility>

namespace tesvaro::template_package_v2 {

using binding::ListBuilder;
using binding::Ref;
using binding::Result;
using binding::TupleBuilder;

namespace {

// The cache runs parallel to the table, with an empty Ref where nothing was asked for yet. A first
// request for id 5 converts table[5] and stores it; a second only clones the stored Ref. Since
// at() checks the id and both vectors have the same size, table[id] is in range too.
Result<Ref> cached(std::vector<Ref>& cache, const std::vector<std::string>& table, Id id) {
  if (cache.size() != table.size()) cache.resize(table.size());
  Ref& slot = cache.at(id);
  if (!slot) {
    TNE_ASSIGN_OR_RETURN(slot, binding::new_str_surrogatepass(table[id]));
  }
  return slot.clone();
}

template <typename Item>
Result<Ref> make_list(const std::vector<Item>& items, auto&& make) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const Item& item : items) TNE_TRY(list.append(make(item)));
  return std::move(list).finish();
}

template <typename Item>
Result<Ref> make_tuple(const std::vector<Item>& items, auto&& make) {
  // The tuple is created at its final size, so each item must be pushed exactly once; a failed
  // item returns before its push.
  TNE_ASSIGN_OR_RETURN(TupleBuilder tuple, TupleBuilder::create(items.size()));
  for (const Item& item : items) {
    TNE_ASSIGN_OR_RETURN(Ref value, make(item));
    tuple.push(std::move(value));
  }
  return std::move(tuple).finish();
}

}  // namespace

Result<Ref> PackageObjects::str(Id id) { return cached(strings_, package_.string_table, id); }

Result<Ref> PackageObjects::ast_path(Id id) {
  return cached(ast_paths_, package_.ast_path_table, id);
}

Result<Ref> PackageObjects::str_or_empty(const std::optional<Id>& id) {
  if (!id) return binding::new_str("");
  return str(*id);
}

Result<Ref> PackageObjects::str_or_none(const std::optional<Id>& id) {
  if (!id) return binding::new_none();
  return str(*id);
}

Result<Ref> PackageObjects::ast_path_or_none(const std::optional<Id>& id) {
  if (!id) return binding::new_none();
  return ast_path(*id);
}

// The optional separates a path not converted yet from one that has no names. The returned pointer
// leads into paths_, which keeps its size after the first call, so it holds while the caller
// builds its container.
Result<const std::vector<Ref>*> PackageObjects::path_names(Id id) {
  if (paths_.size() != package_.path_table.size()) paths_.resize(package_.path_table.size());
  std::optional<std::vector<Ref>>& slot = paths_.at(id);
  if (!slot) {
    std::vector<Ref> names;
    for (const std::string& name : package_.path_table[id]) {
      TNE_ASSIGN_OR_RETURN(Ref value, binding::new_str_surrogatepass(name));
      names.push_back(std::move(value));
    }
    // Stored only once every name is converted, so an error midway leaves the slot empty for a
    // later retry.
    slot = std::move(names);
  }
  return &*slot;
}

Result<Ref> PackageObjects::path_list(Id id) {
  TNE_ASSIGN_OR_RETURN(const std::vector<Ref>* names, path_names(id));
  return make_list(*names, [](const Ref& name) { return name.clone(); });
}

Result<Ref> PackageObjects::path_tuple(Id id) {
  TNE_ASSIGN_OR_RETURN(const std::vector<Ref>* names, path_names(id));
  return make_tuple(*names, [](const Ref& name) -> Result<Ref> { return name.clone(); });
}

Result<Ref> PackageObjects::strings_list(const std::vector<Id>& ids) {
  return make_list(ids, [this](Id id) { return str(id); });
}

Result<Ref> PackageObjects::strings_tuple(const std::vector<Id>& ids) {
  return make_tuple(ids, [this](Id id) { return str(id); });
}

Result<Ref> PackageObjects::texts_list(const Flags& texts) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (std::string_view text : texts) TNE_TRY(list.append(binding::new_str(text)));
  return std::move(list).finish();
}

Result<Ref> PackageObjects::texts_tuple(const Flags& texts) {
  TNE_ASSIGN_OR_RETURN(TupleBuilder tuple, TupleBuilder::create(texts.size()));
  for (std::string_view text : texts) {
    TNE_ASSIGN_OR_RETURN(Ref value, binding::new_str(text));
    tuple.push(std::move(value));
  }
  return std::move(tuple).finish();
}

// Zero is a real value and becomes the int 0; only absence becomes None.
Result<Ref> int_or_none(const std::optional<Id>& value) {
  if (!value) return binding::new_none();
  return binding::new_int(*value);
}

Result<Ref> int_or_none(const std::optional<std::uint32_t>& value) {
  if (!value) return binding::new_none();
  return binding::new_int(*value);
}

}  // namespace tesvaro::template_package_v2
