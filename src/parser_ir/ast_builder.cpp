// The `ast` builder: driver, node constructor, location setter, list
// builder and the conversion rule of every node kind.
//
// Internally every converter returns an `Owned` reference: the new object,
// or null with the Python error set. Objects made so far are owned by
// `Owned` references and so released on every early return. Each node kind
// has its own small converter (not inlined into the dispatchers) so that one
// level of tree nesting costs only a few hundred bytes of stack: the parser
// bounds the nesting by kMaxTreeDepth.
#include "parser_ir/ast_builder.h"

#include <pthread.h>
#include <time.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "binding/build.h"
#include "binding/python.h"
#include "binding/quoted.h"

namespace tesvaro::parser_ir {

using binding::Error;
using binding::Ref;
using binding::Result;

namespace {

// CLOCK_MONOTONIC does not jump when the wall clock is set, so differences between readings stay
// meaningful. Seconds are widened before the multiplication: 2 s and 5 ns give 2000000005.
Nanos clock_monotonic_nanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1000000000u + static_cast<Nanos>(ts.tv_nsec);
}

#if defined(__x86_64__)
// The processor's invariant time-stamp counter as a monotonic clock: the
// builder reads the clock several times per node, and reading the counter
// costs a few nanoseconds against some twenty for clock_gettime. The ticks
// are scaled to nanoseconds by a factor measured once against
// CLOCK_MONOTONIC. Without an invariant counter CLOCK_MONOTONIC is read.
struct CounterClock {
  // Set last, once the other fields are valid. While it is false they must not be used.
  bool usable = false;
  // The counter reading taken together with base_nanos. Later times are the ticks since this
  // point, scaled and added to that base.
  std::uint64_t base_ticks = 0;
  Nanos base_nanos = 0;
  std::uint64_t nanos_per_tick_q32 = 0;  // nanoseconds per tick, times 2^32
};

// Spins for about 200 microseconds reading both clocks, then divides the elapsed nanoseconds by
// the elapsed ticks. Each early return hands back a clock with `usable` false, which sends
// monotonic_now to clock_gettime.
CounterClock calibrate_counter_clock() {
  CounterClock clock;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when the processor does not offer this leaf, and bit 8 of edx is the
  // invariant-counter flag. Without that guarantee the tick rate could vary, and a factor measured
  // once would not hold.
  if (__get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) == 0 || (edx & (1u << 8)) == 0) {
    return clock;
  }
  constexpr Nanos kCalibrationNanos = 200000;
  const Nanos start_nanos = clock_monotonic_nanos();
  const std::uint64_t start_ticks = __rdtsc();
  Nanos now = start_nanos;
  std::uint64_t ticks = start_ticks;
  // Each round reads the clock and then the counter, in the order of the starting pair, so the
  // delay between the two reads largely cancels out of the difference.
  while (now - start_nanos < kCalibrationNanos) {
    now = clock_monotonic_nanos();
    ticks = __rdtsc();
  }
  // A counter that did not advance would cause a division by zero or, through unsigned
  // wrap-around, a huge tick difference.
  if (ticks <= start_ticks) return clock;
  const double per_tick =
      static_cast<double>(now - start_nanos) / static_cast<double>(ticks - start_ticks);
  // Fixed point with 32 fractional bits lets a reading be scaled by one integer multiplication and
  // a shift. At 0.5 ns per tick the factor is 2147483648, and 1000 ticks give 500 ns.
  clock.nanos_per_tick_q32 = static_cast<std::uint64_t>(per_tick * 4294967296.0);
  // A factor that truncates to zero would leave the clock standing at its base.
  if (clock.nanos_per_tick_q32 == 0) return clock;
  clock.base_ticks = start_ticks;
  clock.base_nanos = start_nanos;
  clock.usable = true;
  return clock;
}
#endif

}  // namespace

Nanos monotonic_now() {
#if defined(__x86_64__)
  // The static is initialised on the first call, once even if threads race for it, so that call
  // also pays for the calibration. Later calls take the same branch each time, so readings from
  // the two sources are never mixed.
  static const CounterClock counter = calibrate_counter_clock();
  if (counter.usable) {
    // A counter a little behind the calibrating core's reads as the base.
    const auto ticks = static_cast<std::int64_t>(__rdtsc() - counter.base_ticks);
    const auto elapsed = static_cast<Nanos>(ticks > 0 ? ticks : 0);
    return counter.base_nanos + ((elapsed * counter.nanos_per_tick_q32) >> 32);
  }
#endif
  return clock_monotonic_nanos();
}

Error unknown_location_policy_error(std::string_view policy) {
  return binding::value_error_from_message("unknown location_policy " +
                                           binding::quoted_form(policy) +
                                           "; expected 'native' or 'fix_missing'");
}

namespace {

using namespace pyparse;

// An owned reference used inside one build. The whole build runs with the
// GIL held, so a reference is dropped directly with Py_DECREF rather than
// through the binding layer's release path (which checks whether the GIL
// is held on every release).
class Owned {
 public:
  // An empty reference is null, which is also what the converters return on failure.
  Owned() noexcept = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  // The old reference is dropped before the new one is taken over. The self check keeps a
  // self-move from dropping the object it is meant to keep.
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Owned() { reset(); }

  // Takes over a new reference and accepts null, so the result of a Python API call can be wrapped
  // first and tested for failure afterwards.
  static Owned steal(PyObject* object) noexcept { return Owned(object); }
  // Adds a reference of its own to an object that is held elsewhere, such as None or an entry of a
  // module's dict.
  static Owned borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Owned(object);
  }

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Gives up ownership without a decref, for calls that steal the reference. Dropping the returned
  // pointer would leak the object.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  // The member is cleared before the decref. The decref may run a destructor with arbitrary Python
  // code, and the wrapper must not still point at the dying object then.
  void reset() noexcept {
    if (PyObject* old = std::exchange(object_, nullptr)) Py_DECREF(old);
  }

