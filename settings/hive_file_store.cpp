#include "hive_file_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace orvalis {
namespace fs = std::filesystem;
namespace {

StoreStatus failed(const std::string& what, const fs::path& path, int err) {
    return StoreStatus::failure(what + " " + path.string() + ": " +
                                std::generic_category().message(err));
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

struct FileText {
    bool exists = false;
    std::string bytes;
    mode_t mode = 0600;  // a new file holds a password hash: the user's alone
};

// A missing file is no error: it reads as not existing.
StoreStatus read_file(const fs::path& path, FileText& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno == ENOENT) return StoreStatus::success();
        return failed("Could not read", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed("Could not read", path, errno);
    if (S_ISDIR(st.st_mode)) return failed("Could not read", path, EISDIR);
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("Could not read", path, errno);
        }
        out.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    out.exists = true;
    out.mode = st.st_mode & 07777;
    return StoreStatus::success();
}

// Each missing folder is made the user's alone, as configuration folders should be.
StoreStatus make_folders(const fs::path& folder) {
    fs::path path;
    for (const fs::path& part : folder) {
        path /= part;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return failed("Could not create the folder", path, ENOTDIR);
            continue;
        }
        if (errno != ENOENT || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) {
            return failed("Could not create the folder", path, errno);
        }
    }
    return StoreStatus::success();
}

// Writes a temporary file beside `target`, flushes it and renames it over `target`: a reader
// sees the old file or the new one, never a part.
StoreStatus replace_file(const fs::path& target, const std::string& text, mode_t mode) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.ok()) return failed("Could not create a temporary file in", folder, errno);
    auto fail = [&](const std::string& what) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(what, target, err);
    };
    if (::fchmod(fd.get(), mode) != 0) return fail("Could not write");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Could not write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail("Could not write");
    if (::close(fd.release()) != 0) return fail("Could not write");
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("Could not replace");
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok() || ::fsync(dir.get()) != 0) {
        return failed("The settings were written but may not be on disk: could not flush", folder,
                      errno);
    }
    return StoreStatus::success();
}

}  // namespace

HiveFileStore::HiveFileStore(fs::path file) : file_(std::move(file)) {}

StoreStatus HiveFileStore::open_key() {
    open_ = false;
    pending_.clear();
    if (file_.empty()) {
        return StoreStatus::failure("There is no home folder to keep the settings in.");
    }
    FileText current;
    if (auto status = read_file(file_, current); !status.ok) return status;
    document_ = HiveDocument::parse(current.bytes);
    if (!current.exists || !document_.has_key()) {
        if (auto status = commit(document_); !status.ok) return status;
    }
    open_ = true;
    return StoreStatus::success();
}

std::optional<std::string> HiveFileStore::read_string(std::string_view name) {
    return open_ ? document_.string_value(name) : std::nullopt;
}

std::optional<std::uint32_t> HiveFileStore::read_dword(std::string_view name) {
    return open_ ? document_.dword_value(name) : std::nullopt;
}

void HiveFileStore::write_string(std::string_view name, std::string_view value) {
    pending_.push_back({std::string(name), std::string(value), 0});
    document_.set_string(name, value);
}

void HiveFileStore::write_dword(std::string_view name, std::uint32_t value) {
    pending_.push_back({std::string(name), std::nullopt, value});
    document_.set_dword(name, value);
}

StoreStatus HiveFileStore::close_key() {
    const bool was_open = std::exchange(open_, false);
    if (pending_.empty()) return StoreStatus::success();
    StoreStatus status = was_open ? commit(document_)
                                  : StoreStatus::failure(
                                        "The settings were written without opening "
                                        "their key: nothing was saved.");
    pending_.clear();
    return status;
}

// Also creates the key: with no writes pending it only makes sure the folder, the file and the
// key's section exist.
StoreStatus HiveFileStore::commit(HiveDocument& result) {
    const fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
    if (auto status = make_folders(folder); !status.ok) return status;

    const fs::path lock_path = file_.string() + ".lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.ok()) return failed("Could not open the lock file", lock_path, errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return failed("Could not lock", lock_path, errno);
    }

    // Settings kept elsewhere through a link stay there: the file it points to is replaced.
    fs::path target = file_;
    std::error_code ec;
    if (fs::is_symlink(file_, ec)) {
        fs::path resolved = fs::canonical(file_, ec);
        if (!ec) target = std::move(resolved);
    }

    // Read again under the lock: another meter may have saved since open_key.
    FileText current;
    if (auto status = read_file(target, current); !status.ok) return status;
    HiveDocument document = HiveDocument::parse(current.bytes);
    if (!document.has_key()) document.add_key();
    for (const Write& w : pending_) {
        if (w.text) {
            document.set_string(w.name, *w.text);
        } else {
            document.set_dword(w.name, w.number);
        }
    }
    const std::string text = document.serialise();
    if (!current.exists || text != current.bytes) {
        if (auto status = replace_file(target, text, current.mode); !status.ok) return status;
    }
    result = std::move(document);
    return StoreStatus::success();
}

fs::path default_hive_path() {
    fs::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config != nullptr && fs::path(config).is_absolute()) {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        fs::path home_path = home != nullptr ? fs::path(home) : fs::path();
        if (!home_path.is_absolute()) {
            const passwd* pw = ::getpwuid(::getuid());
            home_path = pw != nullptr && pw->pw_dir != nullptr ? fs::path(pw->pw_dir) : fs::path();
        }
        if (!home_path.is_absolute()) return {};
        base = home_path / ".config";
    }
    return base / "Halvern" / "Varnesse.reg";
}

}  // namespace orvalis
