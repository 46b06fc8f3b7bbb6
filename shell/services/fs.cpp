// The fs service. Every command runs on a worker thread and answers through its responder.
// Each path is normalised and resolved and must be accepted by the granted scope and the
// service's own scope (dialog picks and drops) before anything touches the disk. Files open
// without blocking and only when they are regular files; whole-file reads are bounded.
#include "shell/services/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.h"
#include "shell/fs_scope.h"
#include "shell/gobject.h"
#include "shell/resources.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_support.h"
#include "shell/services/fs_files.h"
#include "shell/services/fs_patterns.h"

namespace shell {

namespace {

namespace fs = std::filesystem;

using Answer = std::variant<Json, Bytes>;
using Result = std::expected<Answer, std::string>;
using Body = std::function<Result(const Invoke&, ServiceContext&)>;

// Largest single read the page can ask for; a read may return fewer bytes, as reads do.
constexpr std::uint64_t kMaxRead = 64ull * 1024 * 1024;

// A whole number from 0 up, whether the JSON holds it as signed or unsigned.
std::optional<std::uint64_t> as_unsigned(const Json& v) {
  // Signed values count only when they are not negative, so -1 gives nullopt and the callers
  // report it as a bad argument.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Builds "failed to open file /tmp/a: " followed by the error's message.
std::string file_error(std::string_view what, std::string_view given, const FileError& error) {
  std::string text(what);
  text.append(" ").append(given).append(": ").append(error.message());
  return text;
}

// Wraps a bare errno in a FileError with an empty second field, so errno-based and FileError-based
// failures read alike.
std::string os_error(std::string_view what, std::string_view given, int err) {
  return file_error(what, given, FileError{err, {}});
}

// Runs `body` on a worker and answers with its result.
CommandFn on_worker(Body body) {
  // The command returns at once and the spawned task answers later. body is copied into the task
  // and the call is moved into it. The task holds ctx only as a pointer, so the ServiceContext
  // must outlive every task it spawns.
  return [body = std::move(body)](Invoke call, ServiceContext& ctx) {
    ServiceContext* context = &ctx;
    ctx.spawn([body, call = std::move(call), context]() {
      Result result;
      // Any std::exception from the body becomes a rejection, so nothing thrown escapes the worker
      // thread.
      try {
        result = body(call, *context);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
      if (!result) {
        call.responder.reject(result.error());
      } else if (auto* bytes = std::get_if<Bytes>(&*result)) {
        call.responder.resolve_bytes(std::move(*bytes));
      } else {
        resolve_lossy(call.responder, std::get<Json>(*result));
      }
    });
  };
}

// ---- arguments ----

// The "options" argument as an object (empty when absent). A base folder is refused: paths
// are taken as they are given.
std::expected<Json, std::string> options_of(const Invoke& call) {
  // An options value other than an object or absence is refused. The returned object is then
  // searched by key.
  auto options = call.optional_arg<Json>("options");
  if (!options) return std::unexpected(options.error());
  if (!*options) return Json::object();
  if (!(*options)->is_object()) {
    return std::unexpected(invalid_args(call.command, "options",
                                        "invalid type: " + describe_found(**options) + ", expected a map"));
  }
  // A baseDir that is present but null is tolerated, as if it were absent.
  if (auto it = (*options)->find("baseDir"); it != (*options)->end() && !it->is_null()) {
    return std::unexpected(std::string("options.baseDir is not supported by this shell: pass an absolute path"));
  }
  return std::move(**options);
}

// An absent or null key gives the fallback. Any other non-boolean value is an error, never
// coerced.
std::expected<bool, std::string> option_bool(const Invoke& call, const Json& options,
                                             std::string_view key, bool fallback) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) {
    return std::unexpected(invalid_args(call.command, "options",
                                        "invalid type for " + std::string(key) + ": " +
                                            describe_found(*it) + ", expected a boolean"));
  }
  return it->get<bool>();
}

// Accepts 0 to 4095 (0o7777). 0o644 arrives as 420 and passes, 4096 is refused, and negative
// numbers are refused by as_unsigned. The mode is passed to open or mkdir, which apply the process
// umask to it.
std::expected<mode_t, std::string> option_mode(const Invoke& call, const Json& options,
                                               mode_t fallback) {
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return fallback;
  auto mode = as_unsigned(*it);
  if (!mode || *mode > 07777) {
    return std::unexpected(invalid_args(call.command, "options",
                                        "invalid mode: " + describe_found(*it) +
                                            ", expected permission bits from 0 to 0o7777"));
  }
  return static_cast<mode_t>(*mode);
}

struct CheckedPath {
  std::string given;  // as the page wrote it, for messages
  fs::path path;      // normalised, the links of its folders resolved
};

// Reads the path argument `key` and checks it against both scopes. A "file://" URL is taken
// as the file it names.
std::expected<CheckedPath, std::string> checked_path(const Invoke& call, ServiceContext& ctx,
                                                     std::string_view key) {
  // Runs in this order: read the string, turn a file URL into a local name, refuse an empty one,
  // resolve twice, then judge the target against the scopes.
  auto given = call.arg<std::string>(key);
  if (!given) return std::unexpected(given.error());
  std::string local = *given;
  if (local.starts_with("file://")) {
    GErrorPtr error;
    GError* raw = nullptr;
    GCharPtr name(g_filename_from_uri(local.c_str(), nullptr, &raw));
    error.reset(raw);
    if (!name) return std::unexpected("invalid file URL " + *given + ": " + error->message);
    local = name.get();
  }
  // The empty check runs after URL conversion, so a URL naming nothing is refused too.
  if (local.empty()) return std::unexpected("forbidden path: " + *given);
  // The command works on the path with the links of its folders resolved and its last
  // component as written (lstat and remove see a link itself); the scopes judge where it
  // leads, its last link followed too, so no link leads out of what was handed over.
  auto entry = resolve_path(local, false);
  // If resolving the entry fails, target carries the same failure and the path is refused.
  auto target = entry ? resolve_path(*entry, true) : entry;
  if (!target) return std::unexpected("forbidden path: " + *given);

  // The granted fs scopes are compiled from the call's grants using the app identifier.
  const std::string identifier = ctx.app_context().config.identifier;
  auto granted = converted_scopes<FsPatternScope>(
      ctx, "fs", call.grants, [&](const ScopeLists& lists) { return compile_fs_scope(lists, identifier); });
  if (!granted) return std::unexpected(granted.error());
  bool forbidden = false;
  bool allowed = false;
  // A forbid in any granted scope beats every allow, including what the service's own scope
  // covers. A dropped folder under a granted forbid is still refused.
  for (const auto& scope : *granted) {
    forbidden = forbidden || scope->forbids(target->native());
    allowed = allowed || scope->allows(target->native());
  }
  const bool accepted = !forbidden && (allowed || ctx.fs_scope().covers(*target));
  if (!accepted) return std::unexpected("forbidden path: " + *given);
  // The answer carries entry, not target, so lstat, unlink and rename act on a final link itself
  // rather than on what it points to.
  return CheckedPath{std::move(*given), std::move(*entry)};
}

// The options and the checked "path" of a call that names one path.
struct PathCall {
  Json options;
  CheckedPath path;
};

// Options are checked before the path, so a bad options object is reported even when the path is
// also bad.
std::expected<PathCall, std::string> path_call(const Invoke& call, ServiceContext& ctx) {
  auto options = options_of(call);
  if (!options) return std::unexpected(options.error());
  auto path = checked_path(call, ctx, "path");
  if (!path) return std::unexpected(path.error());
  return PathCall{std::move(*options), std::move(*path)};
}

// The two checked paths of a command that names a source and a target (options are read and
// checked too, though neither command uses one).
struct TwoPathCall {
  CheckedPath from;
  CheckedPath to;
};

// The source is checked before the target, and both must pass before the command touches the disk.
std::expected<TwoPathCall, std::string> two_path_call(const Invoke& call, ServiceContext& ctx,
                                                      std::string_view from_key, std::string_view to_key) {
  auto options = options_of(call);
  if (!options) return std::unexpected(options.error());
  auto from = checked_path(call, ctx, from_key);
  if (!from) return std::unexpected(from.error());
  auto to = checked_path(call, ctx, to_key);
  if (!to) return std::unexpected(to.error());
  return TwoPathCall{std::move(*from), std::move(*to)};
}

// The object under the "rid" argument.
template <class T>
std::expected<std::shared_ptr<T>, std::string> resource_arg(const Invoke& call, ServiceContext& ctx,
                                                            std::string_view what) {
  // An id beyond ResourceTable::Id's range is never truncated to a smaller id. It gets the same
  // "is not" message as an unknown id or one holding another type.
  auto rid = call.arg<std::uint64_t>("rid");
  if (!rid) return std::unexpected(rid.error());
  std::shared_ptr<T> found;
  if (*rid <= std::numeric_limits<ResourceTable::Id>::max()) {
    found = ctx.resources().get_as<T>(static_cast<ResourceTable::Id>(*rid));
  }
  if (!found) {
    return std::unexpected("resource id " + std::to_string(*rid) + " is not " + std::string(what));
  }
  return found;
}

// The "data" argument: an array of byte values, a string (written as UTF-8), or a typed
// array that went through JSON.stringify ({"0": 1, "1": 2, ...}).
std::expected<Bytes, std::string> data_arg(const Invoke& call) {
  // A string is copied byte for byte, with no encoding check. Array and object elements must each
  // be whole numbers from 0 to 255.
  auto data = call.arg<Json>("data");
  if (!data) return std::unexpected(data.error());
  const auto bad = [&] {
    return std::unexpected(invalid_args(call.command, "data",
                                        "invalid type: " + describe_found(*data) +
                                            ", expected an array of bytes (0 to 255) or a string"));
  };
  Bytes bytes;
  const auto byte = [&](const Json& v) -> bool {
    auto value = as_unsigned(v);
    if (!value || *value > 255) return false;
    bytes.push_back(static_cast<std::uint8_t>(*value));
    return true;
  };
  if (data->is_string()) {
    const auto& s = data->get_ref<const std::string&>();
    bytes.assign(s.begin(), s.end());
  } else if (data->is_array()) {
    bytes.reserve(data->size());
    for (const auto& v : *data) {
      if (!byte(v)) return bad();
    }
  } else if (data->is_object()) {
    bytes.reserve(data->size());
    // Keys must be exactly "0" to size-1. {"0":1,"2":3} fails at "1", and {"0":1,"1":2,"x":3}
    // fails because size 3 makes it look for "2".
    for (std::size_t i = 0; i < data->size(); ++i) {
      auto it = data->find(std::to_string(i));
      if (it == data->end() || !byte(*it)) return bad();
    }
  } else {
    return bad();
  }
  return bytes;
}

// ---- file work ----

std::int64_t millis(const struct timespec& t) {
  // Truncates to whole milliseconds: tv_sec 2 with tv_nsec 345678901 gives 2345.
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// birthtime and fileAttributes are always null. readonly is true only when none of the owner,
// group and other write bits are set.
Json stat_json(const struct stat& st) {
  return Json{
      {"isFile", S_ISREG(st.st_mode)},
      {"isDirectory", S_ISDIR(st.st_mode)},
      {"isSymlink", S_ISLNK(st.st_mode)},
      {"size", static_cast<std::uint64_t>(st.st_size)},
      {"mtime", millis(st.st_mtim)},
      {"atime", millis(st.st_atim)},
      {"birthtime", nullptr},
      {"readonly", (st.st_mode & 0222) == 0},
      {"fileAttributes", nullptr},
      {"dev", static_cast<std::uint64_t>(st.st_dev)},
      {"ino", static_cast<std::uint64_t>(st.st_ino)},
      {"mode", static_cast<std::uint64_t>(st.st_mode)},
      {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
      {"uid", static_cast<std::uint64_t>(st.st_uid)},
      {"gid", static_cast<std::uint64_t>(st.st_gid)},
      {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
      {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
      {"blocks", static_cast<std::uint64_t>(st.st_blocks)},
  };
}

// Keeps writing after short writes and retries after EINTR. On success all of data was written; on
// failure the errno is returned with an unknown part already written.
std::expected<void, int> write_fd(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// open_regular opens only regular files, and read_all is given kMaxWholeFileBytes as its bound.
Result read_whole(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const CheckedPath& path = args->path;
  auto fd = open_regular(path.path, O_RDONLY);
  if (!fd) return std::unexpected(file_error("failed to open file", path.given, fd.error()));
  auto bytes = read_all(fd->get(), kMaxWholeFileBytes);
  if (!bytes) return std::unexpected(file_error("failed to read file", path.given, bytes.error()));
  return Answer(std::move(*bytes));
}

// Writes `data` to the path of the call with the write options of write_file.
Result write_whole(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const Json& options = args->options;
  const CheckedPath& path = args->path;
  auto data = data_arg(call);
  if (!data) return std::unexpected(data.error());
  auto append = option_bool(call, options, "append", false);
  if (!append) return std::unexpected(append.error());
  auto create = option_bool(call, options, "create", true);
  if (!create) return std::unexpected(create.error());
  auto create_new = option_bool(call, options, "createNew", false);
  if (!create_new) return std::unexpected(create_new.error());
  auto mode = option_mode(call, options, 0666);
  if (!mode) return std::unexpected(mode.error());
  // Default options give O_WRONLY|O_TRUNC|O_CREAT. append replaces truncation with O_APPEND.
  // createNew adds O_EXCL, so an existing file fails. create false on a missing file makes the
  // open fail.
  int flags = O_WRONLY | (*append ? O_APPEND : O_TRUNC);
  if (*create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (*create) {
    flags |= O_CREAT;
  }
  auto fd = open_regular(path.path, flags, *mode);
  if (!fd) return std::unexpected(file_error("failed to open file", path.given, fd.error()));
  if (auto written = write_fd(fd->get(), *data); !written) {
    return std::unexpected(os_error("failed to write file", path.given, written.error()));
  }
  return Answer(Json(nullptr));
}

// stat follows links, so a dangling link answers false. ENOTDIR (a file used as a folder on the
// way) also answers false. Other errors, such as EACCES, are rejected.
Result cmd_exists(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const CheckedPath& path = args->path;
  struct stat st {};
  if (::stat(path.path.c_str(), &st) == 0) return Answer(Json(true));
  if (errno == ENOENT || errno == ENOTDIR) return Answer(Json(false));
  return std::unexpected(os_error("failed to check", path.given, errno));
}

Result cmd_mkdir(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const Json& options = args->options;
  const CheckedPath& path = args->path;
  auto recursive = option_bool(call, options, "recursive", false);
  if (!recursive) return std::unexpected(recursive.error());
  auto mode = option_mode(call, options, 0777);
  if (!mode) return std::unexpected(mode.error());
  // Without recursive, a missing parent or an existing entry is an error straight from mkdir.
  if (!*recursive) {
    if (::mkdir(path.path.c_str(), *mode) != 0) {
      return std::unexpected(os_error("failed to create directory", path.given, errno));
    }
    return Answer(Json(nullptr));
  }
  // Every missing folder on the way gets the mode; folders that exist are left alone.
  fs::path built = "/";
  // Walks from the root one component at a time: for /a/b/c it tries /a, then /a/b, then /a/b/c.
  for (const auto& part : path.path.relative_path()) {
    built /= part;
    if (::mkdir(built.c_str(), *mode) == 0) continue;
    int err = errno;
    struct stat st {};
    // EEXIST is accepted only when the existing entry is a folder. stat follows links, so a link
    // to a folder passes and a file in the way fails.
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(os_error("failed to create directory", path.given, err));
  }
  return Answer(Json(nullptr));
}

Result cmd_read_dir(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const CheckedPath& path = args->path;
  std::error_code ec;
  // The whole listing is collected before anything is answered, and an error partway through
  // discards it.
  fs::directory_iterator it(path.path, ec);
  if (ec) return std::unexpected(os_error("failed to read directory", path.given, ec.value()));
  std::vector<std::pair<std::string, fs::file_type>> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // The error from symlink_status is not checked, so an entry whose kind cannot be read is still
    // listed.
    auto type = it->symlink_status(type_ec).type();
    entries.emplace_back(it->path().filename().native(), type);
  }
  if (ec) return std::unexpected(os_error("failed to read directory", path.given, ec.value()));
  // directory_iterator gives no particular order. Sorting the (name, type) pairs gives a stable,
  // name-ordered list.
  std::sort(entries.begin(), entries.end());
  Json list = Json::array();
  // The entry's own kind: a symbolic link is reported as one, not as what it points to.
  for (const auto& [name, type] : entries) {
    list.push_back(Json{{"name", name},
                        {"isDirectory", type == fs::file_type::directory},
                        {"isFile", type == fs::file_type::regular},
                        {"isSymlink", type == fs::file_type::symlink}});
  }
  return Answer(std::move(list));
}

Result cmd_read_text_file_lines(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const CheckedPath& path = args->path;
  auto fd = open_regular(path.path, O_RDONLY);
  if (!fd) return std::unexpected(file_error("failed to open file", path.given, fd.error()));
  // The reader owns the descriptor and lives in the resource table. The page receives only its id
  // for read_text_file_lines_next.
  auto id = ctx.resources().add(std::make_shared<LineReader>(std::move(*fd)));
  if (!id) return std::unexpected(id.error());
  return Answer(Json(*id));
}

// [line, false] for each line, then [null, true].
Result cmd_read_text_file_lines_next(const Invoke& call, ServiceContext& ctx) {
  auto reader = resource_arg<LineReader>(call, ctx, "a line reader");
  if (!reader) return std::unexpected(reader.error());
  auto line = (*reader)->next();
  // The reader keeps no path, so the message names just "file".
  if (!line) return std::unexpected(file_error("failed to read line of", "file", line.error()));
  if (!*line) return Answer(Json::array({nullptr, true}));
  return Answer(Json::array({std::move(**line), false}));
}

// The six flags all default to false, and at least one access mode is always chosen below.
Result cmd_open(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const Json& options = args->options;
  const CheckedPath& path = args->path;
  bool flag[6];
  constexpr std::string_view names[6] = {"read", "write", "append", "truncate", "create", "createNew"};
  for (int i = 0; i < 6; ++i) {
    auto value = option_bool(call, options, names[i], false);
    if (!value) return std::unexpected(value.error());
    flag[i] = *value;
  }
  auto [read, write, append, truncate, create, create_new] =
      std::tuple{flag[0], flag[1], flag[2], flag[3], flag[4], flag[5]};
  auto mode = option_mode(call, options, 0666);
  if (!mode) return std::unexpected(mode.error());
  // {} opens read-only, {write} gives O_WRONLY, {read, write} gives O_RDWR, and {append} gives
  // O_WRONLY|O_APPEND.
  if (!read && !write && !append) read = true;  // a plain open reads
  // This check runs after the read default, so {create: true} alone is refused rather than opened
  // read-only.
  if ((truncate || create || create_new) && !(write || append)) {
    return std::unexpected(std::string(
        "invalid open options: truncate, create and createNew need write or append access"));
  }
  int flags = (write || append) ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  if (create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (create) {
    flags |= O_CREAT;
  }
  auto fd = open_regular(path.path, flags, *mode);
  if (!fd) return std::unexpected(file_error("failed to open file", path.given, fd.error()));
  auto id = ctx.resources().add(std::make_shared<OpenFile>(std::move(*fd)));
  if (!id) return std::unexpected(id.error());
  return Answer(Json(*id));
}

Result cmd_create(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const CheckedPath& path = args->path;
  // An existing file is emptied. The handle is opened for both reading and writing.
  auto fd = open_regular(path.path, O_RDWR | O_CREAT | O_TRUNC);
  if (!fd) return std::unexpected(file_error("failed to create file", path.given, fd.error()));
  auto id = ctx.resources().add(std::make_shared<OpenFile>(std::move(*fd)));
  if (!id) return std::unexpected(id.error());
  return Answer(Json(*id));
}

Result cmd_read(const Invoke& call, ServiceContext& ctx) {
  auto file = resource_arg<OpenFile>(call, ctx, "an open file");
  if (!file) return std::unexpected(file.error());
  auto len = call.arg<std::uint64_t>("len");
  if (!len) return std::unexpected(len.error());
  // The file's lock serialises read, write, seek and ftruncate on one handle, because they share
  // its offset.
  std::lock_guard guard((*file)->lock);
  // A len of 100 MiB asks for 64 MiB (kMaxRead) and may still return fewer bytes.
  auto bytes = read_up_to((*file)->fd(), std::min(*len, kMaxRead));
  if (!bytes) return std::unexpected(file_error("failed to read", "file", bytes.error()));
  return Answer(std::move(*bytes));
}

Result cmd_write(const Invoke& call, ServiceContext& ctx) {
  auto file = resource_arg<OpenFile>(call, ctx, "an open file");
  if (!file) return std::unexpected(file.error());
  auto data = data_arg(call);
  if (!data) return std::unexpected(data.error());
  std::lock_guard guard((*file)->lock);
  if (auto written = write_fd((*file)->fd(), *data); !written) {
    return std::unexpected(os_error("failed to write", "file", written.error()));
  }
  // Answers the full length, because write_fd either writes everything or fails.
  return Answer(Json(data->size()));
}

// whence: 0 or "start", 1 or "current", 2 or "end". Answers the new offset.
Result cmd_seek(const Invoke& call, ServiceContext& ctx) {
  auto file = resource_arg<OpenFile>(call, ctx, "an open file");
  if (!file) return std::unexpected(file.error());
  auto offset = call.arg<std::int64_t>("offset");
  if (!offset) return std::unexpected(offset.error());
  auto whence_arg = call.arg<Json>("whence");
  if (!whence_arg) return std::unexpected(whence_arg.error());
  int whence = -1;
  // The three tests are independent, and a value can match at most one of them. A number other
  // than 0 to 2, or an unknown string, leaves whence at -1.
  if (*whence_arg == 0 || *whence_arg == "start") whence = SEEK_SET;
  if (*whence_arg == 1 || *whence_arg == "current") whence = SEEK_CUR;
  if (*whence_arg == 2 || *whence_arg == "end") whence = SEEK_END;
  if (whence < 0) {
    return std::unexpected(invalid_args(call.command, "whence",
                                        "invalid value: " + describe_found(*whence_arg) +
                                            ", expected 0 (start), 1 (current) or 2 (end)"));
  }
  std::lock_guard guard((*file)->lock);
  // A negative offset is passed on as it is. lseek refuses a resulting position below zero, and
  // that error is rejected.
  off_t at = ::lseek((*file)->fd(), static_cast<off_t>(*offset), whence);
  if (at < 0) return std::unexpected(os_error("failed to seek", "file", errno));
  return Answer(Json(static_cast<std::uint64_t>(at)));
}

Result cmd_fstat(const Invoke& call, ServiceContext& ctx) {
  auto file = resource_arg<OpenFile>(call, ctx, "an open file");
  if (!file) return std::unexpected(file.error());
  struct stat st {};
  // No lock is taken because fstat reads metadata and does not move the offset.
  if (::fstat((*file)->fd(), &st) != 0) return std::unexpected(os_error("failed to stat", "file", errno));
  return Answer(stat_json(st));
}

Result cmd_ftruncate(const Invoke& call, ServiceContext& ctx) {
  auto file = resource_arg<OpenFile>(call, ctx, "an open file");
  if (!file) return std::unexpected(file.error());
  auto len = call.optional_arg<std::uint64_t>("len");
  if (!len) return std::unexpected(len.error());
  std::lock_guard guard((*file)->lock);
  // A missing len truncates the file to zero bytes.
  if (::ftruncate((*file)->fd(), static_cast<off_t>(len->value_or(0))) != 0) {
    return std::unexpected(os_error("failed to truncate", "file", errno));
  }
  return Answer(Json(nullptr));
}

// follow chooses stat or lstat. Because the checked path keeps its final link unresolved, lstat
// reports on the link itself. Options are read only so that a baseDir is still refused.
Result stat_path(const Invoke& call, ServiceContext& ctx, bool follow) {
  auto options = options_of(call);
  if (!options) return std::unexpected(options.error());
  auto path = checked_path(call, ctx, "path");
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  int rc = follow ? ::stat(path->path.c_str(), &st) : ::lstat(path->path.c_str(), &st);
  if (rc != 0) return std::unexpected(os_error("failed to get metadata of", path->given, errno));
  return Answer(stat_json(st));
}

// A file's size, or the sum of the sizes of the files below a folder (links not followed).
Result cmd_size(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const CheckedPath& path = args->path;
  struct stat st {};
  // lstat means a path that is itself a link answers the link's own size, not its target's.
  if (::lstat(path.path.c_str(), &st) != 0) {
    return std::unexpected(os_error("failed to get size of", path.given, errno));
  }
  if (!S_ISDIR(st.st_mode)) return Answer(Json(static_cast<std::uint64_t>(st.st_size)));
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(path.path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // is_regular_file follows links, so the is_symlink test keeps links to files out of the sum.
    if (it->is_regular_file(entry_ec) && !it->is_symlink(entry_ec)) {
      total += it->file_size(entry_ec);
    }
  }
  // Only errors from advancing the iterator abort the total. Per-entry errors go to entry_ec and
  // are not checked.
  if (ec) return std::unexpected(os_error("failed to get size of", path.given, ec.value()));
  return Answer(Json(total));
}

Result cmd_copy_file(const Invoke& call, ServiceContext& ctx) {
  auto paths = two_path_call(call, ctx, "fromPath", "toPath");
  if (!paths) return std::unexpected(paths.error());
  const CheckedPath& from = paths->from;
  const CheckedPath& to = paths->to;
  std::error_code ec;
  // An existing target is overwritten.
  fs::copy_file(from.path, to.path, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(os_error("failed to copy file", from.given + " to " + to.given, ec.value()));
  return Answer(Json(nullptr));
}

Result cmd_remove(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const Json& options = args->options;
  const CheckedPath& path = args->path;
  auto recursive = option_bool(call, options, "recursive", false);
  if (!recursive) return std::unexpected(recursive.error());
  struct stat st {};
  // lstat means a link is unlinked itself, even when it points to a folder.
  if (::lstat(path.path.c_str(), &st) != 0) {
    return std::unexpected(os_error("failed to remove", path.given, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.path.c_str()) != 0) return std::unexpected(os_error("failed to remove", path.given, errno));
  } else if (!*recursive) {
    // Without recursive, a non-empty folder fails in rmdir.
    if (::rmdir(path.path.c_str()) != 0) return std::unexpected(os_error("failed to remove", path.given, errno));
  } else {
    std::error_code ec;
    fs::remove_all(path.path, ec);  // removes links, never what they point to
    if (ec) return std::unexpected(os_error("failed to remove", path.given, ec.value()));
  }
  return Answer(Json(nullptr));
}

Result cmd_rename(const Invoke& call, ServiceContext& ctx) {
  auto paths = two_path_call(call, ctx, "oldPath", "newPath");
  if (!paths) return std::unexpected(paths.error());
  const CheckedPath& from = paths->from;
  const CheckedPath& to = paths->to;
  // Both paths passed the scope check. rename replaces an existing target of the same kind.
  if (::rename(from.path.c_str(), to.path.c_str()) != 0) {
    return std::unexpected(os_error("failed to rename", from.given + " to " + to.given, errno));
  }
  return Answer(Json(nullptr));
}

Result cmd_truncate(const Invoke& call, ServiceContext& ctx) {
  auto args = path_call(call, ctx);
  if (!args) return std::unexpected(args.error());
  const CheckedPath& path = args->path;
  auto len = call.optional_arg<std::uint64_t>("len");
  if (!len) return std::unexpected(len.error());
  // A missing len empties the file. truncate follows a final link to its target.
  if (::truncate(path.path.c_str(), static_cast<off_t>(len->value_or(0))) != 0) {
    return std::unexpected(os_error("failed to truncate", path.given, errno));
  }
  return Answer(Json(nullptr));
}

// Both security-scoped resource commands answer null.
Result no_op(const Invoke&, ServiceContext&) { return Answer(Json(nullptr)); }

// ---- drops ----

// Everything dropped onto the web view joins the fs scope: files as themselves, folders with
// all below them. WebKit asks for the drag's data while the pointer merely passes over the
// view, so the file list is held until the drop itself happens; a drag that leaves without a
// drop grants nothing. Both handlers run before WebKit's own and leave the drag to it.
struct DropState {
  // The context grants go to. It is set once in setup and must outlive the web view's signals.
  ServiceContext* ctx = nullptr;
  GdkDragContext* drag = nullptr;      // the drag whose list is held
  std::vector<std::string> files;      // its files, not yet granted
  GdkDragContext* dropped = nullptr;   // a drag that was dropped before its data came
};

// stat follows links, so a link to a folder grants the whole folder. Anything that is not a
// folder, including a path stat cannot reach, is granted as a file.
void grant(ServiceContext& ctx, const std::vector<std::string>& files) {
  for (const auto& name : files) {
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ctx.fs_scope().allow_directory(name, true);
    } else {
      ctx.fs_scope().allow_file(name);
    }
  }
}

// Handles both arrival orders. When data comes first, possibly many times while hovering, each
// arrival replaces the held list. When the drop comes first, the list is granted as soon as its
// data arrives.
void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer user_data) {
  auto* state = static_cast<DropState*>(user_data);
  // A missing selection or a selection without URIs changes nothing.
  if (data == nullptr) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> files;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    // URIs that name no local file are skipped.
    GCharPtr name(g_filename_from_uri(*uri, nullptr, nullptr));
    if (name) files.emplace_back(name.get());
  }
  g_strfreev(uris);
  // This drag already dropped, so its files are granted at once instead of being held.
  if (drag == state->dropped) {
    state->dropped = nullptr;
    grant(*state->ctx, files);
    return;
  }
  state->dropped = nullptr;  // an earlier drop whose data never came is over
  state->drag = drag;
  state->files = std::move(files);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer user_data) {
  auto* state = static_cast<DropState*>(user_data);
  // Only the list held for this same drag is granted. A list left over from another drag is never
  // granted.
  if (drag == state->drag) {
    grant(*state->ctx, state->files);
  } else {
    state->dropped = drag;  // the list comes after the drop
  }
  // The held list is cleared in both branches, so a later drop without fresh data grants nothing.
  state->drag = nullptr;
  state->files.clear();
  // FALSE lets the drop continue to WebKit's own handler.
  return FALSE;
}

std::expected<void, std::string> setup(ServiceContext& ctx) {
  WebKitWebView* view = ctx.webview();
  // Without a web view there is nothing to hook.
  if (view == nullptr) return {};
  for (const auto& window : ctx.app_context().config.app.windows) {
    // A window whose config turns drag_drop off gets no handlers. If no configured window matches
    // the label, the handlers are installed.
    if (window.label == ctx.window_label() && !window.drag_drop) return {};
  }
  // Ownership passes to the web view's object data on the next call; the raw pointer below is the
  // one the signal handlers receive.
  auto owned = std::make_unique<DropState>();
  owned->ctx = &ctx;
  DropState* state = owned.get();
  // Freed with the web view.
  g_object_set_data_full(G_OBJECT(view), "tessaflow-drop-state", owned.release(),
                         +[](gpointer p) { delete static_cast<DropState*>(p); });
  // Both handlers are connected to the same view whose data owns the state, so the state lives as
  // long as the view.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  return {};
}

}  // namespace

Service fs_service() {
  // Every command goes through on_worker. read_text_file shares read_whole with read_file, and
  // write_text_file shares write_whole with write_file.
  const std::map<std::string_view, CommandFn> handlers{
      {"copy_file", on_worker(cmd_copy_file)},
      {"create", on_worker(cmd_create)},
      {"exists", on_worker(cmd_exists)},
      {"fstat", on_worker(cmd_fstat)},
      {"ftruncate", on_worker(cmd_ftruncate)},
      {"lstat", on_worker([](const Invoke& c, ServiceContext& x) { return stat_path(c, x, false); })},
      {"mkdir", on_worker(cmd_mkdir)},
      {"open", on_worker(cmd_open)},
      {"read", on_worker(cmd_read)},
      {"read_dir", on_worker(cmd_read_dir)},
      {"read_file", on_worker(read_whole)},
      // The text arrives as its UTF-8 bytes; the page decodes it.
      {"read_text_file", on_worker(read_whole)},
      {"read_text_file_lines", on_worker(cmd_read_text_file_lines)},
      {"read_text_file_lines_next", on_worker(cmd_read_text_file_lines_next)},
      {"remove", on_worker(cmd_remove)},
      {"rename", on_worker(cmd_rename)},
      {"seek", on_worker(cmd_seek)},
      {"size", on_worker(cmd_size)},
      {"start_accessing_security_scoped_resource", on_worker(no_op)},
      {"stat", on_worker([](const Invoke& c, ServiceContext& x) { return stat_path(c, x, true); })},
      {"stop_accessing_security_scoped_resource", on_worker(no_op)},
      {"truncate", on_worker(cmd_truncate)},
      {"write", on_worker(cmd_write)},
      {"write_file", on_worker(write_whole)},
      {"write_text_file", on_worker(write_whole)},
  };
  std::vector<std::string_view> served;
  // Only the names in commands::fs that fs_served accepts are passed to command_table together
  // with this map.
  for (std::string_view name : commands::fs) {
    if (commands::fs_served(name)) served.push_back(name);
  }
  Service service;
  service.name = "fs";
  service.commands = command_table(served, handlers);
  service.setup = setup;
  return service;
}

}  // namespace shell