 private:
  explicit Owned(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

struct Context {
  // Counts and times add up over the whole build. A failed build returns an error without them.
  AstBuildStats stats;
  PyObject* ast = nullptr;  // borrowed: the build holds the reference
  // Byte offsets of the line starts, ascending, with 0 first. The line searches rely on the table
  // not being empty.
  std::vector<std::uint32_t> line_starts;
  // When false, no location attribute is set during the build, and build_module runs
  // ast.fix_missing_locations over the finished tree.
  bool native = true;
  // Converted list elements waiting for their list: each list in progress
  // owns the top of this stack from the size it found on entry.
  std::vector<Owned> pending;
  // The lowest stack address the recursive converters may reach (see
  // stack_floor); null when the thread's stack bounds are unknown.
  const char* stack_floor = nullptr;
};

// ---------------------------------------------------------------------------
// The three instrumented operations.

// One positional value of a node: an object already converted, or an
// identifier or integer that the constructor converts itself.
struct Field {
  // The kind decides which of the members below is read; the others keep their defaults.
  enum class Kind : std::uint8_t { kObject, kIdentifier, kInteger };
  Kind kind = Kind::kObject;
  Owned object;
  // A view of text in the syntax tree, not a copy, so that text has to stay alive until the
  // constructor call has decoded it.
  std::string_view text;
  long long number = 0;
};

Field obj(Owned value) {
  Field field;
  field.object = std::move(value);
  return field;
}
Field ident(const Str& text) {
  Field field;
  field.kind = Field::Kind::kIdentifier;
  field.text = std::string_view(text.data(), text.size());
  return field;
}
Field integer(long long value) {
  Field field;
  field.kind = Field::Kind::kInteger;
  field.number = value;
  return field;
}

// The attribute `class_name` of the `ast` module. For a plain module object
// an attribute that is not a descriptor of the module type is the entry of
// the module's dict, so the name is looked up there directly; a missing
// entry, or an `ast` that is not a plain module, goes through the full
// attribute lookup (module __getattr__, the AttributeError).
Owned ast_class(PyObject* ast, const char* class_name) {
  Owned name = Owned::steal(PyUnicode_FromString(class_name));
  if (!name) return {};
  if (PyModule_CheckExact(ast)) {
    PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(ast), name.get());  // borrowed
    // The dict lookup hands out a borrowed reference, so one is added here. The caller can then
    // drop the class in the same way as the result of the attribute lookup.
    if (found != nullptr) return Owned::borrow(found);
    // Null without an error only means that the name is missing. A real error from the lookup is
    // passed on instead of being followed by a second lookup.
    if (PyErr_Occurred()) return {};
  }
  return Owned::steal(PyObject_GetAttr(ast, name.get()));
}

// Fills a fresh tuple with the field values in order and calls the class with it. Object fields
// are emptied as they move into the tuple. On a failure midway the tuple frees the values already
// placed, and the caller's Field array still owns the rest.
Owned make_node(PyObject* ast, const char* class_name, Field* fields, int count) {
  Owned cls = ast_class(ast, class_name);
  if (!cls) return {};
  Owned tuple = Owned::steal(PyTuple_New(count));
  if (!tuple) return {};
  for (int i = 0; i < count; ++i) {
    Field& field = fields[i];
    PyObject* value = nullptr;
    switch (field.kind) {
      case Field::Kind::kObject:
        value = field.object.release();
        break;
      case Field::Kind::kIdentifier:
        value = PyUnicode_DecodeUTF8(field.text.data(), static_cast<Py_ssize_t>(field.text.size()),
                                     "strict");
        break;
      case Field::Kind::kInteger:
        value = PyLong_FromLongLong(field.number);
        break;
    }
    // For an identifier or integer, null means a failed conversion, for instance text that is not
    // valid UTF-8, with the Python error already set.
    if (value == nullptr) return {};
    if (PyTuple_SetItem(tuple.get(), i, value) < 0) return {};  // steals `value`
  }
  return Owned::steal(PyObject_Call(cls.get(), tuple.get(), nullptr));
}

// `construct_ast_node`: class looked up by name, positional tuple, call;
// counted and timed as constructor time. The closing clock reading is
// stored in `*end` for a location set that follows at once.
[[gnu::noinline]] Owned construct(Context& ctx, const char* class_name, Field* fields, int count,
                                  Nanos* end = nullptr) {
  // The timed span covers the class lookup and the conversion of identifiers and integers as well
  // as the call itself. A failed construction is counted and timed too.
  const Nanos start = monotonic_now();
  Owned node = make_node(ctx.ast, class_name, fields, count);
  ctx.stats.nodes_constructed += 1;
  const Nanos now = monotonic_now();
  ctx.stats.constructor_nanos += elapsed_since(start, now);
  // Written even when the node is null, so the caller has to test the node and not the clock
  // value.
  if (end != nullptr) *end = now;
  return node;
}

template <std::size_t N>
Owned construct(Context& ctx, const char* class_name, Field (&fields)[N]) {
  return construct(ctx, class_name, fields, static_cast<int>(N));
}

// For nodes without fields, such as operators and expression contexts. The null array is never
// read, because the loop over zero fields does not run.
Owned construct_empty(Context& ctx, const char* class_name) {
  return construct(ctx, class_name, nullptr, 0);
}

// The line of `offset`: the index of the last line start <= offset (binary
// search; the first start is 0, so there is one).
std::size_t line_index(const std::vector<std::uint32_t>& starts, std::uint32_t offset) {
  const std::uint32_t* base = starts.data();
  std::size_t count = starts.size();
  while (count > 1) {
    const std::size_t half = count / 2;
    base = base[half] <= offset ? base + half : base;
    count -= half;
  }
  return static_cast<std::size_t>(base - starts.data());
}

// The same search for an offset at or after the start of line `from` (the
// end of a node whose start lies on that line): most nodes end on the line
// they start on, which needs one comparison.
std::size_t line_index_from(const std::vector<std::uint32_t>& starts, std::size_t from,
                            std::uint32_t offset) {
  // An offset before line `from` breaks the assumption of the shortcut, so it gets the full
  // search.
  if (offset < starts[from]) return line_index(starts, offset);
  // The last line has no following start to compare with. Testing for it first keeps the index in
  // bounds.
  if (from + 1 == starts.size() || offset < starts[from + 1]) return from;
  return line_index(starts, offset);
}

// Sets one location attribute. The name is made as a str of known length;
// the attribute setter interns it.
template <std::size_t N>
bool set_location_attr(PyObject* node, const char (&name)[N], std::uint32_t value) {
  // N counts the literal's terminating NUL, hence N - 1: "lineno" has N = 7 and a length of 6.
  PyObject* key = PyUnicode_FromStringAndSize(name, N - 1);
  if (key == nullptr) return false;
  PyObject* number = PyLong_FromUnsignedLong(value);
  if (number == nullptr) {
    Py_DECREF(key);
    return false;
  }
  // The setter does not steal, so both local references are dropped whether it succeeded or not.
  const int status = PyObject_SetAttr(node, key, number);
  Py_DECREF(number);
  Py_DECREF(key);
  return status == 0;
}

// `set_node_location`: the four location attributes from a byte range.
// `start` is the clock reading that closed the node's construction.
[[gnu::noinline]] bool set_location(Context& ctx, PyObject* node, Range range, Nanos start) {
  // Under the fix_missing policy this succeeds without doing anything, and the location statistics
  // stay at zero.
  if (!ctx.native) return true;
  const std::size_t start_line = line_index(ctx.line_starts, range.start);
  const std::size_t end_line = line_index_from(ctx.line_starts, start_line, range.end);
  // Python counts lines from 1 and columns in bytes from the line start. With line starts 0, 4, 9
  // the range 5 to 8 gives lineno 2, col_offset 1, end_lineno 2 and end_col_offset 4. The chain
  // stops at the first attribute that fails and leaves its Python error in place.
  const bool ok =
      set_location_attr(node, "lineno", static_cast<std::uint32_t>(start_line + 1)) &&
      set_location_attr(node, "col_offset", range.start - ctx.line_starts[start_line]) &&
      set_location_attr(node, "end_lineno", static_cast<std::uint32_t>(end_line + 1)) &&
      set_location_attr(node, "end_col_offset", range.end - ctx.line_starts[end_line]);
  // Fields are counted four at a time or not at all, while the time spent is added after a failure
  // as well.
  if (ok) ctx.stats.location_fields += 4;
  ctx.stats.location_nanos += elapsed_since(start, monotonic_now());
  return ok;
}

// A located node: construct, then set the location (an error drops it).
template <std::size_t N>
Owned located(Context& ctx, const char* class_name, Field (&fields)[N], Range range) {
  Nanos constructed = 0;
  // The reading that ends the construction also starts the location timing. This saves one clock
  // reading per node and leaves no gap between the two times.
  Owned node = construct(ctx, class_name, fields, static_cast<int>(N), &constructed);
  if (!node || !set_location(ctx, node.get(), range, constructed)) return {};
  return node;
}

// The converters below recurse once per level of tree nesting, so their
// frames must stay small: they keep only the Owned references of the
// children they have converted and hand them by reference to one of these
// out-of-line finishers, whose Field array (some forty bytes a field) then
// lives above the recursion rather than in every level of it. A part is an
// Owned object, a Str identifier or an IntegerField, in field order.
struct IntegerField {
  // Wraps a number so that overload resolution sends it to the integer form of to_field.
  long long value;
};
// Binds only to an rvalue, so callers hand over an Owned with std::move and their own reference is
// empty afterwards.
Field to_field(Owned&& value) { return obj(std::move(value)); }
Field to_field(const Str& text) { return ident(text); }
Field to_field(IntegerField value) { return integer(value.value); }

template <class... Parts>
[[gnu::noinline]] Owned located_node(Context& ctx, const char* class_name, Range range,
                                     Parts&&... parts) {
  // A braced list evaluates its parts from left to right, and their order becomes the positional
  // order of the constructor call. The arguments must therefore follow the field order of the
  // Python class.
  Field fields[] = {to_field(std::forward<Parts>(parts))...};
  return located(ctx, class_name, fields, range);
}

template <class... Parts>
[[gnu::noinline]] Owned plain_node(Context& ctx, const char* class_name, Parts&&... parts) {
  // For node classes that carry no location, such as arguments, withitem, match_case and
  // comprehension.
  Field fields[] = {to_field(std::forward<Parts>(parts))...};
  return construct(ctx, class_name, fields);
}

// The elements of one list in progress: pushed on the context's pending
// stack and dropped from it when the list is abandoned.
class PendingList {
 public:
  // Remembers the height of the shared stack, which lets lists nest: a list begun while another is
  // in progress sits above it and must be gone before the outer one pushes its next element.
  // PendingList objects therefore have to end in the reverse order of their creation.
  explicit PendingList(Context& ctx) : ctx_(ctx), base_(ctx.pending.size()) {}
  PendingList(const PendingList&) = delete;
  PendingList& operator=(const PendingList&) = delete;
  // Shrinking frees the elements that are still owned after an error. After a successful
  // build_list the entries are already empty and only their slots go.
  ~PendingList() { ctx_.pending.resize(base_); }

  void push(Owned value) { ctx_.pending.push_back(std::move(value)); }
  // The pointer may dangle after the next push by any list, because all lists share one vector
  // that can reallocate.
  Owned* begin() { return ctx_.pending.data() + base_; }
  std::size_t size() const { return ctx_.pending.size() - base_; }

 private:
  Context& ctx_;
  std::size_t base_;
};

// `build_list_field`: a Python list of already converted elements.
[[gnu::noinline]] Owned build_list(Context& ctx, PendingList& items) {
  // The elements are moved out of the pending stack, so a PendingList can be turned into a Python
  // list only once. If the list cannot be allocated they stay where they are, and the
  // PendingList's destructor frees them.
  const Nanos start = monotonic_now();
  const std::size_t count = items.size();
  Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (list) {
    Owned* elements = items.begin();
    for (std::size_t i = 0; i < count; ++i) {
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), elements[i].release());  // steals
    }
  }
  // Each call counts, including one for an empty list, for the list behind a tuple constant or for
  // a failed allocation.
  ctx.stats.required_default_fields += 1;
  ctx.stats.list_nanos += elapsed_since(start, monotonic_now());
  return list;
}

// Converts every element with `convert` (a null result ends the list) and
// makes the list.
template <class Items, class Convert>
Owned convert_list(Context& ctx, const Items& items, Convert convert) {
  PendingList converted(ctx);
  for (const auto& item : items) {
    // The element is converted completely before it is pushed. Lists nested inside it use the same
    // stack and have shrunk back by then, which keeps the elements of this list next to each
    // other.
    Owned value = convert(item);
    if (!value) return {};
    converted.push(std::move(value));
  }
  return build_list(ctx, converted);
}

// ---------------------------------------------------------------------------
// Plain values.

Owned none() { return Owned::borrow(Py_None); }

// Strict decoding turns malformed UTF-8 into a Python exception, and the null result carries it
// upwards.
Owned new_identifier(const Str& text) {
  return Owned::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}

// `text` is ignored when `present` is false, so an absent name becomes None, while a present but
// empty one would stay an empty string.
Owned optional_identifier(bool present, const Str& text) {
  return present ? new_identifier(text) : none();
}

Owned identifier_list(Context& ctx, const List<Str>& names) {
  return convert_list(ctx, names, [](const Str& name) { return new_identifier(name); });
}

