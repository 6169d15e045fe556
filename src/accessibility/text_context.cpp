/*
 * Reads the focused element's text for a dictation, bounded so that a huge document costs no more
 * than a small one. The reads start at the focused element and fetch windows by range around its
 * selected range. The plain getters run their bodies through one helper that crosses to the
 * accessibility thread and turns failures into text. The single-text reads stop at the first
 * failed attribute, while the combined capture keeps whatever parts succeed.
 */
#include "accessibility/text_context.hpp"

#include <algorithm>

#include "accessibility/main_thread.hpp"
#include "base/text/utf8.hpp"

namespace zarn::accessibility {

namespace {

// Counts bytes, not characters; a value within the limit is moved through uncopied.
std::string limit_value(std::string value) {
  return value.size() > kValueLimit ? truncate_to_char_boundary(value) : std::move(value);
}

// The value as far as the limit keeps it. Only that part is read where the element gives its
// text by range: a large document is never copied whole for it.
AxResult<std::string> limited_value(const AXElement& element) {
  // A UTF-16 unit takes at least one byte in UTF-8, so kValueLimit units always cover the byte
  // limit. With 60,000 two-byte characters, 51,200 units are read, giving 102,400 bytes, and
  // limit_value cuts those to 51,200. Where the count or the range read fails, the whole value is
  // read instead.
  if (auto count = element.int_attr("AXNumberOfCharacters")) {
    const auto units = std::min<std::int64_t>(*count, static_cast<std::int64_t>(kValueLimit));
    if (auto head = element.string_for_range(0, units)) return limit_value(std::move(*head));
  }
  return limit_value(TRY(element.string_attr("AXValue")));
}

// Two failures are flattened into one: the outer result fails when the operation never ran, the
// inner one when the element refused the read. The caller blocks until the read has run, so the
// lambdas below may capture `this`.
template <class F>
Result<std::string> as_text(runtime::MainLoop& loop, F&& read) {
  auto r = TRY(on_main_thread(loop, std::forward<F>(read)));
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

}  // namespace

std::string truncate_to_char_boundary(std::string_view text) {
  return std::string(zarn::text::first_bytes(text, kValueLimit));
}

TextContextReader::TextContextReader(AppContextReader& apps) : apps_(apps) {}

// The system-wide element is asked only when no frontmost application is known; an application
// without a focused element is an error, not a reason to ask further.
AxResult<AXElement> TextContextReader::get_focused_element() {
  if (auto app = apps_.get_frontmost_app_impl()) {
    return AXElement::application(apps_.api(), app->pid).element_attr("AXFocusedUIElement");
  }
  return AXElement::system_wide(apps_.api()).element_attr("AXFocusedUIElement");
}

AxResult<std::string> TextContextReader::read_selected_text(const AXElement& element) {
  auto selected = element.string_attr("AXSelectedText");
  if (selected && !selected->empty()) return selected;
  // Some elements give a selected range but no selected text, so the range is read instead. If
  // that fails too, the first answer stands, be it an empty text or an error.
  if (auto range = element.range_attr("AXSelectedTextRange"); range && range->length >= 1) {
    if (auto text = element.string_for_range(range->location, range->length)) return text;
  }
  return selected;
}

bool TextContextReader::is_secure_text_field(const AXElement& element) {
  auto subrole = element.string_attr("AXSubrole");
  return subrole && *subrole == "AXSecureTextField";
}

AxResult<std::string> TextContextReader::get_text_before_cursor_impl() {
  auto element = TRY(get_focused_element());
  auto range = TRY(element.range_attr("AXSelectedTextRange"));
  const std::int64_t caret = range.location;
  if (caret == 0) return std::string();
  // A caret at 25,000 reads 10,240 units from 14,760; a caret at 300 reads 300 units from 0.
  const std::int64_t start = caret > kWindowLimit ? caret - kWindowLimit : 0;
  return element.string_for_range(start, caret - start);
}

AxResult<std::string> TextContextReader::get_text_after_cursor_impl() {
  auto element = TRY(get_focused_element());
  const std::int64_t count = TRY(element.int_attr("AXNumberOfCharacters"));
  auto range = TRY(element.range_attr("AXSelectedTextRange"));
  const std::int64_t end = range.location + range.length;
  // The window starts after the selection, so selected text is in neither window. With 30,000
  // units and a selection of 50 at 100, it starts at 150 and holds 10,240 units. A selection
  // reaching the end gives an empty text.
  if (end < count) return element.string_for_range(end, std::min(count - end, kWindowLimit));
  return std::string();
}

AxResult<std::string> TextContextReader::get_focused_text_impl() {
  auto element = TRY(get_focused_element());
  return limited_value(element);
}

// Empty and absent differ here: an empty text before the caret means the caret is at the start, an
// absent one that the read failed. Without a selected range both sides stay absent, though the
// selection and the value may still be filled.
TextContext TextContextReader::capture_text_context() {
  TextContext out;
  auto element = get_focused_element();
  if (!element) return out;
  // A password field's text (masked glyphs, or clear text where a toolkit exposes it) and even its
  // length stay out of the context.
  if (is_secure_text_field(*element)) return out;
  if (auto selected = element->string_attr("AXSelectedText")) out.selected_text = std::move(*selected);
  if (auto range = element->range_attr("AXSelectedTextRange")) {
    const std::int64_t caret = range->location, end = range->location + range->length;
    if (caret < 1) {
      out.before_cursor = std::string();
    } else {
      const std::int64_t start = std::max<std::int64_t>(0, caret - kWindowLimit);
      if (auto before = element->string_for_range(start, caret - start))
        out.before_cursor = std::move(*before);
    }
    if (auto count = element->int_attr("AXNumberOfCharacters")) {
      if (end < *count) {
        if (auto after = element->string_for_range(end, std::min(*count - end, kWindowLimit)))
          out.after_cursor = std::move(*after);
      } else {
        out.after_cursor = std::string();
      }
    }
  }
  if (auto value = limited_value(*element)) out.focused_text = std::move(*value);
  return out;
}

bool TextContextReader::focused_element_accepts_text_impl() {
  auto element = get_focused_element();
  if (!element) return false;
  // A known text role settles it; an element with another role or none still counts if it reports
  // a selected range.
  if (auto role = element->string_attr("AXRole")) {
    if (*role == "AXTextField" || *role == "AXTextArea" || *role == "AXComboBox" || *role == "AXSearchField")
      return true;
  }
  return element->range_attr("AXSelectedTextRange").has_value();
}

Result<std::string> TextContextReader::get_focused_text() {
  return as_text(apps_.main_loop(), [this] { return get_focused_text_impl(); });
}

Result<std::string> TextContextReader::get_selected_text() {
  // Takes the attribute as it is, without the range fallback of read_selected_text.
  return as_text(apps_.main_loop(), [this]() -> AxResult<std::string> {
    auto element = TRY(get_focused_element());
    return element.string_attr("AXSelectedText");
  });
}

Result<std::string> TextContextReader::get_text_before_cursor() {
  return as_text(apps_.main_loop(), [this] { return get_text_before_cursor_impl(); });
}

Result<std::string> TextContextReader::get_text_after_cursor() {
  return as_text(apps_.main_loop(), [this] { return get_text_after_cursor_impl(); });
}

}  // namespace zarn::accessibility
