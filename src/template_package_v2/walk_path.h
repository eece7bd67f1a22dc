// The AST path of the node a walk is at, kept in one buffer: entering a
// child extends it, leaving truncates it back, so a path is copied only
// when something interns it.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace tesvaro::template_package_v2 {

class PathBuffer {
 public:
  using Mark = std::size_t;

  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }

  // Appends `text` as it is ("/value", or "body" at the root).
  Mark field(std::string_view text) {
    Mark mark = text_.size();
    text_.append(text);
    return mark;
  }
  // Appends "[{index}]".
  Mark index(std::size_t index) {
    Mark mark = text_.size();
    append_index(index);
    return mark;
  }
  // Appends "{text}[{index}]".
  Mark field_index(std::string_view text, std::size_t index) {
    Mark mark = text_.size();
    text_.append(text);
    append_index(index);
    return mark;
  }
  void truncate(Mark mark) { text_.resize(mark); }

 private:
  void append_index(std::size_t index) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof(digits), index);
    text_.push_back('[');
    text_.append(digits, result.ptr);
    text_.push_back(']');
  }

  std::string text_;
};

}  // namespace tesvaro::template_package_v2