// builtins.<name>(args...), with "builtins" imported anew for each call.
Owned call_builtin(const char* name, PyObject* args) {
  Owned builtins = Owned::steal(PyImport_ImportModule("builtins"));
  if (!builtins) return {};
  Owned function = Owned::steal(PyObject_GetAttrString(builtins.get(), name));
  if (!function) return {};
  return Owned::steal(PyObject_Call(function.get(), args, nullptr));
}

// `first` must not be null; the callers in this file test it beforehand. PyTuple_SetItem takes
// over the reference even when it fails, so there is nothing to free here.
Owned call_builtin(const char* name, Owned first) {
  Owned args = Owned::steal(PyTuple_New(1));
  if (!args || PyTuple_SetItem(args.get(), 0, first.release()) < 0) return {};
  return call_builtin(name, args.get());
}

Owned call_builtin(const char* name, Owned first, Owned second) {
  Owned args = Owned::steal(PyTuple_New(2));
  // If the first slot cannot be set, the second value has not been released yet and its parameter
  // still frees it.
  if (!args || PyTuple_SetItem(args.get(), 0, first.release()) < 0 ||
      PyTuple_SetItem(args.get(), 1, second.release()) < 0) {
    return {};
  }
  return call_builtin(name, args.get());
}

Owned new_text(std::string_view text) {
  return Owned::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}

// The hexadecimal digits of a decimal magnitude.
std::string decimal_to_hex(std::string_view digits) {
  // Takes the digits from the left in chunks of nine, multiplying the number so far by the chunk's
  // power of ten and adding the chunk. For 4294967296 the first chunk leaves 429496729, and the
  // last digit gives 429496729 * 10 + 6 = 2^32. The limb becomes 0 with carry 1, and the result is
  // 100000000.
  std::vector<std::uint32_t> limbs;  // little-endian, base 2^32
  std::size_t pos = 0;
  while (pos < digits.size()) {
    // Nine digits are the most whose power of ten fits in 32 bits, so limb * scale + carry stays
    // within 64 bits. A shorter last chunk gets a smaller scale.
    const std::size_t take = std::min<std::size_t>(9, digits.size() - pos);
    std::uint64_t chunk = 0;
    std::uint64_t scale = 1;
    for (std::size_t i = 0; i < take; ++i) {
      chunk = chunk * 10 + static_cast<std::uint64_t>(digits[pos + i] - '0');
      scale *= 10;
    }
    pos += take;
    std::uint64_t carry = chunk;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t value = static_cast<std::uint64_t>(limb) * scale + carry;
      limb = static_cast<std::uint32_t>(value);
      carry = value >> 32;
    }
    // The remaining carry fits in one limb. A zero carry adds none, so the top limb is never zero
    // and the value zero has no limbs at all.
    if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = limbs.size(); i-- > 0;) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      const char digit = kHex[(limbs[i] >> shift) & 0xF];
      // Zeros are skipped only until the first other digit has been written, so inner zeros and
      // the full width of the lower limbs are kept.
      if (out.empty() && digit == '0') continue;
      out += digit;
    }
  }
  return out.empty() ? std::string("0") : out;
}

