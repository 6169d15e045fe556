#pragma once

// The text around the caret in the focused element: before the caret, after the selection, the
// selection and the whole value, each bounded. Positions count UTF-16 units; the caret is the
// start of the selected range.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accessibility/app_context.hpp"
#include "accessibility/ax_element.hpp"
#include "base/result/result.hpp"

namespace zarn::accessibility {

// Units on each side of the caret.
inline constexpr std::int64_t kWindowLimit = 10'240;
// Bytes of the element's whole value.
inline constexpr std::size_t kValueLimit = 51'200;

// Each text is absent when its own reads failed.
struct TextContext {
  std::optional<std::string> before_cursor;
  std::optional<std::string> after_cursor;
  std::optional<std::string> selected_text;
  std::optional<std::string> focused_text;
  friend bool operator==(const TextContext&, const TextContext&) = default;
};

// At most kValueLimit bytes of `text`, never splitting a character.
std::string truncate_to_char_boundary(std::string_view text);

class TextContextReader {
 public:
  explicit TextContextReader(AppContextReader& apps);

  // On the accessibility thread.
  AxResult<AXElement> get_focused_element();
  AxResult<std::string> read_selected_text(const AXElement& element);
  bool is_secure_text_field(const AXElement& element);
  TextContext capture_text_context();
  AxResult<std::string> get_focused_text_impl();
  AxResult<std::string> get_text_before_cursor_impl();
  AxResult<std::string> get_text_after_cursor_impl();
  bool focused_element_accepts_text_impl();

  // Any thread; failures as their texts.
  Result<std::string> get_focused_text();
  Result<std::string> get_selected_text();
  Result<std::string> get_text_before_cursor();
  Result<std::string> get_text_after_cursor();

  AppContextReader& apps() const { return apps_; }

 private:
  AppContextReader& apps_;
};

}  // namespace zarn::accessibility
