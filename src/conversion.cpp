#include "src/conversion.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "src/child_process.h"
#include "src/unicode.h"

namespace tessaflow {
namespace {

struct Format {
  std::string_view name;
  std::string_view converter_name;
};

constexpr std::array<Format, 16> kFormats{{
    {"md", "markdown"},
    {"markdown", "markdown"},
    {"txt", "plain"},
    {"tex", "latex"},
    {"latex", "latex"},
    {"html", "html"},
    {"docx", "docx"},
    {"pdf", "pdf"},
    {"odt", "odt"},
    {"rtf", "rtf"},
    {"epub", "epub"},
    {"rst", "rst"},
    {"org", "org"},
    {"mediawiki", "mediawiki"},
    {"csv", "csv"},
    {"json", "json"},
}};

const Format* find_format(std::string_view name) {
  for (const auto& format : kFormats)
    if (format.name == name) return &format;
  return nullptr;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The path can be stat()ed, following symbolic links; the type does not matter.
bool exists(const std::string& path) {
  if (has_nul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  if (has_nul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string join_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// `path` made absolute against the program's working directory, lexically; nothing for the
// empty path and when that directory cannot be told.
std::optional<std::string> absolute_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (path.starts_with('/')) return path;
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return join_path(cwd.string(), path);
}

// A converter candidate, taken when it exists. It is made absolute now, so that the file that
// was checked is the one started later from the temporary directory (which anyone may write
// to), not a file of the same relative name there or in PATH.
std::optional<std::string> found_converter(const std::string& candidate) {
  auto path = absolute_path(candidate);
  if (!path || !exists(*path)) return std::nullopt;
  return path;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `visit` with the name of each entry of `folder` in listing order ("." and ".."
// left out) until it returns true. False when the folder cannot be opened or nothing was
// accepted.
bool list_folder(const std::string& folder, const std::function<bool(std::string_view)>& visit) {
  if (has_nul(folder)) return false;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (visit(name)) return true;
  }
  return false;
}

bool name_mentions_pandoc(std::string_view name) {
  return contains_pandoc(to_lower(decode_utf8_lossy(name)));
}

// The part of a file name after its last "."; none for a name without one, for a name whose
// only "." is its first character, and for "..".
std::optional<std::string_view> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Asks the lookup command "where"; only the first line of its output counts, whatever its
// exit status.
std::optional<std::string> lookup_with_where() {
  ChildCommand where;
  where.program = "where";
  where.args = {"pandoc"};
  auto run = run_child(where);
  if (!run) return std::nullopt;
  const std::string text = decode_utf8_lossy(run->out);
  if (text.empty()) return std::nullopt;
  const std::string first_line = text.substr(0, text.find('\n'));
  const std::string path(trim_whitespace(first_line));
  if (path.empty()) return std::nullopt;
  return found_converter(path);
}

// Scans a WinGet package folder for <*pandoc*>/<folder>/<*pandoc*.exe>, nothing deeper; the
// first match in listing order wins.
std::optional<std::string> scan_packages(const std::string& packages) {
  std::optional<std::string> found;
  list_folder(packages, [&](std::string_view level1) {
    if (!name_mentions_pandoc(level1)) return false;
    return list_folder(join_path(packages, level1), [&](std::string_view level2) {
      const std::string folder = join_path(join_path(packages, level1), level2);
      if (!is_directory(folder)) return false;
      return list_folder(folder, [&](std::string_view level3) {
        if (extension(level3) != "exe" || !name_mentions_pandoc(level3)) return false;
        found = absolute_path(decode_utf8_lossy(join_path(folder, level3)));
        return true;
      });
    });
  });
  return found;
}

// pandoc reads an argument that begins with "-" as an option (so "-o -" writes to standard
// output) and one that begins with "+" as its runtime's options ("+RTS" swallows the rest);
// "./" in front keeps such a path a path.
std::string as_path_operand(std::string path) {
  if (path.starts_with('-') || path.starts_with('+')) path.insert(0, "./");
  return path;
}

// True when `input` and `output` name one file as the converter, working in `work_dir`, sees
// them: the same device and inode when both exist, else the same path once both are resolved
// against `work_dir` lexically. Writing the output would then destroy the source.
bool same_file(const std::string& input, const std::string& output, const std::string& work_dir) {
  if (has_nul(input) || has_nul(output)) return false;  // names no file; the start refuses it
  const auto seen = [&](const std::string& path) {
    return path.starts_with('/') ? path : join_path(work_dir, path);
  };
  const std::string in = seen(input), out = seen(output);
  struct stat in_st, out_st;
  if (::stat(in.c_str(), &in_st) == 0 && ::stat(out.c_str(), &out_st) == 0)
    return in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
  const auto resolved = [](const std::string& path) {
    return std::filesystem::path(absolute_path(path).value_or(path)).lexically_normal();
  };
  return resolved(in) == resolved(out);
}

// Targets of which pandoc writes only a fragment unless asked for a whole document: html
// without head or charset, rtf without its "{\rtf1" header, tex without \documentclass.
bool needs_standalone(std::string_view to) {
  return to == "html" || to == "rtf" || to == "tex" || to == "latex";
}

}  // namespace

bool is_supported_format(std::string_view name) { return find_format(name) != nullptr; }

std::string normalize_format(std::string_view name) {
  const Format* format = find_format(name);
  return std::string(format ? format->converter_name : name);
}

bool contains_pandoc(std::string_view text) {
  return text.find("pandoc") != std::string_view::npos;
}

std::string find_pandoc() {
  if (auto path = lookup_with_where()) return *path;

  const auto utf8_env = [](const char* name) -> std::optional<std::string> {
    auto value = env_value(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  const std::string profile = utf8_env("USERPROFILE").value_or("");
  const std::string local = utf8_env("LOCALAPPDATA").value_or(profile + "\\AppData\\Local");

  for (const std::string& candidate :
       {local + "\\Microsoft\\WinGet\\Links\\pandoc.exe", local + "\\Pandoc\\pandoc.exe",
        std::string("C:\\Program Files\\Pandoc\\pandoc.exe")}) {
    if (auto path = found_converter(candidate)) return *path;
  }

  if (auto path = scan_packages(local + "\\Microsoft\\WinGet\\Packages")) return *path;
  return "pandoc";
}

std::string find_pdf_engine() { return find_pdf_engine(kPdfEngineCandidates); }

std::string find_pdf_engine(std::span<const std::string_view> candidates) {
  for (const auto candidate : candidates) {
    std::string path(candidate);
    if (exists(path)) return path;
  }
  return "wkhtmltopdf";
}

ConvertResult convert_file(std::string input, std::string output, std::string from,
                           std::string to) {
  return convert_file(std::move(input), std::move(output), std::move(from), std::move(to),
                      kPdfEngineCandidates);
}

ConvertResult convert_file(std::string input, std::string output, std::string from, std::string to,
                           std::span<const std::string_view> pdf_engines) {
  if (!is_supported_format(from) || !is_supported_format(to))
    return {false, "不支持的格式: " + from + " -> " + to, ""};

  std::string temp_dir = env_value("TMPDIR").value_or("/tmp");
  std::string input_operand = as_path_operand(input);
  std::string output_operand = as_path_operand(output);
  if (same_file(input_operand, output_operand, temp_dir))
    return {false, "转换失败: 输出文件与输入文件相同", ""};

  ChildCommand command;
  command.program = find_pandoc();
  command.args = {std::move(input_operand),
                  "-f",
                  normalize_format(from),
                  "-t",
                  normalize_format(to),
                  "-o",
                  std::move(output_operand)};
  if (to == "pdf") command.args.push_back("--pdf-engine=" + find_pdf_engine(pdf_engines));
  if (needs_standalone(to)) command.args.push_back("--standalone");

  // pandoc's standard output carries nothing that is used.
  command.collect_out = false;
  command.working_dir = temp_dir;
  command.env_var.emplace("TMPDIR", std::move(temp_dir));

  const auto run = run_child(command);
  if (!run) return {false, "Pandoc 未安装或无法运行: " + run.error(), ""};
  if (!WIFEXITED(run->wait_status) || WEXITSTATUS(run->wait_status) != 0)
    return {false, "转换失败: " + decode_utf8_lossy(run->err), ""};
  return {true, "转换成功: " + output, output};
}

}  // namespace tessaflow