// The decimal digits of a hexadecimal magnitude.
std::string hex_to_decimal(std::string_view digits) {
  // Cuts the text into groups of eight digits from the right, one limb each, then divides by 10^9
  // repeatedly and collects the remainders. Letters must be lowercase, as the arithmetic with 'a'
  // assumes. The text ff gives one limb of 255, whose remainder is written as 5, 5, 2 and reversed
  // to 255.
  std::vector<std::uint32_t> limbs;  // little-endian, base 2^32
  for (std::size_t end = digits.size(); end > 0;) {
    const std::size_t begin = end >= 8 ? end - 8 : 0;
    std::uint32_t limb = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const char c = digits[i];
      limb = limb * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    limbs.push_back(limb);
    end = begin;
  }
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
  std::string reversed;  // decimal digits, least significant first
  while (!limbs.empty()) {
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs.size(); i-- > 0;) {
      // The remainder carried down is below 10^9, so the quotient fits in 32 bits again and can
      // replace the limb in place.
      const std::uint64_t value = (remainder << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(value / 1000000000u);
      remainder = value % 1000000000u;
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    for (int i = 0; i < 9; ++i) {
      reversed += static_cast<char>('0' + remainder % 10);
      remainder /= 10;
      // Only the most significant block may stop early. A lower block writes all nine digits,
      // because its zeros belong to the number: 1000000005 is written as 5 and eight zeros, then
      // 1.
      if (limbs.empty() && remainder == 0) break;
    }
  }
  if (reversed.empty()) return "0";
  return std::string(reversed.rbegin(), reversed.rend());
}

// Decimal text is refused by int() beyond sys.get_int_max_str_digits(),
// whose smallest settable value is 640; hexadecimal text never is. A
// magnitude goes as decimal text whenever that is safe, else as base 16.
constexpr std::size_t kSafeDecimalDigits = 640;
// A magnitude of this many hexadecimal digits has at most 641 decimal ones.
constexpr std::size_t kHexDigitsWorthConverting = 533;

Owned integer_constant(const ConstantValue& value) {
  const std::string_view digits(value.text.data(), value.text.size());
  const std::string sign = value.int_negative ? "-" : "";
  // Sixteen hexadecimal digits are exactly 64 bits, so this case needs no multi-limb arithmetic.
  // The text ff with the negative flag set becomes int("-255").
  if (value.int_hex && digits.size() <= 16) {
    std::uint64_t magnitude = 0;
    for (char c : digits) {
      magnitude = magnitude * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    Owned text = new_text(sign + std::to_string(magnitude));
    if (!text) return {};
    return call_builtin("int", std::move(text));
  }
  if (value.int_hex && digits.size() <= kHexDigitsWorthConverting) {
    std::string decimal = hex_to_decimal(digits);
    // The length is checked on the converted text itself. A result that is too long is discarded,
    // and the hexadecimal form at the end of the function is used instead.
    if (decimal.size() <= kSafeDecimalDigits) {
      Owned text = new_text(sign + decimal);
      if (!text) return {};
      return call_builtin("int", std::move(text));
    }
  }
  if (!value.int_hex && digits.size() <= kSafeDecimalDigits) {
    Owned text = new_text(sign + std::string(digits));
    if (!text) return {};
    return call_builtin("int", std::move(text));
  }
  // With an explicit base, int() accepts a sign in front of the digits and needs no prefix: "-ff"
  // and 16 give -255. Decimal text that was too long for the branch above is converted to
  // hexadecimal first.
  Owned text = new_text(sign + (value.int_hex ? std::string(digits) : decimal_to_hex(digits)));
  if (!text) return {};
  Owned base = Owned::steal(PyLong_FromLong(16));
  if (!base) return {};
  return call_builtin("int", std::move(text), std::move(base));
}

Owned constant_to_python(Context& ctx, const ConstantValue& value);

[[gnu::noinline]] Owned tuple_constant(Context& ctx, const ConstantValue& value) {
  // The elements go through constant_to_python again, so tuples nest to any shape the tree has.
  // They are collected in a list first, which builtins.tuple then copies, and that list shows up
  // in the list statistics.
  Owned list = convert_list(ctx, value.elts, [&](const ConstantValue& element) {
    return constant_to_python(ctx, element);
  });
  if (!list) return {};
  return call_builtin("tuple", std::move(list));
}

// Makes the plain Python object that a Constant or MatchSingleton node holds. How `text` is read
// depends on the kind: UTF-8 for strings, raw bytes for bytes and digits for integers.
Owned constant_to_python(Context& ctx, const ConstantValue& value) {
  switch (value.kind) {
    case ConstantKind::None:
      return none();
    case ConstantKind::Bool:
      return call_builtin("bool", Owned::borrow(value.boolean ? Py_True : Py_False));
    case ConstantKind::Str:
      // surrogatepass admits lone surrogates, which a Python string literal can produce through an
      // escape and which strict UTF-8 decoding would reject.
      return Owned::steal(PyUnicode_DecodeUTF8(
          value.text.data(), static_cast<Py_ssize_t>(value.text.size()), "surrogatepass"));
    case ConstantKind::Bytes:
      return Owned::steal(
          PyBytes_FromStringAndSize(value.text.data(), static_cast<Py_ssize_t>(value.text.size())));
    case ConstantKind::Int:
      return integer_constant(value);
    case ConstantKind::Tuple:
      return tuple_constant(ctx, value);
    case ConstantKind::Float:
      return Owned::steal(PyFloat_FromDouble(value.real));
    case ConstantKind::Complex: {
      Owned real = Owned::steal(PyFloat_FromDouble(value.real));
      Owned imag = Owned::steal(PyFloat_FromDouble(value.imag));
      // Both parts are tested before either is handed over, because call_builtin needs non-null
      // arguments.
      if (!real || !imag) return {};
      return call_builtin("complex", std::move(real), std::move(imag));
    }
    case ConstantKind::Ellipsis:
      return Owned::borrow(Py_Ellipsis);
  }
  // Reached only by a kind that no case above handles. The error must be set here, since a null
  // result without one would break the rule that callers rely on.
  PyErr_SetString(PyExc_SystemError, "unknown constant kind in syntax tree");
  return {};
}

// ---------------------------------------------------------------------------
// Forward declarations of the recursive converters.

// The dispatchers are inlined into every converter that recurses, so that a
// level of nesting costs one converter frame and no dispatcher frame.
[[gnu::always_inline]] inline Owned expr_to_ast(Context& ctx, const Expr& e);
[[gnu::always_inline]] inline Owned stmt_to_ast(Context& ctx, const Stmt& s);
[[gnu::always_inline]] inline Owned pattern_to_ast(Context& ctx, const Pattern& p);

// The recursion's frames are small, but a thread may have a stack too small
// for a tree at the parser's depth bound (threading.stack_size accepts 32
// KiB). Each dispatcher compares its own frame address with the context's
// floor and raises RecursionError instead of running off the stack.
[[gnu::noinline, gnu::cold]] void raise_stack_exhausted() {
  PyErr_SetString(PyExc_RecursionError,
                  "not enough thread stack to build the ast objects of this tree");
}

inline bool stack_exhausted(const Context& ctx) {
  // The stack grows towards lower addresses, so a frame below the floor has entered the reserve.
  // With a null floor the test is never true.
  return static_cast<const char*>(__builtin_frame_address(0)) < ctx.stack_floor;
}

[[gnu::always_inline]] inline Owned optional_expr(Context& ctx, const Expr* e) {
  // A null child stands for a part the source left out, and None is what the ast classes hold in
  // that place.
  return e == nullptr ? none() : expr_to_ast(ctx, *e);
}

// Absent elements (the keys of `**` entries) become None.
Owned expr_list(Context& ctx, const List<Expr*>& items) {
  return convert_list(ctx, items, [&](const Expr* e) { return optional_expr(ctx, e); });
}

// Unlike expr_list this dereferences each pointer, so the list must not contain null.
Owned stmt_list(Context& ctx, const List<Stmt*>& items) {
  return convert_list(ctx, items, [&](const Stmt* s) { return stmt_to_ast(ctx, *s); });
}

Owned pattern_list(Context& ctx, const List<Pattern*>& items) {
  return convert_list(ctx, items, [&](const Pattern* p) { return pattern_to_ast(ctx, *p); });
}

Owned context_instance(Context& ctx, ExprContext c) {
  // A new instance is constructed for each use, so these small nodes are counted and timed like
  // the others.
  return construct_empty(ctx, expr_context_name(c));
}

Owned cmpop_list(Context& ctx, const List<CmpOpKind>& ops) {
  return convert_list(ctx, ops,
                      [&](CmpOpKind op) { return construct_empty(ctx, cmp_op_name(op)); });
}

// ---------------------------------------------------------------------------
// Other nodes.

[[gnu::noinline]] Owned arg_to_ast(Context& ctx, const Arg& a) {
  Owned annotation = optional_expr(ctx, a.annotation);
  if (!annotation) return {};
  Owned type_comment = optional_identifier(a.has_type_comment, a.type_comment);
  if (!type_comment) return {};
  // The parameter name is passed as tree text and decoded inside the constructor call, so this
  // frame needs no Python object for it.
  return located_node(ctx, "arg", a.range, a.arg, std::move(annotation), std::move(type_comment));
}

Owned optional_arg(Context& ctx, const Arg* a) {
  return a == nullptr ? none() : arg_to_ast(ctx, *a);
}

Owned arg_list(Context& ctx, const List<Parameter>& params) {
  return convert_list(ctx, params, [&](const Parameter& p) { return optional_arg(ctx, p.arg); });
}

// Python keeps one list of defaults for positional-only and ordinary parameters together and
// matches it with the last of them. Parameters without a default are therefore skipped, not
// marked. For def f(a, b=1, /, c=2) the list is [1, 2].
Owned positional_defaults(Context& ctx, const Arguments& a) {
  PendingList defaults(ctx);
  for (const List<Parameter>* group : {&a.posonlyargs, &a.args}) {
    for (const Parameter& p : *group) {
      if (p.default_value == nullptr) continue;
      Owned value = expr_to_ast(ctx, *p.default_value);
      if (!value) return {};
      defaults.push(std::move(value));
    }
  }
  return build_list(ctx, defaults);
}

[[gnu::noinline]] Owned arguments_to_ast(Context& ctx, const Arguments& a) {
  // The groups are converted in the order in which the arguments class takes its fields, which
  // puts the positional defaults last.
  Owned posonlyargs = arg_list(ctx, a.posonlyargs);
  if (!posonlyargs) return {};
  Owned args = arg_list(ctx, a.args);
  if (!args) return {};
  Owned vararg = optional_arg(ctx, a.vararg);
  if (!vararg) return {};
  Owned kwonlyargs = arg_list(ctx, a.kwonlyargs);
  if (!kwonlyargs) return {};
  // An absent default needs a place holder here, because kw_defaults runs parallel to kwonlyargs:
  // def f(*, a, b=1) gives [None, 1].
  Owned kw_defaults = convert_list(
      ctx, a.kwonlyargs, [&](const Parameter& p) { return optional_expr(ctx, p.default_value); });
  if (!kw_defaults) return {};
  Owned kwarg = optional_arg(ctx, a.kwarg);
  if (!kwarg) return {};
  Owned defaults = positional_defaults(ctx, a);
  if (!defaults) return {};
  return plain_node(ctx, "arguments", std::move(posonlyargs), std::move(args), std::move(vararg),
                    std::move(kwonlyargs), std::move(kw_defaults), std::move(kwarg),
                    std::move(defaults));
}

Owned required_arguments(Context& ctx, const Arguments* a) {
  // A function without parameters still needs an Arguments object with empty lists. Null is
  // treated as a broken tree and reported at once, instead of None being stored in a field that
  // must hold an arguments node.
  if (a == nullptr) {
    PyErr_SetString(PyExc_SystemError, "syntax tree function without parameter list");
    return {};
  }
  return arguments_to_ast(ctx, *a);
}

[[gnu::noinline]] Owned keyword_to_ast(Context& ctx, const Keyword& k) {
  // None is how ast marks a ** argument: f(**d) has a keyword with arg None and the value d.
  Owned arg = optional_identifier(k.has_arg, k.arg);
  if (!arg) return {};
  Owned value = optional_expr(ctx, k.value);
  if (!value) return {};
  return located_node(ctx, "keyword", k.range, std::move(arg), std::move(value));
}

Owned keyword_list(Context& ctx, const List<Keyword*>& items) {
  return convert_list(ctx, items, [&](const Keyword* k) { return keyword_to_ast(ctx, *k); });
}

Owned alias_to_ast(Context& ctx, const Alias& a) {
  // Without an "as" part this stays None, so "import a" and "import a as a" remain different in
  // the result.
  Owned asname = optional_identifier(a.has_asname, a.asname);
  if (!asname) return {};
  return located_node(ctx, "alias", a.range, a.name, std::move(asname));
}

Owned alias_list(Context& ctx, const List<Alias*>& items) {
  return convert_list(ctx, items, [&](const Alias* a) { return alias_to_ast(ctx, *a); });
}

[[gnu::noinline]] Owned withitem_to_ast(Context& ctx, const WithItem& w) {
  Owned context_expr = optional_expr(ctx, w.context_expr);
  if (!context_expr) return {};
  // None when the item has no "as" target.
  Owned optional_vars = optional_expr(ctx, w.optional_vars);
  if (!optional_vars) return {};
  return plain_node(ctx, "withitem", std::move(context_expr), std::move(optional_vars));
}

[[gnu::noinline]] Owned match_case_to_ast(Context& ctx, const MatchCase& m) {
  // The pattern is dereferenced below and has no None form, so a missing one becomes a Python
  // error first.
  if (m.pattern == nullptr) {
    PyErr_SetString(PyExc_SystemError, "syntax tree match case without pattern");
    return {};
  }
  Owned pattern = pattern_to_ast(ctx, *m.pattern);
  if (!pattern) return {};
  Owned guard = optional_expr(ctx, m.guard);
  if (!guard) return {};
  Owned body = stmt_list(ctx, m.body);
  if (!body) return {};
  return plain_node(ctx, "match_case", std::move(pattern), std::move(guard), std::move(body));
}

[[gnu::noinline]] Owned comprehension_to_ast(Context& ctx, const Comprehension& c) {
  Owned target = optional_expr(ctx, c.target);
  if (!target) return {};
  Owned iter = optional_expr(ctx, c.iter);
  if (!iter) return {};
  Owned ifs = expr_list(ctx, c.ifs);
  if (!ifs) return {};
  // The ast field is an integer and not a bool, so the flag is passed as 0 or 1.
  return plain_node(ctx, "comprehension", std::move(target), std::move(iter), std::move(ifs),
                    IntegerField{c.is_async ? 1 : 0});
}

Owned comprehension_list(Context& ctx, const List<Comprehension*>& items) {
  return convert_list(ctx, items,
                      [&](const Comprehension* c) { return comprehension_to_ast(ctx, *c); });
}

[[gnu::noinline]] Owned except_handler_to_ast(Context& ctx, const ExceptHandler& h) {
  // A bare except clause has neither type nor name, and both fields are then None.
  Owned type = optional_expr(ctx, h.type);
  if (!type) return {};
  Owned name = optional_identifier(h.has_name, h.name);
  if (!name) return {};
  Owned body = stmt_list(ctx, h.body);
  if (!body) return {};
  return located_node(ctx, "ExceptHandler", h.range, std::move(type), std::move(name),
                      std::move(body));
}

[[gnu::noinline]] Owned type_param_to_ast(Context& ctx, const TypeParam& t) {
  // Only TypeVar has a bound, which is None when the source gives none. The other kinds are built
  // from their name alone.
  if (t.kind == TypeParamKind::TypeVar) {
    Owned bound = optional_expr(ctx, t.bound);
    if (!bound) return {};
    return located_node(ctx, "TypeVar", t.range, t.name, std::move(bound));
  }
  return located_node(ctx, type_param_kind_name(t.kind), t.range, t.name);
}

Owned type_param_list(Context& ctx, const List<TypeParam*>& items) {
  return convert_list(ctx, items, [&](const TypeParam* t) { return type_param_to_ast(ctx, *t); });
}

// ---------------------------------------------------------------------------
// Expressions.

[[gnu::noinline]] Owned bool_op_to_ast(Context& ctx, const BoolOpExpr& e) {
  // The operator is the first field of BoolOp and is built before the operands, while BinOp has it
  // between them. The converters follow field order.
  Owned op = construct_empty(ctx, bool_op_name(e.op));
  if (!op) return {};
  Owned values = expr_list(ctx, e.values);
  if (!values) return {};
  return located_node(ctx, "BoolOp", e.range, std::move(op), std::move(values));
}

// Kinds whose fields are one to three single expressions.
[[gnu::noinline]] Owned simple_expr_to_ast(Context& ctx, const char* name, Range range,
                                           const Expr* a, const Expr* b, const Expr* c, int count) {
  // `count` says how many fields the class has, not how many are present. A null within that count
  // becomes None: x[1:] is a Slice with lower 1 and None for upper and step. Expressions beyond
  // the count are not looked at.
  Owned first = optional_expr(ctx, a);
  if (!first) return {};
  if (count == 1) {
    return located_node(ctx, name, range, std::move(first));
  }
  Owned second = optional_expr(ctx, b);
  if (!second) return {};
  if (count == 2) {
    return located_node(ctx, name, range, std::move(first), std::move(second));
  }
  Owned third = optional_expr(ctx, c);
  if (!third) return {};
  return located_node(ctx, name, range, std::move(first), std::move(second), std::move(third));
}

[[gnu::noinline]] Owned bin_op_to_ast(Context& ctx, const BinOpExpr& e) {
  // A chain such as a + b + c nests through the left operand, so a + b is finished before c is
  // converted, and the length of the chain adds to the recursion depth.
  Owned left = optional_expr(ctx, e.left);
  if (!left) return {};
  Owned op = construct_empty(ctx, bin_op_name(e.op));
  if (!op) return {};
  Owned right = optional_expr(ctx, e.right);
  if (!right) return {};
  return located_node(ctx, "BinOp", e.range, std::move(left), std::move(op), std::move(right));
}

[[gnu::noinline]] Owned unary_op_to_ast(Context& ctx, const UnaryOpExpr& e) {
  Owned op = construct_empty(ctx, unary_op_name(e.op));
  if (!op) return {};
  Owned operand = optional_expr(ctx, e.operand);
  if (!operand) return {};
  return located_node(ctx, "UnaryOp", e.range, std::move(op), std::move(operand));
}

[[gnu::noinline]] Owned lambda_to_ast(Context& ctx, const LambdaExpr& e) {
  Owned args = required_arguments(ctx, e.args);
  if (!args) return {};
  Owned body = optional_expr(ctx, e.body);
  if (!body) return {};
  return located_node(ctx, "Lambda", e.range, std::move(args), std::move(body));
}

[[gnu::noinline]] Owned dict_to_ast(Context& ctx, const DictExpr& e) {
  // keys and values run in parallel. For {'k': 1, **d} the keys are 'k' and None and the values
  // are 1 and d, with expr_list supplying the None for the null key.
  Owned keys = expr_list(ctx, e.keys);
  if (!keys) return {};
  Owned values = expr_list(ctx, e.values);
  if (!values) return {};
  return located_node(ctx, "Dict", e.range, std::move(keys), std::move(values));
}

[[gnu::noinline]] Owned set_to_ast(Context& ctx, const SetExpr& e) {
  // There is no context field, unlike for a list or tuple, because a set display cannot be an
  // assignment target.
  Owned elts = expr_list(ctx, e.elts);
  if (!elts) return {};
  return located_node(ctx, "Set", e.range, std::move(elts));
}

[[gnu::noinline]] Owned comprehension_expr_to_ast(Context& ctx, const ComprehensionExpr& e) {
  // Serves list, set and generator comprehensions, which have the same fields; the kind supplies
  // the class name. The element comes before the for clauses because it is the first field.
  Owned elt = optional_expr(ctx, e.elt);
  if (!elt) return {};
  Owned generators = comprehension_list(ctx, e.generators);
  if (!generators) return {};
  return located_node(ctx, expr_kind_name(e.kind), e.range, std::move(elt), std::move(generators));
}

[[gnu::noinline]] Owned dict_comp_to_ast(Context& ctx, const DictCompExpr& e) {
  Owned key = optional_expr(ctx, e.key);
  if (!key) return {};
  Owned value = optional_expr(ctx, e.value);
  if (!value) return {};
  Owned generators = comprehension_list(ctx, e.generators);
  if (!generators) return {};
  return located_node(ctx, "DictComp", e.range, std::move(key), std::move(value),
                      std::move(generators));
}

[[gnu::noinline]] Owned compare_to_ast(Context& ctx, const CompareExpr& e) {
  Owned left = optional_expr(ctx, e.left);
  if (!left) return {};
  // ops and comparators pair up by position: a < b <= c has left a, two operators and the
  // comparators b and c.
  Owned ops = cmpop_list(ctx, e.ops);
  if (!ops) return {};
  Owned comparators = expr_list(ctx, e.comparators);
  if (!comparators) return {};
  return located_node(ctx, "Compare", e.range, std::move(left), std::move(ops),
                      std::move(comparators));
}

[[gnu::noinline]] Owned call_to_ast(Context& ctx, const CallExpr& e) {
  Owned func = optional_expr(ctx, e.func);
  if (!func) return {};
  Owned args = expr_list(ctx, e.args);
  if (!args) return {};
  // Named and ** arguments come from their own list. Positional and starred ones are ordinary
  // expressions in args.
  Owned keywords = keyword_list(ctx, e.keywords);
  if (!keywords) return {};
  return located_node(ctx, "Call", e.range, std::move(func), std::move(args), std::move(keywords));
}

[[gnu::noinline]] Owned formatted_value_to_ast(Context& ctx, const FormattedValueExpr& e) {
  Owned value = optional_expr(ctx, e.value);
  if (!value) return {};
  // None when the replacement field has no format specification. Otherwise the specification is an
  // expression itself and adds a level of recursion.
  Owned format_spec = optional_expr(ctx, e.format_spec);
  if (!format_spec) return {};
  return located_node(ctx, "FormattedValue", e.range, std::move(value), IntegerField{e.conversion},
                      std::move(format_spec));
}

[[gnu::noinline]] Owned joined_str_to_ast(Context& ctx, const JoinedStrExpr& e) {
  Owned values = expr_list(ctx, e.values);
  if (!values) return {};
  return located_node(ctx, "JoinedStr", e.range, std::move(values));
}

[[gnu::noinline]] Owned constant_expr_to_ast(Context& ctx, const ConstantExpr& e) {
  Owned value = constant_to_python(ctx, e.value);
  if (!value) return {};
  // The kind is "u" when the flag is set and None otherwise.
  Owned kind = e.kind_u ? new_text("u") : none();
  if (!kind) return {};
  return located_node(ctx, "Constant", e.range, std::move(value), std::move(kind));
}

[[gnu::noinline]] Owned attribute_to_ast(Context& ctx, const AttributeExpr& e) {
  Owned value = optional_expr(ctx, e.value);
  if (!value) return {};
  // The context belongs to this node only. In a.b = 1 the attribute is a Store while the name a
  // inside it is a Load.
  Owned context = context_instance(ctx, e.ctx);
  if (!context) return {};
  return located_node(ctx, "Attribute", e.range, std::move(value), e.attr, std::move(context));
}

[[gnu::noinline]] Owned subscript_to_ast(Context& ctx, const SubscriptExpr& e) {
  Owned value = optional_expr(ctx, e.value);
  if (!value) return {};
  Owned slice = optional_expr(ctx, e.slice);
  if (!slice) return {};
  Owned context = context_instance(ctx, e.ctx);
  if (!context) return {};
  return located_node(ctx, "Subscript", e.range, std::move(value), std::move(slice),
                      std::move(context));
}

[[gnu::noinline]] Owned starred_to_ast(Context& ctx, const StarredExpr& e) {
  Owned value = optional_expr(ctx, e.value);
  if (!value) return {};
  Owned context = context_instance(ctx, e.ctx);
  if (!context) return {};
  return located_node(ctx, "Starred", e.range, std::move(value), std::move(context));
}

[[gnu::noinline]] Owned name_to_ast(Context& ctx, const NameExpr& e) {
  Owned context = context_instance(ctx, e.ctx);
  if (!context) return {};
  return located_node(ctx, "Name", e.range, e.id, std::move(context));
}

[[gnu::noinline]] Owned sequence_to_ast(Context& ctx, const SequenceExpr& e) {
  // Lists and tuples have the same layout, and the kind supplies the class name. An empty display
  // gives an empty Python list, not None.
  Owned elts = expr_list(ctx, e.elts);
  if (!elts) return {};
  Owned context = context_instance(ctx, e.ctx);
  if (!context) return {};
  return located_node(ctx, expr_kind_name(e.kind), e.range, std::move(elts), std::move(context));
}

inline Owned expr_to_ast(Context& ctx, const Expr& e) {
  // Tested before a child is touched. The null result then unwinds through the callers' checks,
  // and each of them frees what it had converted so far.
  if (stack_exhausted(ctx)) {
    raise_stack_exhausted();
    return {};
  }
  // The casts are right only because each case names the kinds that use the struct in question. A
  // new kind needs a case here, or it ends in the SystemError below.
  switch (e.kind) {
    case ExprKind::BoolOp:
      return bool_op_to_ast(ctx, as<BoolOpExpr>(e));
    case ExprKind::NamedExpr: {
      const auto& n = as<NamedExprExpr>(e);
      return simple_expr_to_ast(ctx, "NamedExpr", e.range, n.target, n.value, nullptr, 2);
    }
    case ExprKind::BinOp:
      return bin_op_to_ast(ctx, as<BinOpExpr>(e));
    case ExprKind::UnaryOp:
      return unary_op_to_ast(ctx, as<UnaryOpExpr>(e));
    case ExprKind::Lambda:
      return lambda_to_ast(ctx, as<LambdaExpr>(e));
    case ExprKind::IfExp: {
      const auto& n = as<IfExpExpr>(e);
      return simple_expr_to_ast(ctx, "IfExp", e.range, n.test, n.body, n.orelse, 3);
    }
    case ExprKind::Dict:
      return dict_to_ast(ctx, as<DictExpr>(e));
    case ExprKind::Set:
      return set_to_ast(ctx, as<SetExpr>(e));
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::GeneratorExp:
      return comprehension_expr_to_ast(ctx, as<ComprehensionExpr>(e));
    case ExprKind::DictComp:
      return dict_comp_to_ast(ctx, as<DictCompExpr>(e));
    case ExprKind::Await:
      return simple_expr_to_ast(ctx, "Await", e.range, as<AwaitExpr>(e).value, nullptr, nullptr, 1);
    case ExprKind::Yield:
      // A bare yield has a null value, which becomes None.
      return simple_expr_to_ast(ctx, "Yield", e.range, as<YieldExpr>(e).value, nullptr, nullptr, 1);
    case ExprKind::YieldFrom:
      return simple_expr_to_ast(ctx, "YieldFrom", e.range, as<YieldFromExpr>(e).value, nullptr,
                                nullptr, 1);
    case ExprKind::Compare:
      return compare_to_ast(ctx, as<CompareExpr>(e));
    case ExprKind::Call:
      return call_to_ast(ctx, as<CallExpr>(e));
    case ExprKind::FormattedValue:
      return formatted_value_to_ast(ctx, as<FormattedValueExpr>(e));
    case ExprKind::JoinedStr:
      return joined_str_to_ast(ctx, as<JoinedStrExpr>(e));
    case ExprKind::Constant:
      return constant_expr_to_ast(ctx, as<ConstantExpr>(e));
    case ExprKind::Attribute:
      return attribute_to_ast(ctx, as<AttributeExpr>(e));
    case ExprKind::Subscript:
      return subscript_to_ast(ctx, as<SubscriptExpr>(e));
    case ExprKind::Starred:
      return starred_to_ast(ctx, as<StarredExpr>(e));
    case ExprKind::Name:
      return name_to_ast(ctx, as<NameExpr>(e));
    case ExprKind::List:
    case ExprKind::Tuple:
      return sequence_to_ast(ctx, as<SequenceExpr>(e));
    case ExprKind::Slice: {
      const auto& n = as<SliceExpr>(e);
      return simple_expr_to_ast(ctx, "Slice", e.range, n.lower, n.upper, n.step, 3);
    }
  }
  PyErr_SetString(PyExc_SystemError, "unknown expression kind in syntax tree");
  return {};
}

// ---------------------------------------------------------------------------
// Patterns.

[[gnu::noinline]] Owned match_mapping_to_ast(Context& ctx, const MatchMappingPattern& p) {
  // keys[i] belongs to patterns[i]. A ** capture is in neither list; its name goes into rest.
  Owned keys = expr_list(ctx, p.keys);
  if (!keys) return {};
  Owned patterns = pattern_list(ctx, p.patterns);
  if (!patterns) return {};
  Owned rest = optional_identifier(p.has_rest, p.rest);
  if (!rest) return {};
  return located_node(ctx, "MatchMapping", p.range, std::move(keys), std::move(patterns),
                      std::move(rest));
}

[[gnu::noinline]] Owned match_class_to_ast(Context& ctx, const MatchClassPattern& p) {
  Owned cls = optional_expr(ctx, p.cls);
  if (!cls) return {};
  Owned patterns = pattern_list(ctx, p.patterns);
  if (!patterns) return {};
  // kwd_attrs[i] names the attribute that kwd_patterns[i] is matched against: Point(0, y=1) has
  // one positional pattern, the attribute y and one keyword pattern.
  Owned kwd_attrs = identifier_list(ctx, p.kwd_attrs);
  if (!kwd_attrs) return {};
  Owned kwd_patterns = pattern_list(ctx, p.kwd_patterns);
  if (!kwd_patterns) return {};
  return located_node(ctx, "MatchClass", p.range, std::move(cls), std::move(patterns),
                      std::move(kwd_attrs), std::move(kwd_patterns));
}

[[gnu::noinline]] Owned match_as_to_ast(Context& ctx, const MatchAsPattern& p) {
  // Null is handled here because patterns have no counterpart to optional_expr. In ast the
  // wildcard _ has None in both fields, and a plain capture has only a name.
  Owned pattern = p.pattern == nullptr ? none() : pattern_to_ast(ctx, *p.pattern);
  if (!pattern) return {};
  Owned name = optional_identifier(p.has_name, p.name);
  if (!name) return {};
  return located_node(ctx, "MatchAs", p.range, std::move(pattern), std::move(name));
}

// MatchSequence and MatchOr: one list of patterns.
[[gnu::noinline]] Owned pattern_group_to_ast(Context& ctx, const char* name,
                                             const List<Pattern*>& items, Range range) {
  Owned patterns = pattern_list(ctx, items);
  if (!patterns) return {};
  return located_node(ctx, name, range, std::move(patterns));
}

inline Owned pattern_to_ast(Context& ctx, const Pattern& p) {
  // Patterns can nest in each other without passing through an expression, so they need a stack
  // test of their own.
  if (stack_exhausted(ctx)) {
    raise_stack_exhausted();
    return {};
  }
  switch (p.kind) {
    case PatternKind::MatchValue: {
      Owned value = optional_expr(ctx, as<MatchValuePattern>(p).value);
      if (!value) return {};
      return located_node(ctx, "MatchValue", p.range, std::move(value));
    }
    case PatternKind::MatchSingleton: {
      // This node holds the bare None, True or False and not a Constant node, so the value is
      // converted directly and has no location of its own.
      Owned value = constant_to_python(ctx, as<MatchSingletonPattern>(p).value);
      if (!value) return {};
      return located_node(ctx, "MatchSingleton", p.range, std::move(value));
    }
    case PatternKind::MatchSequence:
      return pattern_group_to_ast(ctx, "MatchSequence", as<MatchSequencePattern>(p).patterns,
                                  p.range);
    case PatternKind::MatchMapping:
      return match_mapping_to_ast(ctx, as<MatchMappingPattern>(p));
    case PatternKind::MatchClass:
      return match_class_to_ast(ctx, as<MatchClassPattern>(p));
    case PatternKind::MatchStar: {
      const auto& n = as<MatchStarPattern>(p);
      // The name is None for a star pattern that binds nothing, as in *_.
      Owned name = optional_identifier(n.has_name, n.name);
      if (!name) return {};
      return located_node(ctx, "MatchStar", p.range, std::move(name));
    }
    case PatternKind::MatchAs:
      return match_as_to_ast(ctx, as<MatchAsPattern>(p));
    case PatternKind::MatchOr:
      return pattern_group_to_ast(ctx, "MatchOr", as<MatchOrPattern>(p).patterns, p.range);
  }
  PyErr_SetString(PyExc_SystemError, "unknown pattern kind in syntax tree");
  return {};
}

// ---------------------------------------------------------------------------
// Statements.

[[gnu::noinline]] Owned function_def_to_ast(Context& ctx, const FunctionDefStmt& s) {
  // Plain and async functions share this layout, and the kind supplies the class name. A nested
  // function reaches this converter again through stmt_list, so the references held here are kept
  // once per nesting level.
  Owned args = required_arguments(ctx, s.args);
  if (!args) return {};
  Owned body = stmt_list(ctx, s.body);
  if (!body) return {};
  Owned decorators = expr_list(ctx, s.decorator_list);
  if (!decorators) return {};
  Owned returns = optional_expr(ctx, s.returns);
  if (!returns) return {};
  Owned type_comment = optional_identifier(s.has_type_comment, s.type_comment);
  if (!type_comment) return {};
  // The field is filled for functions without type parameters too, with an empty list.
  Owned type_params = type_param_list(ctx, s.type_params);
  if (!type_params) return {};
  return located_node(ctx, stmt_kind_name(s.kind), s.range, s.name, std::move(args),
                      std::move(body), std::move(decorators), std::move(returns),
                      std::move(type_comment), std::move(type_params));
}

[[gnu::noinline]] Owned class_def_to_ast(Context& ctx, const ClassDefStmt& s) {
  // Bases and keywords are separate as in a call: class C(B, metaclass=M) has the base B and one
  // keyword.
  Owned bases = expr_list(ctx, s.bases);
  if (!bases) return {};
  Owned keywords = keyword_list(ctx, s.keywords);
  if (!keywords) return {};
  Owned body = stmt_list(ctx, s.body);
  if (!body) return {};
  Owned decorators = expr_list(ctx, s.decorator_list);
  if (!decorators) return {};
  Owned type_params = type_param_list(ctx, s.type_params);
  if (!type_params) return {};
  return located_node(ctx, "ClassDef", s.range, s.name, std::move(bases), std::move(keywords),
                      std::move(body), std::move(decorators), std::move(type_params));
}

// Return, Expr: one optional or required expression.
[[gnu::noinline]] Owned value_stmt_to_ast(Context& ctx, const char* name, const Expr* value,
                                          Range range) {
  // A bare return has no value and gets None.
  Owned converted = optional_expr(ctx, value);
  if (!converted) return {};
  return located_node(ctx, name, range, std::move(converted));
}

// Raise, Assert: two expressions.
[[gnu::noinline]] Owned pair_stmt_to_ast(Context& ctx, const char* name, const Expr* first,
                                         const Expr* second, Range range) {
  // For raise without operands both fields are None; for assert without a message only the second
  // is.
  Owned a = optional_expr(ctx, first);
  if (!a) return {};
  Owned b = optional_expr(ctx, second);
  if (!b) return {};
  return located_node(ctx, name, range, std::move(a), std::move(b));
}

[[gnu::noinline]] Owned delete_to_ast(Context& ctx, const DeleteStmt& s) {
  Owned targets = expr_list(ctx, s.targets);
  if (!targets) return {};
  return located_node(ctx, "Delete", s.range, std::move(targets));
}

[[gnu::noinline]] Owned assign_to_ast(Context& ctx, const AssignStmt& s) {
  // There is one target for each = sign: a = b = 1 has the targets a and b and the single value 1.
  // A tuple on the left is one target.
  Owned targets = expr_list(ctx, s.targets);
  if (!targets) return {};
  Owned value = optional_expr(ctx, s.value);
  if (!value) return {};
  Owned type_comment = optional_identifier(s.has_type_comment, s.type_comment);
  if (!type_comment) return {};
  return located_node(ctx, "Assign", s.range, std::move(targets), std::move(value),
                      std::move(type_comment));
}

[[gnu::noinline]] Owned type_alias_to_ast(Context& ctx, const TypeAliasStmt& s) {
  // The alias name is a node here and not an identifier as in a function or class, so it goes
  // through the expression converter and gets its own location.
  Owned name = optional_expr(ctx, s.name);
  if (!name) return {};
  Owned type_params = type_param_list(ctx, s.type_params);
  if (!type_params) return {};
  Owned value = optional_expr(ctx, s.value);
  if (!value) return {};
  return located_node(ctx, "TypeAlias", s.range, std::move(name), std::move(type_params),
                      std::move(value));
}

[[gnu::noinline]] Owned aug_assign_to_ast(Context& ctx, const AugAssignStmt& s) {
  Owned target = optional_expr(ctx, s.target);
  if (!target) return {};
  // Augmented assignment uses the operator classes of BinOp: x += 1 holds an Add, as x + 1 does.
  Owned op = construct_empty(ctx, bin_op_name(s.op));
  if (!op) return {};
  Owned value = optional_expr(ctx, s.value);
  if (!value) return {};
  return located_node(ctx, "AugAssign", s.range, std::move(target), std::move(op),
                      std::move(value));
}

[[gnu::noinline]] Owned ann_assign_to_ast(Context& ctx, const AnnAssignStmt& s) {
  Owned target = optional_expr(ctx, s.target);
  if (!target) return {};
  Owned annotation = optional_expr(ctx, s.annotation);
  if (!annotation) return {};
  // A declaration without a value, such as x: int, has None here.
  Owned value = optional_expr(ctx, s.value);
  if (!value) return {};
  // In ast, simple is 1 for a bare name and 0 for targets such as a.b or a name in parentheses.
  // The flag comes from the tree and is not worked out again.
  return located_node(ctx, "AnnAssign", s.range, std::move(target), std::move(annotation),
                      std::move(value), IntegerField{s.simple ? 1 : 0});
}

[[gnu::noinline]] Owned for_to_ast(Context& ctx, const ForStmt& s) {
  Owned target = optional_expr(ctx, s.target);
  if (!target) return {};
  Owned iter = optional_expr(ctx, s.iter);
  if (!iter) return {};
  Owned body = stmt_list(ctx, s.body);
  if (!body) return {};
  // Without an else branch this is an empty list, not None.
  Owned orelse = stmt_list(ctx, s.orelse);
  if (!orelse) return {};
  Owned type_comment = optional_identifier(s.has_type_comment, s.type_comment);
  if (!type_comment) return {};
  return located_node(ctx, stmt_kind_name(s.kind), s.range, std::move(target), std::move(iter),
                      std::move(body), std::move(orelse), std::move(type_comment));
}

// An If whose else branch is exactly one If: a link of an elif chain.
bool continues_if_chain(const WhileIfStmt& s) {
  // The size and the pointer are tested before the element is read. An else block that holds a
  // single if has the same tree shape as an elif and counts as a link too, while a second
  // statement in the block ends the chain.
  return s.kind == StmtKind::If && s.orelse.size() == 1 && s.orelse[0] != nullptr &&
         s.orelse[0]->kind == StmtKind::If;
}

// Elif chains are the one statement nesting that indentation does not
// bound: the parser lets them reach its depth bound. A chain is converted
// in a loop rather than by recursion: going down, each link's test and
// body are converted and kept on the pending stack; at the bottom the last
// link's else branch is converted; going up, each If is made and wrapped as
// the one-element else list of the link above. The conversions and node
// constructions happen in the same order as the recursive rule's.
[[gnu::noinline]] Owned if_chain_to_ast(Context& ctx, const WhileIfStmt& top) {
  PendingList parts(ctx);  // test and body of each link, top first
  std::vector<const WhileIfStmt*> links;
  const WhileIfStmt* link = &top;
  for (;;) {
    // Each link pushes exactly two entries, so link i has its test at 2 * i and its body at 2 * i
    // + 1. The body conversion uses the same stack but has shrunk it back before its result is
    // pushed.
    Owned test = optional_expr(ctx, link->test);
    if (!test) return {};
    parts.push(std::move(test));
    Owned body = stmt_list(ctx, link->body);
    if (!body) return {};
    parts.push(std::move(body));
    links.push_back(link);
    if (!continues_if_chain(*link)) break;
    link = &as<WhileIfStmt>(*link->orelse[0]);
  }
  // The last link's else branch is not a single if, so this call does not walk the same chain
  // again. With no else branch at all it gives an empty list.
  Owned below = stmt_list(ctx, links.back()->orelse);
  if (!below) return {};
  for (std::size_t i = links.size(); i-- > 0;) {
    // Worked out again in each round, because the one-element list made below pushes on the shared
    // vector and may move its storage.
    Owned* pair = parts.begin() + 2 * i;
    // For "if a, elif b, else" there are two links and four parts. Round i = 1 makes the If of b
    // from parts 2 and 3 and the else list; round i = 0 makes the If of a, with the first node as
    // its else list. `below` is emptied by the move and refilled before the next round.
    Owned node = located_node(ctx, stmt_kind_name(links[i]->kind), links[i]->range,
                              std::move(pair[0]), std::move(pair[1]), std::move(below));
    // Covers both exits: a construction that failed, and the finished top link, which needs no
    // list around it.
    if (!node || i == 0) return node;
    // This list lies above `parts` on the shared stack and ends with the round, so the entries of
    // the links above are not disturbed.
    PendingList orelse(ctx);
    orelse.push(std::move(node));
    below = build_list(ctx, orelse);
    if (!below) return {};
  }
  return {};  // not reached: the loop returns at the top link
}

[[gnu::noinline]] Owned while_if_to_ast(Context& ctx, const WhileIfStmt& s) {
  // A while loop, or an if whose else branch is not a single if, takes the ordinary route and
  // reaches its else branch through stmt_list.
  if (continues_if_chain(s)) return if_chain_to_ast(ctx, s);
  Owned test = optional_expr(ctx, s.test);
  if (!test) return {};
  Owned body = stmt_list(ctx, s.body);
  if (!body) return {};
  Owned orelse = stmt_list(ctx, s.orelse);
  if (!orelse) return {};
  return located_node(ctx, stmt_kind_name(s.kind), s.range, std::move(test), std::move(body),
                      std::move(orelse));
}

[[gnu::noinline]] Owned with_to_ast(Context& ctx, const WithStmt& s) {
  Owned items =
      convert_list(ctx, s.items, [&](const WithItem* w) { return withitem_to_ast(ctx, *w); });
  if (!items) return {};
  Owned body = stmt_list(ctx, s.body);
  if (!body) return {};
  Owned type_comment = optional_identifier(s.has_type_comment, s.type_comment);
  if (!type_comment) return {};
  return located_node(ctx, stmt_kind_name(s.kind), s.range, std::move(items), std::move(body),
                      std::move(type_comment));
}

[[gnu::noinline]] Owned match_to_ast(Context& ctx, const MatchStmt& s) {
  Owned subject = optional_expr(ctx, s.subject);
  if (!subject) return {};
  Owned cases =
      convert_list(ctx, s.cases, [&](const MatchCase* m) { return match_case_to_ast(ctx, *m); });
  if (!cases) return {};
  return located_node(ctx, "Match", s.range, std::move(subject), std::move(cases));
}

[[gnu::noinline]] Owned try_to_ast(Context& ctx, const TryStmt& s) {
  Owned body = stmt_list(ctx, s.body);
  if (!body) return {};
  // Both forms of try use the same fields and the same handler nodes; only the class name taken
  // from the kind differs.
  Owned handlers = convert_list(
      ctx, s.handlers, [&](const ExceptHandler* h) { return except_handler_to_ast(ctx, *h); });
  if (!handlers) return {};
  Owned orelse = stmt_list(ctx, s.orelse);
  if (!orelse) return {};
  Owned finalbody = stmt_list(ctx, s.finalbody);
  if (!finalbody) return {};
  return located_node(ctx, stmt_kind_name(s.kind), s.range, std::move(body), std::move(handlers),
                      std::move(orelse), std::move(finalbody));
}

[[gnu::noinline]] Owned import_to_ast(Context& ctx, const ImportStmt& s) {
  Owned names = alias_list(ctx, s.names);
  if (!names) return {};
  return located_node(ctx, "Import", s.range, std::move(names));
}

[[gnu::noinline]] Owned import_from_to_ast(Context& ctx, const ImportFromStmt& s) {
  // A purely relative import has no module: "from . import a" gives None here and 1 as the level,
  // the number of leading dots.
  Owned module = optional_identifier(s.has_module, s.module);
  if (!module) return {};
  Owned names = alias_list(ctx, s.names);
  if (!names) return {};
  return located_node(ctx, "ImportFrom", s.range, std::move(module), std::move(names),
                      IntegerField{static_cast<long long>(s.level)});
}

[[gnu::noinline]] Owned global_to_ast(Context& ctx, const GlobalStmt& s) {
  // The names are plain strings and not Name nodes, so they carry neither location nor context.
  Owned names = identifier_list(ctx, s.names);
  if (!names) return {};
  return located_node(ctx, stmt_kind_name(s.kind), s.range, std::move(names));
}

[[gnu::noinline]] Owned simple_stmt_to_ast(Context& ctx, const Stmt& s) {
  // Repeats the two steps of `located` by hand, because that template takes a reference to an
  // array and C++ has no arrays of length zero.
  Nanos constructed = 0;
  Owned node = construct(ctx, stmt_kind_name(s.kind), nullptr, 0, &constructed);
  if (!node || !set_location(ctx, node.get(), s.range, constructed)) return {};
  return node;
}

inline Owned stmt_to_ast(Context& ctx, const Stmt& s) {
  // Nested blocks recurse from statement to statement, so the test is needed here as well as for
  // expressions.
  if (stack_exhausted(ctx)) {
    raise_stack_exhausted();
    return {};
  }
  // Paired kinds such as For and AsyncFor are cast to one struct. Their converter reads the kind
  // again to choose the class name.
  switch (s.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
      return function_def_to_ast(ctx, as<FunctionDefStmt>(s));
    case StmtKind::ClassDef:
      return class_def_to_ast(ctx, as<ClassDefStmt>(s));
    case StmtKind::Return:
      return value_stmt_to_ast(ctx, "Return", as<ReturnStmt>(s).value, s.range);
    case StmtKind::Delete:
      return delete_to_ast(ctx, as<DeleteStmt>(s));
    case StmtKind::Assign:
      return assign_to_ast(ctx, as<AssignStmt>(s));
    case StmtKind::TypeAlias:
      return type_alias_to_ast(ctx, as<TypeAliasStmt>(s));
    case StmtKind::AugAssign:
      return aug_assign_to_ast(ctx, as<AugAssignStmt>(s));
    case StmtKind::AnnAssign:
      return ann_assign_to_ast(ctx, as<AnnAssignStmt>(s));
    case StmtKind::For:
    case StmtKind::AsyncFor:
      return for_to_ast(ctx, as<ForStmt>(s));
    case StmtKind::While:
    case StmtKind::If:
      return while_if_to_ast(ctx, as<WhileIfStmt>(s));
    case StmtKind::With:
    case StmtKind::AsyncWith:
      return with_to_ast(ctx, as<WithStmt>(s));
    case StmtKind::Match:
      return match_to_ast(ctx, as<MatchStmt>(s));
    case StmtKind::Raise: {
      const auto& n = as<RaiseStmt>(s);
      return pair_stmt_to_ast(ctx, "Raise", n.exc, n.cause, s.range);
    }
    case StmtKind::Try:
    case StmtKind::TryStar:
      return try_to_ast(ctx, as<TryStmt>(s));
    case StmtKind::Assert: {
      const auto& n = as<AssertStmt>(s);
      return pair_stmt_to_ast(ctx, "Assert", n.test, n.msg, s.range);
    }
    case StmtKind::Import:
      return import_to_ast(ctx, as<ImportStmt>(s));
    case StmtKind::ImportFrom:
      return import_from_to_ast(ctx, as<ImportFromStmt>(s));
    case StmtKind::Global:
    case StmtKind::Nonlocal:
      return global_to_ast(ctx, as<GlobalStmt>(s));
    case StmtKind::Expr:
      return value_stmt_to_ast(ctx, "Expr", as<ExprStmt>(s).value, s.range);
    case StmtKind::Pass:
    case StmtKind::Break:
    case StmtKind::Continue:
      return simple_stmt_to_ast(ctx, s);
  }
  PyErr_SetString(PyExc_SystemError, "unknown statement kind in syntax tree");
  return {};
}

// ---------------------------------------------------------------------------
// The driver.

// The lowest address the build may use of the calling thread's stack:
// its lowest address plus a reserve for the Python calls made at the
// deepest level (node constructors, attribute setters) and for the
// error path. Read once per build.
constexpr std::size_t kStackReserve = 64 * 1024;

const char* stack_floor() {
  pthread_attr_t attr;
  // Asks the C library for the bounds of the calling thread's stack. If they cannot be read, null
  // is returned and the depth test stays off.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  const int status = pthread_attr_getstack(&attr, &low, &size);
  // The attribute object was filled successfully, so it is destroyed whether or not the bounds
  // could be read from it.
  pthread_attr_destroy(&attr);
  if (status != 0 || low == nullptr || size <= kStackReserve) return nullptr;
  // `low` is the far end of the stack, which grows downwards, so the reserve is added to it:
  // 0x10000000 gives a floor of 0x10010000.
  return static_cast<const char*>(low) + kStackReserve;
}

// A line starts at the beginning of the text and after each newline byte. The text "ab", newline,
// "cd", newline gives 0, 3 and 6. The last entry equals the text's size, so an offset at its very
// end still finds a line.
std::vector<std::uint32_t> line_start_table(std::string_view source) {
  std::vector<std::uint32_t> starts;
  starts.push_back(0);
  for (std::size_t j = 1; j <= source.size(); ++j) {
    if (source[j - 1] == '\n') starts.push_back(static_cast<std::uint32_t>(j));
  }
  return starts;
}

Owned build_module(Context& ctx, const ParsedModule& module) {
  Owned body = stmt_list(ctx, module.body);
  if (!body) return {};
  PendingList ignores(ctx);
  for (const TypeIgnore& entry : module.type_ignores) {
    // TypeIgnore takes a line number and a tag and has no location attributes, so it is
    // constructed without a range.
    Field fields[] = {integer(entry.lineno), ident(entry.tag)};
    Owned node = construct(ctx, "TypeIgnore", fields);
    if (!node) return {};
    ignores.push(std::move(node));
  }
  Owned type_ignores = build_list(ctx, ignores);
  if (!type_ignores) return {};
  Field fields[] = {obj(std::move(body)), obj(std::move(type_ignores))};
  Owned result = construct(ctx, "Module", fields);
  // With native locations the tree is finished here. Otherwise Python's own helper fills in the
  // missing attributes, and its work does not appear in the statistics.
  if (!result || ctx.native) return result;
  Owned fix = Owned::steal(PyObject_GetAttrString(ctx.ast, "fix_missing_locations"));
  if (!fix) return {};
  // fix_missing_locations returns the node it was given, so the result is still the same Module
  // object.
  return Owned::steal(PyObject_CallFunctionObjArgs(fix.get(), result.get(), nullptr));
}

}  // namespace

Result<AstBuildOutput> build_python_ast(std::string_view source, const ParsedModule& module,
                                        std::string_view location_policy) {
  // The policy name is compared before anything is imported or converted, so an unknown one costs
  // no build work.
  bool native = false;
  if (location_policy == "native") {
    native = true;
  } else if (location_policy != "fix_missing") {
    return unknown_location_policy_error(location_policy);
  }
  // Declared before ctx and thus destroyed after it, since ctx.ast only borrows this reference.
  Ref ast = Ref::steal(PyImport_ImportModule("ast"));
  if (!ast) return Error::fetch();
  Context ctx;
  ctx.ast = ast.get();
  // The floor is compared with frame addresses of the running thread, so it must be read on the
  // thread that does the build.
  ctx.stack_floor = stack_floor();
  // The tree's ranges are byte offsets, so `source` must be the same text that the tree was parsed
  // from, or lines and columns will be wrong.
  ctx.line_starts = line_start_table(source);
  ctx.native = native;
  Owned result = build_module(ctx, module);
  // Null means that a Python error is pending. It is taken into the returned Error.
  if (!result) return Error::fetch();
  // Ownership passes from the build's own reference type to the binding layer's without a change
  // of the reference count.
  return AstBuildOutput{Ref::steal(result.release()), ctx.stats};
}

Result<Ref> ast_build_stats_to_dict(const AstBuildStats& stats) {
  TNE_ASSIGN_OR_RETURN(binding::DictBuilder dict, binding::DictBuilder::create());
  TNE_TRY(dict.set("nodes_constructed", binding::new_int(stats.nodes_constructed)));
  TNE_TRY(dict.set("required_default_fields", binding::new_int(stats.required_default_fields)));
  TNE_TRY(dict.set("location_fields", binding::new_int(stats.location_fields)));
  // Times are summed as integer nanoseconds and turned into seconds only here, so rounding does
  // not build up over many nodes.
  TNE_TRY(dict.set("constructor_seconds",
                   binding::new_float(nanos_to_seconds(stats.constructor_nanos))));
  // build_list updates both list_nanos and required_default_fields, so this time belongs to the
  // count reported under that name.
  TNE_TRY(dict.set("required_default_field_population_seconds",
                   binding::new_float(nanos_to_seconds(stats.list_nanos))));
  TNE_TRY(dict.set("location_population_seconds",
                   binding::new_float(nanos_to_seconds(stats.location_nanos))));
  return std::move(dict).finish();
}

}  // namespace tesvaro::parser_ir
