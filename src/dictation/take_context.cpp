/*
 * Builds a transcription context from a cached snapshot of the focused application, mostly by
 * recognising file names in free text. Text is cut at white space, each piece is stripped of
 * surrounding punctuation, and the rest is kept if it matches small tables of names and
 * extensions. The active file is settled first, from a file URL or else the window title, because
 * it heads the list of visible files. The title, the text around the caret and the selection then
 * fill the remaining places in that order.
 */
#include "dictation/take_context.hpp"

#include <algorithm>
#include <array>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace zarn::dictation {
namespace {

// Characters dropped from the ends of a token. The full stop is not among them, so ".env" keeps
// its dot, while "main.rs." keeps its last dot too and then fails the extension test.
bool trims(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U'(':
    case U')':
    case U',':
    case U':':
    case U';':
    case U'<':
    case U'>':
    case U'[':
    case U']':
    case U'`':
    case U'{':
    case U'}':
      return true;
    default:
      return text::is_white_space(c);
  }
}

// These tables hold lower-case entries without a leading dot on the extensions; file_like compares
// exactly, so an entry with a capital would never match.
constexpr std::array<std::string_view, 4> kPlainFileNames = {"gemfile", "podfile", "makefile", "dockerfile"};
constexpr std::array<std::string_view, 4> kDotFiles = {".npmrc", ".zshrc", ".prettierrc", ".gitignore"};
constexpr std::array<std::string_view, 24> kExtensions = {
    "ts",  "js",  "md",  "py",   "rs",   "go",   "tsx",  "jsx",  "mjs",  "cjs",   "mdx",    "yml",
    "sql", "css", "vue", "json", "yaml", "toml", "lock", "scss", "html", "swift", "prisma", "svelte"};

bool contains(const auto& table, std::string_view s) { return std::ranges::find(table, s) != table.end(); }

// Expects lower-case input. Any token starting with ".env" passes, which covers ".env.local".
bool file_like(std::string_view lower) {
  if (contains(kPlainFileNames, lower) || contains(kDotFiles, lower) || lower.starts_with(".env"))
    return true;
  // Only the part after the last dot counts: "app.test.ts" gives "ts" and passes, "notes." gives
  // an empty extension and fails.
  const auto dot = lower.rfind('.');
  return dot != std::string_view::npos && contains(kExtensions, lower.substr(dot + 1));
}

// The pieces of `s` between runs of white space.
std::vector<std::string_view> white_space_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = 0;
  while (i < s.size()) {
    // White space may take several bytes in UTF-8, so both branches advance by the length of a
    // whole character. The returned views point into `s` and are valid only as long as its text.
    if (const auto ws = text::white_space_prefix_length(s.substr(i)); ws > 0) {
      if (i > start) out.push_back(s.substr(start, i - start));
      i += ws;
      start = i;
    } else {
      i += text::decode_utf8(s, i).length;
    }
  }
  // The loop emits a piece only on meeting white space, so a last piece that runs to the end of
  // the text is added here.
  if (s.size() > start) out.push_back(s.substr(start));
  return out;
}

}  // namespace

// Records the first and the last character worth keeping in one pass, so punctuation inside
// survives: "(a(1).ts)," becomes "a(1).ts".
std::optional<std::string> trim_file_token(std::string_view s) {
  std::size_t first = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = text::decode_utf8(s, i);
    if (!trims(cp.value)) {
      first = std::min(first, i);
      end = i + cp.length;
    }
    i += cp.length;
  }
  // With nothing kept, first is still the size and end still 0, which also covers empty input.
  if (first >= end) return std::nullopt;
  return std::string(s.substr(first, end - first));
}

void push_visible_file(std::vector<std::string>& files, std::string_view candidate) {
  if (files.size() >= kMaxVisibleFiles) return;
  auto token = trim_file_token(candidate);
  if (!token || token->size() > kMaxVisibleFileBytes) return;
  // The lower-case copy serves the tests only; the list stores the token in its original case.
  // "Main.rs" followed by "main.rs" leaves just "Main.rs".
  const std::string lower = text::to_lower(*token);
  if (!file_like(lower)) return;
  if (std::ranges::any_of(files, [&](const std::string& f) { return text::to_lower(f) == lower; })) return;
  files.push_back(std::move(*token));
}

void collect_visible_file_tokens_from_text(std::vector<std::string>& files,
                                           const std::optional<std::string>& s) {
  if (!s) return;
  for (const auto piece : white_space_pieces(*s)) {
    if (files.size() >= kMaxVisibleFiles) return;
    push_visible_file(files, piece);
  }
}

// The separator includes its spaces, so a hyphenated name such as "my-app" stays whole. Blank
// parts are skipped and do not count: "a.ts -  - Editor" has two parts and yields "a.ts".
std::optional<std::string> project_from_window_title(std::string_view title) {
  std::vector<std::string_view> parts;
  constexpr std::string_view kSeparator = " - ";
  std::size_t start = 0;
  while (true) {
    const auto at = title.find(kSeparator, start);
    const auto part =
        text::trim_white_space(title.substr(start, at == std::string_view::npos ? title.npos : at - start));
    if (!part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) break;
    start = at + kSeparator.size();
  }
  // A lone part is likely just the application or page name, so no project is reported.
  if (parts.size() < 2) return std::nullopt;
  return std::string(parts[parts.size() - 2]);
}

llm::TranscriptionContext build_transcription_context_from_cached_context(
    const accessibility::CachedContext& cached) {
  llm::TranscriptionContext context;
  if (cached.app) {
    context.appName = cached.app->name;
    context.appBundleId = cached.app->bundle_id;
  }
  std::optional<std::string> title;
  std::optional<std::string> url;
  if (cached.browser_context) {
    title = cached.browser_context->title;
    url = cached.browser_context->url;
  }

  std::optional<std::string> active_file;
  constexpr std::string_view kFileScheme = "file://";
  // A file URL decides the active file by itself; the title is not consulted even if trimming the
  // path leaves nothing.
  if (url && url->starts_with(kFileScheme)) {
    std::string_view path = std::string_view(*url).substr(kFileScheme.size());
    path = path.substr(0, path.find_first_of("?#"));
    active_file = trim_file_token(text::trim_white_space(path));
  } else if (title) {
    // A scratch list, since the title's first file name is wanted here before the visible list is
    // begun.
    std::vector<std::string> first;
    collect_visible_file_tokens_from_text(first, title);
    if (!first.empty()) active_file = std::move(first.front());
  }

  std::vector<std::string> visible;
  // Goes in first so the cap cannot crowd it out. It must still pass the file-name and length
  // tests, so a path without a known extension can be the active file yet be absent from this
  // list.
  if (active_file) push_visible_file(visible, *active_file);
  collect_visible_file_tokens_from_text(visible, title);
  collect_visible_file_tokens_from_text(visible, cached.text_before_cursor);
  collect_visible_file_tokens_from_text(visible, cached.text_after_cursor);
  collect_visible_file_tokens_from_text(visible, cached.selected_text);

  // The moves wait until here because the lists above still read active_file and title;
  // project_from_window_title likewise needs the title before it is moved.
  context.activeFile = std::move(active_file);
  if (title) context.activeProject = project_from_window_title(*title);
  context.textBeforeCursor = cached.text_before_cursor;
  context.textAfterCursor = cached.text_after_cursor;
  context.selectedText = cached.selected_text;
  context.windowTitle = std::move(title);
  context.pageUrl = std::move(url);
  if (!visible.empty()) context.visibleFiles = std::move(visible);
  return context;
}

}  // namespace zarn::dictation
