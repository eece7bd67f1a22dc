// engine_create, engine_close, engine_snapshot, engine_assert_same_owner.
#include "binding/build.h"
#include "engine_core/classes.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"

namespace tesvaro::engine {

using binding::Args;
using binding::Ref;
using binding::Result;

Result<Ref> engine_create_impl(PyObject*, const Args& args) {
  PyObject* request = args.get(0);
  // Null and None both pass, and a dict is accepted without its contents being read. A rejected
  // request returns before an owner id is drawn.
  if (request != nullptr && request != Py_None && !PyDict_Check(request)) {
    return binding::schema_error("engine_create request must be a dict or None");
  }
  return new_engine_handle(new_engine_state());
}

Result<Ref> engine_close_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
  // A second close fails here, so generation rises only once through this function.
  TNE_TRY(check_open(*engine));
  engine->closed = true;
  engine->generation += 1;
  return binding::new_none();
}

Result<Ref> engine_snapshot_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  // A closed engine gives an error instead of a dict, so "closed" is False in every snapshot
  // returned here.
  TNE_TRY(check_open(*engine));
  return engine_snapshot_dict(*engine);
}

Result<Ref> engine_assert_same_owner_impl(PyObject*, const Args& args) {
  // Both borrows are shared, so the same object may be passed twice.
  TNE_ASSIGN_OR_RETURN(SharedEngine left, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(SharedEngine right, engine_arg_shared(args, 1));
  TNE_TRY(check_open(*left));
  TNE_TRY(check_open(*right));
  // A mismatch, such as owner ids 1 and 2, raises the stale-handle error; False is never returned.
  TNE_TRY(check_owner(*left, right->owner_id));
  return binding::new_bool(true);
}

}  // namespace tesvaro::engine
