#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/crypto/random.hpp"
#include "base/fs/fs.hpp"

namespace zarn::updater {

namespace fsys = std::filesystem;

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Removes a folder tree when it goes out of scope, unless released.
class TreeGuard {
 public:
  explicit TreeGuard(fsys::path path) : path_(std::move(path)) {}
  ~TreeGuard() {
    if (path_.empty()) return;
    std::error_code ec;
    fsys::remove_all(path_, ec);
  }
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;

 private:
  fsys::path path_;
};

std::vector<std::string> components(std::string_view name) {
  std::vector<std::string> out;
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return out;
}

// The entry's path below the top folder, or the reason it is refused. `top` is set by the first
// entry.
Result<std::vector<std::string>> contained_path(std::string_view name, std::optional<std::string>& top) {
  if (name.starts_with('/'))
    return std::unexpected(fmt::format("the package holds an absolute path `{}`", name));
  auto parts = components(name);
  for (const auto& p : parts) {
    if (p == "..")
      return std::unexpected(fmt::format("the package holds a path that leaves its folder `{}`", name));
  }
  if (parts.empty()) return std::unexpected(std::string("the package holds an entry without a name"));
  if (!top) {
    if (!parts[0].ends_with(".AppDir") || parts[0].size() == 7) {
      return std::unexpected(fmt::format("the package's top folder `{}` is not an AppDir", parts[0]));
    }
    top = parts[0];
  } else if (parts[0] != *top) {
    return std::unexpected(fmt::format("the package holds `{}` outside its AppDir", name));
  }
  parts.erase(parts.begin());
  return parts;
}

// A relative link target that, resolved from the link's folder, stays inside the AppDir.
bool link_stays_inside(const std::vector<std::string>& link_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::ptrdiff_t depth = static_cast<std::ptrdiff_t>(link_path.size()) - 1;  // the link's folder
  for (const auto& p : components(target)) {
    depth += p == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown archive error";
}

Result<void> extract(std::string_view package, const fsys::path& into) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return std::unexpected(std::string("could not start the archive reader"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // No ARCHIVE_EXTRACT_PERM or _OWNER: the umask applies and set-id bits are dropped.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return std::unexpected("the package is not a gzip-compressed tar archive: " + archive_text(in.get()));
  }
  std::optional<std::string> top;
  bool any_file = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected("the package archive is damaged: " + archive_text(in.get()));
    // A copy: setting the entry's path below frees the library's own.
    const char* entry_name = archive_entry_pathname(entry);
    const std::string raw_name = entry_name != nullptr ? entry_name : "";
    auto rel = TRY(contained_path(raw_name, top));
    if (archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected(fmt::format("the package holds a hard link `{}`", raw_name));
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (rel.empty() || !link_stays_inside(rel, target != nullptr ? target : "")) {
        return std::unexpected(
            fmt::format("the package holds a link that points out of its AppDir `{}`", raw_name));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(
          fmt::format("the package holds `{}`, which is neither a file, a folder nor a link", raw_name));
    }
    if (rel.empty()) continue;  // the top folder itself
    fsys::path target = into;
    for (const auto& p : rel) target /= p;
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return std::unexpected(fmt::format("could not extract `{}`: {}", raw_name, archive_text(out.get())));
    }
    if (type == AE_IFREG) {
      any_file = true;
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int rb = archive_read_data_block(in.get(), &block, &size, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb != ARCHIVE_OK)
          return std::unexpected("the package archive is damaged: " + archive_text(in.get()));
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
          return std::unexpected(
              fmt::format("could not extract `{}`: {}", raw_name, archive_text(out.get())));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return std::unexpected(fmt::format("could not extract `{}`: {}", raw_name, archive_text(out.get())));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return std::unexpected("could not finish the extraction: " + archive_text(out.get()));
  }
  if (!any_file) return std::unexpected(std::string("the package holds no files"));
  return {};
}

Result<void> check_appdir(const fsys::path& dir) {
  struct stat st{};
  if (::lstat((dir / "usr" / "bin" / "zarn").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("the package's AppDir has no usr/bin/zarn"));
  }
  if (::lstat((dir / "AppRun").c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    return std::unexpected(std::string("the package's AppDir has no AppRun"));
  }
  return {};
}

}  // namespace

Result<void> install_appdir(std::string_view package, const fsys::path& bundle,
                            const fsys::path& staging_root) {
  const fsys::path parent = bundle.parent_path();
  if (parent.empty()) return std::unexpected(std::string("the bundle has no parent folder"));
  std::string pattern = (staging_root / "zarn-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("could not create a staging folder in {}: {}", staging_root.string(),
                                       fs::os_error_text(errno)));
  }
  const fsys::path stage = pattern;
  TreeGuard remove_stage(stage);
  const fsys::path fresh = stage / "new";
  if (::mkdir(fresh.c_str(), 0755) != 0) {
    return std::unexpected(fmt::format("could not create {}: {}", fresh.string(), fs::os_error_text(errno)));
  }
  TRY(extract(package, fresh));
  TRY(check_appdir(fresh));

  const std::string suffix = TRY(crypto::random_hex_id(4));
  const fsys::path aside = parent / ("." + bundle.filename().string() + ".old-" + suffix);
  if (::rename(bundle.c_str(), aside.c_str()) != 0) {
    return std::unexpected(
        fmt::format("could not move the old bundle {} aside: {}", bundle.string(), fs::os_error_text(errno)));
  }
  if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
    const int err = errno;
    if (::rename(aside.c_str(), bundle.c_str()) != 0) {
      return std::unexpected(
          fmt::format("could not move the new bundle into place ({}), and the old bundle is left at {}: {}",
                      fs::os_error_text(err), aside.string(), fs::os_error_text(errno)));
    }
    return std::unexpected(
        fmt::format("could not move the new bundle into place: {}", fs::os_error_text(err)));
  }
  std::error_code ec;
  fsys::remove_all(aside, ec);
  return {};
}

}  // namespace zarn::updater
